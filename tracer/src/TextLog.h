// The tracer's log object: 8-bit lines to the console and to a dated file, undated and unflushed.
#pragma once

#include <cstdint>
#include <cstdio>

class CTextLog {
public:
    CTextLog(const char* baseName, std::uint32_t toFile);
    ~CTextLog();
    CTextLog(const CTextLog&) = delete;
    CTextLog& operator=(const CTextLog&) = delete;

    void PrintString(const char* format, ...);
    // PrintString("%s", text) without the formatting pass (the same 1023-character cut).
    void PrintText(const char* text);
    void PrintInfo(const char* format, ...);
    void PrintError(const char* format, std::uint32_t error, ...);
    void Close();

    std::FILE* lpLogFile;
    std::uint32_t dwToFile;
};
