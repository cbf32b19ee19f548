// Decoding a 10-page fine-mode file against two bare bit-reading passes over it, and encoding a detailed
// fine-mode page against a bare walk over its pixels. Compare the pairs of one run.
#include "../tests/test_files.h"
#include "FaxDecoder.h"
#include "FaxEncoder.h"
#include "FaxPage.h"
#include "QmLib/QmBitFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace tolv;

namespace {

struct Files {
    tolv_test::TempDir dir;
    std::string bmp = dir.file("pic.bmp");
    std::string fax10 = dir.file("ten.dcs");
    Files() {
        tolv_test::write_file(bmp, tolv_test::bmp_bytes(tolv_test::detailed_picture(), false));
        for (int i = 0; i < 10; ++i) {
            TFaxParams p = params(fax10, bmp);
            std::make_unique<TFaxEncoder>(&p)->dwEncodePage();
        }
    }
    static TFaxParams params(const std::string& fax, const std::string& bmpName) {
        TFaxParams p;
        std::memset(&p, 0, sizeof p);
        std::strcpy(p.szFaxFile, fax.c_str());
        std::strcpy(p.szBmpFile, bmpName.c_str());
        p.dwFineMode = 1;
        return p;
    }
};

Files& files() {
    static Files f;
    return f;
}

void BM_ReadBitsTwice(benchmark::State& state) {
    auto reader = std::make_unique<TBitFileA>();
    if (reader->dwCreate(files().fax10.c_str()) != 0) {
        state.SkipWithError("open");
        return;
    }
    for (auto _ : state) {
        std::uint64_t ones = 0;
        for (int pass = 0; pass < 2; ++pass) {
            reader->Rewind();
            for (std::uint32_t bit; (bit = reader->dwGetNextBit()) <= 1;) {
                ones += bit;
            }
        }
        benchmark::DoNotOptimize(ones);
    }
}
BENCHMARK(BM_ReadBitsTwice)->Unit(benchmark::kMillisecond);

void BM_Decode10FinePages(benchmark::State& state) {
    std::string pattern = files().dir.file("page.bmp");
    for (auto _ : state) {
        TFaxParams p = Files::params(files().fax10, pattern);
        TFaxDecoder decoder(&p);
        if (decoder.dwDecode() != 0 || p.dwPageCount != 10) {
            state.SkipWithError("decode");
        }
    }
}
BENCHMARK(BM_Decode10FinePages)->Unit(benchmark::kMillisecond);

void BM_WalkPagePixels(benchmark::State& state) {
    TFaxPage page;
    page.dwLoadBmp(kPageWidth, kPageHeight, files().bmp.c_str(), 0);
    std::vector<std::uint8_t> pixels(page.dwGetImageSize());
    page.dwGetBits(pixels.data());
    for (auto _ : state) {
        std::uint32_t changes = 0;
        for (std::uint32_t y = 0; y < kPageHeight; ++y) {
            const std::uint8_t* row = pixels.data() + (kPageHeight - 1 - y) * kPageRowBytes;
            std::uint32_t colour = 1;
            for (std::uint32_t x = 0; x < kPageWidth; ++x) {
                std::uint32_t bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
                changes += bit != colour;
                colour = bit;
            }
        }
        benchmark::DoNotOptimize(changes);
    }
}
BENCHMARK(BM_WalkPagePixels)->Unit(benchmark::kMillisecond);

void BM_EncodeFinePage(benchmark::State& state) {
    std::string fax = files().dir.file("one.dcs");
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(fax.c_str());
        state.ResumeTiming();
        TFaxParams p = Files::params(fax, files().bmp);
        if (std::make_unique<TFaxEncoder>(&p)->dwEncodePage() != 0) {
            state.SkipWithError("encode");
        }
    }
}
BENCHMARK(BM_EncodeFinePage)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
