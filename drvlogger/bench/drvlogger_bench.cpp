// ov9kDrvLogger under the stand-in's monitor device sending 100,000 driver texts a second (100 a
// millisecond, in two reads) for three seconds: messages logged a second and pool overflows.
#include "boardsim/keepsup.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int RECORDS = 300000;
constexpr int PER_READ = 50; // about 3 KiB a read: within one of the logger's 8 KiB buffers

std::string write_scenario(const fs::path& dir) {
    fs::path path = dir / "bench-scenario.txt";
    std::ofstream out(path);
    for (int i = 0; i < RECORDS; ++i) {
        if (i % PER_READ == 0) {
            out << i / (2 * PER_READ);
        } else {
            out << "+";
        }
        out << " MONITOR txt handle=1 text=\"bench(" << i << ")\"\n";
    }
    return path.string();
}

void BM_DrvLoggerKeepsUp(benchmark::State& state) {
    ov9k::simrunner::run_keeps_up(
        state, {OV9K_DRVLOGGER_EXE, "OV9K-LOGGER-[", "bench(", "ov9k-drvlogger-bench", RECORDS},
        write_scenario);
}

} // namespace

BENCHMARK(BM_DrvLoggerKeepsUp)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
