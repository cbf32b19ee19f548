// Nothing of a recording is lost, repeated or reordered: ov9kVesmon against the stand-in with --sequence,
// whose line data count up, so the capture files read in order must hold one unbroken count.
#include "QmLib/QmWavFile.h"
#include "boardsim/simrunner.h"
#include "platform/clock.h"
#include "platform/core.h"
#include "vesmon_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using ov9k::simrunner::exit_code;
using vesmon_run::kFree;

// Follows the samples of one line through its files: 16-bit words that count up from 0, masked.
class Count {
public:
    explicit Count(std::uint32_t mask) : mask_(mask) {}

    // Reads a capture file: a 64-byte header that counts every data byte, then the samples.
    void file(const fs::path& path) {
        std::ifstream f(path, std::ios::binary);
        TWavHeader head{};
        if (!f.read(reinterpret_cast<char*>(&head), sizeof head)) {
            fail(path.filename().string() + " has no whole header");
            return;
        }
        const std::uint64_t size = fs::file_size(path);
        TWavHeader want{};
        dwWavBuildHeader(&want, WAV_FORMAT_PCM, std::uint32_t(size - sizeof head));
        if (std::memcmp(&head, &want, sizeof head) != 0) {
            fail(path.filename().string() + ": the header does not count its " +
                 std::to_string(size - sizeof head) + " data bytes");
        }
        if (size % 2 != 0) {
            fail(path.filename().string() + " ends inside a sample");
        }
        std::vector<char> block(1 << 20);
        while (f) {
            f.read(block.data(), std::streamsize(block.size()));
            const auto* p = reinterpret_cast<const unsigned char*>(block.data());
            for (std::streamsize i = 0; i + 1 < f.gcount(); i += 2, ++next_) {
                const std::uint32_t v = std::uint32_t(p[i]) | std::uint32_t(p[i + 1]) << 8;
                if (v != (next_ & mask_)) {
                    fail(path.filename().string() + ": sample " + std::to_string(next_) + " is " +
                         std::to_string(v) + ", not " + std::to_string(next_ & mask_));
                    next_ = v; // count on from what is there, so one break is reported once
                }
            }
        }
    }
    std::uint64_t samples() const { return next_; }
    const std::string& faults() const { return faults_; }

private:
    void fail(const std::string& why) {
        if (faults_.size() < 2000) {
            faults_ += why + "\n";
        }
    }

    std::uint32_t mask_;
    std::uint64_t next_ = 0;
    std::string faults_;
};

class CaptureLoss : public vesmon_run::RunFolder {
protected:
    CaptureLoss() : RunFolder("vesmon-loss-", {"firmware.bin", "line-setup.ini"}) {}

    void TearDown() override {
        RunFolder::TearDown();
        fs::remove_all(dir); // the full-speed captures are large
    }

    // The files sorted byte by byte, as `ls` or a file dialog lists them: the order they were made in.
    std::vector<std::string> files(const std::string& prefix, const std::string& suffix) const {
        std::vector<std::string> found = RunFolder::files(prefix, suffix);
        std::sort(found.begin(), found.end());
        return found;
    }
    // `ov9ksim --quiet --sequence SIM -- ov9kVesmon /BIN: /INI: /L:1 RUN`.
    ov9k::simrunner::Result vesmon(const std::vector<std::string>& sim, const std::vector<std::string>& run) {
        std::vector<std::string> argv{ov9k::simrunner::ov9ksim_path(), "--quiet", "--sequence", "--board",
                                      kFree};
        argv.insert(argv.end(), sim.begin(), sim.end());
        argv.insert(argv.end(), {"--", OV9K_VESMON_EXE, "/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1"});
        argv.insert(argv.end(), run.begin(), run.end());
        auto r = ov9k::simrunner::run_program(argv, 120000);
        std::erase(r.output, '\r');
        return r;
    }
};

// A scenario that holds the dispatcher up in the middle of the run: reads full of debug texts, each one a
// console line, so the reader runs ahead and the pool fills while the stream goes on around them. Texts of
// this length fill the pool in every Linux build, and what the pool holds at the stop is few enough lines for
// the stop's wait for the dispatcher on a busy machine, under the sanitizers too.
const std::string kFloodText(123, 'a');

std::string PoolFillingScenario() {
    // A 32-byte header, the text and its terminator: 367 of them fill a 57344-byte read.
    const std::size_t perRead = 57344 / (32 + kFloodText.size() + 1);
    std::string s;
    for (int read = 0; read < 48; ++read) {
        for (std::size_t i = 0; i < perRead; ++i) {
            s += i == 0 ? "1000" : "+";
            s += " VESMON vmsg type=6 line=2 text=\"" + kFloodText + "\"\n";
        }
    }
    return s;
}

