/*
 * Turns a system error code into message text through FormatMessage, as wide or ANSI characters,
 * and returns the number of characters written, or 0 with the last error set.
 */
#include "platform/errtext.h"

#include <windows.h>

namespace plat {

namespace {
// System messages may hold marks such as %1; no arguments are passed for them, so they must be
// left as they stand.
constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
constexpr DWORD kNeutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
} // namespace

int error_text(std::uint32_t code, wchar_t* out, int count) {
    if (out == nullptr || count <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return static_cast<int>(
        FormatMessageW(kFlags, nullptr, code, kNeutral, out, static_cast<DWORD>(count), nullptr));
}

int error_text_a(std::uint32_t code, char* out, int count) {
    if (out == nullptr || count <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return static_cast<int>(
        FormatMessageA(kFlags, nullptr, code, kNeutral, out, static_cast<DWORD>(count), nullptr));
}

} // namespace plat
