#include "FaxDecoder.h"

#include "QmLib/QmBitFile.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace tolv {

std::uint32_t build_page_name(const char* pattern, std::uint32_t number, char out[260]) {
    std::size_t length = bounded_length(pattern, kNameBytes);
    if (length >= kNameBytes) {
        return plat::err::FILENAME_EXCED_RANGE;
    }
    std::size_t base = length;
    for (std::size_t i = length; i > 0; --i) {
        if (pattern[i - 1] == '.') {
            base = i - 1;
            break;
        }
    }
    char suffix[32];
    int n = std::snprintf(suffix, sizeof suffix, "-Page-%u", static_cast<unsigned>(number));
    std::size_t total = length + static_cast<std::size_t>(n);
    if (total >= kNameBytes) {
        return plat::err::FILENAME_EXCED_RANGE;
    }
    std::memcpy(out, pattern, base);
    std::memcpy(out + base, suffix, static_cast<std::size_t>(n));
    std::memcpy(out + base + n, pattern + base, length - base);
    out[total] = '\0';
    return 0;
}

TFaxDecoder::TFaxDecoder(TFaxParams* params)
    : m_white(code_tables().tree[0]), m_black(code_tables().tree[1]), m_params(params) {
    ResetPage();
}

void TFaxDecoder::EndPage() {
    if (m_line > 20) {
        m_line -= m_eolRun;
        m_sizeClass = size_class_of(m_line);
        ++m_pagesClosed;
    }
}

void TFaxDecoder::ResetPage() {
    m_state = 0;
    m_prevState = 0;
    m_eolRun = 0;
    m_line = 0;
    m_sizeClass = 0;
    m_column = 0;
    m_boundPage = nullptr;
    m_white.Rewind();
    m_black.Rewind();
}

std::uint32_t TFaxDecoder::dwAddPage() {
    if (m_pageIndex >= kMaxPages) {
        return plat::err::BUFFER_OVERFLOW;
    }
    m_sizeClasses[m_pageIndex] = m_sizeClass;
    ++m_pagesRecorded;
    ++m_pageIndex;
    ResetPage();
    return m_pageIndex >= kMaxPages ? plat::err::BUFFER_OVERFLOW : 0;
}

std::uint32_t TFaxDecoder::dwNewPage() {
    m_page.Destroy();
    if (m_pageIndex >= m_pagesRecorded) {
        return 0;
    }
    std::uint32_t status = m_page.dwCreate(kPageWidth, kClassHeights[m_sizeClasses[m_pageIndex]].drawing);
    if (status == 0) {
        m_boundPage = &m_page;
    }
    return status;
}

std::uint32_t TFaxDecoder::dwSavePage() {
    char name[kNameBytes];
    std::uint32_t status = 0;
    if (m_sink == nullptr && (status = build_page_name(m_params->szBmpFile, m_pageIndex + 1, name)) != 0) {
        return status;
    }
    const std::uint32_t sizeClass = m_pageIndex < kMaxPages ? m_sizeClasses[m_pageIndex] : 0;
    m_params->dwPageClass = sizeClass;
    if (!m_page.bCreated() && (status = m_page.dwCreate(kPageWidth, kClassHeights[sizeClass].drawing)) != 0) {
        return status;
    }
    if ((status = m_page.dwStretch(kPageWidth, kClassHeights[sizeClass].scaled)) != 0 ||
        (status = m_page.dwSetHeight(kPageHeight)) != 0) {
        return status;
    }
    return m_sink != nullptr ? m_sink->dwPutPage(m_page, m_pageIndex + 1, sizeClass) : m_page.dwSaveBmp(name);
}

namespace {

inline std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v; // the platform is little-endian (Bmp.h)
}

} // namespace

