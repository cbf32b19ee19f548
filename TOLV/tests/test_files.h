// Test helpers: a private temporary folder, whole-file reads and writes, and 1-bit BMP images.
#pragma once

#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tolv_test {

struct TempDir {
    std::string path;
    TempDir() {
        char buf[512];
        EXPECT_TRUE(plat::create_private_directory_a("tolvtest", buf, sizeof buf));
        path = buf;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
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
