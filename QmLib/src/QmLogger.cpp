/*
 * Formats wide or narrow messages and sends them to the console and, if asked for, to a log file
 * opened by the constructor. PrintString is the common way out: the Info and Error forms build the
 * caller's text first and pass it on with a prefix, and PrintTextBuffer feeds it one line at a
 * time. Text goes through fixed buffers of 1024 characters at each stage. After Close, or when no
 * file could be opened, printing goes on to the console alone.
 */
#include "QmLib/QmLogger.h"

#include "platform/clock.h"
#include "platform/conout.h"
#include "platform/errtext.h"
#include "platform/newfile.h"
#include "platform/stdio.h"
#include "platform/text.h"
#include "platform/wstream.h"

#include <cstdarg>
#include <cstring>
#include <cwchar>

namespace {

constexpr std::size_t kText = 1024;     // 1023 characters and the terminating zero
constexpr std::size_t kPrefix = 32;     // the date and time prefix
constexpr std::size_t kFormatPart = 16; // date or time: at most 15 characters
constexpr std::size_t kFileName = 260;  // at most 259 characters

// A null format or a formatting error gives an empty text, so the callers can print the buffer
// without a check.
void format_wide(wchar_t (&out)[kText], const wchar_t* format, std::va_list args) {
    if (format == nullptr || plat::format_wide(out, kText, format, args) < 0) {
        out[0] = L'\0';
    }
}

void format_narrow(char (&out)[kText], const char* format, std::va_list args) {
    // vsnprintf returns the full length when the text is too long, so that case is not an error:
    // the first 1023 characters are kept.
    if (format == nullptr || std::vsnprintf(out, kText, format, args) < 0) {
        out[0] = '\0';
    }
}

// The file first, written out at once; the console takes the text when it can and never holds the file.
void emit(std::FILE* file, std::uint32_t toFile, const wchar_t* text) {
    if (toFile != 0 && file != nullptr) {
        plat::put_wide(file, text);
        // Flushing after each message keeps the lines already printed in the file if the process
        // ends abruptly.
        std::fflush(file);
    }
    plat::console_write_wide(plat::CONSOLE_OUT, text);
}

void emit(std::FILE* file, std::uint32_t toFile, const char* text) {
    if (toFile != 0 && file != nullptr) {
        std::fputs(text, file);
        std::fflush(file);
    }
    plat::console_write(plat::CONSOLE_OUT, text, std::strlen(text));
}

// A piece of the user's format, cut to 15 characters when the locale makes it longer.
template <class Char, class Get>
void format_part(Char (&out)[kFormatPart], const plat::SystemTime& st, Get get) {
    Char whole[128];
    // A result of 0 means the call failed, and the part is then left empty.
    if (get(&st, whole, 128) == 0) {
        whole[0] = 0;
    }
    std::size_t i = 0;
    // Stops at i = 15 at the latest, which leaves the last of the 16 places for the zero: a
    // 20-character date keeps its first 15.
    for (; i + 1 < kFormatPart && whole[i] != 0; ++i) {
        out[i] = whole[i];
    }
    out[i] = 0;
}

void format_wide_into(wchar_t* out, std::size_t count, const wchar_t* format, ...) {
    std::va_list args;
    va_start(args, format);
    if (plat::format_wide(out, count, format, args) < 0) {
        out[0] = L'\0';
    }
    va_end(args);
}

} // namespace

CLogger::CLogger(const wchar_t* baseName, std::uint32_t toFile) : lpLogFile(nullptr), dwToFile(toFile) {
    if (toFile == 0) {
        return;
    }
    plat::SystemTime now{};
    // Local time is used for the file name, while the prefixes of the messages use system time,
    // which is UTC.
    plat::get_local_time(&now);
    wchar_t stem[kFileName + 1];
    // The fields are padded with zeros, so 9:05:03 gives [09-05-03] and the names of one base sort
    // by time.
    format_wide_into(stem, sizeof stem / sizeof stem[0], L"%s-[%04d-%02d-%02d][%02d-%02d-%02d]",
                     baseName != nullptr ? baseName : L"", now.wYear, now.wMonth, now.wDay, now.wHour,
                     now.wMinute, now.wSecond);
    // A new file of its own: a log of another copy made in the same second is never opened over, it takes
    // the next counter. A name that does not fit in 259 characters is not the log's name: console only.
    wchar_t name[kFileName];
    unsigned counter = 0;
    plat::create_new_stream(stem, L".TXT", L"wt", 1, &lpLogFile, &counter, name, kFileName);
}

CLogger::~CLogger() {
    Close();
}

CLogger& CLogger::operator=(const CLogger& other) = default;

void CLogger::Close() {
    if (lpLogFile != nullptr) {
        std::fclose(lpLogFile);
        lpLogFile = nullptr;
    }
}

void CLogger::PrintString(const wchar_t* format, ...) {
    wchar_t text[kText];
    std::va_list args;
    va_start(args, format);
    format_wide(text, format, args);
    va_end(args);
    emit(lpLogFile, dwToFile, text);
}