// Each step below has the effect of feeding its bits to dwProcessBit one at a time; whatever it does not
// settle (a walker between two bits of a code, the one bit of an EOL, the last bytes) goes through
// dwProcessBit itself. Between codes both walkers are at their roots. A code that the table resolves holds
// no EOL as long as its first one bit follows fewer than 11 zeros: its later zeros come in runs of at most
// 7, and the one bits after them reset the count.
std::uint32_t TFaxDecoder::dwProcessBits(const std::uint8_t* bytes, std::uint32_t& index,
                                         std::uint32_t count) {
    const CodeTables& tables = code_tables();
    const std::uint32_t byteCount = count >> 3;
    std::uint32_t pos = index;
    std::uint32_t zeros = m_zeroCount;
    std::uint32_t state = m_state;
    std::uint32_t column = m_column;
    bool rooted = m_white.bAtRoot() && m_black.bAtRoot();
    std::uint64_t window = 0; // the bits from pos on, first in bit 0; `held` of them are real
    std::uint32_t held = 0;
    while (pos < count) {
        if (held < 13 && (pos >> 3) + 8 <= byteCount) {
            window = load_le64(bytes + (pos >> 3)) >> (pos & 7);
            held = 64 - (pos & 7);
        }
        if (held >= 13) {
            if ((state == 1 || state == 2) && rooted) {
                const std::uint32_t colour = state - 1;
                std::uint32_t e = tables.fast[colour][window & ((1u << kFastBits) - 1)];
                if (fast_kind(e) == kFastMore) {
                    e = tables.more[colour][fast_node(e)][(window >> kFastBits) & ((1u << kMoreBits) - 1)];
                }
                const std::uint32_t kind = fast_kind(e);
                // The EOL code is eleven zeros and a one.
                const std::uint32_t leading = kind == kFastWalk ? 11 : fast_leading_zeros(e);
                if (leading != kFastNoOne && std::uint64_t(zeros) + leading >= 11) {
                    // That one bit is an EOL. The zeros before it only count and lead the walker down the
                    // zeros of the tree; dwProcessBit takes the one bit, which rewinds the walkers.
                    zeros = add_saturated(zeros, leading);
                    pos += leading;
                } else {
                    const std::uint32_t length = fast_length(e);
                    zeros = leading == kFastNoOne ? add_saturated(zeros, length) : fast_trailing_zeros(e);
                    pos += length;
                    window >>= length;
                    held -= length;
                    if (kind == kFastInvalid) {
                        m_prevState = state;
                        state = 3;
                        continue;
                    }
                    const std::uint32_t run = fast_value(e);
                    m_eolRun = 0;
                    if (state == 2 && m_boundPage != nullptr) {
                        m_boundPage->DrawBlackRun(column, m_line, run);
                    }
                    column = add_saturated(column, run);
                    if (run < 64) {
                        m_prevState = state;
                        state = 3 - state;
                    }
                    continue;
                }
            } else if (state == 0 || state == 3) {
                // Waiting for the page's first EOL, or skipping to the next: only the one bits count.
                const std::uint32_t first =
                    window != 0 ? static_cast<std::uint32_t>(__builtin_ctzll(window)) : 64;
                if (first >= held) {
                    zeros = add_saturated(zeros, held);
                    pos += held;
                    held = 0;
                    continue;
                }
                zeros = add_saturated(zeros, first);
                pos += first;
                if (zeros < 11) {
                    zeros = 0;
                    ++pos;
                    window >>= first + 1;
                    held -= first + 1;
                    continue;
                }
                // An EOL at pos: dwProcessBit takes it.
            }
        }
        m_zeroCount = zeros;
        m_state = state;
        m_column = column;
        const std::uint32_t ended = dwProcessBit((bytes[pos >> 3] >> (pos & 7)) & 1u);
        ++pos;
        held = 0;
        zeros = m_zeroCount;
        state = m_state;
        column = m_column;
        rooted = m_white.bAtRoot() && m_black.bAtRoot();
        if (ended == 1) {
            index = pos;
            return 1;
        }
    }
    m_zeroCount = zeros;
    m_state = state;
    m_column = column;
    index = pos;
    return 0;
}

