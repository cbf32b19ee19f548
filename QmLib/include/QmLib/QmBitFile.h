// Reading a file bit by bit (least significant bit of each byte first), and a fixed-capacity bit array with
// the same bit order.
#pragma once

#include "QmLib/QmExport.h"
#include "QmLib/QmFile.h"
#include "QmLib/QmMemory.h"

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t QM_BITFILE_BUFFER_SIZE = 0x40000; // 256 KiB per refill

// The bit at `index` of a buffer (least significant bit of each byte first); moves `index` on. A bit file
// takes bits from its buffer while 0 < index < count: index 0 marks a buffer still to be filled (at the
// start and after Rewind).
inline std::uint32_t QmTakeBit(const std::uint8_t* buffer, std::uint32_t& index) {
    const std::uint32_t bit = (buffer[index >> 3] >> (index & 7)) & 1u;
    ++index;
    return bit;
}

class QMLIB_API TBitFile {
public:
    TBitFile();
    ~TBitFile();
    TBitFile& operator=(const TBitFile& other);

    void Close();
    // Opens an existing file for reading, others may read (TFile mode 2).
    std::uint32_t dwCreate(const wchar_t* name);
    void Rewind();
    // The next bit (0 or 1), or a status: 38 at the end of the file, else the read's error (1 when closed).
    std::uint32_t dwGetNextBit();

    TFile tFile; // the open file; the bit file opens and closes it
    std::uint8_t abBuffer[QM_BITFILE_BUFFER_SIZE];
    std::uint32_t dwBitIndex;
    std::uint32_t dwBitCount;
};

static_assert(offsetof(TBitFile, tFile) == 0);
static_assert(offsetof(TBitFile, abBuffer) == sizeof(void*));
static_assert(offsetof(TBitFile, dwBitIndex) == sizeof(void*) + QM_BITFILE_BUFFER_SIZE);
static_assert(offsetof(TBitFile, dwBitCount) == sizeof(void*) + QM_BITFILE_BUFFER_SIZE + 4);

// The 8-bit form on TFileA: it opens its file for reading and writing, others may read.
class TBitFileA {
public:
    TBitFileA();
    ~TBitFileA();
    TBitFileA& operator=(const TBitFileA& other);

    void Close();
    std::uint32_t dwCreate(const char* name);
    void Rewind();
    std::uint32_t dwGetNextBit();

    TFileA tFile;
    std::uint8_t abBuffer[QM_BITFILE_BUFFER_SIZE];
    std::uint32_t dwBitIndex;
    std::uint32_t dwBitCount;
};

static_assert(offsetof(TBitFileA, abBuffer) == sizeof(void*));
static_assert(offsetof(TBitFileA, dwBitCount) == sizeof(void*) + QM_BITFILE_BUFFER_SIZE + 4);

#if defined(QMLIB_BUILD) || defined(QMLIB_STATIC)
// Where the classes are built in: dwGetNextBit inline, for readers that take a bit at a time. Only the
// refill is a call; the library exports dwGetNextBit itself, and these stay its own.
std::uint32_t QmRefillNextBit(TBitFile& file);
std::uint32_t QmRefillNextBit(TBitFileA& file);

template <class BitFile> inline std::uint32_t QmNextBit(BitFile& file) {
    if (file.dwBitIndex != 0 && file.dwBitIndex < file.dwBitCount) {
        return QmTakeBit(file.abBuffer, file.dwBitIndex);
    }
    return QmRefillNextBit(file);
}
#endif

class QMLIB_API TBitsPool {
public:
    explicit TBitsPool(std::uint32_t capacity);
    ~TBitsPool();
    TBitsPool& operator=(const TBitsPool& other); // member-wise: only one of the two may be destroyed

    void Reset();
    std::uint32_t dwPutNextBit(std::uint32_t bit); // 111 when full
    std::uint32_t dwGetBit(std::uint32_t index);   // 0 beyond the capacity
    std::uint32_t dwGetBitsCount();

    std::uint32_t* lpBits;
    std::uint32_t dwCapacity;
    std::uint32_t dwBytes;
    std::uint32_t dwBitsCount;
    CMemoryBlock* lpBlock;
};

static_assert(offsetof(TBitsPool, lpBits) == 0);
static_assert(offsetof(TBitsPool, dwCapacity) == sizeof(void*));
static_assert(offsetof(TBitsPool, dwBytes) == sizeof(void*) + 4);
static_assert(offsetof(TBitsPool, dwBitsCount) == sizeof(void*) + 8);
static_assert(offsetof(TBitsPool, lpBlock) == (sizeof(void*) == 8 ? 24 : 16));
