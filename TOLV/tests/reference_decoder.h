// Test-only reference: the decoder as it was before it learned to take several bits at a time. One bit
// after another through the walkers and the state machine, black runs set pixel by pixel on a raster of
// its own; of the codec's page operations only the drawing of one image onto another is used, to scale. The
// decoder under test must give the same pages, size classes and page count for every input.
#pragma once

#include "FaxCodes.h"
#include "FaxDecoder.h"
#include "FaxPage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tolv_test {

// What a decoding produced: the block's outputs and, per page in order, its size class, a digest of its
// framed pixels in DIB form and, for the first few, the pixels themselves (to show where they differ).
struct DecodeResult {
    static constexpr std::size_t kKeptPages = 4;
    std::uint32_t status = 0;
    std::uint32_t pageCount = 0; // as left in the parameter block (set by the caller beforehand)
    std::uint32_t pageClass = 0;
    std::vector<std::uint32_t> classes;
    std::vector<std::uint64_t> digests;
    std::vector<std::vector<std::uint8_t>> pages;

    void add(const std::uint8_t* bits, std::size_t size, std::uint32_t sizeClass) {
        std::uint64_t h = 0xCBF29CE484222325u; // FNV-1a
        for (std::size_t i = 0; i < size; ++i) {
            h = (h ^ bits[i]) * 0x100000001B3u;
        }
        classes.push_back(sizeClass);
        digests.push_back(h ^ size);
        if (pages.size() < kKeptPages) {
            pages.emplace_back(bits, bits + size);
        }
    }
};

class ReferenceDecoder {
public:
    // `pageCount` and `pageClass` are what the caller's block held before the call.
    static DecodeResult decode(const std::vector<std::uint8_t>& file, std::uint32_t pageCount = 0,
                               std::uint32_t pageClass = 0) {
        ReferenceDecoder d(file);
        d.m_result.pageCount = pageCount;
        d.m_result.pageClass = pageClass;
        d.m_result.status = d.run();
        return d.m_result;
    }

private:
    struct Walker {
        const tolv::TreeNode* tree;
        std::uint32_t node = 0;
        std::uint32_t step(std::uint32_t bit, std::uint32_t* value) {
            const tolv::TreeNode& n = tree[node];
            const std::uint32_t b = bit != 0 ? 1 : 0;
            const std::uint32_t next = n.next[b];
            if (next < tolv::kTreeNodes) {
                node = next;
                return tolv::kStepMore;
            }
            node = 0;
            if (next == tolv::kLeaf) {
                *value = n.value[b];
                return *value == tolv::kEolValue ? tolv::kStepEol : tolv::kStepCode;
            }
            return tolv::kStepInvalid;
        }
    };

    explicit ReferenceDecoder(const std::vector<std::uint8_t>& file) : m_file(file) { reset_page(); }

    // 0 or 1, or 38 past the end.
    std::uint32_t next_bit() {
        if (m_bit >= m_file.size() * 8) {
            return 38;
        }
        std::uint32_t b = (m_file[m_bit >> 3] >> (m_bit & 7)) & 1u;
        ++m_bit;
        return b;
    }

    std::uint32_t check_eol(std::uint32_t bit) {
        if (bit != 0) {
            bool eol = m_zeroCount >= 11;
            m_zeroCount = 0;
            return eol ? tolv::kStepEol : 0;
        }
        if (m_zeroCount < 0xFFFFFFFFu) {
            ++m_zeroCount;
        }
        return 0;
    }

    void add_white(std::uint32_t n) { m_column = n > 0xFFFFFFFFu - m_column ? 0xFFFFFFFFu : m_column + n; }

    void draw_black(std::uint32_t n) {
        if (m_bound) {
            for (std::uint64_t x = m_column; x < std::uint64_t(m_column) + n && x < 1728; ++x) {
                if (m_line < m_height) {
                    m_raster[(m_height - 1 - m_line) * 216 + x / 8] &=
                        static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
                }
            }
        }
        add_white(n);
    }

    void end_page() {
        if (m_line > 20) {
            m_line -= m_eolRun;
            m_sizeClass = tolv::size_class_of(m_line);
            ++m_pagesClosed;
        }
    }

    void reset_page() {
        m_state = m_prevState = m_eolRun = m_line = m_sizeClass = m_column = 0;
        m_bound = false;
        m_white.node = 0;
        m_black.node = 0;
    }

