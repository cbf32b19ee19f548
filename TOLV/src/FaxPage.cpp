#include "FaxPage.h"

#include "platform/core.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace tolv {

namespace {

inline bool src_bit(const std::uint8_t* row, std::uint64_t x) {
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

inline void put_bit(std::uint8_t* row, std::uint32_t x, bool white) {
    std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (x & 7));
    if (white) {
        row[x >> 3] |= mask;
    } else {
        row[x >> 3] &= static_cast<std::uint8_t>(~mask);
    }
}

// Pixels [from, to) of `src` onto the same pixels of `dst`.
inline void copy_pixels(std::uint8_t* dst, const std::uint8_t* src, std::uint64_t from, std::uint64_t to) {
    for (; from < to && (from & 7) != 0; ++from) {
        put_bit(dst, static_cast<std::uint32_t>(from), src_bit(src, from));
    }
    const std::uint64_t whole = (to - std::min(from, to)) / 8;
    std::memcpy(dst + from / 8, src + from / 8, static_cast<std::size_t>(whole));
    for (from += whole * 8; from < to; ++from) {
        put_bit(dst, static_cast<std::uint32_t>(from), src_bit(src, from));
    }
}

// Source range [first, last) that destination index u of `dst` covers when `src` items are mapped on it.
inline void source_range(std::uint64_t u, std::uint64_t src, std::uint64_t dst, std::uint64_t& first,
                         std::uint64_t& last) {
    first = u * src / dst;
    last = (u + 1) * src / dst;
    if (last <= first) {
        last = first + 1;
    }
}

} // namespace

std::uint32_t TFaxPage::dwCreate(std::uint32_t width, std::uint32_t height) {
    if (m_bits != nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    if (width == 0 || height == 0) {
        return plat::err::INVALID_PARAMETER;
    }
    std::uint64_t rowBytes = dib_row_bytes(width);
    std::uint64_t total = rowBytes * height;
    if (total > 0x7FFFFFFFu) {
        return plat::err::NOT_ENOUGH_MEMORY;
    }
    int best = -1;
    for (int i = 0; i < 2; ++i) {
        if (m_spare[i] != nullptr && m_spareBytes[i] >= total &&
            (best < 0 || m_spareBytes[i] < m_spareBytes[best])) {
            best = i;
        }
    }
    if (best >= 0) {
        m_bits = m_spare[best];
        m_bitsBytes = m_spareBytes[best];
        m_spare[best] = nullptr;
        m_spareBytes[best] = 0;
    } else {
        m_bits = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(total)];
        if (m_bits == nullptr) {
            return plat::err::NOT_ENOUGH_MEMORY;
        }
        m_bitsBytes = total;
    }
    m_width = width;
    m_height = height;
    m_rowBytes = static_cast<std::uint32_t>(rowBytes);
    m_x = 0;
    m_y = 0;
    return dwClear();
}

