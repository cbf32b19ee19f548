// One block of global memory.
#pragma once

#include "QmLib/QmExport.h"

#include "platform/core.h"

#include <cstddef>
#include <cstdint>

class QMLIB_API CMemoryBlock {
public:
    CMemoryBlock();
    CMemoryBlock(std::uint32_t flags, std::uint32_t size);
    ~CMemoryBlock();
    CMemoryBlock& operator=(const CMemoryBlock& other); // member-wise: both then refer to one block

    // Allocates when no block is held and size is nonzero; always returns the pointer held afterwards.
    void* pAlloc(std::uint32_t flags, std::uint32_t size);
    void Free();
    void* pRealloc(std::uint32_t flags, std::uint32_t size); // contents are not kept
    void* pGetPtr();
    std::uint32_t dwGetSize();

    void* lpMemory;
    std::uint32_t dwSize;
};

static_assert(offsetof(CMemoryBlock, lpMemory) == 0);
static_assert(offsetof(CMemoryBlock, dwSize) == sizeof(void*));
static_assert(sizeof(CMemoryBlock) == 2 * sizeof(void*));
