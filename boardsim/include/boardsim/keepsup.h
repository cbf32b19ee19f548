// For benchmarks of the console capture programs against the stand-in.
//
// An offer is a scenario that gives the program's device `rate` messages a second for a while, a fixed number
// of messages to a read. A program keeps up with an offer when every message reaches its log and its console
// (sent to a file) and its pool never overflows. Its ceiling is the highest offered rate it keeps up with,
// found by probing. Beside it a plain reader of the same device, which only counts bytes, shows what the
// stand-in and the device deliver: it keeps up when every byte has arrived by the last message's due time
// (within 5%); the program's ceiling is sought up to the reader's.
#pragma once

#include "boardsim/simrunner.h"
#include "platform/io.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ov9k::simrunner {

struct KeepsUp {
    const char* program;    // the capture program
    const char* logPrefix;  // its log file's name begins so
    const char* marker;     // one occurrence per delivered message, in the log and on the console
    const char* folder;     // a scratch folder of this name under the temporary folder
    const char* device;     // the device it reads, for the plain reader
    std::uint32_t readSize; // bytes the plain reader asks for a read: the program's buffer size
};

struct Offer {
    std::string scenario; // path of the scenario file
    std::size_t messages; // messages offered
    std::uint64_t bytes;  // their bytes on the device
    double seconds;       // from the client's connection to the last message's due time
};

// `write(folder, rate, messages)` writes the scenario of an offer and describes it.
using WriteOffer = std::function<Offer(const std::filesystem::path&, double, std::size_t)>;

inline std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

struct ProgramRun {
    bool ran = false;
    std::size_t logged = 0, console = 0, overflows = 0;
    double seconds = 0; // from the program's start to the last growth of its log
    std::uint32_t exitCode = 0;
    std::string consoleTail;
    bool keepsUp(const Offer& o) const {
        return ran && logged == o.messages && console == o.messages && overflows == 0;
    }
};

// Runs the program against the stand-in serving `offer`, in the current folder (where its log goes). It
// has printed everything once its log has stood still for 2.5 s: longer than a pool overflow's retry and
// than the tracer's once-a-second write of its log.
inline ProgramRun run_program_on(const KeepsUp& k, const Offer& offer) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::current_path();
    auto is_log = [&](const fs::path& p) { return p.filename().string().rfind(k.logPrefix, 0) == 0; };
    for (const auto& e : fs::directory_iterator(dir)) {
        if (is_log(e.path())) {
            fs::remove(e.path());
        }
    }
    auto find_log = [&] {
        for (const auto& e : fs::directory_iterator(dir)) {
            if (is_log(e.path())) {
                return e.path();
            }
        }
        return fs::path();
    };
    ProgramRun run;
    Server sim;
    if (!sim.start({"--quiet", "--scenario", offer.scenario}, 120000)) {
        return run;
    }
    Program program;
    // Keys keep the key loop going (one every 200 ms) until the run is ended below.
    const auto begin = std::chrono::steady_clock::now();
    if (!program.start({k.program}, std::string(600, 'a') + "\x1b")) {
        return run;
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
    program.wait(20000, &run.exitCode);
    sim.stop();
    run.ran = true;
    run.seconds = std::chrono::duration<double>(grown - begin).count();
    const std::string text = read_file(log.string());
    const std::string console = program.output();
    run.logged = count_of(text, k.marker);
    run.console = count_of(console, k.marker);
    run.overflows = count_of(console, "Buffer pool overflow");
    run.consoleTail = console.substr(console.size() > 2000 ? console.size() - 2000 : 0);
    return run;
}

struct ReaderRun {
    bool ran = false;
    std::uint64_t bytes = 0;
    double seconds = 0; // from the device's opening to the last byte
    bool keepsUp(const Offer& o) const {
        return ran && bytes == o.bytes && seconds <= o.seconds * 1.05 + 0.05;
    }
};

// A plain reader of the program's device: one synchronous read after the other, counting bytes, until the
// offer's bytes have arrived (or the stand-in has gone).
inline ReaderRun run_reader_on(const KeepsUp& k, const Offer& offer) {
    ReaderRun run;
    Server sim;
    if (!sim.start({"--quiet", "--scenario", offer.scenario}, 120000)) {
        return run;
    }
    std::vector<unsigned char> buffer(k.readSize);
    const auto begin = std::chrono::steady_clock::now();
    plat::Handle h = plat::create_file_a(k.device, plat::GENERIC_READ, 0, plat::OPEN_EXISTING, 0);
    if (!plat::valid(h)) {
        return run;
    }
    auto end = begin;
    while (run.bytes < offer.bytes) {
        std::uint32_t got = 0;
        if (plat::read_file(h, buffer.data(), k.readSize, &got, nullptr) == 0) {
            break;
        }
        run.bytes += got;
        end = std::chrono::steady_clock::now();
    }
    plat::close_handle(h);
    sim.stop();
    run.ran = true;
    run.seconds = std::chrono::duration<double>(end - begin).count();
    return run;
}

