/*
 * Owns one zero-filled block of global memory, freed on destruction, and keeps the error of a
 * failed allocation for dwGetLastError. After the allocating constructor, that error or a null
 * pointer is how a caller learns that it failed.
 */
#include "QmLib/QmMemoryA.h"

CMemoryBlockA::CMemoryBlockA() : lpMemory(nullptr), dwSize(0), dwLastError(0) {}

CMemoryBlockA::CMemoryBlockA(std::uint32_t flags, std::uint32_t size)
    : lpMemory(nullptr), dwSize(0), dwLastError(0) {
    pAlloc(flags, size);
}

CMemoryBlockA::~CMemoryBlockA() {
    Free();
}

CMemoryBlockA& CMemoryBlockA::operator=(const CMemoryBlockA& other) = default;

void* CMemoryBlockA::pAlloc(std::uint32_t flags, std::uint32_t size) {
    // A block already held is returned whatever size is asked for, and the stored error is not
    // touched.
    if (lpMemory != nullptr) {
        return lpMemory;
    }
    if (size == 0) {
        // Without a block the caller would report success with nothing to use.
        dwLastError = plat::err::INVALID_PARAMETER;
        return nullptr;
    }
    void* p = plat::global_alloc(flags | plat::GMEM_ZEROINIT, size);
    if (p == nullptr) {
        dwLastError = plat::last_error();
        // A failure must not leave 0 here, which stands for success.
        if (dwLastError == 0) {
            dwLastError = plat::err::NOT_ENOUGH_MEMORY;
        }
        return nullptr;
    }
    lpMemory = p;
    dwSize = size;
    dwLastError = 0;
    return p;
}

void CMemoryBlockA::Free() {
    if (lpMemory != nullptr) {
        plat::global_free(lpMemory);
        lpMemory = nullptr;
        dwSize = 0;
    }
}

void* CMemoryBlockA::pRealloc(std::uint32_t flags, std::uint32_t size) {
    // The old block goes first, so its contents are lost even if the new allocation fails.
    Free();
    return pAlloc(flags, size);
}

void* CMemoryBlockA::pGetPtr() {
    return lpMemory;
}
std::uint32_t CMemoryBlockA::dwGetSize() {
    return dwSize;
}
std::uint32_t CMemoryBlockA::dwGetLastError() {
    return dwLastError;
}
