// ov9kDrvLogger under the stand-in's monitor device, with its console sent to a file:
// - KeepsUp: 100,000 driver texts a second (100 a millisecond, in two reads) for three seconds: messages
//   logged a second and pool overflows;
// - Ceiling: the highest offered rate the logger keeps up with (no pool overflow, every message in the log
//   and on the console), beside that of a plain reader of the monitor device, and their ratio.
#include "boardsim/keepsup.h"
#include "capture/records.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr double TARGET_RATE = 100000;
constexpr std::size_t RECORDS = 300000;
constexpr std::size_t PER_READ = 50; // about 3 KiB a read: within one of the logger's 8 KiB buffers
constexpr double PROBE_SECONDS = 2;
constexpr std::size_t PROBE_MAX_RECORDS = 2000000;

const ov9k::simrunner::KeepsUp kLogger = {OV9K_DRVLOGGER_EXE,     "OV9K-LOGGER-[",          "bench(",
                                          "ov9k-drvlogger-bench", "\\\\.\\ORVEL9K_MONITOR", 8192};

// `messages` driver texts at `rate` a second, PER_READ to a read.
ov9k::simrunner::Offer write_offer(const fs::path& dir, double rate, std::size_t messages) {
    ov9k::simrunner::Offer offer{(dir / "bench-scenario.txt").string(), messages, 0, 0};
    std::ofstream out(offer.scenario);
    for (std::size_t i = 0; i < messages; ++i) {
        const std::string text = "bench(" + std::to_string(i) + ")";
        if (i % PER_READ == 0) {
            const auto due = static_cast<unsigned long long>(double(i) * 1000 / rate);
            out << due;
            offer.seconds = double(due) / 1000;
        } else {
            out << "+";
        }
        out << " MONITOR txt handle=1 text=\"" << text << "\"\n";
        offer.bytes += ov9k::LOG_MESSAGE_HEADER_SIZE + text.size() + 1;
    }
    return offer;
}

void BM_DrvLoggerKeepsUp(benchmark::State& state) {
    ov9k::simrunner::run_keeps_up(state, kLogger, write_offer, TARGET_RATE, RECORDS);
}

void BM_DrvLoggerCeiling(benchmark::State& state) {
    ov9k::simrunner::run_ceilings(state, kLogger, write_offer, TARGET_RATE, PROBE_SECONDS, PROBE_MAX_RECORDS);
}

} // namespace

BENCHMARK(BM_DrvLoggerKeepsUp)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrvLoggerCeiling)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
