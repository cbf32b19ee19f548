// The system layer: code pages.
//
// The code pages these tools use: 1251 (Cyrillic Windows, the ANSI code page), 866 (Cyrillic DOS, the OEM
// code page), UTF-8, and the locale's multibyte encoding. On Linux the OEM code page is 866 and the ANSI code
// page 1251, as on the Windows systems these tools were made for.
#pragma once

#include "platform/core.h"

#include "platform/names_begin.h"

namespace plat {

constexpr std::uint32_t CP_ACP = 0;   // the ANSI code page
constexpr std::uint32_t CP_OEMCP = 1; // the OEM code page
constexpr std::uint32_t CP_THREAD_ACP = 3;
constexpr std::uint32_t CP_866 = 866;
constexpr std::uint32_t CP_1251 = 1251;
constexpr std::uint32_t CP_UTF8 = 65001;
// The multibyte encoding of the runtime's current locale (what the program selected with setlocale), as the
// runtime's own multibyte conversion uses it: Windows: the locale's code page (in the C locale bytes stand
// for themselves, as Latin-1); Linux: the locale's encoding, and UTF-8 while the C locale is in effect.
// Not a platform code page number: only the two conversions below take it.
constexpr std::uint32_t CP_LOCALE = 0x10000;

PLAT_API std::uint32_t ansi_code_page(); // 1251 on Linux
PLAT_API std::uint32_t oem_code_page();  // 866 on Linux

// MultiByteToWideChar / WideCharToMultiByte: srcLen -1 means NUL-terminated (the NUL is converted too);
// dstLen 0 asks for the size needed. Returns the characters written (or needed), 0 on failure with
// last_error set (122 when the destination is too small, 87 for an unknown code page).
PLAT_API int multibyte_to_wide(std::uint32_t codePage, const char* src, int srcLen, wchar_t* dst, int dstLen);
PLAT_API int wide_to_multibyte(std::uint32_t codePage, const wchar_t* src, int srcLen, char* dst, int dstLen);

} // namespace plat

#include "platform/names_end.h"
