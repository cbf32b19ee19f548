// The 8-bit library's memory block (the fax codec's): always zero-filled, and it keeps the platform's error
// of a failed allocation.
#pragma once

#include "QmLib/QmExport.h"

#include "platform/core.h"

#include <cstddef>
#include <cstdint>

class CMemoryBlockA {
public:
    CMemoryBlockA();
    CMemoryBlockA(std::uint32_t flags, std::uint32_t size);
    ~CMemoryBlockA();
    CMemoryBlockA& operator=(const CMemoryBlockA& other);

    // As CMemoryBlock::pAlloc, with the memory zero-filled whatever the flags; a failure (a size of 0 is
    // 87) leaves its error for dwGetLastError.
    void* pAlloc(std::uint32_t flags, std::uint32_t size);
    void Free();
    void* pRealloc(std::uint32_t flags, std::uint32_t size);
    void* pGetPtr();
    std::uint32_t dwGetSize();
    std::uint32_t dwGetLastError(); // 0 after a successful allocation

    void* lpMemory;
    std::uint32_t dwSize;
    std::uint32_t dwLastError;
};

static_assert(offsetof(CMemoryBlockA, lpMemory) == 0);
static_assert(offsetof(CMemoryBlockA, dwSize) == sizeof(void*));
static_assert(offsetof(CMemoryBlockA, dwLastError) == sizeof(void*) + 4);
