// ov9kTracer under the stand-in sending 200,000 trace records a second (a read of PER_READ records every
// READ_EVERY_MS): records printed to the log file a second, and pool overflows, with console output sent to a
// file. One run of RECORDS records.
#include "boardsim/simrunner.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

fs::path find_log(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.rfind("ov9k-tracer-[", 0) == 0) {
            return e.path();
        }
    }
    return {};
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

void BM_TracerKeepsUp(benchmark::State& state) {
    const fs::path home = fs::current_path();
    const fs::path dir = fs::temp_directory_path() / "ov9k-tracer-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    const std::string scenario = write_scenario(dir);

    for (auto _ : state) {
        ov9k::simrunner::Server sim;
        if (!sim.start({"--quiet", "--scenario", scenario}, 120000)) {
            state.SkipWithError("ov9ksim did not start");
            break;
        }
        ov9k::simrunner::Program tracer;
        // Keys keep the key loop going (one every 200 ms) until the run is ended below.
        const auto begin = std::chrono::steady_clock::now();
        if (!tracer.start({OV9K_TRACER_EXE}, std::string(600, 'a') + "\x1b")) {
            state.SkipWithError("ov9kTracer did not start");
            break;
        }
        // The log is not flushed (the last few KiB stay in its buffer until it is closed): the run is timed
        // to the log's last growth before it stood still for 2.5 s (longer than an overflow retry).
        fs::path log;
        std::uintmax_t last = 0;
        auto grown = begin;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto now = std::chrono::steady_clock::now();
            if (log.empty()) {
                log = find_log(dir);
            }
            std::error_code ec;
            std::uintmax_t size = log.empty() ? 0 : fs::file_size(log, ec);
            if (!ec && size > last) {
                last = size;
                grown = now;
            } else if (last > 0 && now - grown > std::chrono::milliseconds(2500)) {
                break;
            }
            if (now - begin > std::chrono::seconds(90)) {
                break;
            }
        }
        const auto done = grown;
        tracer.terminate();
        std::uint32_t code = 0;
        tracer.wait(20000, &code);
        sim.stop();
        const double seconds = std::chrono::duration<double>(done - begin).count();
        const std::string text = ov9k::simrunner::read_file(log.string());
        const std::string console = tracer.output();
        const std::size_t printed = count(text, "bench(");
        state.SetIterationTime(seconds);
        state.counters["records"] = static_cast<double>(printed);
        state.counters["records_per_s"] = static_cast<double>(printed) / seconds;
        state.counters["overflows"] = static_cast<double>(count(console, "Buffer pool overflow"));
        state.counters["console_records"] = static_cast<double>(count(console, "bench("));
        state.counters["complete"] = printed == RECORDS ? 1 : 0;
        if (printed != RECORDS) {
            std::fprintf(stderr, "%zu of %d records in the log; tracer exit %u; console tail:\n%s\n", printed,
                         RECORDS, static_cast<unsigned>(code),
                         console.substr(console.size() > 2000 ? console.size() - 2000 : 0).c_str());
        }
    }
    fs::current_path(home);
    fs::remove_all(dir);
}

} // namespace

BENCHMARK(BM_TracerKeepsUp)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
