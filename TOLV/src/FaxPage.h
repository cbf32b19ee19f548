// The page the codec works on: a 1-bit raster, 1 white and 0 black, kept in DIB form (rows bottom-up,
// leftmost pixel in the top bit, rows padded to 4 bytes), so that its bits are the pixel rows of a BMP file.
#pragma once

#include <cstdint>
#include <cstring>

namespace tolv {

struct BmpImageInfo;

constexpr std::uint32_t kPageWidth = 1728;
constexpr std::uint32_t kPageHeight = 2444;
constexpr std::uint32_t kPageRowBytes = kPageWidth / 8;

// Bytes of one DIB row of `width` pixels (64-bit: widths come from files).
constexpr std::uint64_t dib_row_bytes(std::uint64_t width) {
    return (width + 31) / 32 * 4;
}

// A 1-bit source image described like a DIB: `rows` rows of `rowBytes` bytes, the first stored row the
// bottom one unless `topDown`; `invert` when a 1 bit is black in its palette.
struct BitImage {
    const std::uint8_t* bits;
    std::uint32_t width;
    std::uint32_t height;
    std::uint64_t rowBytes;
    bool topDown;
    bool invert;
};

class TFaxPage {
public:
    TFaxPage() = default;
    ~TFaxPage();
    TFaxPage(const TFaxPage&) = delete;
    TFaxPage& operator=(const TFaxPage&) = delete;

    std::uint32_t dwCreate(std::uint32_t width, std::uint32_t height);
    std::uint32_t dwClear();
    void Destroy();

    // The current position and a line to (x, y), the end point excluded; pixels off the page are skipped.
    void MoveTo(std::int32_t x, std::int32_t y);
    void LineTo(std::int32_t x, std::int32_t y);

    // All rows in DIB form into `buffer` of at least dwGetImageSize() bytes.
    std::uint32_t dwGetBits(void* buffer) const;
    std::uint32_t dwGetImageSize() const;

    std::uint32_t dwLoadBmp(std::uint32_t width, std::uint32_t height, const char* path,
                            std::uint32_t stretch);
    // The same from the bytes of an image file held in memory (for fuzzing and tests).
    std::uint32_t dwLoadBmpBytes(std::uint32_t width, std::uint32_t height, const std::uint8_t* data,
                                 std::uint32_t size, std::uint32_t stretch);
    std::uint32_t dwSaveBmp(const char* path) const;
    std::uint32_t dwStretch(std::uint32_t width, std::uint32_t height);
    std::uint32_t dwSetHeight(std::uint32_t height);

    bool bCreated() const { return m_bits != nullptr; }
    std::uint32_t dwGetWidth() const { return m_width; }
    std::uint32_t dwGetHeight() const { return m_height; }
    // 1 when the BMP loaded last had white at palette index 0, 0 when black.
    std::uint32_t dwGetPaletteOrder() const { return m_whiteFirst; }
    // Row y counted from the top, in DIB bit order.
    const std::uint8_t* pGetRow(std::uint32_t y) const { return m_bits + (m_height - 1 - y) * m_rowBytes; }
    bool bIsBlack(std::uint32_t x, std::uint32_t y) const {
        return (pGetRow(y)[x >> 3] & (0x80u >> (x & 7))) == 0;
    }
    // Black pixels from (x, y) to (x + n - 1, y), clipped to the page.
    void DrawBlackRun(std::uint32_t x, std::uint32_t y, std::uint32_t n);

    // Draws `image` scaled onto the rectangle (x, y, width, height) of the page, clipped to the page.
    // Reduced axes combine their source pixels so that black wins; enlarged ones repeat the nearest pixel.
    void Draw(const BitImage& image, std::int64_t x, std::int64_t y, std::uint32_t width,
              std::uint32_t height);

private:
    std::uint32_t dwDrawBmp(const BmpImageInfo& info, const std::uint8_t* data, std::uint64_t bytes,
                            std::uint32_t width, std::uint32_t height, std::uint32_t stretch);
    std::uint32_t dwReplace(std::uint32_t width, std::uint32_t height, bool scale);
    void ShrinkInPlace(std::uint32_t height, bool scale);
    void KeepSpare(std::uint8_t* bits, std::uint64_t bytes);
    std::uint8_t* pRow(std::uint32_t y) { return m_bits + (m_height - 1 - y) * m_rowBytes; }

    std::uint8_t* m_bits = nullptr;
    // The buffer of the page destroyed last, kept for the next page: pages are made and replaced many times
    // per call, and fresh memory costs more to touch than to clear.
    std::uint8_t* m_spare[2] = {nullptr, nullptr};
    std::uint64_t m_spareBytes[2] = {0, 0};
    std::uint64_t m_bitsBytes = 0;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint32_t m_whiteFirst = 0;
    std::uint32_t m_rowBytes = 0;
    std::int32_t m_x = 0;
    std::int32_t m_y = 0;
};

// Inline: the decoder draws every black run with it.
inline void TFaxPage::DrawBlackRun(std::uint32_t x, std::uint32_t y, std::uint32_t n) {
    if (m_bits == nullptr || y >= m_height || x >= m_width || n == 0) {
        return;
    }
    const std::uint32_t last = n > m_width - x ? m_width - 1 : x + n - 1; // inclusive
    std::uint8_t* row = pRow(y);
    // Leftmost pixel in the top bit: the masks of the pixels from x to the byte's end and from the byte's
    // start to last.
    const std::uint8_t head = static_cast<std::uint8_t>(0xFFu >> (x & 7));
    const std::uint8_t tail = static_cast<std::uint8_t>(0xFF00u >> ((last & 7) + 1));
    const std::uint32_t first = x >> 3;
    const std::uint32_t end = last >> 3;
    if (first == end) {
        row[first] &= static_cast<std::uint8_t>(~(head & tail));
        return;
    }
    row[first] &= static_cast<std::uint8_t>(~head);
    std::memset(row + first + 1, 0x00, end - first - 1);
    row[end] &= static_cast<std::uint8_t>(~tail);
}

} // namespace tolv
