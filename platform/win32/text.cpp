#include "platform/text.h"

#include <windows.h>

namespace plat {

std::uint32_t ansi_code_page() {
    return GetACP();
}
std::uint32_t oem_code_page() {
    return GetOEMCP();
}

int multibyte_to_wide(std::uint32_t codePage, const char* src, int srcLen, wchar_t* dst, int dstLen) {
    return MultiByteToWideChar(codePage, 0, src, srcLen, dst, dstLen);
}

int wide_to_multibyte(std::uint32_t codePage, const wchar_t* src, int srcLen, char* dst, int dstLen) {
    return WideCharToMultiByte(codePage, 0, src, srcLen, dst, dstLen, nullptr, nullptr);
}

} // namespace plat
