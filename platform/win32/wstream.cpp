#include "platform/wstream.h"

#include <windows.h>

#include <cwchar>
#include <io.h>
#include <stdio.h>

namespace plat {

namespace {

// The console behind a stream, or null when it goes to a file or pipe.
HANDLE console_of(std::FILE* f) {
    int fd = _fileno(f);
    if (fd < 0) {
        return nullptr;
    }
    auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode;
    if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) {
        return nullptr;
    }
    return h;
}

} // namespace

int put_wide(std::FILE* f, const wchar_t* text) {
    if (f == nullptr || text == nullptr) {
        return -1;
    }
    if (HANDLE console = console_of(f)) {
        std::fflush(f); // keep the order of what the stream holds
        std::size_t n = std::wcslen(text);
        const wchar_t* p = text;
        while (n > 0) {
            DWORD chunk = n > 16384 ? 16384 : static_cast<DWORD>(n);
            DWORD written = 0;
            if (!WriteConsoleW(console, p, chunk, &written, nullptr) || written == 0) {
                return -1;
            }
            p += written;
            n -= written;
        }
        return 0;
    }
    return fputws(text, f) == WEOF ? -1 : 0;
}

wchar_t* get_wide_line(wchar_t* buf, int count, std::FILE* f) {
    if (buf == nullptr || f == nullptr || count <= 0) {
        return nullptr;
    }
    return fgetws(buf, count, f);
}

int format_wide(wchar_t* buf, std::size_t count, const wchar_t* format, std::va_list args) {
    if (buf == nullptr || count == 0) {
        return -1;
    }
    buf[0] = L'\0';
    if (format == nullptr) {
        return -1;
    }
    std::va_list copy;
    va_copy(copy, args);
    int r = _vsnwprintf(buf, count - 1, format, copy);
    va_end(copy);
    if (r < 0 || static_cast<std::size_t>(r) >= count - 1) {
        // Cut (or refused): _vsnwprintf leaves no terminator when the result fills the buffer.
        buf[count - 1] = L'\0';
        if (r < 0 && std::wcslen(buf) == 0) {
            return -1;
        }
        return static_cast<int>(std::wcslen(buf));
    }
    buf[r] = L'\0';
    return r;
}

} // namespace plat