TEST_F(CaptureLoss, FullSpeedRawStreamIsOneUnbrokenCount) {
    std::ofstream("flood.txt") << PoolFillingScenario();
    struct Case {
        const char* name;
        std::vector<std::string> sim;
        bool poolFills;
    };
    const Case cases[] = {
        {"steady", {"--fast"}, false},
#ifndef _WIN32
        // Not under Wine: on a busy machine its device reads come slower than the dispatcher takes them,
        // whatever the flood, so the pool is never full there.
        {"pool fills", {"--fast", "--scenario", "flood.txt"}, true},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = vesmon(c.sim, {"/SR", "/T:2"});
        ASSERT_TRUE(r.started) << r.output.substr(0, 4000);
        EXPECT_EQ(r.exitCode, 0u) << r.output.substr(0, 4000);
        if (c.poolFills) {
            EXPECT_NE(r.output.find("Error> 'dwQueryRead' no empty buffer. Buffer pool overflow.\n"),
                      std::string::npos);
            EXPECT_NE(r.output.find("Line2 debug> " + kFloodText + "\n"), std::string::npos);
            EXPECT_EQ(r.output.find("ERROR STATE MESSAGE"), std::string::npos) << "the reads are whole";
        }
        auto vsx = files("L1-", ".vsx");
        ASSERT_EQ(vsx.size(), 1u);
        Count count(0xFFFF);
        count.file(dir / vsx[0]);
        EXPECT_EQ(count.faults(), "");
        EXPECT_GT(count.samples(), 2u * 65536u) << "the count wraps";
        fs::remove(dir / vsx[0]);
    }
}

TEST_F(CaptureLoss, OscillogramBlocksFollowOneAnotherWithoutAGap) {
    // Ten block ends a second: most files share their second with others (counters up to about 10).
    auto r = vesmon({"--osc-block", "800"}, {"/O", "/T:2"});
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    auto osc = files("Osc_ch1-[", ".osc");
    ASSERT_GE(osc.size(), 4u) << r.output;
    Count count(0xFF);
    for (std::size_t i = 0; i < osc.size(); ++i) {
        const std::uint64_t before = count.samples();
        count.file(dir / osc[i]);
        if (i + 1 < osc.size()) {
            EXPECT_EQ(count.samples() - before, 800u) << osc[i] << ": every file but the last holds a block";
        }
    }
    EXPECT_EQ(count.faults(), "");
    std::string names;
    for (const auto& name : osc) {
        names += name + "\n";
    }
    EXPECT_NE(names.find("]_0002.osc\n"), std::string::npos) << names;
}

TEST_F(CaptureLoss, DriverKilledMidRunLeavesAValidUnbrokenFile) {
    ov9k::simrunner::Server sim;
    ASSERT_TRUE(sim.start({"--quiet", "--sequence", "--board", kFree}));
    ov9k::simrunner::Program p;
    ASSERT_TRUE(
        p.start({OV9K_VESMON_EXE, "/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1", "/SR", "/T:120"}));
    // Half a second of samples in the file, however long the start takes.
    std::vector<std::string> vsx;
    ov9k::simrunner::wait_until([&] {
        vsx = files("L1-", ".vsx");
        std::error_code e;
        return vsx.size() == 1 && fs::file_size(dir / vsx[0], e) >= 64 + 8000;
    });
    ASSERT_EQ(vsx.size(), 1u) << p.output();
    ASSERT_GE(fs::file_size(dir / vsx[0]), 64u + 8000u) << p.output();
#if defined(_WIN32)
    EXPECT_EQ(sim.kill(), 1u);
#else
    EXPECT_EQ(sim.kill(), 128u + 9u);
#endif
    std::uint32_t code = 0;
    ASSERT_TRUE(p.wait(60000, &code)) << p.output();
    const std::string out = p.output();
    EXPECT_EQ(code, exit_code(-5)) << out;
    // The outstanding read fails: the driver has gone.
    EXPECT_NE(out.find("System error: 109."), std::string::npos) << out;
    Count count(0xFFFF);
    count.file(dir / vsx[0]);
    EXPECT_EQ(count.faults(), "");
    EXPECT_GE(count.samples(), 4000u);
}

// The stream file's name for the local time `seconds` from now, as the program forms it.
std::string StreamName(const plat::SystemTime& now, int seconds) {
    using namespace std::chrono;
    const sys_seconds t = sys_days(year(now.wYear) / int(now.wMonth) / int(now.wDay)) + hours(now.wHour) +
                          minutes(now.wMinute) + std::chrono::seconds(now.wSecond + seconds);
    const year_month_day day(floor<days>(t));
    const hh_mm_ss<std::chrono::seconds> clock(t - floor<days>(t));
    char name[64];
    std::snprintf(name, sizeof name, "L1-[%04d-%02u-%02u][%02d-%02d-%02d].vsx", int(day.year()),
                  unsigned(day.month()), unsigned(day.day()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()));
    return name;
}

TEST_F(CaptureLoss, AFileOfTheSameNameIsKept) {
    // Files named for each of the coming seconds, as an earlier run in that second leaves them.
    plat::SystemTime now{};
    plat::get_local_time(&now);
    std::vector<std::string> earlier;
    for (int s = 0; s < 60; ++s) {
        earlier.push_back(StreamName(now, s));
        std::ofstream(dir / earlier.back(), std::ios::binary) << "earlier";
    }
    auto r = vesmon({}, {"/SR", "/T:1"});
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    for (const auto& name : earlier) {
        EXPECT_EQ(ov9k::simrunner::read_file((dir / name).string()), "earlier") << name;
    }
    auto vsx = files("L1-", "]_0002.vsx");
    ASSERT_EQ(vsx.size(), 1u) << r.output;
    Count count(0xFFFF);
    count.file(dir / vsx[0]);
    EXPECT_EQ(count.faults(), "");
    EXPECT_GT(count.samples(), 0u);
}

} // namespace
