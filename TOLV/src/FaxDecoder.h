// A DCS fax file to one BMP page file per page. Every bit of the file goes through one state machine that
// finds lines by their EOLs and pages by six EOLs in a row; the file is read twice, first to learn each
// page's size class, then to draw and save the pages.
#pragma once

#include "FaxCodes.h"
#include "FaxPage.h"
#include "TOLV/TOLV.h"

#include <cstddef>
#include <cstdint>

class TBitFileA;

namespace tolv {

constexpr std::uint32_t kMaxPages = 1024;
constexpr std::uint32_t kStepMore = 0xFFFC;
constexpr std::uint32_t kStepEol = 0xFFFD;
constexpr std::uint32_t kStepCode = 0xFFFE;
constexpr std::uint32_t kStepInvalid = 0xFFFF;

// Walks one colour's decoding tree a bit at a time.
class TCodeTree {
public:
    explicit TCodeTree(const TreeNode* tree) : m_tree(tree) {}
    std::uint32_t dwStep(std::uint32_t bit, std::uint32_t* value) {
        const TreeNode& node = m_tree[m_node];
        const std::uint32_t b = bit != 0 ? 1 : 0;
        const std::uint32_t next = node.next[b];
        if (next < kTreeNodes) {
            m_node = next;
            return kStepMore;
        }
        m_node = 0;
        if (next == kLeaf) {
            *value = node.value[b];
            return *value == kEolValue ? kStepEol : kStepCode;
        }
        return kStepInvalid;
    }
    void Rewind() { m_node = 0; }
    bool bAtRoot() const { return m_node == 0; }

private:
    const TreeNode* m_tree;
    std::uint32_t m_node = 0;
};

// Heights of the drawing page, the scaled page and the saved page of each size class.
struct PageClassHeights {
    std::uint32_t drawing;
    std::uint32_t scaled;
};
constexpr PageClassHeights kClassHeights[3] = {{1728, 3600}, {2550, 2444}, {4888, 2600}};
constexpr std::uint32_t size_class_of(std::uint32_t lines) {
    return lines < 2000 ? 0 : lines < 4000 ? 1 : 2;
}

constexpr std::uint32_t kNameBytes = sizeof(TFaxParams::szBmpFile);

// Length of a name that should end within `size` bytes; `size` when it does not.
inline std::size_t bounded_length(const char* s, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (s[i] == '\0') {
            return i;
        }
    }
    return size;
}

// The name of page `number` built from `pattern` into `out` (260 bytes); 206 when it would not fit.
std::uint32_t build_page_name(const char* pattern, std::uint32_t number, char out[260]);

// Where the pages of an in-memory decoding go, scaled and framed like the pages that dwDecode saves.
class TPageSink {
public:
    virtual ~TPageSink() = default;
    // Page `number` (from 1), of size class `sizeClass`; a nonzero result stops the decoding with it.
    virtual std::uint32_t dwPutPage(const TFaxPage& page, std::uint32_t number, std::uint32_t sizeClass) = 0;
};

class TFaxDecoder {
public:
    explicit TFaxDecoder(TFaxParams* params);
    TFaxDecoder(const TFaxDecoder&) = delete;
    TFaxDecoder& operator=(const TFaxDecoder&) = delete;

    std::uint32_t dwDecode();
    // The same work on a fax file held in memory, with the pages handed to `sink` instead of written as
    // files (the file names are not used). For fuzzing and tests: unlike dwDecode it may be called again on
    // the same decoder, each call from a fresh start.
    std::uint32_t dwDecodeBytes(const std::uint8_t* data, std::uint32_t size, TPageSink* sink);

    std::uint32_t dwCheckEol(std::uint32_t bit);
    std::uint32_t dwProcessBit(std::uint32_t bit);
    // dwProcessBit for the bits from `index` to `count` of `bytes` (least significant bit of each byte
    // first), several at a time where the bits allow it. Stops after the bit that ends a page (1) or at
    // `count` (0); `index` is where it stopped.
    std::uint32_t dwProcessBits(const std::uint8_t* bytes, std::uint32_t& index, std::uint32_t count);
    void EndPage();
    void ResetPage();
    std::uint32_t dwAddPage();
    std::uint32_t dwNewPage();
    std::uint32_t dwSavePage();
    void AddWhite(std::uint32_t n);
    void DrawBlack(std::uint32_t n);

    // For inspection: the drawing page of the second pass, and the state of the machine.
    TFaxPage& GetPage() { return m_page; }
    void BindPage(TFaxPage* page) { m_boundPage = page; }
    std::uint32_t dwGetLine() const { return m_line; }
    std::uint32_t dwGetSizeClass() const { return m_sizeClass; }
    std::uint32_t dwGetState() const { return m_state; }
    std::uint32_t dwGetPagesClosed() const { return m_pagesClosed; }
    std::uint32_t dwGetPageIndex() const { return m_pageIndex; }

private:
    template <class NextPageEnd, class Rewind>
    std::uint32_t dwRunPasses(NextPageEnd nextPageEnd, Rewind rewind);
    std::uint32_t dwNextPageEnd(TBitFileA& reader);

    std::uint32_t m_zeroCount = 0;
    TCodeTree m_white;
    TCodeTree m_black;
    std::uint32_t m_line = 0;
    std::uint32_t m_sizeClass = 0;
    std::uint32_t m_state = 0;
    std::uint32_t m_prevState = 0;
    std::uint32_t m_eolRun = 0;
    std::uint32_t m_column = 0;
    std::uint32_t m_pagesClosed = 0;
    TFaxPage* m_boundPage = nullptr;
    TFaxPage m_page;
    TFaxParams* m_params;
    std::uint32_t m_pageIndex = 0;
    std::uint32_t m_pagesRecorded = 0;
    std::uint32_t m_sizeClasses[kMaxPages] = {};
    TPageSink* m_sink = nullptr; // null: pages go to their files
};

// The per-bit work, inline: it runs for every bit of the file, twice.

[[gnu::always_inline]] inline std::uint32_t TFaxDecoder::dwCheckEol(std::uint32_t bit) {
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

// Counts and columns stop at their largest value rather than wrap.
inline std::uint32_t add_saturated(std::uint32_t a, std::uint32_t b) {
    return b > 0xFFFFFFFFu - a ? 0xFFFFFFFFu : a + b;
}

inline void TFaxDecoder::AddWhite(std::uint32_t n) {
    m_column = add_saturated(m_column, n);
}

inline void TFaxDecoder::DrawBlack(std::uint32_t n) {
    if (m_boundPage != nullptr) {
        m_boundPage->DrawBlackRun(m_column, m_line, n);
    }
    AddWhite(n);
}

[[gnu::always_inline]] inline std::uint32_t TFaxDecoder::dwProcessBit(std::uint32_t bit) {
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

} // namespace tolv
