// The capture-command script: one capture run per line, read through a window of 500 bytes.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr std::uint32_t SCRIPT_WINDOW = 500;

class CScriptReader {
public:
    CScriptReader() = default;
    ~CScriptReader();
    CScriptReader(const CScriptReader&) = delete;
    CScriptReader& operator=(const CScriptReader&) = delete;

    // `path` is 8-bit in the path code page, shown as 1251 text in the report.
    std::uint32_t dwOpen(const char* path);
    // The next line, trimmed, inside the window (valid until the next call); null when there is none.
    char* pszGetNextLine();
    void Close();

private:
    void _Fill();

    std::FILE* _file = nullptr;
    char _window[SCRIPT_WINDOW + 1] = {}; // one more for the terminator of a last line that fills it
    bool _blFilled = false;
    bool _blEnded = false;
    bool _blSkipping = false;       // inside a line too long for the window, up to its line feed
    std::uint32_t _dwLinesRead = 0; // line feeds passed: the current line's number less one
    std::uint32_t _dwValid = 0;
    std::uint32_t _dwPosition = 0;
};
