#include "FaxDecoder.h"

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

std::uint32_t TFaxDecoder::dwCheckEol(std::uint32_t bit) {
    if (bit != 0) {
        bool eol = m_zeroCount >= 11;
        m_zeroCount = 0;
        return eol ? kStepEol : 0;
    }
    if (m_zeroCount < 0xFFFFFFFFu) {
        ++m_zeroCount;
    }
    return 0;
}

void TFaxDecoder::AddWhite(std::uint32_t n) {
    m_column = n > 0xFFFFFFFFu - m_column ? 0xFFFFFFFFu : m_column + n;
}

void TFaxDecoder::DrawBlack(std::uint32_t n) {
    if (m_boundPage != nullptr) {
        m_boundPage->DrawBlackRun(m_column, m_line, n);
    }
    AddWhite(n);
}

std::uint32_t TFaxDecoder::dwProcessBit(std::uint32_t bit) {
    const std::uint32_t eol = dwCheckEol(bit);
    if (eol == kStepEol && m_state != 0) {
        if (m_prevState == 0) {
            // EOLs before the page's first run end no line.
            m_eolRun = 0;
            m_white.Rewind();
            return 0;
        }
        m_white.Rewind();
        m_black.Rewind();
        m_column = 0;
        if (m_line < 0xFFFFFFFFu) {
            ++m_line;
        }
        ++m_eolRun;
        if (m_eolRun > 5) {
            EndPage();
            return 1;
        }
        m_prevState = m_state;
        m_state = 1;
        return 0;
    }
    std::uint32_t value = 0;
    switch (m_state) {
    case 0:
        if (eol == kStepEol) {
            m_prevState = 0;
            m_state = 1;
        }
        return 0;
    case 1: {
        std::uint32_t r = m_white.dwStep(bit, &value);
        if (r == kStepCode) {
            m_eolRun = 0;
            AddWhite(value);
            if (value < 64) {
                m_prevState = 1;
                m_state = 2;
            }
        } else if (r == kStepInvalid) {
            m_prevState = 1;
            m_state = 3;
        }
        return 0;
    }
    case 2: {
        std::uint32_t r = m_black.dwStep(bit, &value);
        if (r == kStepCode) {
            m_eolRun = 0;
            DrawBlack(value);
            if (value < 64) {
                m_prevState = 2;
                m_state = 1;
            }
        } else if (r == kStepInvalid) {
            m_prevState = 2;
            m_state = 3;
        }
        return 0;
    }
    default:
        return 0;
    }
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

} // namespace tolv
