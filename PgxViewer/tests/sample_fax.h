// The sample fax file PgxViewer/samples/fax.dcs: two fine-mode pages made by the codec's own encoder from
// page pictures drawn here (a frame, a title, the page's number and lines standing for text).
// pgxviewer_make_sample writes it; pgxviewer_test checks that the shipped file is what this makes.
#pragma once

#include "TOLV/TOLV.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace pgxsample {

constexpr int kWidth = 1728; // the fax page's width and height in pixels
constexpr int kHeight = 2444;
constexpr int kPages = 2;
constexpr int kFrame = 60;      // the frame's outer edge, from each side of the page
constexpr int kFrameWidth = 12; // its thickness
constexpr int kTitleTop = 200;  // the title's first row
constexpr int kGlyphScale = 14; // pixels per dot of the 5 x 7 letters

// A 1-bit picture, true for black, row 0 at the top.
struct Picture {
    std::vector<bool> black = std::vector<bool>(std::size_t(kWidth) * kHeight, false);
    void fill(int x0, int y0, int x1, int y1) { // [x0, x1) x [y0, y1)
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                black[std::size_t(y) * kWidth + std::size_t(x)] = true;
            }
        }
    }
    bool at(int x, int y) const { return black[std::size_t(y) * kWidth + std::size_t(x)]; }
};

// The dots of the letters the pages use, 5 wide and 7 high, one string of '#' and '.' per row.
inline const char* glyph(char c) {
    switch (c) {
    case 'O':
        return ".###.#...##...##...##...##...#.###.";
    case 'R':
        return "####.#...##...#####.#.#..#..#.#...#";
    case 'V':
        return "#...##...##...##...##...#.#.#...#..";
    case 'E':
        return "######....#....####.#....#....#####";
    case 'L':
        return "#....#....#....#....#....#....#####";
    case '9':
        return ".###.#...##...#.####....#...#..##..";
    case 'F':
        return "######....#....####.#....#....#....";
    case 'A':
        return ".###.#...##...#######...##...##...#";
    case 'X':
        return "#...##...#.#.#...#...#.#.#...##...#";
    case 'S':
        return ".#####....#.....###.....#....#####.";
    case 'M':
        return "#...###.###.#.##.#.##...##...##...#";
    case 'P':
        return "####.#...##...#####.#....#....#....";
    case 'G':
        return ".###.#...##....#.####...##...#.####";
    case '1':
        return "..#...##....#....#....#....#...###.";
    case '2':
        return ".###.#...#....#...#...#...#...#####";
    default:
        return "...................................";
    }
}

// Writes `text` centred on the page with its top at `top`.
inline void write_text(Picture& p, const std::string& text, int top) {
    const int cell = 6 * kGlyphScale;
    int left = (kWidth - int(text.size()) * cell + kGlyphScale) / 2;
    for (char c : text) {
        const char* dots = glyph(c);
        for (int row = 0; row < 7; ++row) {
            for (int col = 0; col < 5; ++col) {
                if (dots[row * 5 + col] == '#') {
                    const int x = left + col * kGlyphScale, y = top + row * kGlyphScale;
                    p.fill(x, y, x + kGlyphScale, y + kGlyphScale);
                }
            }
        }
        left += cell;
    }
}

// Page `number` (from 1): the frame, the title, "PAGE n OF 2" and lines of "words" of lengths that follow
// a fixed sequence, so that every run makes the same page.
inline Picture page(int number) {
    Picture p;
    const int in = kFrame + kFrameWidth;
    p.fill(kFrame, kFrame, kWidth - kFrame, in);
    p.fill(kFrame, kHeight - in, kWidth - kFrame, kHeight - kFrame);
    p.fill(kFrame, kFrame, in, kHeight - kFrame);
    p.fill(kWidth - in, kFrame, kWidth - kFrame, kHeight - kFrame);
    write_text(p, "ORVEL9 FAX SAMPLE", kTitleTop);
    write_text(p, "PAGE " + std::to_string(number) + " OF " + std::to_string(kPages),
               kTitleTop + 10 * kGlyphScale);
    std::uint32_t seed = 12345u + std::uint32_t(number);
    for (int y = 600; y + 24 < kHeight - 200; y += 60) {
        int x = 200;
        while (true) {
            seed = seed * 1103515245u + 12345u;
            const int word = 40 + int((seed >> 16) % 160);
            if (x + word > kWidth - 200) {
                break;
            }
            p.fill(x, y, x + word, y + 24);
            x += word + 30;
        }
    }
    return p;
}

// The page as a 1-bit BMP file (bottom-up rows, palette index 0 black, 1 white).
inline std::vector<std::uint8_t> bmp_of(const Picture& p) {
    const std::uint32_t stride = kWidth / 8, bits = stride * kHeight, offset = 14 + 40 + 8;
    std::vector<std::uint8_t> f(offset + bits, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&f[at], &v, 4); };
    auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&f[at], &v, 2); };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, offset + bits);
    put32(10, offset);
    put32(14, 40);
    put32(18, kWidth);
    put32(22, kHeight);
    put16(26, 1);
    put16(28, 1);
    put32(34, bits);
    put32(46, 2);
    f[58] = f[59] = f[60] = 0xFF; // palette: black, then white
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = &f[offset + std::size_t(kHeight - 1 - y) * stride];
        for (int x = 0; x < kWidth; ++x) {
            if (!p.at(x, y)) {
                row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
            }
        }
    }
    return f;
}

// Makes the sample fax file at `fax` (replacing it), with the page pictures passing through `scratch`.
// Empty on success, else what failed.
inline std::string make(const std::string& fax, const std::string& scratch) {
    std::remove(fax.c_str());
    for (int n = 1; n <= kPages; ++n) {
        const std::vector<std::uint8_t> bmp = bmp_of(page(n));
        std::FILE* f = std::fopen(scratch.c_str(), "wb");
        if (f == nullptr || std::fwrite(bmp.data(), 1, bmp.size(), f) != bmp.size()) {
            if (f != nullptr) {
                std::fclose(f);
            }
            return "cannot write " + scratch;
        }
        std::fclose(f);
        TFaxParams params;
        std::memset(&params, 0, sizeof params);
        if (fax.size() >= sizeof params.szFaxFile || scratch.size() >= sizeof params.szBmpFile) {
            return "a path is too long";
        }
        std::strcpy(params.szFaxFile, fax.c_str());
        std::strcpy(params.szBmpFile, scratch.c_str());
        params.dwFineMode = 1;
        const std::uint32_t status = dwTOLVBmpToFax(&params);
        std::remove(scratch.c_str());
        if (status != 0) {
            return "dwTOLVBmpToFax failed with " + std::to_string(status);
        }
    }
    return "";
}

} // namespace pgxsample
