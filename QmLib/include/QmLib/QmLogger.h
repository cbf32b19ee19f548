// The dated console-and-file logger: every text goes to the console and, when asked, to a log file named
// after the moment the logger was made; information and error lines carry a date and time prefix (UTC).
#pragma once

#include "QmLib/QmExport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

class QMLIB_API CLogger {
public:
    // toFile nonzero: opens "<base>-[YYYY-MM-DD][hh-mm-ss].TXT" (local time) in the current folder for
    // writing in text mode; a file that cannot be opened leaves the console only.
    CLogger(const wchar_t* baseName, std::uint32_t toFile);
    ~CLogger();
    CLogger& operator=(const CLogger& other); // member-wise: both then refer to one log file

    void Close();

    // Texts are cut to 1023 characters. Every text is written to the file at once; the console takes it
    // when it can (platform/conout.h), so a console nobody reads never holds the file.
    void PrintString(const wchar_t* format, ...);
    void PrintString(const char* format, ...);
    void PrintInfo(const wchar_t* format, ...);
    void PrintInfo(const char* format, ...);
    void PrintError(const wchar_t* format, std::uint32_t code, ...);
    void PrintError(const char* format, std::uint32_t code, ...); // also prints the platform's text for code
    // Prints each line of the text on its own; every "\n" in it is replaced by a terminating zero.
    void PrintTextBuffer(wchar_t* text);
    void PrintTextBuffer(char* text);

    std::FILE* lpLogFile;
    std::uint32_t dwToFile;

private:
    // "[date][time.mmm]" of the current UTC time in the user's formats, into 32 characters.
    void _GetDateTime(wchar_t* out);
    void _GetDateTime(char* out);
};

static_assert(offsetof(CLogger, lpLogFile) == 0);
static_assert(offsetof(CLogger, dwToFile) == sizeof(void*));