void CLogger::PrintString(const char* format, ...) {
    char text[kText];
    std::va_list args;
    va_start(args, format);
    format_narrow(text, format, args);
    va_end(args);
    emit(lpLogFile, dwToFile, text);
}

void CLogger::PrintInfo(const wchar_t* format, ...) {
    wchar_t text[kText];
    std::va_list args;
    va_start(args, format);
    format_wide(text, format, args);
    va_end(args);
    wchar_t prefix[kPrefix];
    _GetDateTime(prefix);
    // The finished text is passed as an argument, not as the format, so a percent sign in it, as
    // in "50% done", is printed unchanged.
    PrintString(L"%s Info> %s", prefix, text);
}

void CLogger::PrintInfo(const char* format, ...) {
    char text[kText];
    std::va_list args;
    va_start(args, format);
    format_narrow(text, format, args);
    va_end(args);
    char prefix[kPrefix];
    _GetDateTime(prefix);
    // The whole line goes through a second 1024-character buffer: with a prefix of 31 characters
    // and the 7 of " Info> ", 985 remain for the text.
    PrintString("%s Info> %s", prefix, text);
}

void CLogger::PrintError(const wchar_t* format, std::uint32_t code, ...) {
    wchar_t text[kText];
    std::va_list args;
    // `code` is the last named parameter, so the placeholders in `format` take only the arguments
    // after it.
    va_start(args, code);
    format_wide(text, format, args);
    va_end(args);
    wchar_t prefix[kPrefix];
    _GetDateTime(prefix);
    // The code is printed as a signed number, so 0xFFFFFFFF appears as -1.
    PrintString(L"%s Error> %s System error= %d.\n", prefix, text, static_cast<int>(code));
}

void CLogger::PrintError(const char* format, std::uint32_t code, ...) {
    char text[kText];
    std::va_list args;
    va_start(args, code);
    format_narrow(text, format, args);
    va_end(args);
    // The platform's text for the code, in the console's (OEM) code page; empty when there is none.
    wchar_t wideSystem[kText];
    char system[kText];
    system[0] = '\0';
    if (plat::error_text(code, wideSystem, static_cast<int>(kText)) > 0 &&
        plat::wide_to_multibyte(plat::CP_OEMCP, wideSystem, -1, system, static_cast<int>(kText)) == 0) {
        // A failed conversion may leave part of the text behind, so the buffer is emptied again.
        system[0] = '\0';
    }
    // Unlike the wide form, this one prints two entries: a block with the system's text and no
    // time, then the line with the time prefix.
    PrintString("Error> %s System error: %d.\n%s\n\n", text, static_cast<int>(code), system);
    char prefix[kPrefix];
    _GetDateTime(prefix);
    PrintString("%s Error> %s System error= %d.\n", prefix, text, static_cast<int>(code));
}

// Needs a writable buffer, because each newline is replaced by a zero and not put back. For "a\nb"
// it prints "a" with a newline, then "b" without one.
void CLogger::PrintTextBuffer(wchar_t* text) {
    if (text == nullptr) {
        return;
    }
    wchar_t* piece = text;
    for (wchar_t* p = text; *p != L'\0'; ++p) {
        if (*p == L'\n') {
            *p = L'\0';
            PrintString(L"%s\n", piece);
            // The loop goes on past the zero just written, since it tests the next character only
            // after the step.
            piece = p + 1;
        }
    }
    // A text that ends in a newline leaves an empty piece here, and nothing more is printed.
    if (*piece != L'\0') {
        PrintString(L"%s", piece);
    }
}

void CLogger::PrintTextBuffer(char* text) {
    if (text == nullptr) {
        return;
    }
    char* piece = text;
    for (char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') {
            *p = '\0';
            PrintString("%s\n", piece);
            piece = p + 1;
        }
    }
    if (*piece != '\0') {
        PrintString("%s", piece);
    }
}

// `out` must have room for kPrefix characters, as the callers' arrays do.
void CLogger::_GetDateTime(wchar_t* out) {
    plat::SystemTime now{};
    plat::get_system_time(&now);
    wchar_t date[kFormatPart];
    wchar_t time[kFormatPart];
    format_part(date, now, plat::get_date_format);
    format_part(time, now, plat::get_time_format);
    format_wide_into(out, kPrefix, L"[%s][%s.%03d]", date, time, static_cast<int>(now.wMilliseconds));
}

void CLogger::_GetDateTime(char* out) {
    plat::SystemTime now{};
    plat::get_system_time(&now);
    char date[kFormatPart];
    char time[kFormatPart];
    format_part(date, now, plat::get_date_format_a);
    format_part(time, now, plat::get_time_format_a);
    char whole[64]; // room for the longest parts; the prefix keeps its first 31 characters
    std::snprintf(whole, sizeof whole, "[%s][%s.%03d]", date, time,
                  static_cast<int>(now.wMilliseconds) % 1000);
    std::size_t n = std::strlen(whole);
    // Two parts of 15 characters with the brackets, the dot and three digits make 38, of which 31
    // are kept.
    n = n < kPrefix - 1 ? n : kPrefix - 1;
    std::memcpy(out, whole, n);
    out[n] = '\0';
}
