// Writes the fax fuzzers' seeds: a fine-mode page of 120 lines of typed text as the encoder codes it
// (header, preamble, lines, closing EOLs) and a small 1-bit BMP image.
//
//   tolv_fuzz_seeds PAGE.dcs IMAGE.bmp
#include "FaxCodes.h"
#include "FaxPage.h"

#include <cstdio>
#include <vector>

namespace {

// Text-like rows: words of 3-pixel strokes in lines of glyphs 21 rows high, from a fixed seed.
bool black_at(std::uint32_t x, std::uint32_t y) {
    const std::uint32_t line = y / 36, gy = y % 36, cell = x / 18, gx = x % 18;
    if (x < 100 || x >= 1628 || gy >= 21 || gx >= 15 || (cell * 7 + line * 3) % 9 == 0) {
        return false;
    }
    std::uint32_t h = (cell * 2654435761u) ^ (line * 40503u) ^ ((gy / 3) * 97u) ^ (gx / 3);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return ((h >> 15) & 3) == 0;
}

struct Bits {
    std::vector<std::uint8_t> bytes;
    std::size_t count = 0;
    std::size_t lineStart = 0;
    void put(std::uint32_t code, std::uint32_t length) {
        for (std::uint32_t i = 0; i < length; ++i) {
            if (count % 8 == 0) {
                bytes.push_back(0);
            }
            if ((code >> i) & 1) {
                bytes.back() |= static_cast<std::uint8_t>(1u << (count % 8));
            }
            ++count;
        }
    }
    void run(std::uint32_t colour, std::uint32_t n) {
        const std::uint32_t* codes = tolv::code_tables().stream[colour];
        if (n >= 64) {
            put(codes[63 + n / 64] & 0xFFFFFF, codes[63 + n / 64] >> 24);
            n %= 64;
        }
        put(codes[n] & 0xFFFFFF, codes[n] >> 24);
    }
    void eol(bool fill) {
        while (fill && count - lineStart < 384) {
            put(0, 1);
        }
        put(1u << 11, 12);
        lineStart = count;
    }
};

bool write(const char* path, const std::vector<std::uint8_t>& data) {
    std::FILE* f = std::fopen(path, "wb");
    bool ok = f != nullptr && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (f != nullptr) {
        ok = std::fclose(f) == 0 && ok;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tolv_fuzz_seeds PAGE.dcs IMAGE.bmp\n");
        return 2;
    }
    Bits page;
    const std::uint8_t header[] = {'*', 'D', 'C', 'S', 0x00, 0x22, 0x13, 0x00};
    for (std::uint8_t b : header) {
        page.put(b, 8);
    }
    page.put(0xFFFFFFFFu, 32);
    page.put(0xFFFFFFFFu, 32);
    page.put(0, 32);
    page.put(0, 31);
    page.put(1, 1);
    page.lineStart = page.count;
    for (std::uint32_t y = 0; y < 120; ++y) {
        std::uint32_t colour = 0, length = 0;
        for (std::uint32_t x = 0; x < tolv::kPageWidth; ++x) {
            const std::uint32_t c = black_at(x, y) ? 1 : 0;
            if (c != colour) {
                page.run(colour, length);
                colour = c;
                length = 0;
            }
            ++length;
        }
        page.run(colour, length);
        page.eol(true);
    }
    for (int i = 0; i < 8; ++i) {
        page.eol(false);
    }

    tolv::TFaxPage image;
    if (image.dwCreate(96, 40) != 0) {
        return 1;
    }
    for (std::uint32_t y = 0; y < 40; ++y) {
        for (std::uint32_t x = 0; x < 96; ++x) {
            if (black_at(x + 100, y)) {
                image.DrawBlackRun(x, y, 1);
            }
        }
    }
    if (!write(argv[1], page.bytes) || image.dwSaveBmp(argv[2]) != 0) {
        std::fprintf(stderr, "tolv_fuzz_seeds: cannot write the seeds\n");
        return 1;
    }
    return 0;
}
