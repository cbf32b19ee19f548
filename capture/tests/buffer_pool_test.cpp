/*
 * Checks the buffer pool's hand-over between a filling side and a consuming side, then its
 * parameter checks, its creation rules and a single buffer's allocation. The two helpers play the
 * two sides: fill_next takes an empty buffer and marks it filled, take_filled fetches a filled
 * one. A fetched buffer stays filled until the test sets it empty again, which is what lets the
 * ring reuse it.
 */
#include "capture/BufferPool.h"

#include <gtest/gtest.h>

namespace {

using capture::_BUFFER_PARAM_FILL_SIZE_;
using capture::_BUFFER_PARAM_SIZE_;
using capture::_EMPTY_BUFFER_;
using capture::_FILLED_BUFFER_;
using Pool = capture::CBufferPool<32>;

// Fills the next empty buffer as the read thread does; returns its index.
std::uint32_t fill_next(Pool& pool, std::uint32_t bytes) {
    std::uint32_t index = 99;
    EXPECT_NE(pool.lpGetBuffer(_EMPTY_BUFFER_, &index), nullptr);
    EXPECT_EQ(pool.dwSetParam(index, _BUFFER_PARAM_FILL_SIZE_, bytes), 0u);
    EXPECT_EQ(pool.dwSetState(_FILLED_BUFFER_, index), 0u);
    return index;
}

std::uint32_t take_filled(Pool& pool) {
    std::uint32_t index = 99;
    // 99 lies outside every pool made with this type, so it can stand for "nothing filled".
    return pool.lpGetBuffer(_FILLED_BUFFER_, &index) != nullptr ? index : 99;
}

TEST(BufferPool, ConsumesInFillOrderAcrossTheRing) {
    Pool pool;
    ASSERT_EQ(pool.dwCreate(4, 64), 0u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fill_next(pool, 10 + i), i);
    }
    for (std::uint32_t i = 0; i < 3; ++i) {
        std::uint32_t index = take_filled(pool);
        EXPECT_EQ(index, i);
        std::uint32_t fill = 0;
        EXPECT_EQ(pool.dwGetParam(index, _BUFFER_PARAM_FILL_SIZE_, &fill), 0u);
        EXPECT_EQ(fill, 10 + i);
        EXPECT_EQ(pool.dwSetState(_EMPTY_BUFFER_, index), 0u);
    }
    // All three buffers were given back, and the consuming side now waits at buffer 3, which is
    // still empty.
    EXPECT_EQ(take_filled(pool), 99u);
    // Filling goes on at 3 and wraps to 0. The consumer must then see 3 before 0: a search from
    // index 0 would hand over the newer buffer first.
    EXPECT_EQ(fill_next(pool, 1), 3u);
    EXPECT_EQ(fill_next(pool, 1), 0u);
    EXPECT_EQ(take_filled(pool), 3u);
    EXPECT_EQ(take_filled(pool), 0u);
}

TEST(BufferPool, FullPoolResumesWithTheBufferFreedFirst) {
    Pool pool;
    ASSERT_EQ(pool.dwCreate(2, 64), 0u);
    fill_next(pool, 1);
    fill_next(pool, 1);
    std::uint32_t index = 7;
    // Both buffers are filled, so the filling side has wrapped to buffer 0 and finds it taken; a
    // failed call leaves the caller's index alone.
    EXPECT_EQ(pool.lpGetBuffer(_EMPTY_BUFFER_, &index), nullptr);
    EXPECT_EQ(index, 7u); // the cursor has not moved
    std::uint32_t first = take_filled(pool);
    pool.dwSetState(_EMPTY_BUFFER_, first);
    EXPECT_NE(pool.lpGetBuffer(_EMPTY_BUFFER_, &index), nullptr);
    EXPECT_EQ(index, first);
}

TEST(BufferPool, StatesAndParameters) {
    Pool pool;
    ASSERT_EQ(pool.dwCreate(2, 64), 0u);
    std::uint32_t i = fill_next(pool, 5);
    EXPECT_EQ(pool.dwSetState(_FILLED_BUFFER_, i), 0u); // already filled: nothing changes
    EXPECT_EQ(pool.dwSetState(2, i), 87u);
    // Valid indexes of a pool of two are 0 and 1, so 2 is the first one refused.
    EXPECT_EQ(pool.dwSetState(_EMPTY_BUFFER_, 2), 87u);
    // The fill size may equal the buffer's 64 bytes but not exceed them.
    EXPECT_EQ(pool.dwSetParam(i, _BUFFER_PARAM_FILL_SIZE_, 64), 0u);
    EXPECT_EQ(pool.dwSetParam(i, _BUFFER_PARAM_FILL_SIZE_, 65), 87u);
    // The size can be read but not set through the parameters, even to a smaller value.
    EXPECT_EQ(pool.dwSetParam(i, _BUFFER_PARAM_SIZE_, 10), 87u);
    std::uint32_t size = 0;
    EXPECT_EQ(pool.dwGetParam(i, _BUFFER_PARAM_SIZE_, &size), 0u);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(pool.dwGetParam(i, 3, &size), 87u);
    EXPECT_EQ(pool.dwGetParam(i, _BUFFER_PARAM_SIZE_, nullptr), 87u);
    EXPECT_EQ(pool.dwGetParam(5, _BUFFER_PARAM_SIZE_, &size), 87u);
}

TEST(BufferPool, CreationRules) {
    Pool pool;
    std::uint32_t index = 0;
    EXPECT_EQ(pool.lpGetBuffer(_EMPTY_BUFFER_, &index), nullptr);
    EXPECT_EQ(pool.dwCreate(33, 64), 87u);
    // Creating no buffers succeeds without using up the pool: the creation of 32 below still
    // works, while the one after it gets 1 because buffers now exist.
    EXPECT_EQ(pool.dwCreate(0, 64), 0u);
    EXPECT_EQ(pool.lpGetBuffer(_EMPTY_BUFFER_, &index), nullptr);
    EXPECT_EQ(pool.dwCreate(32, 64), 0u);
    EXPECT_EQ(pool.dwCreate(2, 64), 1u);
    EXPECT_EQ(pool.lpGetBuffer(2, &index), nullptr);
    EXPECT_EQ(pool.lpGetBuffer(_EMPTY_BUFFER_, nullptr), nullptr);
    pool.Close();
    EXPECT_EQ(pool.lpGetBuffer(_EMPTY_BUFFER_, &index), nullptr);
    // The limit comes from the template argument: 128 buffers fit here, where the pool above
    // refused 33.
    capture::CBufferPool<128> big;
    EXPECT_EQ(big.dwCreate(129, 8), 87u);
    EXPECT_EQ(big.dwCreate(128, 8), 0u);
}

TEST(PoolBuffer, AllocAndFree) {
    capture::CPoolBuffer b;
    EXPECT_EQ(b.dwAlloc(16), 0u);
    // A buffer that already holds memory refuses a second allocation.
    EXPECT_EQ(b.dwAlloc(16), 1u);
    EXPECT_EQ(b.dwSetParam(_BUFFER_PARAM_FILL_SIZE_, 16), 0u);
    b.Free();
    // Starting from 1 shows that the call really writes the 0, and that Free has cleared the
    // earlier fill size of 16.
    std::uint32_t fill = 1;
    EXPECT_EQ(b.dwGetParam(_BUFFER_PARAM_FILL_SIZE_, &fill), 0u);
    EXPECT_EQ(fill, 0u);
}

} // namespace
