/*
 * Formats log lines into fixed buffers and sends each to an optional file and to the console. The
 * printf-style methods all end in PrintText, the one place that writes. File failures are not
 * reported to the caller of a print; they are gathered in blWriteFailed when the file is flushed
 * or closed.
 */
#include "TextLog.h"

#include "platform/clock.h"
#include "platform/conout.h"
#include "platform/errtext.h"
#include "platform/newfile.h"
#include "platform/stdio.h"
#include "platform/text.h"

#include <cstdarg>
#include <cstring>

namespace {

constexpr int LINE_MAX = 1024; // 1023 characters and the terminating zero
constexpr std::size_t LOG_BUFFER_SIZE = 1 << 20;

// Longer text is cut to 1023 characters and still terminated; a format failure gives an empty
// line.
void format_into(char* out, const char* format, std::va_list args) {
    int n = std::vsnprintf(out, LINE_MAX, format, args);
    if (n < 0) {
        out[0] = 0;
    }
}

} // namespace

CTextLog::CTextLog(const char* baseName, std::uint32_t toFile) : lpLogFile(nullptr), dwToFile(toFile) {
    if (dwToFile == 0) {
        return;
    }
    plat::SystemTime now{};
    plat::get_local_time(&now);
    char stem[300];
    // The zero-padded fields, largest unit first, make the names of one base sort by time.
    std::snprintf(stem, sizeof stem, "%s-[%04d-%02d-%02d][%02d-%02d-%02d]", baseName, now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    // A new file of its own: a log of another copy started in the same second is never opened over.
    char name[320];
    unsigned counter = 0;
    dwCreateStatus =
        plat::create_new_stream_a(stem, ".TXT", "wt", 1, &lpLogFile, &counter, name, sizeof name);
    if (lpLogFile != nullptr) {
        // Must come before the first write to the stream. The null buffer lets the runtime
        // allocate the space itself.
        std::setvbuf(lpLogFile, nullptr, _IOFBF, LOG_BUFFER_SIZE); // fewer writes; flushed once a second
    }
}

CTextLog::~CTextLog() {
    Close();
}

void CTextLog::Flush() {
    if (lpLogFile != nullptr && std::fflush(lpLogFile) != 0) {
        blWriteFailed = true;
    }
}

void CTextLog::Close() {
    if (lpLogFile != nullptr) {
        // A write that failed earlier, when the buffer filled during a print, shows only in the
        // stream's error flag, which is gone after fclose.
        if (std::ferror(lpLogFile) != 0) {
            blWriteFailed = true;
        }
        if (std::fclose(lpLogFile) != 0) {
            blWriteFailed = true;
        }
        // Makes a second Close, such as the destructor's, do nothing, and later prints go to the
        // console alone.
        lpLogFile = nullptr;
    }
}

void CTextLog::PrintString(const char* format, ...) {
    char line[LINE_MAX];
    std::va_list args;
    va_start(args, format);
    format_into(line, format, args);
    va_end(args);
    PrintText(line, std::strlen(line));
}

// The file first: it never waits for the console, which takes the text when it can.
void CTextLog::PrintText(const char* text, std::size_t length) {
    if (dwToFile != 0 && lpLogFile != nullptr) {
        std::fwrite(text, 1, length, lpLogFile);
    }
    plat::console_write(plat::CONSOLE_OUT, text, length);
}

void CTextLog::PrintInfo(const char* format, ...) {
    char text[LINE_MAX];
    std::va_list args;
    va_start(args, format);
    format_into(text, format, args);
    va_end(args);
    // The finished text goes in as an argument, so a percent sign in it is not read as a format.
    // The prefix takes 6 of the 1023 characters, leaving 1017 for the message.
    PrintString("Info> %s", text);
}

void CTextLog::PrintError(const char* format, std::uint32_t error, ...) {
    char text[LINE_MAX];
    std::va_list args;
    va_start(args, error);
    format_into(text, format, args);
    va_end(args);
    wchar_t wide[512];
    char oem[512] = "";
    if (plat::error_text(error, wide, 512) > 0) {
        // The length -1 converts the terminator too. If the result does not fit or fails to
        // convert, the line keeps the error number and leaves the description empty.
        if (plat::wide_to_multibyte(plat::CP_OEMCP, wide, -1, oem, sizeof oem) == 0) {
            oem[0] = 0;
        }
    }
    PrintString("Error> %s System error: %d.\n%s\n\n", text, static_cast<int>(error), oem);
}
