/*
 * Fills in the 62 header bytes of a 1-bit page file and turns the headers of a loaded image into a
 * BitImage over its rows. Loading takes two steps: bmp_parse_headers accepts the signature, depth
 * and palette, then bmp_describe holds the geometry against the bytes at hand. The loaders run the
 * second step twice, with a probe pointer before they allocate and then with the real rows.
 */
#include "Bmp.h"

#include "platform/core.h"

#include <cstring>

namespace tolv {

namespace {
bool is_white(const BmpPaletteEntry& e) {
    return e.blue == 0xFF && e.green == 0xFF && e.red == 0xFF;
}
bool is_black(const BmpPaletteEntry& e) {
    return e.blue == 0 && e.green == 0 && e.red == 0;
}
} // namespace

BmpHeaders bmp_page_headers(std::uint32_t width, std::uint32_t height, std::uint32_t imageSize) {
    BmpHeaders h{};
    h.file.bfType[0] = 'B';
    h.file.bfType[1] = 'M';
    h.file.bfSize = kBmpHeadersSize + imageSize;
    h.file.bfOffBits = kBmpHeadersSize;
    h.info.biSize = sizeof(BmpInfoHeader);
    h.info.biWidth = width;
    h.info.biHeight = height;
    h.info.biPlanes = 1;
    h.info.biBitCount = 1;
    h.info.biSizeImage = imageSize;
    h.info.biXPelsPerMeter = kBmpPelsPerMeter;
    h.info.biYPelsPerMeter = kBmpPelsPerMeter;
    h.info.biClrUsed = 2;
    // Black at index 0 makes a set bit white, the order that bmp_parse_headers reports as
    // whiteFirst 0.
    h.palette[0] = BmpPaletteEntry{0, 0, 0, 0};
    h.palette[1] = BmpPaletteEntry{0xFF, 0xFF, 0xFF, 0};
    return h;
}

std::uint32_t bmp_parse_headers(const BmpHeaders& headers, BmpImageInfo& info) {
    if (headers.file.bfType[0] != 'B' || headers.file.bfType[1] != 'M') {
        return plat::err::BAD_FORMAT;
    }
    if (headers.info.biBitCount != 1) {
        return plat::err::BAD_FORMAT;
    }
    const BmpPaletteEntry& e0 = headers.palette[0];
    const BmpPaletteEntry& e1 = headers.palette[1];
    if (is_white(e0) && is_black(e1)) {
        info.whiteFirst = 1;
    } else if (is_black(e0) && is_white(e1)) {
        info.whiteFirst = 0;
    } else {
        return plat::err::BAD_FORMAT;
    }
    // Taken as stored; check_headers compares it with the file size before anything is subtracted
    // from it.
    info.offBits = headers.file.bfOffBits;
    info.width = headers.info.biWidth;
    info.height = headers.info.biHeight;
    return 0;
}

std::uint32_t bmp_describe(const BmpImageInfo& info, const std::uint8_t* data, std::uint64_t dataBytes,
                           BitImage& image) {
    std::int32_t signedWidth = static_cast<std::int32_t>(info.width);
    std::int32_t signedHeight = static_cast<std::int32_t>(info.height);
    // As signed values, widths from 0x80000000 up turn negative and fail here.
    if (signedWidth <= 0 || signedHeight == 0 || signedHeight == INT32_MIN) {
        return plat::err::BAD_FORMAT;
    }
    // A stored height of -40 gives 40 rows, flagged topDown below.
    std::uint64_t rows = signedHeight < 0 ? std::uint64_t(-std::int64_t(signedHeight)) : info.height;
    std::uint64_t rowBytes = dib_row_bytes(info.width);
    // The product is formed in 64 bits, because a wrapped one could let a huge image pass. The
    // data is only tested for null, never read, which is why a one-byte probe will do.
    if (data == nullptr || rowBytes * rows > dataBytes) {
        return plat::err::BAD_FORMAT;
    }
    // The rows are borrowed, not copied, so they must outlive the image.
    image.bits = data;
    image.width = info.width;
    image.height = static_cast<std::uint32_t>(rows);
    image.rowBytes = rowBytes;
    image.topDown = signedHeight < 0;
    image.invert = info.whiteFirst != 0;
    return 0;
}

} // namespace tolv
