// Test helpers: a private temporary folder, whole-file reads and writes, netpbm, and 1-bit BMP images.
#pragma once

#include "fax_bits.h"
#include "ov9ktest/temp_folder.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tolv_test {

// Kept, and named, when the test fails.
struct TempDir {
    ov9ktest::TempFolder folder{"tolvtest"};
    std::string path = folder.str();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

inline std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> data;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        data.insert(data.end(), buf, buf + in.gcount());
    }
    return data;
}

inline void write_file(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// Whether the shell finds the program `tool` (a plain name of ours, not quoted).
inline bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// netpbm's pbmtog3 on the PBM file `pbm` into `g3`, bits in the fax file's order; true when it succeeded.
inline bool run_pbmtog3(const std::string& pbm, const std::string& g3) {
    const std::string cmd = "pbmtog3 -reversebits '" + pbm + "' > '" + g3 + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

// A 1-bit picture, rows from the top, true for black.
struct Picture {
    std::uint32_t w, h;
    std::vector<std::vector<bool>> black;
    Picture(std::uint32_t width, std::uint32_t height)
        : w(width), h(height), black(height, std::vector<bool>(width, false)) {}
};

// A detailed page: text-like strokes, a checkerboard, diagonals and a frame.
inline Picture detailed_picture(std::uint32_t w = 1728, std::uint32_t h = 2444) {
    Picture p(w, h);
    std::uint32_t seed = 12345;
    auto rnd = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            bool b = false;
            if (y < 600) {
                // Lines of "text": short random strokes on bands.
                b = (y % 40) < 24 && ((x / 3 + y / 40 * 7) % 11) < 4 && (rnd() % 5) != 0;
            } else if (y < 1200) {
                b = ((x / 8) + (y / 8)) % 2 == 0;
            } else if (y < 1800) {
                b = (x + y) % 97 < 3 || (x + 3 * y) % 211 < 2;
            } else {
                b = x < 5 || x + 5 >= w || y + 5 >= h || (x == 1000) || (y % 300 == 0);
            }
            p.black[y][x] = b;
        }
    }
    return p;
}

// Salt and pepper: every pixel black with probability `percent` / 100, from a fixed seed.
inline Picture noisy_picture(std::uint32_t percent, std::uint32_t seed = 1, std::uint32_t w = 1728,
                             std::uint32_t h = 2444) {
    Picture p(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            p.black[y][x] = (seed >> 8) % 100 < percent;
        }
    }
    return p;
}

// A typed page: margins, lines of words made of glyphs from a small made-up 5 x 7 font drawn 3 times as
// large, paragraph gaps. What a letter looks like to the coder: long white runs, short black ones.
inline Picture text_picture(std::uint32_t w = 1728, std::uint32_t h = 2444) {
    Picture p(w, h);
    std::uint32_t seed = 99;
    auto rnd = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    std::uint8_t glyphs[40][7];
    for (auto& g : glyphs) {
        for (auto& row : g) {
            row = static_cast<std::uint8_t>(rnd() & 0x1F);
        }
    }
    const std::uint32_t scale = 3, cellW = 6 * scale, lineH = 12 * scale, margin = 150;
    std::uint32_t y = margin;
    for (std::uint32_t line = 0; y + lineH + margin < h; ++line, y += lineH) {
        if (rnd() % 9 == 0) {
            continue; // a gap between paragraphs
        }
        std::uint32_t x = margin;
        std::uint32_t end = w - margin - (rnd() % 6 == 0 ? (rnd() % 800) : 0);
        while (x + cellW < end) {
            std::uint32_t word = 2 + rnd() % 8;
            for (std::uint32_t c = 0; c < word && x + cellW < end; ++c, x += cellW) {
                const std::uint8_t* g = glyphs[rnd() % 40];
                for (std::uint32_t gy = 0; gy < 7 * scale; ++gy) {
                    for (std::uint32_t gx = 0; gx < 5 * scale; ++gx) {
                        if ((g[gy / scale] >> (gx / scale)) & 1) {
                            p.black[y + gy][x + gx] = true;
                        }
                    }
                }
            }
            x += cellW;
        }
    }
    return p;
}

// The picture as a binary PBM file (1 is black, rows from the top).
inline std::vector<std::uint8_t> pbm_bytes(const Picture& p) {
    std::string head = "P4\n" + std::to_string(p.w) + " " + std::to_string(p.h) + "\n";
    std::vector<std::uint8_t> f(head.begin(), head.end());
    for (const auto& row : p.black) {
        for (std::uint32_t x = 0; x < p.w; x += 8) {
            std::uint8_t b = 0;
            for (std::uint32_t i = 0; i < 8 && x + i < p.w; ++i) {
                b |= row[x + i] ? static_cast<std::uint8_t>(0x80u >> i) : 0;
            }
            f.push_back(b);
        }
    }
    return f;
}

// Plain Group 3 data behind the 24 bytes that a fine-mode page of the fax file starts with.
inline std::vector<std::uint8_t> dcs_wrapped(const std::vector<std::uint8_t>& g3) {
    const std::vector<std::uint8_t> header = page_header(true);
    std::vector<std::uint8_t> fax(header.size() + g3.size());
    std::copy(header.begin(), header.end(), fax.begin());
    std::copy(g3.begin(), g3.end(), fax.begin() + static_cast<std::ptrdiff_t>(header.size()));
    return fax;
}

// The picture as a 1-bit BMP file, with white at palette index 0 when `whiteFirst`.
inline std::vector<std::uint8_t> bmp_bytes(const Picture& p, bool whiteFirst) {
    const std::uint32_t rowBytes = (p.w + 31) / 32 * 4;
    const std::uint32_t image = rowBytes * p.h;
    std::vector<std::uint8_t> f(62 + image, 0);
    auto put32 = [&f](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, 62 + image);
    put32(10, 62);
    put32(14, 40);
    put32(18, p.w);
    put32(22, p.h);
    f[26] = 1;
    f[28] = 1;
    put32(34, image);
    put32(46, 2);
    std::uint8_t e0 = whiteFirst ? 0xFF : 0x00;
    std::memset(&f[54], e0, 3);
    std::memset(&f[58], 0xFF - e0, 3);
    for (std::uint32_t y = 0; y < p.h; ++y) {
        std::uint8_t* row = &f[62 + (p.h - 1 - y) * rowBytes];
        for (std::uint32_t x = 0; x < p.w; ++x) {
            bool bit = p.black[y][x] ? whiteFirst : !whiteFirst; // the bit that means the pixel's colour
            if (bit) {
                row[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
            }
        }
    }
    return f;
}

} // namespace tolv_test
