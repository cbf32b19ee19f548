/*
 * Exercises reading a file bit by bit through TBitFile and TBitFileA, and storing bits in memory
 * with TBitsPool. Each file case writes known bytes to the working directory, opens them with
 * dwCreate, and compares the bits returned with ones worked out from the bytes. dwGetNextBit
 * returns bits and status codes through one value, so the tests treat 0 and 1 as data and anything
 * larger as the end or an error. The last test joins the two sides by saving a pool's memory and
 * reading it back as a file.
 */
#include "QmLib/QmBitFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// ASSERT_NE leaves only this helper, not the test that called it, so a failed open shows up again
// as a failing dwCreate in the caller. An empty vector still creates the file but skips fwrite,
// since data() may then be null.
void write_bytes(const char* name, const std::vector<unsigned char>& bytes) {
    std::FILE* f = std::fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    }
    std::fclose(f);
}

// Stops at the first value above 1 and keeps it as the last element, so callers check the bits and
// the closing status in one comparison. The limit bounds the loop should no status ever come.
template <class Bits> std::vector<std::uint32_t> all_bits(Bits& file, std::size_t limit) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < limit; ++i) {
        std::uint32_t b = file.dwGetNextBit();
        out.push_back(b);
        if (b > 1) {
            break;
        }
    }
    return out;
}

} // namespace

TEST(TBitFile, OneByteGivesItsBitsLowestFirstThenEndOfFile) {
    write_bytes("qmbit_one.bin", {0x01});
    auto f = std::make_unique<TBitFile>();
    ASSERT_EQ(f->dwCreate(L"qmbit_one.bin"), 0u);
    // 0x01 has only its lowest bit set, so the 1 comes first and seven zeros follow. The ninth
    // value, 38, is the end-of-file status.
    EXPECT_EQ(all_bits(*f, 20), (std::vector<std::uint32_t>{1, 0, 0, 0, 0, 0, 0, 0, 38}));
    EXPECT_EQ(f->dwGetNextBit(), 38u); // and stays there
    f->Rewind();
    EXPECT_EQ(f->dwGetNextBit(), 1u);
    EXPECT_EQ(f->dwGetNextBit(), 0u);
    // Two bits of the byte are used up at this point, so Rewind has to drop the position inside
    // the byte as well as the one in the file.
    f->Rewind();
    EXPECT_EQ(f->dwGetNextBit(), 1u); // the first bit again
    f->Close();
    EXPECT_EQ(f->dwGetNextBit(), plat::err::INVALID_FUNCTION);
    std::remove("qmbit_one.bin");
}

TEST(TBitFile, EmptyAndMissingFiles) {
    auto f = std::make_unique<TBitFile>();
    EXPECT_EQ(f->dwCreate(L"qmbit_missing.bin"), plat::err::FILE_NOT_FOUND);
    write_bytes("qmbit_empty.bin", {});
    ASSERT_EQ(f->dwCreate(L"qmbit_empty.bin"), 0u);
    // An open object refuses a second dwCreate, even for the same name. The end-of-file status on
    // the next line shows that the first open survived the refusal.
    EXPECT_EQ(f->dwCreate(L"qmbit_empty.bin"), plat::err::INVALID_FUNCTION);
    EXPECT_EQ(f->dwGetNextBit(), plat::err::HANDLE_EOF);
    f->Close();
    std::remove("qmbit_empty.bin");
}

TEST(TBitFile, LongFileCrossesRefillsWithoutLosingABit) {
    // Two and a bit buffers, with a pattern that differs at every byte.
    std::vector<unsigned char> bytes(2 * QM_BITFILE_BUFFER_SIZE + 3);
    // Byte 0 is 0 and byte 256 is 1, because i * 37 repeats its low byte every 256 steps and i >>
    // 8 shifts each block. Neighbouring blocks therefore differ, and a block read twice or skipped
    // is noticed.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>((i * 37 + (i >> 8)) & 0xFF);
    }
    write_bytes("qmbit_long.bin", bytes);
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(form);
        std::vector<std::uint32_t> bits;
        if (form == 0) {
            auto f = std::make_unique<TBitFile>();
            ASSERT_EQ(f->dwCreate(L"qmbit_long.bin"), 0u);
            // One more than the number of bits, which leaves room for the status after the last
            // one.
            bits = all_bits(*f, bytes.size() * 8 + 1);
        } else {
            auto f = std::make_unique<TBitFileA>();
            ASSERT_EQ(f->dwCreate("qmbit_long.bin"), 0u);
            bits = all_bits(*f, bytes.size() * 8 + 1);
        }
        ASSERT_EQ(bits.size(), bytes.size() * 8 + 1);
        EXPECT_EQ(bits.back(), plat::err::HANDLE_EOF);
        // Mismatches are counted so that one slip reports a single number instead of a message for
        // each later bit.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < bytes.size() * 8; ++i) {
            // Bit i is bit i % 8 of byte i / 8, so bit 10 is bit 2 of byte 1.
            wrong += bits[i] != ((bytes[i / 8] >> (i % 8)) & 1u) ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u);
    }
    std::remove("qmbit_long.bin");
}

