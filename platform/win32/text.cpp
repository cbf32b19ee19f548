/*
 * Converts between 8-bit text and UTF-16, leaving the work to Windows except in the runtime's C
 * locale. CP_LOCALE is first replaced by the code page of the runtime's current locale, and 0
 * there selects the local byte-for-character loops. Those loops follow the Windows calls'
 * conventions, so a caller need not know which path ran.
 */
#include "platform/text.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <locale.h>

namespace plat {

std::uint32_t ansi_code_page() {
    return GetACP();
}
std::uint32_t oem_code_page() {
    return GetOEMCP();
}

namespace {

// The C locale of the runtime: every byte is the character of the same number.
int latin1_to_wide(const char* src, int srcLen, wchar_t* dst, int dstLen) {
    if (src == nullptr || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && dst == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is counted and converted: "abc" gives 4. With an explicit 3 the
    // result is 3 and no terminator is written.
    int n = srcLen == -1 ? static_cast<int>(std::strlen(src)) + 1 : srcLen;
    if (dstLen == 0) {
        return n;
    }
    if (dstLen < n) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        // Without the unsigned step a signed char of 0xE9 would widen to 0xFFE9 instead of 0x00E9.
        dst[i] = static_cast<wchar_t>(static_cast<unsigned char>(src[i]));
    }
    return n;
}

int wide_to_latin1(const wchar_t* src, int srcLen, char* dst, int dstLen) {
    if (src == nullptr || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && dst == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int n = srcLen == -1 ? static_cast<int>(std::wcslen(src)) + 1 : srcLen;
    if (dstLen == 0) {
        return n;
    }
    if (dstLen < n) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        // Each UTF-16 unit is judged alone, so a surrogate pair becomes two question marks and the
        // length stays n.
        dst[i] = src[i] < 256 ? static_cast<char>(src[i]) : '?';
    }
    return n;
}

} // namespace

int multibyte_to_wide(std::uint32_t codePage, const char* src, int srcLen, wchar_t* dst, int dstLen) {
    if (codePage == CP_LOCALE) {
        codePage = ___lc_codepage_func();
        if (codePage == 0) {
            return latin1_to_wide(src, srcLen, dst, dstLen);
        }
    }
    return MultiByteToWideChar(codePage, 0, src, srcLen, dst, dstLen);
}

int wide_to_multibyte(std::uint32_t codePage, const wchar_t* src, int srcLen, char* dst, int dstLen) {
    if (codePage == CP_LOCALE) {
        codePage = ___lc_codepage_func();
        if (codePage == 0) {
            return wide_to_latin1(src, srcLen, dst, dstLen);
        }
    }
    return WideCharToMultiByte(codePage, 0, src, srcLen, dst, dstLen, nullptr, nullptr);
}

} // namespace plat
