/*
 * Owns one block of global memory and frees it on destruction; a null lpMemory means no block and
 * goes with a size of 0.
 */
#include "QmLib/QmMemory.h"

CMemoryBlock::CMemoryBlock() : lpMemory(nullptr), dwSize(0) {}

CMemoryBlock::CMemoryBlock(std::uint32_t flags, std::uint32_t size) : lpMemory(nullptr), dwSize(0) {
    pAlloc(flags, size);
}

CMemoryBlock::~CMemoryBlock() {
    Free();
}

CMemoryBlock& CMemoryBlock::operator=(const CMemoryBlock& other) = default;

void* CMemoryBlock::pAlloc(std::uint32_t flags, std::uint32_t size) {
    // A block already held is returned as it is, whatever size is asked for.
    if (lpMemory != nullptr || size == 0) {
        return lpMemory;
    }
    void* p = plat::global_alloc(flags, size);
    if (p != nullptr) {
        lpMemory = p;
        dwSize = size;
    }
    return p;
}

void CMemoryBlock::Free() {
    if (lpMemory != nullptr) {
        plat::global_free(lpMemory);
        lpMemory = nullptr;
        dwSize = 0;
    }
}

void* CMemoryBlock::pRealloc(std::uint32_t flags, std::uint32_t size) {
    // The old contents are not carried over, and a failed allocation leaves no block.
    Free();
    return pAlloc(flags, size);
}

void* CMemoryBlock::pGetPtr() {
    return lpMemory;
}

std::uint32_t CMemoryBlock::dwGetSize() {
    return dwSize;
}
