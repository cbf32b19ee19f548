// Writing a WAV file through TWavFile in 16 KiB pieces against plain platform writes of the same bytes.
#include "QmLib/QmWavFile.h"

#include "platform/io.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

// Both benchmarks create a file, write the same 16 KiB block 1,024 times and close the file, all
// inside the timed loop. The block is built once and shared, so the two write equal data.
// Throughput counts only these blocks, 16,777,216 bytes an iteration, and each benchmark deletes
// its file after its loop.
constexpr std::uint32_t kPiece = 16 * 1024;
constexpr std::uint32_t kPieces = 1024; // 16 MiB a run

const std::vector<unsigned char>& piece() {
    static const std::vector<unsigned char> p = [] {
        std::vector<unsigned char> v(kPiece);
        for (std::uint32_t i = 0; i < kPiece; ++i) {
            // Only the low byte is kept: i = 9 gives 279, stored as 23. The pattern repeats every
            // 256 bytes.
            v[i] = static_cast<unsigned char>(i * 31);
        }
        return v;
    }();
    return p;
}

void BM_WavFileWrite(benchmark::State& state) {
    for (auto _ : state) {
        // A new object for each iteration, so every pass includes creating and closing the file.
        TWavFile w;
        if (w.dwCreate(L"qmbench_wav.wav", 1) != 0) {
            state.SkipWithError("create failed");
            break;
        }
        std::uint32_t written = 0;
        for (std::uint32_t i = 0; i < kPieces; ++i) {
            w.dwWrite(piece().data(), kPiece, &written);
        }
        w.Close();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPiece * kPieces);
    std::remove("qmbench_wav.wav");
}

void BM_PlatformWrite(benchmark::State& state) {
    for (auto _ : state) {
        plat::Handle h =
            plat::create_file(L"qmbench_raw.bin", plat::GENERIC_READ | plat::GENERIC_WRITE,
                              plat::FILE_SHARE_READ, plat::CREATE_ALWAYS, plat::FILE_ATTRIBUTE_NORMAL);
        if (!plat::valid(h)) {
            state.SkipWithError("create failed");
            break;
        }
        std::uint32_t written = 0;
        unsigned char header[64] = {};
        // The first header write reserves 64 bytes ahead of the data.
        plat::write_file(h, header, sizeof header, &written, nullptr);
        for (std::uint32_t i = 0; i < kPieces; ++i) {
            plat::write_file(h, piece().data(), kPiece, &written, nullptr);
        }
        // Back to the start, so the second header write replaces the first instead of adding to
        // the end. The file finishes at 64 + 16,777,216 = 16,777,280 bytes.
        plat::set_file_pointer(h, 0, plat::FILE_BEGIN, nullptr);
        plat::write_file(h, header, sizeof header, &written, nullptr);
        plat::close_handle(h);
    }
    // The two header writes, 128 bytes an iteration, cost time but are not counted. The cast comes
    // first so that the product is formed in 64 bits; 256 iterations already reach 4 GiB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPiece * kPieces);
    std::remove("qmbench_raw.bin");
}

} // namespace

BENCHMARK(BM_WavFileWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlatformWrite)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
