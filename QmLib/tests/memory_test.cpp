/*
 * Checks how CMemoryBlock allocates, keeps, resizes and releases its one block, with the size and
 * pointer read back after each step. A block once held stays until Free or pRealloc, and copies
 * share it.
 */
#include "QmLib/QmMemory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CMemoryBlock, ZeroSizeKeepsNothing) {
    CMemoryBlock block;
    EXPECT_EQ(block.pAlloc(plat::GPTR, 0), nullptr);
    EXPECT_EQ(block.pGetPtr(), nullptr);
    EXPECT_EQ(block.dwGetSize(), 0u);
    CMemoryBlock constructed(plat::GPTR, 0);
    EXPECT_EQ(constructed.pGetPtr(), nullptr);
}

TEST(CMemoryBlock, HeldBlockIsKeptWhateverSizeIsAsked) {
    CMemoryBlock block(plat::GMEM_FIXED, 16);
    void* first = block.pGetPtr();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(block.dwGetSize(), 16u);
    // pAlloc does not resize: while a block is held, it returns that block and ignores the new
    // size, even 0. A caller that needs 4096 bytes here has to use pRealloc, or Free first.
    EXPECT_EQ(block.pAlloc(plat::GPTR, 4096), first);
    EXPECT_EQ(block.dwGetSize(), 16u);
    EXPECT_EQ(block.pAlloc(plat::GPTR, 0), first);
}

TEST(CMemoryBlock, ZeroInitialisedWhenAskedAndReallocGivesTheNewSize) {
    CMemoryBlock block;
    auto* p = static_cast<unsigned char*>(block.pAlloc(plat::GPTR, 1000));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(p[i], 0) << i;
    }
    std::memset(p, 0xAB, 1000);
    auto* q = static_cast<unsigned char*>(block.pRealloc(plat::GPTR, 3000));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(block.pGetPtr(), q);
    EXPECT_EQ(block.dwGetSize(), 3000u);
    q[2999] = 1; // the whole new size is usable
    block.Free();
    EXPECT_EQ(block.pGetPtr(), nullptr);
    EXPECT_EQ(block.dwGetSize(), 0u);
    // Freeing an empty object has to be harmless.
    block.Free();
}

TEST(CMemoryBlock, AssignmentCopiesMembersWithoutOwnership) {
    CMemoryBlock a(plat::GPTR, 8);
    CMemoryBlock b;
    b = a;
    EXPECT_EQ(b.pGetPtr(), a.pGetPtr());
    EXPECT_EQ(b.dwGetSize(), 8u);
    // Both objects point at the same memory after the assignment. Clearing b leaves its release to
    // a alone.
    b.lpMemory = nullptr; // only one of the two may release the block
    b.dwSize = 0;
}

} // namespace
