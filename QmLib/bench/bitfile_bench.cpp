// Reading a file bit by bit through TBitFile against a plain platform read of the same bytes.
#include "QmLib/QmBitFile.h"

#include "platform/io.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Both benchmarks read one generated file from start to end in each iteration, opening and closing
// it inside the timed loop. The file is made on first use, shared by the two, and deleted by main
// after the last run. Each keeps a running value from the data so that the reads count as used,
// and reports bits and bytes per second.
constexpr std::uint32_t kBytes = 8 * 1024 * 1024; // 64 Mbit a run

void make_file() {
    // The library may call a benchmark function several times while it settles the iteration
    // count; the flag avoids rebuilding the file. It stays false if the file cannot be opened, so
    // the next call tries again.
    static bool made = false;
    if (made) {
        return;
    }
    std::vector<unsigned char> data(kBytes);
    for (std::uint32_t i = 0; i < kBytes; ++i) {
        // The product wraps at 32 bits and its top byte is kept: i = 1 gives 0x9E, i = 2 gives
        // 0x3C.
        data[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
    }
    if (std::FILE* f = std::fopen("qmbench_bits.bin", "wb")) {
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
        made = true;
    }
}

void BM_BitFileBitByBit(benchmark::State& state) {
    make_file();
    // On the heap because the object contains its 256 KiB buffer, which is a lot for a stack.
    auto f = std::make_unique<TBitFile>();
    std::uint64_t ones = 0;
    for (auto _ : state) {
        if (f->dwCreate(L"qmbench_bits.bin") != 0) {
            state.SkipWithError("open failed");
            break;
        }
        for (;;) {
            std::uint32_t bit = f->dwGetNextBit();
            // Bits and statuses share the return value: 0 and 1 are data, and anything larger,
            // such as 38 at the end of the file, ends the loop.
            if (bit > 1) {
                break;
            }
            ones += bit;
        }
        f->Close();
    }
    benchmark::DoNotOptimize(ones);
    state.counters["bits/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBytes * 8, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
}

void BM_PlatformRead(benchmark::State& state) {
    make_file();
    std::vector<unsigned char> buffer(QM_BITFILE_BUFFER_SIZE);
    std::uint64_t sum = 0;
    for (auto _ : state) {
        plat::Handle h = plat::create_file(L"qmbench_bits.bin", plat::GENERIC_READ, plat::FILE_SHARE_READ,
                                           plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL);
        if (!plat::valid(h)) {
            state.SkipWithError("open failed");
            break;
        }
        std::uint32_t got = 0;
        // At the end of the file a read succeeds with 0 bytes, hence the test on got. The 8 MiB
        // take 32 full reads; only the last byte of each is touched, so the loop measures reading
        // rather than summing.
        while (plat::read_file(h, buffer.data(), QM_BITFILE_BUFFER_SIZE, &got, nullptr) && got > 0) {
            sum += buffer[got - 1];
        }
        plat::close_handle(h);
    }
    benchmark::DoNotOptimize(sum);
    state.counters["bits/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBytes * 8, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
}

} // namespace

BENCHMARK(BM_BitFileBitByBit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlatformRead)->Unit(benchmark::kMillisecond);

// Written out instead of BENCHMARK_MAIN so that the shared file can be removed once all the
// benchmarks have run.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove("qmbench_bits.bin");
    return 0;
}
