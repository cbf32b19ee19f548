// The page's BMP file operations, on the utility library's 8-bit file and memory block.
#include "Bmp.h"
#include "FaxPage.h"

#include "QmLib/QmFile.h"
#include "QmLib/QmMemoryA.h"
#include "platform/io.h"

#include <algorithm>
#include <cstring>

namespace tolv {

namespace {
// Reads `count` bytes; fewer at the end of the file leave the rest as it was (zeroed by the caller).
std::uint32_t read_some(TFileA& file, void* buffer, std::uint32_t count) {
    std::uint32_t got = 0;
    return file.dwRead(buffer, count, &got);
}

// What both loads check once the headers are in: the headers themselves, the pixels' start within the
// `size` bytes of the file, and the geometry against the data, before anything is allocated for it.
std::uint32_t check_headers(const BmpHeaders& headers, std::uint32_t size, BmpImageInfo& info) {
    std::uint32_t status = bmp_parse_headers(headers, info);
    if (status != 0) {
        return status;
    }
    if (info.offBits > size) {
        return plat::err::BAD_FORMAT;
    }
    BitImage image{};
    static const std::uint8_t probe = 0;
    return bmp_describe(info, &probe, size - info.offBits, image);
}
} // namespace

std::uint32_t TFaxPage::dwLoadBmp(std::uint32_t width, std::uint32_t height, const char* path,
                                  std::uint32_t stretch) {
    if (m_bits != nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    TFileA file;
    std::uint32_t status = file.dwOpen(path);
    if (status != 0) {
        return status;
    }
    BmpHeaders headers{};
    if ((status = read_some(file, &headers.file, sizeof headers.file)) != 0) {
        return status;
    }
    if (headers.file.bfType[0] != 'B' || headers.file.bfType[1] != 'M') {
        return plat::err::BAD_FORMAT;
    }
    if ((status = read_some(file, &headers.info, sizeof headers.info)) != 0) {
        return status;
    }
    if (headers.info.biBitCount != 1) {
        return plat::err::BAD_FORMAT;
    }
    if ((status = read_some(file, headers.palette, sizeof headers.palette)) != 0) {
        return status;
    }
    BmpImageInfo info{};
    const std::uint32_t fileSize = file.dwGetSize();
    if ((status = check_headers(headers, fileSize, info)) != 0) {
        return status;
    }
    const std::uint32_t dataBytes = fileSize - info.offBits;
    if ((status = file.dwSetPointer(static_cast<std::int32_t>(info.offBits), plat::FILE_BEGIN)) != 0) {
        return status;
    }
    if ((status = dwCreate(width, height)) != 0) {
        return status;
    }
    m_whiteFirst = info.whiteFirst;
    CMemoryBlockA block;
    auto* data = static_cast<std::uint8_t*>(block.pAlloc(plat::GPTR, dataBytes));
    if (data == nullptr) {
        return block.dwGetLastError();
    }
    std::uint32_t got = 0;
    if ((status = file.dwRead(data, dataBytes, &got)) != 0) {
        return status;
    }
    // Only the bytes that were read are pixels.
    return dwDrawBmp(info, data, got, width, height, stretch);
}

std::uint32_t TFaxPage::dwDrawBmp(const BmpImageInfo& info, const std::uint8_t* data, std::uint64_t bytes,
                                  std::uint32_t width, std::uint32_t height, std::uint32_t stretch) {
    BitImage image{};
    std::uint32_t status = bmp_describe(info, data, bytes, image);
    if (status != 0) {
        return status;
    }
    if (stretch != 0 || info.width > width || info.height > height) {
        Draw(image, 0, 0, width, height);
    } else {
        Draw(image, (width - info.width) / 2, (height - info.height) / 2, info.width, info.height);
    }
    return 0;
}

std::uint32_t TFaxPage::dwLoadBmpBytes(std::uint32_t width, std::uint32_t height, const std::uint8_t* data,
                                       std::uint32_t size, std::uint32_t stretch) {
    if (m_bits != nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    if (data == nullptr && size != 0) {
        return plat::err::INVALID_PARAMETER;
    }
    // As from the file: the headers with zeros for what is missing, checked in the same order.
    BmpHeaders headers{};
    if (size != 0) {
        std::memcpy(&headers, data, std::min<std::size_t>(size, sizeof headers));
    }
    if (headers.file.bfType[0] != 'B' || headers.file.bfType[1] != 'M' || headers.info.biBitCount != 1) {
        return plat::err::BAD_FORMAT;
    }
    BmpImageInfo info{};
    std::uint32_t status = check_headers(headers, size, info);
    if (status != 0) {
        return status;
    }
    if ((status = dwCreate(width, height)) != 0) {
        return status;
    }
    m_whiteFirst = info.whiteFirst;
    return dwDrawBmp(info, data + info.offBits, size - info.offBits, width, height, stretch);
}

std::uint32_t TFaxPage::dwSaveBmp(const char* path) const {
    if (m_bits == nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    const std::uint32_t imageSize = dwGetImageSize();
    const BmpHeaders headers = bmp_page_headers(m_width, m_height, imageSize);
    TFileA file;
    std::uint32_t status = file.dwCreate(path);
    if (status != 0) {
        return status;
    }
    // A short write would leave a damaged page behind a success: it is reported as 29.
    auto write = [&file](const void* bytes, std::uint32_t count) -> std::uint32_t {
        std::uint32_t written = 0;
        std::uint32_t s = file.dwWrite(bytes, count, &written);
        return s != 0 ? s : written != count ? plat::err::WRITE_FAULT : 0;
    };
    if ((status = write(&headers.file, sizeof headers.file)) != 0 ||
        (status = write(&headers.info, sizeof headers.info + sizeof headers.palette)) != 0) {
        return status;
    }
    for (std::uint32_t done = 0; done < imageSize;) {
        std::uint32_t piece = std::min<std::uint32_t>(imageSize - done, 65535);
        if ((status = write(m_bits + done, piece)) != 0) {
            return status;
        }
        done += piece;
    }
    file.Close();
    return 0;
}

} // namespace tolv
