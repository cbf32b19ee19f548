// Decoding a 10-page fine-mode file against two bare bit-reading passes over it, and encoding a detailed
// fine-mode page against a bare walk over its pixels. Compare the pairs of one run.
// BM_DecodeVsG3topbm decodes Group 3 pages made by netpbm's pbmtog3, in whole processes side by side with
// netpbm's g3topbm on the same data, and reports the ratio of their processor times.
#include "../tests/test_files.h"
#include "FaxDecoder.h"
#include "FaxEncoder.h"
#include "FaxPage.h"
#include "QmLib/QmBitFile.h"
#include "platform/process.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace tolv;

namespace {

// The input files shared by the benchmarks. The directory must stay the first member, because the
// two names after it are built from it and members are initialized in order of declaration.
struct Files {
    tolv_test::TempDir dir;
    std::string bmp = dir.file("pic.bmp");
    std::string fax10 = dir.file("ten.dcs");
    Files() {
        tolv_test::write_file(bmp, tolv_test::bmp_bytes(tolv_test::detailed_picture(), false));
        for (int i = 0; i < 10; ++i) {
            TFaxParams p = params(fax10, bmp);
            // Every call adds a page to the same fax file, which makes ten. The statuses are not
            // looked at here; the decoding benchmark checks the page count.
            std::make_unique<TFaxEncoder>(&p)->dwEncodePage();
        }
    }
    static TFaxParams params(const std::string& fax, const std::string& bmpName) {
        TFaxParams p;
        // Clears every field, so options not set below are zero. The names are copied without a
        // length check and must fit the arrays.
        std::memset(&p, 0, sizeof p);
        std::strcpy(p.szFaxFile, fax.c_str());
        std::strcpy(p.szBmpFile, bmpName.c_str());
        p.dwFineMode = 1;
        return p;
    }
};

// Built on the first call and then shared. The benchmarks call it ahead of their timed loops, so
// the encoding of the ten pages is not measured.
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
            // A value above 1 marks the end of the bits, so each pass needs the rewind before it.
            for (std::uint32_t bit; (bit = QmNextBit(*reader)) <= 1;) {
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
        // The parameters are set up afresh on each turn because the decoder reports its page count
        // in them, and a count left from the turn before could hide a failure.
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
            // Rows are stored bottom up, so row 0 of the page is the last in the buffer.
            const std::uint8_t* row = pixels.data() + (kPageHeight - 1 - y) * kPageRowBytes;
            std::uint32_t colour = 1;
            for (std::uint32_t x = 0; x < kPageWidth; ++x) {
                // The leftmost pixel is the top bit of its byte: x = 10 is in byte 1, shifted
                // right by 5.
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
        // The encoder adds to an existing file, so without this the file would grow with each
        // iteration. The removal is kept out of the measured time.
        std::remove(fax.c_str());
        state.ResumeTiming();
        TFaxParams p = Files::params(fax, files().bmp);
        if (std::make_unique<TFaxEncoder>(&p)->dwEncodePage() != 0) {
            state.SkipWithError("encode");
        }
    }
}
BENCHMARK(BM_EncodeFinePage)->Unit(benchmark::kMillisecond);

// A picture as pbmtog3 codes it, and the same data behind a DCS page header.
struct G3Page {
    tolv_test::TempDir dir;
    std::string g3 = dir.file("page.g3");
    std::string dcs = dir.file("page.dcs");
    std::size_t bytes = 0;
    // If pbmtog3 fails, the byte count stays 0 and no DCS file is written; callers must check the
    // count before using the names.
    explicit G3Page(const tolv_test::Picture& pic) {
        tolv_test::write_file(dir.file("page.pbm"), tolv_test::pbm_bytes(pic));
        if (tolv_test::run_pbmtog3(dir.file("page.pbm"), g3)) {
            std::vector<std::uint8_t> data = tolv_test::read_file(g3);
            bytes = data.size();
            tolv_test::write_file(dcs, tolv_test::dcs_wrapped(data));
        }
    }
};

// Processor time of one whole process, in milliseconds; negative when it could not run or failed.
double cpu_ms(const std::vector<std::string>& args, const std::string& output) {
    // Holds only pointers into args, with a null at the end as the process call expects.
    std::vector<const char*> argv;
    for (const auto& a : args) {
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    plat::Handle h = plat::create_process_a(argv.data(), output.c_str());
    if (!plat::valid(h)) {
        return -1;
    }
    std::uint32_t code = 1;
    std::uint64_t us = 0;
    // The order matters: the processor time is complete only after the process has ended, and it
    // is read through the handle, which is closed afterwards. An exit code other than 0 counts as
    // a failure.
    bool ok = plat::wait_process(h, plat::INFINITE, &code) == plat::WAIT_OBJECT_0 && code == 0 &&
              plat::process_cpu_time(h, &us);
    plat::close_handle(h);
    return ok ? double(us) / 1000.0 : -1;
}

// Takes a copy, so the sort does not disturb the caller's order. An even count averages the middle
// two: 1, 2, 4 and 10 give 3. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Paired runs on one page: g3topbm and our decoder (tolv_fax2bmp) one after the other, in alternating
// order. Counters: the medians of each, and the median of the pairs' ratios.
void decode_vs_g3topbm(benchmark::State& state, const tolv_test::Picture& pic) {
    if (!tolv_test::have("g3topbm") || !tolv_test::have("pbmtog3")) {
        state.SkipWithError("netpbm (g3topbm, pbmtog3) is not installed");
        return;
    }
    G3Page page(pic);
    if (page.bytes == 0) {
        state.SkipWithError("pbmtog3 failed");
        return;
    }
    // g3topbm writes its picture to standard output, so that goes to a file of its own; our
    // program writes its page files itself and leaves only messages for the log.
    const std::string pbm = page.dir.file("out.pbm");
    const std::string log = page.dir.file("decode.log");
    const std::vector<std::string> g3topbm = {"g3topbm", "-reversebits", page.g3};
    const std::vector<std::string> ours = {TOLV_FAX2BMP, page.dcs, page.dir.file("out.bmp")};
    std::vector<double> theirs, mine, ratios;
    for (auto _ : state) {
        // Alternating the order keeps a steady advantage of running second from favouring one
        // side. Fifteen is odd, so each median is a measured value.
        for (int i = 0; i < 15; ++i) {
            double a = 0, b = 0;
            if (i % 2 == 0) {
                a = cpu_ms(g3topbm, pbm);
                b = cpu_ms(ours, log);
            } else {
                b = cpu_ms(ours, log);
                a = cpu_ms(g3topbm, pbm);
            }
            // The first time is the divisor of the ratio, so zero is refused for it as well as
            // failure; the second may be zero.
            if (a <= 0 || b < 0) {
                state.SkipWithError("a decoding process failed");
                return;
            }
            theirs.push_back(a);
            mine.push_back(b);
            ratios.push_back(b / a);
        }
        // The library wants seconds, so a median of 25 ms is passed as 0.025.
        state.SetIterationTime(median(mine) / 1000.0);
    }
    state.counters["g3_kB"] = double(page.bytes) / 1000.0;
    state.counters["tolv_ms"] = median(mine);
    state.counters["g3topbm_ms"] = median(theirs);
    // Each ratio is ours over theirs: 30 ms against 40 ms gives 0.75, and a value above 1 means
    // our decoder used more processor time.
    state.counters["ratio"] = median(ratios);
}

void BM_DecodeVsG3topbm_NoisyPage(benchmark::State& state) {
    decode_vs_g3topbm(state, tolv_test::noisy_picture(30));
}
// One iteration already holds the 15 pairs. Manual time is needed because the work is done in
// child processes.
BENCHMARK(BM_DecodeVsG3topbm_NoisyPage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DecodeVsG3topbm_TextPage(benchmark::State& state) {
    decode_vs_g3topbm(state, tolv_test::text_picture());
}
BENCHMARK(BM_DecodeVsG3topbm_TextPage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
