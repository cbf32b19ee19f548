// ov9kTracer under the stand-in sending 200,000 trace records a second (a read of PER_READ records every
// READ_EVERY_MS): records printed to the log file a second, and pool overflows, with console output sent to a
// file. One run of RECORDS records.
#include "boardsim/keepsup.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int RECORDS = 1000000;
constexpr int PER_READ = 1000; // about 95 KiB a read: within one of the tracer's 128 KiB buffers
constexpr int READ_EVERY_MS = 5;

std::string write_scenario(const fs::path& dir) {
    fs::path path = dir / "bench-scenario.txt";
    std::ofstream out(path);
    for (int i = 0; i < RECORDS; ++i) {
        if (i % PER_READ == 0) {
            out << i / PER_READ * READ_EVERY_MS;
        } else {
            out << "+";
        }
        out << " TRACER trace handle=1 level=2 ctx=4 origin=0x12 ticks=" << i * 8
            << " number=" << (i & 0xFFFF) << " name=\"bench\" text=\"record " << i << "\"\n";
    }
    return path.string();
}

void BM_TracerKeepsUp(benchmark::State& state) {
    ov9k::simrunner::run_keeps_up(
        state, {OV9K_TRACER_EXE, "ov9k-tracer-[", "bench(", "ov9k-tracer-bench", RECORDS}, write_scenario);
}

} // namespace

BENCHMARK(BM_TracerKeepsUp)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
