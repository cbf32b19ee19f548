#include "QmLib/QmBitFile.h"

#include "platform/io.h"

#include <cstring>

namespace {

constexpr std::uint32_t kEof = plat::err::HANDLE_EOF;

// The slow path of a bit read: the buffer is used up (or not filled yet). Refills it, then hands out its
// first bit.
template <class File>
std::uint32_t next_bit(File& file, std::uint8_t* buffer, std::uint32_t& index, std::uint32_t& count) {
    std::uint32_t got = 0;
    std::uint32_t status = file.dwRead(buffer, QM_BITFILE_BUFFER_SIZE, &got);
    if (status != 0) {
        return status;
    }
    if (got == 0) {
        return kEof;
    }
    if (got > QM_BITFILE_BUFFER_SIZE) {
        got = QM_BITFILE_BUFFER_SIZE; // never trust a count past the buffer
    }
    count = got * 8;
    index = 0;
    return QmTakeBit(buffer, index);
}

} // namespace

TBitFile::TBitFile() : dwBitIndex(0), dwBitCount(0) {}
TBitFile::~TBitFile() {
    Close();
}
TBitFile& TBitFile::operator=(const TBitFile& other) = default;

// The buffered bits go with the file, so that a closed bit file answers 1 at once.
void TBitFile::Close() {
    tFile.Close();
    dwBitIndex = 0;
    dwBitCount = 0;
}

std::uint32_t TBitFile::dwCreate(const wchar_t* name) {
    std::uint32_t status = tFile.dwOpen(name, 2);
    if (status != 0) {
        return status;
    }
    dwBitIndex = 0;
    dwBitCount = 0;
    return 0;
}

void TBitFile::Rewind() {
    dwBitIndex = 0;
    tFile.dwSetPointer(0, plat::FILE_BEGIN);
}

std::uint32_t QmRefillNextBit(TBitFile& file) {
    return next_bit(file.tFile, file.abBuffer, file.dwBitIndex, file.dwBitCount);
}

std::uint32_t TBitFile::dwGetNextBit() {
    return QmNextBit(*this);
}

TBitFileA::TBitFileA() : dwBitIndex(0), dwBitCount(0) {}
TBitFileA::~TBitFileA() {
    Close();
}
TBitFileA& TBitFileA::operator=(const TBitFileA& other) = default;

void TBitFileA::Close() {
    tFile.Close();
    dwBitIndex = 0;
    dwBitCount = 0;
}

std::uint32_t TBitFileA::dwCreate(const char* name) {
    std::uint32_t status = tFile.dwOpen(name);
    if (status != 0) {
        return status;
    }
    dwBitIndex = 0;
    dwBitCount = 0;
    return 0;
}

void TBitFileA::Rewind() {
    dwBitIndex = 0;
    tFile.dwSetPointer(0, plat::FILE_BEGIN);
}

std::uint32_t QmRefillNextBit(TBitFileA& file) {
    return next_bit(file.tFile, file.abBuffer, file.dwBitIndex, file.dwBitCount);
}

std::uint32_t TBitFileA::dwGetNextBit() {
    return QmNextBit(*this);
}

// ---------------------------------------------------------------------------------------------------------

TBitsPool::TBitsPool(std::uint32_t capacity)
    : lpBits(nullptr), dwCapacity(capacity),
      dwBytes(((capacity / 8 + (capacity % 8 != 0 ? 1 : 0)) + 3) & ~3u), dwBitsCount(0),
      lpBlock(new CMemoryBlock) {
    lpBits = static_cast<std::uint32_t*>(lpBlock->pAlloc(plat::GMEM_FIXED, dwBytes));
    if (lpBits == nullptr) {
        // No memory (or a capacity of 0): a pool that holds nothing refuses every bit.
        dwCapacity = 0;
        dwBytes = 0;
    }
    Reset();
}

TBitsPool::~TBitsPool() {
    // The block object goes even without memory, so that a pool of capacity 0 leaves nothing behind.
    delete lpBlock;
    lpBlock = nullptr;
    lpBits = nullptr;
}

TBitsPool& TBitsPool::operator=(const TBitsPool& other) = default;

void TBitsPool::Reset() {
    dwBitsCount = 0;
    if (lpBits != nullptr) {
        std::memset(lpBits, 0, dwBytes);
    }
}

std::uint32_t TBitsPool::dwPutNextBit(std::uint32_t bit) {
    if (dwBitsCount >= dwCapacity) {
        return plat::err::BUFFER_OVERFLOW;
    }
    if ((bit & 1u) != 0) {
        lpBits[dwBitsCount >> 5] |= 1u << (dwBitsCount & 31);
    }
    ++dwBitsCount;
    return 0;
}

std::uint32_t TBitsPool::dwGetBit(std::uint32_t index) {
    if (index >= dwCapacity) {
        return 0;
    }
    return (lpBits[index >> 5] >> (index & 31)) & 1u;
}

std::uint32_t TBitsPool::dwGetBitsCount() {
    return dwBitsCount;
}