TEST(TBitFileA, OpensForReadingAndWriting) {
    write_bytes("qmbita.bin", {0x80});
    auto f = std::make_unique<TBitFileA>();
    ASSERT_EQ(f->dwCreate("qmbita.bin"), 0u);
    auto other = std::make_unique<TBitFileA>();
    EXPECT_EQ(other->dwCreate("qmbita.bin"), plat::err::SHARING_VIOLATION);
    // 0x80 has only its top bit set, so the 1 comes eighth.
    EXPECT_EQ(all_bits(*f, 20), (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, 0, 1, 38}));
    f->Close();
    std::remove("qmbita.bin");
}

TEST(TBitsPool, CapacitiesSizesAndBits) {
    struct Case {
        std::uint32_t capacity;
        // Storage grows in 4-byte steps of 32 bits: a capacity of 33 needs two steps, 8 bytes.
        // Capacity 0 allocates nothing.
        std::uint32_t bytes;
    } cases[] = {{0, 0}, {1, 4}, {10, 4}, {32, 4}, {33, 8}, {64, 8}, {65, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        TBitsPool pool(c.capacity);
        EXPECT_EQ(pool.dwBytes, c.bytes);
        EXPECT_EQ(pool.lpBits == nullptr, c.capacity == 0);
        for (std::uint32_t i = 0; i < c.capacity; ++i) {
            ASSERT_EQ(pool.dwPutNextBit(i % 3 == 0 ? 1 : 0), 0u);
        }
        // The limit is the capacity asked for, not the rounded storage. A pool of 1 bit owns 4
        // bytes and still refuses its second bit.
        EXPECT_EQ(pool.dwPutNextBit(1), plat::err::BUFFER_OVERFLOW);
        EXPECT_EQ(pool.dwGetBitsCount(), c.capacity);
        for (std::uint32_t i = 0; i < c.capacity; ++i) {
            ASSERT_EQ(pool.dwGetBit(i), i % 3 == 0 ? 1u : 0u) << i;
        }
        // An index at or past the count reads as 0 with no error, so a caller has to compare with
        // dwGetBitsCount to tell it from a stored 0.
        EXPECT_EQ(pool.dwGetBit(c.capacity), 0u);
        EXPECT_EQ(pool.dwGetBit(0xFFFFFFFFu), 0u);
    }
}

TEST(TBitsPool, OnlyTheLowestBitCountsAndResetStartsOver) {
    TBitsPool pool(33);
    EXPECT_EQ(pool.dwPutNextBit(1), 0u);
    EXPECT_EQ(pool.dwPutNextBit(2), 0u); // a 0 bit
    EXPECT_EQ(pool.dwPutNextBit(3), 0u);
    EXPECT_EQ(pool.dwGetBit(0), 1u);
    EXPECT_EQ(pool.dwGetBit(1), 0u);
    EXPECT_EQ(pool.dwGetBit(2), 1u);
    EXPECT_EQ(pool.dwGetBit(3), 0u);
    pool.Reset();
    EXPECT_EQ(pool.dwGetBitsCount(), 0u);
    // Bit 0 held a 1 before Reset, so a 0 here shows that old bits can no longer be read.
    EXPECT_EQ(pool.dwGetBit(0), 0u);
}

TEST(TBitsPool, PoolMemoryReadsBackThroughABitFile) {
    TBitsPool pool(100);
    for (std::uint32_t i = 0; i < 100; ++i) {
        pool.dwPutNextBit((i * 7) % 5 == 1 ? 1 : 0);
    }
    // 100 bits round up to 16 bytes, so the file holds 128 bits and only the first 100 are
    // compared. They agree only if the pool's memory, taken byte by byte, has the lowest bit
    // first.
    std::vector<unsigned char> bytes(reinterpret_cast<unsigned char*>(pool.lpBits),
                                     reinterpret_cast<unsigned char*>(pool.lpBits) + pool.dwBytes);
    write_bytes("qmbit_pool.bin", bytes);
    auto f = std::make_unique<TBitFile>();
    ASSERT_EQ(f->dwCreate(L"qmbit_pool.bin"), 0u);
    for (std::uint32_t i = 0; i < 100; ++i) {
        ASSERT_EQ(f->dwGetNextBit(), pool.dwGetBit(i)) << i;
    }
    f->Close();
    std::remove("qmbit_pool.bin");
}