// The reader's next bit refills its buffer when it is used up; the rest of the buffer goes many at a time.
std::uint32_t TFaxDecoder::dwNextPageEnd(TBitFileA& reader) {
    for (;;) {
        const std::uint32_t bit = QmNextBit(reader);
        if (bit > 1) {
            return 0; // the end of the file or a failed read
        }
        if (dwProcessBit(bit) == 1 ||
            dwProcessBits(reader.abBuffer, reader.dwBitIndex, reader.dwBitCount) == 1) {
            return 1;
        }
    }
}

// Both passes over the bits that `nextPageEnd` feeds to the machine, from the start again after `rewind`.
template <class NextPageEnd, class Rewind>
std::uint32_t TFaxDecoder::dwRunPasses(NextPageEnd nextPageEnd, Rewind rewind) {
    // First pass: where the pages end and how tall each is. Each pass counts zeros from the file's start,
    // so that zeros at its end do not make an EOL of the second pass's first one bit.
    m_zeroCount = 0;
    std::memset(m_sizeClasses, 0, sizeof m_sizeClasses);
    m_pagesRecorded = 0;
    m_pageIndex = 0;
    while (nextPageEnd() == 1) {
        if (dwAddPage() == plat::err::BUFFER_OVERFLOW) {
            break;
        }
    }
    EndPage();
    if (m_pagesClosed != m_pageIndex) {
        dwAddPage();
    }
    m_pagesClosed = 0;
    if (m_pageIndex == 0) {
        return 0;
    }

    // Second pass over the same bits from the same start and state, so that it meets the same page ends.
    m_pageIndex = 0;
    m_zeroCount = 0;
    ResetPage();
    rewind();
    std::uint32_t status = dwNewPage();
    if (status != 0) {
        return status;
    }
    while (nextPageEnd() == 1) {
        if ((status = dwSavePage()) != 0) {
            return status;
        }
        ++m_pageIndex;
        ResetPage();
        if (m_pageIndex >= kMaxPages) {
            break;
        }
        if ((status = dwNewPage()) != 0) {
            return status;
        }
    }
    EndPage();
    if (m_pagesClosed != m_pageIndex && m_pageIndex < kMaxPages) {
        if ((status = dwSavePage()) != 0) {
            return status;
        }
        ++m_pageIndex;
    }
    m_params->dwPageCount = m_pageIndex;
    return 0;
}

std::uint32_t TFaxDecoder::dwDecode() {
    if (m_params == nullptr) {
        return plat::err::INVALID_PARAMETER;
    }
    if (bounded_length(m_params->szFaxFile, kNameBytes) >= kNameBytes ||
        bounded_length(m_params->szBmpFile, kNameBytes) >= kNameBytes) {
        return plat::err::FILENAME_EXCED_RANGE;
    }
    if (m_params->szBmpFile[0] == '\0') {
        return plat::err::INVALID_PARAMETER;
    }
    std::unique_ptr<TBitFileA> reader(new (std::nothrow) TBitFileA);
    if (!reader) {
        return plat::err::NOT_ENOUGH_MEMORY;
    }
    std::uint32_t status = reader->dwCreate(m_params->szFaxFile);
    if (status != 0) {
        return status;
    }
    m_sink = nullptr;
    return dwRunPasses([this, &reader] { return dwNextPageEnd(*reader); }, [&reader] { reader->Rewind(); });
}

std::uint32_t TFaxDecoder::dwDecodeBytes(const std::uint8_t* data, std::uint32_t size, TPageSink* sink) {
    if (m_params == nullptr || sink == nullptr || (data == nullptr && size != 0) || size > 0x1FFFFFFFu) {
        return plat::err::INVALID_PARAMETER;
    }
    // Each call starts afresh (the page buffers stay for the next one).
    m_pagesClosed = 0;
    ResetPage();
    m_page.Destroy();
    m_sink = sink;
    std::uint32_t index = 0;
    const std::uint32_t count = size * 8;
    std::uint32_t status = dwRunPasses(
        [this, data, &index, count] { return dwProcessBits(data, index, count); }, [&index] { index = 0; });
    m_sink = nullptr;
    return status;
}

} // namespace tolv
