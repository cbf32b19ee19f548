// Writes the fax fuzzers' seeds: a fine-mode page of 120 lines of typed text coded by the encoder (header,
// preamble, lines, closing EOLs) and a small 1-bit BMP image.
//
//   tolv_fuzz_seeds PAGE.dcs IMAGE.bmp
#include "FaxEncoder.h"
#include "FaxPage.h"

#include <cstdio>
#include <memory>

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

constexpr std::uint32_t kPageLines = 120;

// The pixels of black_at from column `left` on, over the whole of `page`.
void draw(tolv::TFaxPage& page, std::uint32_t left) {
    for (std::uint32_t y = 0; y < page.dwGetHeight(); ++y) {
        for (std::uint32_t x = 0; x < page.dwGetWidth(); ++x) {
            if (black_at(x + left, y)) {
                page.DrawBlackRun(x, y, 1);
            }
        }
    }
}

// What the encoder writes for a fine-mode page, from a page already drawn rather than a BMP file.
std::uint32_t encode_page(const tolv::TFaxPage& page, const char* path) {
    TFaxParams params{};
    std::snprintf(params.szFaxFile, sizeof params.szFaxFile, "%s", path);
    params.dwFineMode = 1;
    std::remove(path); // the encoder appends to an existing file
    // On the heap: the encoder holds its whole bit buffer.
    auto encoder = std::make_unique<tolv::TFaxEncoder>(&params);
    encoder->Reset();
    std::uint8_t octets[4];
    encoder->BuildDcs(octets);
    std::uint32_t status = encoder->dwOpenOutput();
    if (status != 0 || (status = encoder->dwWrite(tolv::kDcsMarker, sizeof tolv::kDcsMarker)) != 0 ||
        (status = encoder->dwWrite(octets, 4)) != 0 ||
        (status = encoder->dwWrite(tolv::kPreamble, sizeof tolv::kPreamble)) != 0) {
        return status;
    }
    for (std::uint32_t y = 0; y < page.dwGetHeight(); ++y) {
        if ((status = encoder->dwCodeRow(page.pGetRow(y))) != 0) {
            return status;
        }
    }
    const std::uint32_t bytes = encoder->PutRtc();
    return encoder->dwWrite(encoder->pGetBuffer(), bytes);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tolv_fuzz_seeds PAGE.dcs IMAGE.bmp\n");
        return 2;
    }
    tolv::TFaxPage page;
    if (page.dwCreate(tolv::kPageWidth, kPageLines) != 0) {
        return 1;
    }
    draw(page, 0);

    tolv::TFaxPage image;
    if (image.dwCreate(96, 40) != 0) {
        return 1;
    }
    draw(image, 100);

    if (encode_page(page, argv[1]) != 0 || image.dwSaveBmp(argv[2]) != 0) {
        std::fprintf(stderr, "tolv_fuzz_seeds: cannot write the seeds\n");
        return 1;
    }
    return 0;
}