    std::uint32_t process_bit(std::uint32_t bit) {
        const std::uint32_t eol = check_eol(bit);
        if (eol == tolv::kStepEol && m_state != 0) {
            if (m_prevState == 0) {
                m_eolRun = 0;
                m_white.node = 0;
                return 0;
            }
            m_white.node = 0;
            m_black.node = 0;
            m_column = 0;
            if (m_line < 0xFFFFFFFFu) {
                ++m_line;
            }
            ++m_eolRun;
            if (m_eolRun > 5) {
                end_page();
                return 1;
            }
            m_prevState = m_state;
            m_state = 1;
            return 0;
        }
        std::uint32_t value = 0;
        if (m_state == 0) {
            if (eol == tolv::kStepEol) {
                m_prevState = 0;
                m_state = 1;
            }
        } else if (m_state == 1 || m_state == 2) {
            std::uint32_t r = (m_state == 1 ? m_white : m_black).step(bit, &value);
            if (r == tolv::kStepCode) {
                m_eolRun = 0;
                if (m_state == 1) {
                    add_white(value);
                } else {
                    draw_black(value);
                }
                if (value < 64) {
                    m_prevState = m_state;
                    m_state = 3 - m_state;
                }
            } else if (r == tolv::kStepInvalid) {
                m_prevState = m_state;
                m_state = 3;
            }
        }
        return 0;
    }

    std::uint32_t add_page() {
        if (m_pageIndex >= tolv::kMaxPages) {
            return 111;
        }
        m_classes[m_pageIndex] = m_sizeClass;
        ++m_pagesRecorded;
        ++m_pageIndex;
        reset_page();
        return m_pageIndex >= tolv::kMaxPages ? 111 : 0;
    }

    void new_page() {
        m_bound = false;
        m_height = 0;
        if (m_pageIndex < m_pagesRecorded) {
            m_height = tolv::kClassHeights[m_classes[m_pageIndex]].drawing;
            m_raster.assign(std::size_t(m_height) * 216, 0xFF);
            m_bound = true;
        }
    }

    std::uint32_t save_page() {
        const std::uint32_t sizeClass = m_pageIndex < tolv::kMaxPages ? m_classes[m_pageIndex] : 0;
        m_result.pageClass = sizeClass;
        if (m_height == 0) {
            m_height = tolv::kClassHeights[sizeClass].drawing;
            m_raster.assign(std::size_t(m_height) * 216, 0xFF);
        }
        // Scaled as the page operations did it before they learned to work in place: the image drawn onto
        // a new page of the scaled height, then its top rows copied onto a white page of the saved height.
        const std::uint32_t scaled = tolv::kClassHeights[sizeClass].scaled;
        m_page.Destroy();
        EXPECT_EQ(m_page.dwCreate(1728, scaled), 0u);
        m_page.Draw(tolv::BitImage{m_raster.data(), 1728, m_height, 216, false, false}, 0, 0, 1728, scaled);
        m_bits.assign(std::size_t(2444) * 216, 0xFF);
        for (std::uint32_t r = 0; r < 2444 && r < scaled; ++r) {
            std::memcpy(&m_bits[std::size_t(2443 - r) * 216], m_page.pGetRow(r), 216);
        }
        m_result.add(m_bits.data(), m_bits.size(), sizeClass);
        return 0;
    }

    std::uint32_t run() {
        m_pageIndex = 0;
        for (std::uint32_t bit; (bit = next_bit()) <= 1;) {
            if (process_bit(bit) == 1 && add_page() == 111) {
                break;
            }
        }
        end_page();
        if (m_pagesClosed != m_pageIndex) {
            add_page();
        }
        m_pagesClosed = 0;
        if (m_pageIndex == 0) {
            return 0;
        }
        m_pageIndex = 0;
        m_zeroCount = 0;
        reset_page();
        m_bit = 0;
        new_page();
        for (std::uint32_t bit; (bit = next_bit()) <= 1;) {
            if (process_bit(bit) == 1) {
                save_page();
                ++m_pageIndex;
                reset_page();
                if (m_pageIndex >= tolv::kMaxPages) {
                    break;
                }
                new_page();
            }
        }
        end_page();
        if (m_pagesClosed != m_pageIndex && m_pageIndex < tolv::kMaxPages) {
            save_page();
            ++m_pageIndex;
        }
        m_result.pageCount = m_pageIndex;
        return 0;
    }

    const std::vector<std::uint8_t>& m_file;
    std::uint64_t m_bit = 0;
    std::uint32_t m_zeroCount = 0;
    Walker m_white{tolv::code_tables().tree[0]};
    Walker m_black{tolv::code_tables().tree[1]};
    std::uint32_t m_line = 0, m_sizeClass = 0, m_state = 0, m_prevState = 0, m_eolRun = 0, m_column = 0;
    std::uint32_t m_pagesClosed = 0, m_pageIndex = 0, m_pagesRecorded = 0;
    std::uint32_t m_classes[tolv::kMaxPages] = {};
    bool m_bound = false;
    std::uint32_t m_height = 0;
    std::vector<std::uint8_t> m_raster;
    tolv::TFaxPage m_page; // scales each page in turn
    std::vector<std::uint8_t> m_bits;
    DecodeResult m_result;
};

} // namespace tolv_test
