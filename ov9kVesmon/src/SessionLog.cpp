#include "SessionLog.h"

#include "platform/clock.h"
#include "platform/conout.h"
#include "platform/errtext.h"
#include "platform/newfile.h"
#include "platform/stdio.h"
#include "platform/wstream.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

CSessionLog g_SessionLog;

CSessionLog::CSessionLog() = default;

CSessionLog::~CSessionLog() {
    Close();
}

void CSessionLog::SetLevel(int level) {
    _lock.Enter();
    _level = level;
    _lock.Leave();
}

// Caller holds the lock. Names the file on the first line that passes the level test. The file is created
// as the capture files are: a log of the same second (another copy of the program, an earlier run) is never
// opened over, the new one takes the next counter. A failed create is retried by the next line under the
// same time stamp.
bool CSessionLog::_blOpenLocked() {
    if (_file != nullptr) {
        return true;
    }
    if (_blClosed) {
        return false;
    }
    if (!_blNamed) {
        plat::SystemTime now{};
        plat::get_local_time(&now);
        std::snprintf(_szStamp, sizeof _szStamp, "%u_%02u_%02u_%02u_%02u_%02u", unsigned(now.wYear),
                      unsigned(now.wMonth), unsigned(now.wDay), unsigned(now.wHour), unsigned(now.wMinute),
                      unsigned(now.wSecond));
        _blNamed = true;
    }
    char stem[sizeof _szStamp + 16];
    std::snprintf(stem, sizeof stem, "Ov9k_VESMON_(%s)", _szStamp);
    unsigned counter = 0;
    const std::uint32_t status = plat::create_new_stream_a(stem, ".log", "w+", _uNextCounter, &_file,
                                                           &counter, _szFileName, sizeof _szFileName);
    if (status == plat::err::FILE_EXISTS) {
        _uNextCounter = counter + 1; // every counter of the second is taken: no more tries
    }
    return status == 0;
}

// The line's date and time, in the user's formats, under the log's lock.
void CSessionLog::_WritePrefixLocked() {
    char date[16] = {};
    char time[16] = {};
    if (plat::get_date_format_a(nullptr, date, int(sizeof date)) == 0) {
        date[0] = 0;
    }
    if (plat::get_time_format_a(nullptr, time, int(sizeof time)) == 0) {
        time[0] = 0;
    }
    std::snprintf(_szPrefix, sizeof _szPrefix, "%s %s", date, time);
    std::fprintf(_file, "%s  ", _szPrefix);
}

void CSessionLog::_EndLineLocked(int level) {
    std::fputs("\n", _file);
    if (level == LOG_LEVEL_ERROR) {
        std::fflush(_file);
    }
}

void CSessionLog::Write(int level, const char* text) {
    _lock.Enter();
    if (level <= _level && _blOpenLocked()) {
        _WritePrefixLocked();
        std::fprintf(_file, "%s", text != nullptr ? text : "");
        _EndLineLocked(level);
    }
    _lock.Leave();
}

void CSessionLog::WriteW(int level, const wchar_t* text) {
    _lock.Enter();
    if (level <= _level && _blOpenLocked()) {
        _WritePrefixLocked();
        plat::put_wide(_file, text != nullptr ? text : L"");
        _EndLineLocked(level);
    }
    _lock.Leave();
}

void CSessionLog::Print(int level, const wchar_t* console, const wchar_t* text) {
    _lock.Enter();
    if (level <= _level && _blOpenLocked()) {
        _WritePrefixLocked();
        plat::put_wide(_file, text);
        _EndLineLocked(level);
    }
    plat::console_write_wide(plat::CONSOLE_OUT, console);
    _lock.Leave();
}

void CSessionLog::Flush() {
    _lock.Enter();
    if (_file != nullptr) {
        std::fflush(_file);
    }
    _lock.Leave();
}

void CSessionLog::Close() {
    _lock.Enter();
    if (_file != nullptr) {
        if (std::fclose(_file) != 0) {
            plat::console_write("The file 'crt_fopen' was not closed\n");
            std::fflush(nullptr);
        }
        _file = nullptr;
    }
    // Once closed the log stays closed: a later line must not reopen and truncate the file.
    _blClosed = true;
    _lock.Leave();
}

namespace {

using Text = wchar_t[PRINT_TEXT_LENGTH + 1];
using LogLine = wchar_t[LOG_TEXT_LENGTH + 1];

void Format(Text& out, const wchar_t* format, std::va_list args) {
    if (plat::format_wide(out, PRINT_TEXT_LENGTH + 1, format, args) < 0) {
        // A refused format still leaves whatever fitted; make sure it is terminated.
        out[PRINT_TEXT_LENGTH] = 0;
    }
}

// Builds with the platform's formatter (no varargs left to pass on here).
void Build(LogLine& out, const wchar_t* format, ...) {
    std::va_list args;
    va_start(args, format);
    if (plat::format_wide(out, LOG_TEXT_LENGTH + 1, format, args) < 0) {
        out[LOG_TEXT_LENGTH] = 0;
    }
    va_end(args);
}

} // namespace

void PrintMessage(const wchar_t* format, ...) {
    Text text;
    std::va_list args;
    va_start(args, format);
    Format(text, format, args);
    va_end(args);
    LogLine line;
    Build(line, L"%s\n", text);
    g_SessionLog.Print(LOG_LEVEL_INFO, line, text);
}

void PrintInfoMessage(const wchar_t* format, ...) {
    Text text;
    std::va_list args;
    va_start(args, format);
    Format(text, format, args);
    va_end(args);
    LogLine console;
    Build(console, L"Info> %s\n", text);
    LogLine line;
    Build(line, L"Info> %s", text);
    g_SessionLog.Print(LOG_LEVEL_INFO, console, line);
}

void PrintErrorMessage(const wchar_t* format, std::uint32_t code, ...) {
    Text text;
    std::va_list args;
    va_start(args, code);
    Format(text, format, args);
    va_end(args);
    LogLine console;
    LogLine line;
    if (code != 0) {
        Text system;
        if (plat::error_text(code, system, PRINT_TEXT_LENGTH + 1) == 0) {
            system[0] = 0;
        }
        Build(console, L"Error> %s System error: %d.\n%s\n", text, int(code), system);
        Build(line, L"Error> %s System error: %d.\n%s\n\n", text, int(code), system);
    } else {
        Build(line, L"Error> %s\n", text);
        Build(console, L"%s", line);
    }
    g_SessionLog.Print(LOG_LEVEL_ERROR, console, line);
}

void SetLogLevel(int level) {
    g_SessionLog.SetLevel(level);
}
void WriteLog(int level, const char* text) {
    g_SessionLog.Write(level, text);
}
void WriteLogW(int level, const wchar_t* text) {
    g_SessionLog.WriteW(level, text);
}
void FlushLog() {
    g_SessionLog.Flush();
}
void CloseLog() {
    g_SessionLog.Close();
}
