// Console printers and the levelled session log. Levels: 0 errors, 1 plain and information lines, 2 the
// line-setup trace, 3 the driver's trace records. Every thread of the program reports through these.
#pragma once

#include "QmLib/QmSync.h"

#include <cstdint>
#include <cstdio>

constexpr int LOG_LEVEL_ERROR = 0;
constexpr int LOG_LEVEL_INFO = 1;
constexpr int LOG_LEVEL_SETUP = 2;
constexpr int LOG_LEVEL_TRACE = 3;

// Characters a formatted text (a log form) is cut to; its buffer holds one more, the terminator.
constexpr int PRINT_TEXT_LENGTH = 1024;
constexpr int LOG_TEXT_LENGTH = 2048;

class CSessionLog {
public:
    CSessionLog();
    ~CSessionLog();
    CSessionLog(const CSessionLog&) = delete;
    CSessionLog& operator=(const CSessionLog&) = delete;

    void SetLevel(int level);
    void Write(int level, const char* text);
    void WriteW(int level, const wchar_t* text);
    // One report: `text` to the file at `level`, then `console` to the console (which takes it when it can),
    // under the log's one lock, so that the ending's close never falls between the two.
    void Print(int level, const wchar_t* console, const wchar_t* text);
    // Writes out what the file holds buffered. Lines are not flushed one by one, except errors (rare, and
    // the last thing a killed run must not lose); the key loop calls this as it begins and about once a
    // second.
    void Flush();
    void Close();

    // The complete file name once claimed (empty before the first line that passes the level test).
    const char* pszFileName() const { return _szFileName; }

private:
    bool _blOpenLocked();
    void _WritePrefixLocked();
    void _EndLineLocked(int level);

    std::int32_t _level = 0;
    std::FILE* _file = nullptr;
    char _szPrefix[70] = {};
    char _szStamp[70] = {};
    char _szFileName[200] = {};
    bool _blNamed = false;
    unsigned _uNextCounter = 1; // the counter a create starts at
    bool _blClosed = false;
    CCriticalSection _lock;
};

extern CSessionLog g_SessionLog;

void PrintMessage(const wchar_t* format, ...);
void PrintInfoMessage(const wchar_t* format, ...);
// The code is the second argument; the format's own arguments follow it.
void PrintErrorMessage(const wchar_t* format, std::uint32_t code, ...);

void SetLogLevel(int level);
void WriteLog(int level, const char* text);
void WriteLogW(int level, const wchar_t* text);
void FlushLog();
void CloseLog();
