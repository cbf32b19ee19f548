/*
 * Cuts a script file into zero-terminated lines inside a fixed window and hands out pointers into
 * that window, without copying. dwOpen resets the reading state, pszGetNextLine refills the window
 * as lines are used up, and Close drops the stream. Once the end is reached the reader answers
 * null until dwOpen is called again.
 */
#include "ScriptReader.h"

#include "SessionLog.h"
#include "platform/core.h"
#include "platform/stdio.h"
#include "platform/text.h"

#include <cstring>

namespace {

// Carriage returns and the old end-of-file mark (26) are here because the file is read in binary
// mode. Spaces and tabs are not, so trailing blanks stay in the line.
bool Trimmable(unsigned char c) {
    return c == 0x80 || c == 10 || c == 12 || c == 13 || c == 26 || c == '|';
}

// From the end backwards; the first character always stays.
char* Trim(char* line, std::uint32_t length) {
    while (length > 1 && Trimmable(static_cast<unsigned char>(line[length - 1]))) {
        line[--length] = 0;
    }
    return line;
}

} // namespace

CScriptReader::~CScriptReader() {
    Close();
}

std::uint32_t CScriptReader::dwOpen(const char* path) {
    Close();
    wchar_t shown[PRINT_TEXT_LENGTH];
    if (plat::multibyte_to_wide(plat::CP_1251, path, -1, shown, PRINT_TEXT_LENGTH) == 0) {
        shown[0] = 0;
    }
    // An empty path is refused without a try. SH_DENYNO lets other programs keep the script open.
    _file = path[0] != 0 ? plat::fsopen(path, "rb", plat::SH_DENYNO) : nullptr;
    _blFilled = false;
    _blEnded = false;
    _blSkipping = false;
    _dwLinesRead = 0;
    _dwValid = 0;
    _dwPosition = 0;
    if (_file == nullptr) {
        // The error code is taken before the report, whose own file and console calls could
        // replace it.
        const std::uint32_t status = path[0] == 0 ? plat::err::INVALID_NAME : plat::last_error();
        PrintInfoMessage(L"The file \"%s\" was not opened", shown);
        return status != 0 ? status : plat::err::OPEN_FAILED;
    }
    PrintInfoMessage(L"The file \"%s\" was opened", shown);
    return 0;
}

// Appends behind the bytes still unread. A short read leaves the window unfilled, which
// pszGetNextLine takes as the end of the file.
void CScriptReader::_Fill() {
    std::size_t room = SCRIPT_WINDOW - _dwValid;
    if (room > 0) {
        _dwValid += static_cast<std::uint32_t>(std::fread(_window + _dwValid, 1, room, _file));
    }
}

char* CScriptReader::pszGetNextLine() {
    if (_file == nullptr || _blEnded) {
        return nullptr;
    }
    if (!_blFilled) {
        _Fill();
        _blFilled = true;
    }
    for (;;) {
        char* start = _window + _dwPosition;
        void* found = std::memchr(start, '\n', _dwValid - _dwPosition);
        if (found != nullptr) {
            char* feed = static_cast<char*>(found);
            std::uint32_t length = static_cast<std::uint32_t>(feed - start) + 1; // with its line feed
            *feed = 0;
            _dwPosition += length;
            ++_dwLinesRead;
            if (_blSkipping) {
                _blSkipping = false; // the end of a line too long for the window
                continue;
            }
            // Drops a bare line feed or one with a single byte before it, such as CR LF. It is
            // already counted, so later line numbers still match the file.
            if (length <= 2) {
                continue;
            }
            return Trim(start, length - 1);
        }
        if (_dwValid == SCRIPT_WINDOW) {
            if (_dwPosition == 0) {
                // A line of 500 bytes or more: refused like any other line the program cannot run, and
                // read past up to its line feed.
                if (!_blSkipping) {
                    _blSkipping = true;
                    PrintErrorMessage(L" Script line %u is too long (%u bytes or more). String ignored.", 0,
                                      unsigned(_dwLinesRead + 1), unsigned(SCRIPT_WINDOW));
                }
                _dwValid = 0;
                _Fill();
                continue;
            }
            // The window ends inside a line: with _dwPosition at 460, the last 40 bytes move to
            // the front and up to 460 new ones follow. The ranges can overlap, hence memmove.
            std::uint32_t rest = _dwValid - _dwPosition;
            std::memmove(_window, _window + _dwPosition, rest);
            _dwValid = rest;
            _dwPosition = 0;
            _Fill();
            continue;
        }
        // The file has ended.
        if (_dwPosition >= _dwValid || _blSkipping) {
            _blEnded = true;
            return nullptr;
        }
        // A last line without a line feed; the short-line test is not applied to it.
        std::uint32_t length = _dwValid - _dwPosition;
        _window[_dwValid] = 0;
        _dwPosition = _dwValid;
        _blEnded = true;
        return Trim(start, length);
    }
}

void CScriptReader::Close() {
    if (_file != nullptr) {
        if (std::fclose(_file) != 0) {
            PrintErrorMessage(L"Script file was not closed", 0);
        }
        _file = nullptr;
    }
}
