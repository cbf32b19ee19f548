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
    std::uint32_t status = build_page_name(m_params->szBmpFile, m_pageIndex + 1, name);
    if (status != 0) {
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
    return m_page.dwSaveBmp(name);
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

    // First pass: where the pages end and how tall each is.
    std::memset(m_sizeClasses, 0, sizeof m_sizeClasses);
    m_pagesRecorded = 0;
    m_pageIndex = 0;
    for (;;) {
        std::uint32_t bit = reader->dwGetNextBit();
        if (bit > 1) {
            break;
        }
        if (dwProcessBit(bit) == 1 && dwAddPage() == plat::err::BUFFER_OVERFLOW) {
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

    // Second pass over the same bits from the same start, so that it meets the same page ends.
    m_pageIndex = 0;
    m_zeroCount = 0;
    ResetPage();
    reader->Rewind();
    if ((status = dwNewPage()) != 0) {
        return status;
    }
    for (;;) {
        std::uint32_t bit = reader->dwGetNextBit();
        if (bit > 1) {
            break;
        }
        if (dwProcessBit(bit) == 1) {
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

} // namespace tolv
