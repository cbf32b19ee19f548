// The tracer's log object: 8-bit lines to a dated file and to the console, undated and not flushed per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

class CTextLog {
public:
    CTextLog(const char* baseName, std::uint32_t toFile);
    ~CTextLog();
    CTextLog(const CTextLog&) = delete;
    CTextLog& operator=(const CTextLog&) = delete;

    void PrintString(const char* format, ...);
    // The first `length` characters of `text` as they are, in one write to each output.
    void PrintText(const char* text, std::size_t length);
    void PrintInfo(const char* format, ...);
    void PrintError(const char* format, std::uint32_t error, ...);
    // Writes out what the file holds buffered; the program calls it about once a second, so a killed tracer
    // loses at most that much. Not to be called at the same time as Close.
    void Flush();
    void Close();
    // Whether lines meant for the file did not all reach it: it could not be created, or a write failed.
    bool blLinesLost() const { return dwCreateStatus != 0 || blWriteFailed; }

    std::FILE* lpLogFile;
    std::uint32_t dwToFile;
    std::uint32_t dwCreateStatus = 0; // the status of the file's create; 0 when made or not asked for
    bool blWriteFailed = false;       // a write of the file failed (seen at a write-out or the close)
};