// The highest rate that `keepsUp(rate)` passes, from `from` up to `limit`: doubling until a probe fails
// (halving first when `from` already fails), then halving the gap on a log scale to within 5%.
inline double find_ceiling(double from, double limit, const std::function<bool(double)>& keepsUp) {
    double lo = 0, hi = 0;
    for (double r = from; hi == 0;) {
        if (keepsUp(r)) {
            lo = r;
            if (r >= limit) {
                return lo;
            }
            r = r * 2 < limit ? r * 2 : limit;
        } else {
            hi = r;
        }
    }
    for (double r = hi / 2; lo == 0 && r >= from / 64; r /= 2) {
        if (keepsUp(r)) {
            lo = r;
        } else {
            hi = r;
        }
    }
    while (lo > 0 && hi / lo > 1.05) {
        const double mid = std::sqrt(lo * hi);
        (keepsUp(mid) ? lo : hi) = mid;
    }
    return lo;
}

// Messages an offer of `rate` holds: `seconds` of it, at most `maxMessages` (a shorter offer at high rates).
inline std::size_t offer_size(double rate, double seconds, std::size_t maxMessages) {
    const double n = rate * seconds;
    return n < double(maxMessages) ? std::size_t(n) : maxMessages;
}

// A fresh folder of this name under the temporary folder, the current folder while it lives; removed after.
struct ScratchFolder {
    explicit ScratchFolder(const char* name)
        : home(std::filesystem::current_path()), dir(std::filesystem::temp_directory_path() / name) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
    }
    ~ScratchFolder() {
        std::filesystem::current_path(home);
        std::filesystem::remove_all(dir);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path home, dir;
};

// The ceiling benchmark: the plain reader's ceiling, then the program's up to it, and their ratio.
inline void run_ceilings(benchmark::State& state, const KeepsUp& k, const WriteOffer& write, double from,
                         double seconds, std::size_t maxMessages) {
    namespace fs = std::filesystem;
    const ScratchFolder scratch(k.folder);
    const fs::path& dir = scratch.dir;
    for (auto _ : state) {
        auto reader = [&](double rate) {
            const Offer o = write(dir, rate, offer_size(rate, seconds, maxMessages));
            const ReaderRun r = run_reader_on(k, o);
            std::fprintf(stderr, "  reader  %10.0f/s: %llu of %llu bytes in %.3f s (due %.3f s): %s\n", rate,
                         static_cast<unsigned long long>(r.bytes), static_cast<unsigned long long>(o.bytes),
                         r.seconds, o.seconds, r.keepsUp(o) ? "keeps up" : "behind");
            return r.keepsUp(o);
        };
        const double readerCeiling = find_ceiling(from, 64 * from, reader);
        auto ceiling_of = [&](const KeepsUp& which, const char* label) {
            auto program = [&](double rate) {
                const Offer o = write(dir, rate, offer_size(rate, seconds, maxMessages));
                const ProgramRun r = run_program_on(which, o);
                std::fprintf(stderr,
                             "  %-8s %10.0f/s: %zu logged, %zu on the console of %zu, %zu overflows: %s\n",
                             label, rate, r.logged, r.console, o.messages, r.overflows,
                             r.keepsUp(o) ? "keeps up" : "behind");
                return r.keepsUp(o);
            };
            return readerCeiling > 0 ? find_ceiling(from, readerCeiling, program) : 0;
        };
        const double ceiling = ceiling_of(k, "program");
        state.SetIterationTime(1);
        state.counters["ceiling_per_s"] = ceiling;
        state.counters["reader_ceiling_per_s"] = readerCeiling;
        state.counters["ratio"] = readerCeiling > 0 ? ceiling / readerCeiling : 0;
        if (const char* baseline = std::getenv("OV9K_BASELINE_BIN"); baseline != nullptr && *baseline != 0) {
            const std::string path = (fs::path(baseline) / fs::path(k.program).filename()).string();
            KeepsUp other = k;
            other.program = path.c_str();
            const double base = ceiling_of(other, "baseline");
            state.counters["baseline_ceiling_per_s"] = base;
            state.counters["baseline_ratio"] = readerCeiling > 0 ? base / readerCeiling : 0;
        }
    }
}

// The keeps-up benchmark: one run of an offer at a target rate, timed to the last growth of the log.
inline void run_keeps_up(benchmark::State& state, const KeepsUp& k, const WriteOffer& write, double rate,
                         std::size_t messages) {
    namespace fs = std::filesystem;
    const ScratchFolder scratch(k.folder);
    const fs::path& dir = scratch.dir;
    const Offer offer = write(dir, rate, messages);
    for (auto _ : state) {
        const ProgramRun r = run_program_on(k, offer);
        if (!r.ran) {
            state.SkipWithError("ov9ksim or the capture program did not start");
            break;
        }
        state.SetIterationTime(r.seconds);
        state.counters["records"] = static_cast<double>(r.logged);
        state.counters["records_per_s"] = static_cast<double>(r.logged) / r.seconds;
        state.counters["overflows"] = static_cast<double>(r.overflows);
        state.counters["console_records"] = static_cast<double>(r.console);
        state.counters["complete"] = r.keepsUp(offer) ? 1 : 0;
        if (r.logged != offer.messages) {
            std::fprintf(stderr, "%zu of %zu messages in the log; exit %u; console tail:\n%s\n", r.logged,
                         offer.messages, static_cast<unsigned>(r.exitCode), r.consoleTail.c_str());
        }
    }
}

} // namespace ov9k::simrunner
