// For benchmarks: whether a capture program keeps up with the stand-in. Runs the program against ov9ksim
// replaying a scenario, times it to the last growth of its log file (before the log stood still for 2.5 s,
// longer than a pool overflow's retry), and counts what reached the log and the console.
#pragma once

#include "boardsim/simrunner.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace ov9k::simrunner {

struct KeepsUp {
    const char* program;   // the capture program
    const char* logPrefix; // its log file's name begins so
    const char* marker;    // one occurrence per delivered message, in the log and on the console
    const char* folder;    // a scratch folder of this name under the temporary folder
    std::size_t expected;  // messages in the scenario
};

inline std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

// `writeScenario(folder)` writes the scenario and returns its path.
template <class WriteScenario>
void run_keeps_up(benchmark::State& state, const KeepsUp& k, WriteScenario&& writeScenario) {
    namespace fs = std::filesystem;
    const fs::path home = fs::current_path();
    const fs::path dir = fs::temp_directory_path() / k.folder;
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    const std::string scenario = writeScenario(dir);
    auto find_log = [&] {
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.path().filename().string().rfind(k.logPrefix, 0) == 0) {
                return e.path();
            }
        }
        return fs::path();
    };

    for (auto _ : state) {
        Server sim;
        if (!sim.start({"--quiet", "--scenario", scenario}, 120000)) {
            state.SkipWithError("ov9ksim did not start");
            break;
        }
        Program program;
        // Keys keep the key loop going (one every 200 ms) until the run is ended below.
        const auto begin = std::chrono::steady_clock::now();
        if (!program.start({k.program}, std::string(600, 'a') + "\x1b")) {
            state.SkipWithError("the capture program did not start");
            break;
        }
        fs::path log;
        std::uintmax_t last = 0;
        auto grown = begin;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto now = std::chrono::steady_clock::now();
            if (log.empty()) {
                log = find_log();
            }
            std::error_code ec;
            const std::uintmax_t size = log.empty() ? 0 : fs::file_size(log, ec);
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
        program.terminate();
        std::uint32_t code = 0;
        program.wait(20000, &code);
        sim.stop();
        const double seconds = std::chrono::duration<double>(grown - begin).count();
        const std::string text = read_file(log.string());
        const std::string console = program.output();
        const std::size_t logged = count_of(text, k.marker);
        state.SetIterationTime(seconds);
        state.counters["records"] = static_cast<double>(logged);
        state.counters["records_per_s"] = static_cast<double>(logged) / seconds;
        state.counters["overflows"] = static_cast<double>(count_of(console, "Buffer pool overflow"));
        state.counters["console_records"] = static_cast<double>(count_of(console, k.marker));
        state.counters["complete"] = logged == k.expected ? 1 : 0;
        if (logged != k.expected) {
            std::fprintf(stderr, "%zu of %zu messages in the log; exit %u; console tail:\n%s\n", logged,
                         k.expected, static_cast<unsigned>(code),
                         console.substr(console.size() > 2000 ? console.size() - 2000 : 0).c_str());
        }
    }
    fs::current_path(home);
    fs::remove_all(dir);
}

} // namespace ov9k::simrunner