std::uint32_t TFaxPage::dwClear() {
    if (m_bits == nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    std::memset(m_bits, 0xFF, dwGetImageSize());
    return 0;
}

TFaxPage::~TFaxPage() {
    Destroy();
    delete[] m_spare[0];
    delete[] m_spare[1];
}

void TFaxPage::KeepSpare(std::uint8_t* bits, std::uint64_t bytes) {
    int slot = m_spareBytes[0] <= m_spareBytes[1] ? 0 : 1; // the smaller one goes
    if (m_spare[slot] != nullptr && m_spareBytes[slot] >= bytes) {
        delete[] bits;
        return;
    }
    delete[] m_spare[slot];
    m_spare[slot] = bits;
    m_spareBytes[slot] = bytes;
}

void TFaxPage::Destroy() {
    if (m_bits != nullptr) {
        KeepSpare(m_bits, m_bitsBytes);
    }
    m_bits = nullptr;
    m_bitsBytes = 0;
    m_width = 0;
    m_height = 0;
    m_rowBytes = 0;
}

void TFaxPage::MoveTo(std::int32_t x, std::int32_t y) {
    m_x = x;
    m_y = y;
}

void TFaxPage::LineTo(std::int32_t x, std::int32_t y) {
    std::int64_t x0 = m_x;
    std::int64_t y0 = m_y;
    m_x = x;
    m_y = y;
    if (m_bits == nullptr) {
        return;
    }
    if (y0 == y) {
        if (y0 < 0 || y0 >= m_height || x == x0) {
            return;
        }
        // Left to right or right to left, the end point excluded either way.
        std::int64_t first = x > x0 ? x0 : x + 1;
        std::int64_t last = x > x0 ? std::int64_t(x) : x0 + 1; // exclusive
        first = std::max<std::int64_t>(first, 0);
        last = std::min<std::int64_t>(last, m_width);
        if (first < last) {
            DrawBlackRun(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(y0),
                         static_cast<std::uint32_t>(last - first));
        }
        return;
    }
    // Any other line: Bresenham, the end point excluded.
    std::int64_t dx = std::abs(x - x0);
    std::int64_t dy = -std::abs(y - y0);
    std::int64_t sx = x0 < x ? 1 : -1;
    std::int64_t sy = y0 < y ? 1 : -1;
    std::int64_t e = dx + dy;
    while (x0 != x || y0 != y) {
        if (x0 >= 0 && x0 < m_width && y0 >= 0 && y0 < m_height) {
            put_bit(pRow(static_cast<std::uint32_t>(y0)), static_cast<std::uint32_t>(x0), false);
        }
        std::int64_t e2 = 2 * e;
        if (e2 >= dy) {
            e += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            e += dx;
            y0 += sy;
        }
    }
}

std::uint32_t TFaxPage::dwGetImageSize() const {
    return m_rowBytes * m_height;
}

std::uint32_t TFaxPage::dwGetBits(void* buffer) const {
    if (m_bits == nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    if (buffer == nullptr) {
        return plat::err::INVALID_PARAMETER;
    }
    std::memcpy(buffer, m_bits, dwGetImageSize());
    return 0;
}

void TFaxPage::Draw(const BitImage& image, std::int64_t x, std::int64_t y, std::uint32_t width,
                    std::uint32_t height) {
    if (m_bits == nullptr || image.bits == nullptr || image.width == 0 || image.height == 0 || width == 0 ||
        height == 0) {
        return;
    }
    std::int64_t x0 = std::max<std::int64_t>(x, 0);
    std::int64_t x1 = std::min<std::int64_t>(x + width, m_width);
    std::int64_t y0 = std::max<std::int64_t>(y, 0);
    std::int64_t y1 = std::min<std::int64_t>(y + height, m_height);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    const std::uint64_t srcBytes = dib_row_bytes(image.width);
    std::vector<std::uint8_t> acc(static_cast<std::size_t>(srcBytes));
    const bool sameWidth = image.width == width && x == 0;
    // The pixels set one at a time below, and the source columns of each, worked out once.
    const std::int64_t colStart = sameWidth ? (x1 - x0) / 8 * 8 : x0;
    std::vector<std::uint64_t> cols(static_cast<std::size_t>(2 * (x1 - colStart)));
    for (std::int64_t dx = colStart; dx < x1; ++dx) {
        const std::size_t i = static_cast<std::size_t>(2 * (dx - colStart));
        source_range(static_cast<std::uint64_t>(dx - x), image.width, width, cols[i], cols[i + 1]);
    }
    std::uint64_t lastFirst = ~std::uint64_t(0);
    std::uint64_t lastEnd = 0;
    const std::uint8_t* lastRow = nullptr; // a row already made from the source rows lastFirst to lastEnd
    for (std::int64_t dy = y0; dy < y1; ++dy) {
        std::uint64_t sy0 = 0;
        std::uint64_t sy1 = 0;
        source_range(static_cast<std::uint64_t>(dy - y), image.height, height, sy0, sy1);
        std::uint8_t* row = pRow(static_cast<std::uint32_t>(dy));
        if (sameWidth && sy1 == sy0 + 1 && x1 - x0 >= 8) {
            // One source row onto a row of the same width: straight across, whole bytes.
            std::uint64_t stored = image.topDown ? sy0 : image.height - 1 - sy0;
            const std::uint8_t* src = image.bits + stored * image.rowBytes;
            std::size_t whole = static_cast<std::size_t>((x1 - x0) / 8);
            if (image.invert) {
                for (std::size_t i = 0; i < whole; ++i) {
                    row[i] = static_cast<std::uint8_t>(~src[i]);
                }
            } else {
                std::memcpy(row, src, whole);
            }
            for (std::int64_t dx = static_cast<std::int64_t>(whole) * 8; dx < x1; ++dx) {
                put_bit(row, static_cast<std::uint32_t>(dx),
                        src_bit(src, static_cast<std::uint64_t>(dx)) != image.invert);
            }
            continue;
        }
        if (sy0 != lastFirst || sy1 != lastEnd) {
            // The rows that fall onto this one, combined so that black (0) wins.
            std::memset(acc.data(), 0xFF, acc.size());
            for (std::uint64_t sy = sy0; sy < sy1; ++sy) {
                std::uint64_t stored = image.topDown ? sy : image.height - 1 - sy;
                const std::uint8_t* src = image.bits + stored * image.rowBytes;
                if (image.invert) {
                    for (std::size_t i = 0; i < acc.size(); ++i) {
                        acc[i] &= static_cast<std::uint8_t>(~src[i]);
                    }
                } else {
                    for (std::size_t i = 0; i < acc.size(); ++i) {
                        acc[i] &= src[i];
                    }
                }
            }
            lastFirst = sy0;
            lastEnd = sy1;
            lastRow = nullptr;
        }
        if (sameWidth) {
            // Unscaled from column 0: whole bytes straight across.
            std::memcpy(row, acc.data(), static_cast<std::size_t>((x1 - x0) / 8));
        }
        if (lastRow != nullptr) {
            // Enlarged rows repeat: the same pixels as the row made last.
            copy_pixels(row, lastRow, static_cast<std::uint64_t>(colStart), static_cast<std::uint64_t>(x1));
            continue;
        }
        for (std::int64_t dx = colStart; dx < x1; ++dx) {
            const std::size_t i = static_cast<std::size_t>(2 * (dx - colStart));
            bool white = true;
            for (std::uint64_t sx = cols[i]; sx < cols[i + 1] && white; ++sx) {
                white = src_bit(acc.data(), sx);
            }
            put_bit(row, static_cast<std::uint32_t>(dx), white);
        }
        lastRow = row;
    }
}

std::uint32_t TFaxPage::dwReplace(std::uint32_t width, std::uint32_t height, bool scale) {
    if (m_bits == nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    if (width == m_width && height == m_height) {
        return 0; // the same size either way: nothing moves
    }
    if (width == m_width && height < m_height && std::uint64_t(m_rowBytes) * 8 == m_width) {
        ShrinkInPlace(height, scale);
        return 0;
    }
    std::uint8_t* oldBits = m_bits;
    std::uint64_t oldBytes = m_bitsBytes;
    std::uint32_t oldWidth = m_width;
    std::uint32_t oldHeight = m_height;
    std::uint32_t oldRowBytes = m_rowBytes;
    m_bits = nullptr;
    std::uint32_t status = dwCreate(width, height);
    if (status == 0) {
        if (scale) {
            BitImage image{oldBits, oldWidth, oldHeight, oldRowBytes, false, false};
            Draw(image, 0, 0, width, height);
        } else {
            std::uint32_t rows = std::min(oldHeight, height);
            std::uint32_t bytes = std::min(oldRowBytes, m_rowBytes);
            for (std::uint32_t r = 0; r < rows; ++r) {
                std::memcpy(pRow(r), oldBits + (oldHeight - 1 - r) * oldRowBytes, bytes);
            }
        }
    }
    KeepSpare(oldBits, oldBytes);
    return status;
}

// Fewer rows of the same width, made in the buffer that holds the old ones: fresh memory costs more than
// the work. The rows are made from the bottom one up; each takes old rows that lie above everything written
// before it (the rows are stored bottom-up), and combines them before it overwrites any of them.
void TFaxPage::ShrinkInPlace(std::uint32_t height, bool scale) {
    const std::size_t rowBytes = m_rowBytes;
    const std::uint32_t oldHeight = m_height;
    auto oldRow = [this, rowBytes, oldHeight](std::uint64_t s) {
        return m_bits + (oldHeight - 1 - s) * rowBytes;
    };
    if (!scale) {
        // The top rows, at the end of the buffer, go to its start, row by row from the lowest address:
        // each row comes from further on than anything written before it (memcpy: no overlap, and
        // cheaper than memmove under the sanitizers).
        const std::uint64_t shift = oldHeight - height;
        for (std::uint64_t i = 0; i < height; ++i) {
            std::memcpy(m_bits + i * rowBytes, m_bits + (i + shift) * rowBytes, rowBytes);
        }
    } else {
        std::vector<std::uint8_t> acc(rowBytes);
        for (std::uint32_t r = height; r-- > 0;) {
            std::uint64_t first = 0;
            std::uint64_t last = 0;
            source_range(r, oldHeight, height, first, last);
            std::uint8_t* row = m_bits + (height - 1 - r) * rowBytes;
            if (last == first + 1) {
                if (row != oldRow(first)) { // whole rows: apart or the same
                    std::memcpy(row, oldRow(first), rowBytes);
                }
                continue;
            }
            // Black (0) wins.
            std::memset(acc.data(), 0xFF, rowBytes);
            for (std::uint64_t sy = first; sy < last; ++sy) {
                const std::uint8_t* src = oldRow(sy);
                for (std::size_t i = 0; i < rowBytes; ++i) {
                    acc[i] &= src[i];
                }
            }
            std::memcpy(row, acc.data(), rowBytes);
        }
    }
    m_height = height;
    m_x = 0;
    m_y = 0;
}

std::uint32_t TFaxPage::dwStretch(std::uint32_t width, std::uint32_t height) {
    return dwReplace(width, height, true);
}

std::uint32_t TFaxPage::dwSetHeight(std::uint32_t height) {
    return dwReplace(m_width, height, false);
}

} // namespace tolv
