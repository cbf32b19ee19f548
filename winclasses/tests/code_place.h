// Where a code address lies, as "module+0xoffset": told from a fault handler, so without the heap.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdio>

namespace qmwtest {

inline void codePlace(void* address, char* out, std::size_t size) {
    HMODULE module = nullptr;
    char path[MAX_PATH] = "?";
    if (::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                 GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<const char*>(address), &module))
        ::GetModuleFileNameA(module, path, MAX_PATH);
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '\\' || *p == '/')
            base = p + 1;
    }
    std::snprintf(
        out, size, "%s+0x%llx", base,
        static_cast<unsigned long long>(static_cast<char*>(address) - reinterpret_cast<char*>(module)));
}

} // namespace qmwtest
