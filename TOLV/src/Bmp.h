// The BMP file layout the codec reads and writes: a 14-byte file header, a 40-byte info header and two
// palette entries, 62 bytes in all, little-endian.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace tolv {

static_assert(std::endian::native == std::endian::little, "the BMP records are read in place");

#pragma pack(push, 1)
struct BmpFileHeader {
    char bfType[2];
    std::uint32_t bfSize;
    std::uint16_t bfReserved1;
    std::uint16_t bfReserved2;
    std::uint32_t bfOffBits;
};
struct BmpInfoHeader {
    std::uint32_t biSize;
    std::uint32_t biWidth; // taken unsigned, as the codec reads it
    std::uint32_t biHeight;
    std::uint16_t biPlanes;
    std::uint16_t biBitCount;
    std::uint32_t biCompression;
    std::uint32_t biSizeImage;
    std::uint32_t biXPelsPerMeter;
    std::uint32_t biYPelsPerMeter;
    std::uint32_t biClrUsed;
    std::uint32_t biClrImportant;
};
struct BmpPaletteEntry {
    std::uint8_t blue;
    std::uint8_t green;
    std::uint8_t red;
    std::uint8_t reserved;
};
struct BmpHeaders {
    BmpFileHeader file;
    BmpInfoHeader info;
    BmpPaletteEntry palette[2];
};
#pragma pack(pop)

static_assert(sizeof(BmpFileHeader) == 14);
static_assert(offsetof(BmpFileHeader, bfSize) == 2);
static_assert(offsetof(BmpFileHeader, bfOffBits) == 10);
static_assert(sizeof(BmpInfoHeader) == 40);
static_assert(offsetof(BmpInfoHeader, biWidth) == 4);
static_assert(offsetof(BmpInfoHeader, biHeight) == 8);
static_assert(offsetof(BmpInfoHeader, biBitCount) == 14);
static_assert(offsetof(BmpInfoHeader, biSizeImage) == 20);
static_assert(offsetof(BmpInfoHeader, biClrUsed) == 32);
static_assert(sizeof(BmpPaletteEntry) == 4);
static_assert(sizeof(BmpHeaders) == 62);
static_assert(offsetof(BmpHeaders, info) == 14);
static_assert(offsetof(BmpHeaders, palette) == 54);

constexpr std::uint32_t kBmpHeadersSize = sizeof(BmpHeaders);
constexpr std::uint32_t kBmpPelsPerMeter = 4724;

// The headers of a page file of width x height pixels with `imageSize` bytes of rows.
BmpHeaders bmp_page_headers(std::uint32_t width, std::uint32_t height, std::uint32_t imageSize);

// What the loader takes from the first 62 bytes of an image file (missing bytes read as zeros).
struct BmpImageInfo {
    std::uint32_t offBits;
    std::uint32_t width;
    std::uint32_t height; // as stored: a top-down file has it negative
    std::uint32_t whiteFirst;
};
// 0, or 11 when the bytes are not a 1-bit BMP with one black and one white palette entry.
std::uint32_t bmp_parse_headers(const BmpHeaders& headers, BmpImageInfo& info);

} // namespace tolv

#include "FaxPage.h"

namespace tolv {
// Describes `dataBytes` bytes of pixel rows as an image; 11 when the header's geometry is empty, absurd,
// or needs more rows than the data holds. A negative height is a top-down image of that many rows.
std::uint32_t bmp_describe(const BmpImageInfo& info, const std::uint8_t* data, std::uint64_t dataBytes,
                           BitImage& image);
} // namespace tolv
