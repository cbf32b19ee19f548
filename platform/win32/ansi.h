// Win32 implementation detail: the 8-bit forms of the layer take their text in the ANSI code page.
#pragma once

#include <windows.h>

#include <string>

namespace plat::win32 {

// `text` in the ANSI code page as UTF-16: false, `out` empty and the last error set when it does not convert.
inline bool wide_from_ansi(const char* text, std::wstring& out) {
    out.clear();
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) {
        return false;
    }
    out.resize(static_cast<std::size_t>(n));
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, &out[0], n) != n) {
        out.clear();
        return false;
    }
    out.resize(static_cast<std::size_t>(n - 1)); // the terminator is the string's own
    return true;
}

} // namespace plat::win32
