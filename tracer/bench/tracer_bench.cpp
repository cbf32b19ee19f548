// ov9kTracer under the stand-in, with its console sent to a file:
// - KeepsUp: 200,000 trace records a second (a read of PER_READ records every 5 ms), one run of RECORDS
//   records: records printed to the log a second and pool overflows;
// - Ceiling: the highest offered rate the tracer keeps up with (no pool overflow, every record in the log
//   and on the console), beside that of a plain reader of the trace device, and their ratio.
#include "boardsim/keepsup.h"
#include "capture/records.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr double TARGET_RATE = 200000;
constexpr std::size_t RECORDS = 1000000;
constexpr std::size_t PER_READ = 1000; // about 95 KiB a read: within one of the tracer's 128 KiB buffers
constexpr double PROBE_SECONDS = 2;
constexpr std::size_t PROBE_MAX_RECORDS = 2000000;

const ov9k::simrunner::KeepsUp kTracer = {OV9K_TRACER_EXE,     "ov9k-tracer-[",         "bench(",
                                          "ov9k-tracer-bench", "\\\\.\\ORVEL9K_TRACER", 131072};

// `records` records at `rate` a second, PER_READ to a read.
ov9k::simrunner::Offer write_offer(const fs::path& dir, double rate, std::size_t records) {
    ov9k::simrunner::Offer offer{(dir / "bench-scenario.txt").string(), records, 0, 0};
    std::ofstream out(offer.scenario);
    for (std::size_t i = 0; i < records; ++i) {
        const std::string text = "record " + std::to_string(i);
        if (i % PER_READ == 0) {
            const auto due = static_cast<unsigned long long>(double(i) * 1000 / rate);
            out << due;
            offer.seconds = double(due) / 1000;
        } else {
            out << "+";
        }
        out << " TRACER trace handle=1 level=2 ctx=4 origin=0x12 ticks=" << i * 8
            << " number=" << (i & 0xFFFF) << " name=\"bench\" text=\"" << text << "\"\n";
        offer.bytes += ov9k::TRACE_TEXT_OFFSET + text.size() + 1;
    }
    return offer;
}

void BM_TracerKeepsUp(benchmark::State& state) {
    ov9k::simrunner::run_keeps_up(state, kTracer, write_offer, TARGET_RATE, RECORDS);
}

void BM_TracerCeiling(benchmark::State& state) {
    ov9k::simrunner::run_ceilings(state, kTracer, write_offer, TARGET_RATE, PROBE_SECONDS, PROBE_MAX_RECORDS);
}

} // namespace

BENCHMARK(BM_TracerKeepsUp)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TracerCeiling)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
