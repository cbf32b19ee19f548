// Test helper: builds T.4 bit streams by hand (LSB-first bytes), from the published code words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolv_test {

class BitWriter {
public:
    // Appends bits given as a string of '0' and '1', first bit first.
    void bits(const std::string& s) {
        for (char c : s) {
            bit(c == '1');
        }
    }
    void bit(bool one) {
        if (m_count % 8 == 0) {
            m_bytes.push_back(0);
        }
        if (one) {
            m_bytes.back() |= static_cast<std::uint8_t>(1u << (m_count % 8));
        }
        ++m_count;
    }
    void zeros(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            bit(false);
        }
    }
    void eol() { bits("000000000001"); }
    void bytes(const std::vector<std::uint8_t>& b) {
        for (std::uint8_t v : b) {
            for (int i = 0; i < 8; ++i) {
                bit((v >> i) & 1);
            }
        }
    }
    std::size_t count() const { return m_count; }
    const std::vector<std::uint8_t>& data() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_count = 0;
};

// The 24 bytes that start every page: marker, DCS octets, preamble.
inline std::vector<std::uint8_t> page_header(bool fine) {
    return {'*',  'D',  'C',  'S',  0x00, static_cast<std::uint8_t>(fine ? 0x22 : 0x20),
            0x13, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
            0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x80};
}

// A whole all-white page as the encoder codes it: white 1728 = 010011011, white 0 = 00110101, fill, EOL.
inline std::vector<std::uint8_t> white_page(bool fine) {
    BitWriter w;
    w.bytes(page_header(fine));
    const int lines = fine ? 2444 : 1222;
    for (int i = 0; i < lines; ++i) {
        w.bits("010011011");
        w.bits("00110101");
        w.zeros(384 - 17);
        w.eol();
    }
    for (int i = 0; i < 8; ++i) {
        w.eol();
    }
    return w.data();
}

} // namespace tolv_test
