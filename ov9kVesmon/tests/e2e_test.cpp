// ov9kVesmon end to end: the program against the stand-in driver, read as a user would (console, exit code,
// files left in its folder).
#include "QmLib/QmWavFile.h"
#include "boardsim/simrunner.h"
#include "platform/core.h"
#include "platform/process.h"
#include "vesmon_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using ov9k::simrunner::exit_code;
using vesmon_run::kFree;

// Text-mode output and logs write "\n" as CR LF on Windows; the checks read plain lines.
std::string Plain(std::string text) {
    std::erase(text, '\r');
    return text;
}

// For text files only. Captures are read through ov9k::simrunner::read_file, since removing each
// 0x0D byte would damage their samples and shift the sizes under test.
std::string read_file(const std::string& path) {
    return Plain(ov9k::simrunner::read_file(path));
}

ov9k::simrunner::Result Lines(ov9k::simrunner::Result r) {
    r.output = Plain(r.output);
    return r;
}

// The top byte is widened to unsigned before its shift, because 0xFF shifted by 24 does not fit an
// int, and the header of an open capture holds 0xFFFFFFFF. Bounds are the caller's to check.
std::uint32_t U32At(const std::string& bytes, std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24;
}

// Counts occurrences that do not overlap. The text sought must not be empty: the search would then
// never move on.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

const char kBanner[] = "Orvel9 board toolkit. Orvel9k VESMON util v 1.2.1.0\n";
// Board layouts beside the free one: running already (busy), loadable with the firmware image.
const char kRunning[] = "type=161,io=0xE000,plx=0xD000,irq=11,bus=2,lines=4,running";
const char kLoadable[] = "type=161,io=0xE400,plx=0xD400,irq=10,bus=3,lines=4";
// The order gives the board numbers: board 0 is the busy one and board 1 the one waiting for its
// firmware.
const std::vector<std::string> kTwoBoards{"--board", kRunning, "--board", kLoadable};

// Each test runs in a folder of its own holding the sample inputs; the program's files land there.
class Vesmon : public vesmon_run::RunFolder {
protected:
    Vesmon() : RunFolder("vesmon-", {"firmware.bin", "line-setup.ini", "capture.txt"}) {}

    // Binary mode keeps "\n" a single byte on every platform. The stream is a temporary, so the
    // file is closed when the statement ends and a program started next reads it whole.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    // `ov9ksim SIM -- ov9kVesmon ARGS` with `keys` on standard input.
    ov9k::simrunner::Result vesmon(const std::vector<std::string>& args, const std::string& keys = "",
                                   const std::vector<std::string>& sim = {"--board", kFree}) {
        std::vector<std::string> argv{ov9k::simrunner::ov9ksim_path(), "--quiet"};
        argv.insert(argv.end(), sim.begin(), sim.end());
        argv.push_back("--");
        argv.push_back(OV9K_VESMON_EXE);
        argv.insert(argv.end(), args.begin(), args.end());
        return Lines(ov9k::simrunner::run_program(argv, 60000, keys));
    }
};

// No argument at all means a query. It stays at its prompt until a key ends it, hence the ESC on
// standard input, and a crashed board in the list does not change the exit code 0.
TEST_F(Vesmon, QueryListsBusyAndCrashedBoardsWithoutFirmware) {
    auto r = vesmon({}, "\x1b", kTwoBoards);
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_NE(r.output.find(std::string(kBanner) + "Info> Query Boards\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Info> Status:Busy Handle:-1 VesmonLines:4\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Info> Status:Device Crash. Handle:-1\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Info> Press ESC for exit...\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Info> User pressed ESC.\n"), std::string::npos) << r.output;
    // At level 0 the log holds the crashed board's error alone.
    auto logs = files("Ov9k_VESMON_(", ").log");
    ASSERT_EQ(logs.size(), 1u);
    std::string text = read_file((dir / logs[0]).string());
    EXPECT_NE(text.find("Error> Can`t load bin file in Device Num = \"1\""), std::string::npos) << text;
    EXPECT_EQ(text.find("Info>"), std::string::npos) << text;
}

// The same two boards as above, now with the image: the one that showed as crashed becomes free,
// and the running one stays busy.
TEST_F(Vesmon, QueryWithFirmwareListsBusyAndFreeBoards) {
    auto r = vesmon({"/Q", "/BIN:firmware.bin"}, "\x1b", kTwoBoards);
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_NE(r.output.find("Info> Query Boards\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Info> Status:Busy Handle:-1 VesmonLines:4\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Info> Status:Free Handle:-1 VesmonLines:4\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Crash"), std::string::npos) << r.output;
}

// /Q without a firmware file is refused, although no arguments at all make a valid query.
TEST_F(Vesmon, RefusedCommandLineShowsUsage) {
    auto r = vesmon({"/Q"});
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.exitCode, exit_code(-1)) << r.output;
    EXPECT_NE(r.output.find("Error> Error parsing command line.\nUsage: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("    /GAIN  - Set GAIN\n"), std::string::npos) << r.output;
}

struct ExitCase {
    std::vector<std::string> sim;
    std::vector<std::string> args;
    int code;
    const char* output;
};

// Each case ends before a recording begins, so the prompt must be missing from all of them. The
// codes tell how far the program came: -1 when the command line or script file is refused, -7 when
// no run was possible, 1 when the line setup file is missing.
TEST_F(Vesmon, ExitCodes) {
    const std::vector<std::string> one{"--board", kFree};
    // Scripts none of whose lines runs; the stand-in's default boards hold board 0 busy.
    write("busy.txt", "/L:1 /SR /T:1\n/L:2 /SR /T:1\n");
    write("packets.txt", "/L:1 /SP\n/L:2 /SP\n");
    write("long.txt", std::string(600, 'x') + "\n" + std::string(520, 'y') + "\n");
    write("empty.txt", "\n");
    const ExitCase cases[] = {
        {one, {"/Q"}, -1, "Error> Error parsing command line.\n"},
        {one,
         {"/BIN:firmware.bin", "/INI:line-setup.ini", "/SCRIPT:missing.txt"},
         -1,
         "Info> The file \"missing.txt\" was not opened\nError>  Script file was not opened. Exit. System "
         "error: 2.\n"},
        {one,
         {"/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1", "/SP"},
         -1,
         "Error>  Incorrect command string. Exit.\n"},
        {one,
         {"/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1", "/O", "/GAIN:4"},
         -1,
         "Gain must be (0-3)\n"},
        {one,
         {"/BIN:firmware.bin", "/INI:line-setup.ini", "/L:7", "/SR", "/T:1"},
         -7,
         "Error>  Incorrect Device number(\"0\") or Line number(\"7\") or Device is busy. Try /Q options.\n"},
        // A busy board 0 holds no handle: the stand-in drops its line setup, and the run is refused.
        {kTwoBoards,
         {"/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1", "/SR", "/T:1"},
         -7,
         "Error>  Incorrect Device number(\"0\") or Line number(\"1\") or Device is busy. Try /Q options.\n"},
        {one, {"/BIN:firmware.bin", "/INI:missing.ini", "/L:1", "/SR", "/T:1"}, 1, "Error> "},
        {{},
         {"/BIN:firmware.bin", "/INI:line-setup.ini", "/SCRIPT:busy.txt"},
         -7,
         "Line number(\"2\") or Device is busy. Try /Q options.\n"},
        {one,
         {"/BIN:firmware.bin", "/INI:line-setup.ini", "/SCRIPT:packets.txt"},
         -7,
         "Error>  Incorrect command string. String ignored.\n"},
        {one,
         {"/BIN:firmware.bin", "/INI:line-setup.ini", "/SCRIPT:long.txt"},
         -7,
         "Error>  Script line 2 is too long (500 bytes or more). String ignored.\n"},
        {one, {"/BIN:firmware.bin", "/INI:line-setup.ini", "/SCRIPT:empty.txt"}, -7, "Info> Command File\n"},
        // A crashed board has no lines, so the line setup sends nothing, and the run is refused.
        {one,
         {"/BIN:missing.bin", "/INI:line-setup.ini", "/L:1", "/SR", "/T:1"},
         -7,
         "Status:Device Crash. "
         "Handle:-1\n--------------------------------------------------------------\nError>  "
         "Incorrect "
         "Device number"},
    };
    for (const auto& c : cases) {
        auto r = vesmon(c.args, "", c.sim);
        ASSERT_TRUE(r.started) << r.output;
        EXPECT_EQ(r.exitCode, exit_code(c.code)) << r.output;
        EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Press ESC"), std::string::npos) << r.output;
        // A refused command line is noticed before the devices are looked at, so no device line
        // may be printed.
        if (c.code == -1) {
            EXPECT_EQ(r.output.find("VESMON device '"), std::string::npos) << "no board is touched";
        }
    }
}

TEST_F(Vesmon, NoDriverFailsToCreateTheDevice) {
    fs::create_directories(dir / "nodevices");
    char saved[1024] = "";
    const bool had = plat::get_env("OV9K_DEVICE_DIR", saved, sizeof saved);
    // The variable is inherited by the programs started below, which then look for their devices
    // in an empty folder.
    plat::set_env("OV9K_DEVICE_DIR", (dir / "nodevices").string().c_str());
    auto q = Lines(ov9k::simrunner::run_program({OV9K_VESMON_EXE}, 30000, "\x1b"));
    auto one = Lines(ov9k::simrunner::run_program(
        {OV9K_VESMON_EXE, "/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1", "/SR", "/T:1"}, 30000));
    // Restored before the first assertion, which could leave the test early and give the empty
    // folder to every later one. A null value stands for a variable that was not set before.
    plat::set_env("OV9K_DEVICE_DIR", had ? saved : nullptr);
    ASSERT_TRUE(q.started && one.started);
    // The same missing driver gives two codes: -2 for a query and 1 for a run.
    EXPECT_EQ(q.exitCode, exit_code(-2)) << q.output;
    EXPECT_EQ(one.exitCode, exit_code(1)) << one.output;
    EXPECT_NE(one.output.find("Error> 'Init Device' create error."), std::string::npos) << one.output;
}

// No key is sent, so the one-second timer is what ends the run, and the text of an ESC must not
// appear.
TEST_F(Vesmon, RawStreamRunEndsByTimer) {
    auto r = vesmon({"/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1", "/SR", "/T:1"});
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_NE(r.output.find("Info> One command string\nInfo> Flag 0x4\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Info> Press ESC for exit...\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("User pressed ESC."), std::string::npos) << r.output;
    EXPECT_TRUE(ov9k::simrunner::has_total_time_line(r.output)) << r.output;
    // The stand-in's plain-attach refusal is the normal path to loading the firmware, not a fault.
    std::string lower = r.output;
    // The parameter is an unsigned char because tolower() is undefined for the negative values a
    // plain char can have.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(lower.find("error"), std::string::npos) << r.output;
    auto vsx = files("L1-", ".vsx");
    ASSERT_EQ(vsx.size(), 1u) << r.output;
    std::string bytes = ov9k::simrunner::read_file((dir / vsx[0]).string());
    ASSERT_GT(bytes.size(), 64u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    EXPECT_TRUE(files("Osc_ch", ".osc").empty());
}

// Without /T: the ESC is what ends the run. The two keys before it are echoed as their hexadecimal
// codes, 0061 for "a" and 0062 for "b".
TEST_F(Vesmon, OscillogramRunEndsByEscAndEchoesOtherKeys) {
    auto r = vesmon({"/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1", "/O", "/SR"}, "ab\x1b");
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_NE(r.output.find("Warning>Have more then one command. Get oscillogram.\n"), std::string::npos);
    EXPECT_NE(r.output.find("Key:0061\nKey:0062\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Info> User pressed ESC.\n"), std::string::npos) << r.output;
    EXPECT_FALSE(files("Osc_ch", ".osc").empty()) << r.output;
    EXPECT_TRUE(files("L1-", ".vsx").empty()) << "the oscillogram wins over the raw stream";
}

TEST_F(Vesmon, CommandFileRunsEachAcceptedLine) {
    write("script.txt", "/L:1 /SR /T:1\n"
                        "\n"
                        "/Q\n"
                        "/L:9 /SR /T:1\n"
                        "/L:1 /O /T:1\n" +
                            std::string(600, 'x') + "\n/L:1 /SR /T:1\n");
    auto r = vesmon({"/BIN:firmware.bin", "/INI:line-setup.ini", "/SCRIPT:script.txt"});
    ASSERT_TRUE(r.started) << r.output;
    // Refused lines do not spoil the result as long as others ran; a script of which nothing runs
    // ends with -7.
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_NE(r.output.find("Info> Command File\nInfo> The file \"script.txt\" was opened\n"),
              std::string::npos)
        << r.output;
    // Counts the lines that were taken up: 1, 3, 4, 5 and 7. The empty and the overlong one are
    // not announced.
    EXPECT_EQ(Count(r.output, "Info> Command Line: "), 5u) << r.output;
    // One prompt for each line that really ran: 1, 5 and 7.
    EXPECT_EQ(Count(r.output, "Info> Press ESC for exit...\n"), 3u) << r.output;
    EXPECT_NE(r.output.find("Error>  Have not command.\nError>  Incorrect command string. String ignored.\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(Count(r.output, "Line number(\"9\") or Device is busy."), 1u) << r.output;
    // The 600-byte line is refused like any other; the line after it runs.
    EXPECT_EQ(Count(r.output, "Error>  Script line 6 is too long (500 bytes or more). String ignored.\n"), 1u)
        << r.output;
    EXPECT_EQ(files("L1-", ".vsx").size(), 2u) << r.output;
    EXPECT_EQ(files("Osc_ch", ".osc").empty(), false);
}

TEST_F(Vesmon, SessionLogLevelsAndName) {
    // Level 0: only the error reaches the log.
    auto refused = vesmon({"/BIN:firmware.bin", "/INI:line-setup.ini", "/SP"});
    ASSERT_TRUE(refused.started) << refused.output;
    auto logs = files("Ov9k_VESMON_(", ").log");
    ASSERT_EQ(logs.size(), 1u) << refused.output;
    std::string text = read_file((dir / logs[0]).string());
    EXPECT_NE(text.find("  Error>  Incorrect command string. Exit."), std::string::npos) << text;
    EXPECT_EQ(text.find("Info>"), std::string::npos) << text;
    // Name: year, then five two-digit fields joined by "_".
    ASSERT_EQ(logs[0].size(), std::string("Ov9k_VESMON_(2009_03_07_14_05_09).log").size()) << logs[0];
    // Removed so that the next run's log is again the only one in the folder.
    fs::remove(dir / logs[0]);

    // Level 1: plain and information lines too, no setup trace; level 2 adds the setup lines.
    auto info = vesmon({"/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1", "/SR", "/T:1", "/LOG:1"});
    ASSERT_TRUE(info.started) << info.output;
    logs = files("Ov9k_VESMON_(", ").log");
    ASSERT_EQ(logs.size(), 1u) << info.output;
    text = read_file((dir / logs[0]).string());
    EXPECT_NE(text.find("  Info> One command string"), std::string::npos) << text;
    EXPECT_EQ(text.find("INI> "), std::string::npos) << "no line-setup lines at level 1";
    EXPECT_EQ(text.find(kBanner), std::string::npos) << "printed before /LOG: is read";
    EXPECT_EQ(text.find("Key:"), std::string::npos);
}

// A trace message with a wrong magic costs only the rest of its read: the chosen board's records after it
// still reach the session log at level 3.
TEST_F(Vesmon, TraceRecordsAfterAWrongMagicReachTheLog) {
    // Board 0 gets the first handle. "bad" and "dropped" share the first read with "first"; "later" comes
    // in a read of its own, and the read after it is held, which the stand-in reports.
    auto record = [](const char* time, const char* text, const char* extra = "") {
        // Each call gives one scenario line. A time of "+" keeps the record with the one before
        // it, and extra goes behind the text, which is where the wrong magic is put.
        return std::string(time) + " TRACER trace handle=1 level=3 ctx=0 origin=0x00 ticks=8 number=1 " +
               "name=\"drv\" text=\"" + text + "\"" + extra + "\n";
    };
    write("trace.txt", record("0", "first") + record("+", "bad", " magic=0x12345678") +
                           record("+", "dropped") + record("50", "later") + "50 TRACER hold-read\n");
    ov9k::simrunner::Program p;
    ASSERT_TRUE(
        p.start({ov9k::simrunner::ov9ksim_path(), "--board", kFree, "--scenario", "trace.txt", "--",
                 OV9K_VESMON_EXE, "/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1", "/SR", "/LOG:3"}));
    // Both texts are needed before ESC: the prompt shows that the run has begun, and the held
    // read, the scenario's fifth line, shows that the four records before it were delivered.
    ASSERT_TRUE(ov9k::simrunner::wait_until([&] {
        const std::string out = p.output();
        return out.find("Press ESC for exit...") != std::string::npos &&
               out.find("ORVEL9K_TRACER: scenario line 5: the read stays pending") != std::string::npos;
    })) << p.output();
    // The trace capture's last drain, at the end of the mode, logs whatever is still filled.
    auto r = Lines(p.finish("\x1b"));
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    // One report for the bad message. "dropped" goes with it silently, since it lay behind it in
    // the same read.
    EXPECT_EQ(Count(r.output, "Error>  MESSAGE is invalid! System error: 9.\n"), 1u) << r.output;
    auto logs = files("Ov9k_VESMON_(", ").log");
    ASSERT_EQ(logs.size(), 1u) << r.output;
    const std::string text = read_file((dir / logs[0]).string());
    const auto first = text.find("BIN INFO :0,0:Main :000000001.000:             drv(001):first\n");
    const auto report = text.find("  Error>  MESSAGE is invalid! System error: 9.\n");
    const auto later = text.find("BIN INFO :0,0:Main :000000001.000:             drv(001):later\n");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(report, std::string::npos) << text;
    ASSERT_NE(later, std::string::npos) << text;
    // The order shows that reading went on: "first" was logged before the fault was met and
    // "later" after it.
    EXPECT_LT(first, report) << text;
    EXPECT_LT(report, later) << text;
    EXPECT_EQ(text.find(":bad"), std::string::npos) << text;
    EXPECT_EQ(text.find(":dropped"), std::string::npos) << text;
    EXPECT_EQ(text.find("Buffer pool overflow"), std::string::npos) << text;
}

TEST_F(Vesmon, DriverGoingAwayEndsTheRunWithAValidFile) {
    // The command has no /T: and no key is sent, so only the lost driver can end this run.
    write("gone.txt", "500 VESMON disconnect\n");
    auto r = vesmon({"/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1", "/SR"}, "",
                    {"--board", kFree, "--scenario", "gone.txt"});
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.exitCode, exit_code(-5)) << r.output;
    // 109 is the Windows error code for a broken pipe.
    EXPECT_NE(r.output.find("System error: 109."), std::string::npos) << r.output;
    auto vsx = files("L1-", ".vsx");
    ASSERT_EQ(vsx.size(), 1u) << r.output;
    std::string bytes = ov9k::simrunner::read_file((dir / vsx[0]).string());
    // A bare header is enough: how much sound arrives before the disconnect is not fixed.
    ASSERT_GE(bytes.size(), 64u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(U32At(bytes, 4) + 8u, bytes.size()) << "the header counts every byte written";
}

// The trace device alone goes away: the run records its line to the end, but the driver's trace stopped
// reaching the log before the run ended, so the mode ends as a run whose driver went away. Both modes.
TEST_F(Vesmon, ATraceCaptureThatStopsEarlyEndsTheModeWithItsCode) {
    // The trace device goes away early in the recording, while the stream device stays.
    write("gone.txt", "300 TRACER disconnect\n");
    write("script.txt", "/L:1 /SR /T:1\n/L:1 /SR /T:1\n");
    const std::vector<std::string> run{"/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1", "/SR", "/T:2"};
    const std::vector<std::string> script{"/BIN:firmware.bin", "/INI:line-setup.ini", "/SCRIPT:script.txt"};
    for (const auto* args : {&run, &script}) {
        auto r = vesmon(*args, "", {"--board", kFree, "--scenario", "gone.txt"});
        ASSERT_TRUE(r.started) << r.output;
        EXPECT_EQ(r.exitCode, exit_code(-5)) << r.output;
        EXPECT_NE(r.output.find("System error: 109."), std::string::npos) << r.output;
        // The total time is printed at the end of a mode, so it shows that the loss of the trace
        // did not cut the run short.
        EXPECT_TRUE(ov9k::simrunner::has_total_time_line(r.output)) << r.output;
    }
}

// The README's two terminals: the stand-in served alone with its default boards (board 0 running, board 1
// needing its firmware), and the README's command from the top of the source tree.
TEST_F(Vesmon, ReadmeCommandAgainstTheStandInServedAlone) {
    // Rebuilds the source tree's layout in the test's folder, so that the README's relative paths
    // lead to the samples.
    fs::create_directories(dir / "ov9kVesmon" / "samples");
    for (const char* name : {"firmware.bin", "line-setup.ini"}) {
        fs::copy_file(dir / name, dir / "ov9kVesmon" / "samples" / name);
    }
    ov9k::simrunner::Server sim;
    ASSERT_TRUE(sim.start({}));
    const std::vector<std::string> readme{OV9K_VESMON_EXE,
                                          "/BIN:ov9kVesmon/samples/firmware.bin",
                                          "/INI:ov9kVesmon/samples/line-setup.ini",
                                          "/L:1",
                                          "/SR",
                                          "/T:5"};
    auto busy = Lines(ov9k::simrunner::run_program(readme));
    ASSERT_TRUE(busy.started) << busy.output;
    EXPECT_EQ(busy.exitCode, exit_code(-7)) << busy.output;
    EXPECT_NE(busy.output.find("Info> Status:Busy Handle:-1 VesmonLines:4\n"), std::string::npos)
        << busy.output;
    EXPECT_NE(busy.output.find("--------------------------------------------------------------\n"
                               "Error>  Incorrect Device number(\"0\") or Line number(\"1\") or Device is "
                               "busy. Try /Q options.\n"),
              std::string::npos)
        << busy.output;
    // The setup sent to a busy board is dropped by the driver without a failure, so no failed
    // command may be reported.
    EXPECT_EQ(busy.output.find("dwPutCommand"), std::string::npos) << busy.output;
    EXPECT_TRUE(files("L1-", ".vsx").empty()) << busy.output;

    // The same command with board 1 chosen is the one that records.
    std::vector<std::string> second = readme;
    second.push_back("/DEV:1");
    auto r = Lines(ov9k::simrunner::run_program(second));
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_TRUE(ov9k::simrunner::has_total_time_line(r.output)) << r.output;
    auto vsx = files("L1-", ".vsx");
    ASSERT_EQ(vsx.size(), 1u) << r.output;
    EXPECT_GT(fs::file_size(dir / vsx[0]), 64u) << r.output;

    // The busy board's line setup is what a correct client sends: information, not a fault. Its whole log is
    // there once it has stopped.
    EXPECT_TRUE(sim.logged("ORVEL9K_VESMON: command packet for handle -1 taken and dropped")) << sim.log();
    sim.stop();
    const std::string log = sim.log();
    EXPECT_EQ(log.find("error"), std::string::npos) << log;
}

TEST_F(Vesmon, KilledCaptureKeepsItsSamplesReadable) {
    ov9k::simrunner::Server sim;
    ASSERT_TRUE(sim.start({"--quiet", "--board", kFree}));
    ov9k::simrunner::Program p;
    ASSERT_TRUE(
        p.start({OV9K_VESMON_EXE, "/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1", "/SR", "/T:120"}));
    // Killed once the file holds four seconds of the line's 16-bit samples at 8000 Hz.
    const std::uintmax_t fourSeconds = 64 + 4 * 16000;
    std::vector<std::string> vsx;
    std::error_code ec;
    ov9k::simrunner::wait_until([&] {
        vsx = files("L1-", ".vsx");
        return vsx.size() == 1 && fs::file_size(dir / vsx[0], ec) >= fourSeconds;
    });
    ASSERT_EQ(vsx.size(), 1u) << p.output();
    ASSERT_GE(fs::file_size(dir / vsx[0], ec), fourSeconds) << p.output();
    p.kill();
    // Waits for the process to be gone before the file is read, so its length no longer changes.
    ASSERT_TRUE(p.wait(30000)) << p.output();
    sim.stop();

    const std::string bytes = ov9k::simrunner::read_file((dir / vsx[0]).string());
    ASSERT_GE(bytes.size(), fourSeconds);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(U32At(bytes, 4), 0xFFFFFFFFu) << "never closed: the header of a file still being written";
    EXPECT_EQ(U32At(bytes, 60), 0xFFFFFFFFu);
    const std::string name = vsx[0];
    TWavFile r;
    // A relative name is enough, since the test runs inside the folder that holds the file.
    ASSERT_EQ(r.dwOpen(std::wstring(name.begin(), name.end()).c_str()), 0u);
    EXPECT_EQ(r.dwFormatTag, 1u);
    EXPECT_EQ(r.dwSampleRate, 8000u);
    // Drops an unfinished unit at the end: a file of 64500 bytes has 64436 of sound, which is 201
    // units or 64320 bytes. The header's size is still 0xFFFFFFFF, so the reader has to work this
    // out from the file's length.
    const std::size_t whole = (bytes.size() - 64) / 320 * 320; // 20 ms units of 16-bit sound
    EXPECT_EQ(r.dwGetDataSize(), whole);
    // Larger than the sound by at least the header, so a read that returned more than the whole
    // units would show in got.
    std::string sound(bytes.size(), '\0');
    std::uint32_t got = 0;
    ASSERT_EQ(r.dwRead(sound.data(), static_cast<std::uint32_t>(sound.size()), &got), 0u);
    EXPECT_EQ(sound.substr(0, got), bytes.substr(64, whole)) << "every whole unit the file holds";
    r.Close();
#if !defined(_WIN32)
    // This part runs only where sox is installed; without it the test ends with the checks above.
    if (std::system("sox --version > /dev/null 2>&1") == 0) {
        const std::string command = "sox -t wav '" + name + "' -t raw killed.raw 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string raw = ov9k::simrunner::read_file((dir / "killed.raw").string());
        // sox goes by single samples and not by 20 ms units, so only an odd last byte is cut off,
        // by clearing the lowest bit.
        EXPECT_EQ(raw, bytes.substr(64, (bytes.size() - 64) & ~std::size_t(1))) << "sox reads every sample";
    }
#endif
}

#if !defined(_WIN32)
TEST_F(Vesmon, ConsoleCloseTearsTheRunDownOnce) {
    ov9k::simrunner::Program p;
    ASSERT_TRUE(p.start({ov9k::simrunner::ov9ksim_path(), "--quiet", "--board", kFree, "--", OV9K_VESMON_EXE,
                         "/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1", "/SR", "/LOG:1"}));
    // The signal is sent only after the prompt, when the capture and the log are both open.
    ov9k::simrunner::wait_until(
        [&] { return p.output().find("Press ESC for exit...") != std::string::npos; });
    ASSERT_NE(p.output().find("Press ESC for exit..."), std::string::npos) << p.output();
    p.terminate();
    std::uint32_t code = 0;
    ASSERT_TRUE(p.wait(30000, &code)) << p.output();
    // 128 plus the signal's number is how an end by a signal is reported: SIGTERM is 15, so 143.
    EXPECT_EQ(code, 128u + 15u) << "the default handling ends the process";
    auto vsx = files("L1-", ".vsx");
    ASSERT_EQ(vsx.size(), 1u) << p.output();
    std::string bytes = ov9k::simrunner::read_file((dir / vsx[0]).string());
    ASSERT_GE(bytes.size(), 64u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(U32At(bytes, 4) + 8u, bytes.size())
        << "the header was written when the device object was deleted";
    auto logs = files("Ov9k_VESMON_(", ").log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(read_file((dir / logs[0]).string()).find("Info> Press ESC for exit..."), std::string::npos);
}
#endif

// The console's reader goes away once the run shows its prompt (`ov9kVesmon ... | sed '/Press ESC/q'`): the
// run ends as a stop does, with its capture file whole, and the program ends as the platform ends a program
// for it: Linux, as a write to that pipe does by default (SIGPIPE); Windows, where the next line written
// there (a key's) fails, as a console event nobody handles does.
TEST_F(Vesmon, AConsoleWithoutItsReaderEndsTheRunWithItsFileWhole) {
#if defined(_WIN32)
    ov9k::simrunner::Server sim;
    ASSERT_TRUE(sim.start({"--quiet", "--board", kFree}));
    ov9k::simrunner::Program p;
    ASSERT_TRUE(p.start_piped({OV9K_VESMON_EXE, "/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1", "/SR"}));
    ASSERT_TRUE(p.read_until("Press ESC for exit...")) << p.output();
    p.leave_output();
    // The echo of this key is the write that meets the closed pipe; an idle run might otherwise
    // print nothing for long.
    ASSERT_TRUE(p.send_keys("k"));
    std::uint32_t code = 0;
    ASSERT_TRUE(p.wait(60000, &code)) << "the run goes on without its console's reader";
    EXPECT_EQ(code, 0xC000013Au);
    const std::string output = p.output();
#else
    // sh takes the program's path as $0 and its arguments as $@. The braces keep the program and
    // the echo together on the left of the pipe, so code.txt gets the program's exit code and not
    // sed's. sed quits at the prompt, which leaves the pipe without a reader.
    const auto r =
        ov9k::simrunner::run({"--quiet", "--board", kFree},
                             {"sh", "-c", "{ \"$0\" \"$@\"; echo $? > code.txt; } | sed '/Press ESC/q'",
                              OV9K_VESMON_EXE, "/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1", "/SR"});
    ASSERT_TRUE(r.started) << r.output;
    // 128 plus 13, the number of SIGPIPE.
    EXPECT_EQ(read_file((dir / "code.txt").string()), "141\n");
    const std::string output = r.output;
#endif
    auto vsx = files("L1-", ".vsx");
    ASSERT_EQ(vsx.size(), 1u) << output;
    std::string bytes = ov9k::simrunner::read_file((dir / vsx[0]).string());
    ASSERT_GE(bytes.size(), 64u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(U32At(bytes, 4) + 8u, bytes.size()) << "the header counts every byte written";
}

#if !defined(_WIN32)
// The line monitor that ov9ksim runs, when ov9ksim is killed: it is stopped rather than killed with it, and
// closes its capture, whose header then counts the file.
TEST_F(Vesmon, AKilledStandInLeavesItsProgramsCaptureClosedWhole) {
    ov9k::simrunner::Program p;
    // Its device folder is the test's own: a killed ov9ksim cannot remove one it made.
    ASSERT_TRUE(p.start({ov9k::simrunner::ov9ksim_path(), "--quiet", "--device-dir", dir.string(), "--board",
                         kFree, "--", OV9K_VESMON_EXE, "/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1",
                         "/SR", "/T:120"}));
    // Killed once the file holds a second of the line's 16-bit samples at 8000 Hz.
    const std::uintmax_t oneSecond = 64 + 16000;
    std::vector<std::string> vsx;
    std::error_code ec;
    ov9k::simrunner::wait_until([&] {
        vsx = files("L1-", ".vsx");
        return vsx.size() == 1 && fs::file_size(dir / vsx[0], ec) >= oneSecond;
    });
    ASSERT_EQ(vsx.size(), 1u) << p.output();
    ASSERT_GE(fs::file_size(dir / vsx[0], ec), oneSecond) << p.output();
    // Strikes ov9ksim alone; the monitor it started is a separate process and has to end by
    // itself.
    p.kill();
    ASSERT_TRUE(p.wait(30000)) << p.output();
    std::string bytes;
    // The monitor closes its file some time after ov9ksim is gone, so the header is polled until
    // it agrees with the file's length.
    EXPECT_TRUE(ov9k::simrunner::wait_until([&] {
        bytes = ov9k::simrunner::read_file((dir / vsx[0]).string());
        return bytes.size() >= 64 && U32At(bytes, 4) + 8u == bytes.size();
    })) << "never closed: RIFF size "
        << std::hex << U32At(bytes, 4) << std::dec << ", " << bytes.size() << " bytes";
    // Waits for the monitor's end as well: nothing may write into the folder after this, neither
    // during the last read nor while the folder is removed.
    EXPECT_TRUE(ov9k::simrunner::wait_until_no_program_in(dir.string()));
    bytes = ov9k::simrunner::read_file((dir / vsx[0]).string());
    ASSERT_GE(bytes.size(), oneSecond);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    const std::uint32_t sound = static_cast<std::uint32_t>(bytes.size() - 64);
    EXPECT_EQ(U32At(bytes, 4), sound + 56);
    EXPECT_EQ(U32At(bytes, 60), sound - sound % 320);
}

TEST_F(Vesmon, FileSizeLimitIsReportedOnceAndTheHeaderCoversWhatWasWritten) {
    // 20 KiB, about 1.3 s of the stream.
    std::vector<std::string> argv{ov9k::simrunner::ov9ksim_path(),
                                  "--quiet",
                                  "--board",
                                  kFree,
                                  "--",
                                  OV9K_VESMON_EXE,
                                  "/BIN:firmware.bin",
                                  "/INI:line-setup.ini",
                                  "/L:1",
                                  "/SR",
                                  "/T:3"};
    auto r = Lines(ov9k::simrunner::run_program(ov9k::simrunner::under_file_size_limit(20, argv), 60000));
    ASSERT_TRUE(r.started) << r.output;
    // The run ends normally by its timer, yet the code tells of the lost data.
    EXPECT_EQ(r.exitCode, exit_code(-3)) << "capture data was lost: " << r.output;
    EXPECT_EQ(Count(r.output, "Error> Can`t write to the stream capture file. System error: 223.\n"
                              "The file size exceeds the limit allowed and cannot be saved.\n"),
              1u)
        << r.output;
    // The stream goes on for more than a second after the limit is met, and the later data must
    // not add reports.
    EXPECT_EQ(Count(r.output, "Error>"), 1u) << r.output;
    auto vsx = files("L1-", ".vsx");
    ASSERT_EQ(vsx.size(), 1u) << r.output;
    std::string bytes = ov9k::simrunner::read_file((dir / vsx[0]).string());
    ASSERT_GT(bytes.size(), 64u);
    EXPECT_LE(bytes.size(), 20u * 1024u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    const std::uint32_t sound = static_cast<std::uint32_t>(bytes.size() - 64);
    EXPECT_EQ(U32At(bytes, 4), sound + 56) << "the header counts every byte that reached the file";
    // A file filled to its 20480 bytes has 20416 of sound: the RIFF size is then 20472 and the
    // data size 20160, which is 63 units.
    EXPECT_EQ(U32At(bytes, 60), sound - sound % 320);
}

// Under a limit of 1 KiB every oscillogram block of 800 samples (1600 bytes) fails its file: the run reports
// the first failed write alone, and each file's header covers what reached it.
TEST_F(Vesmon, AWriteFailureOfEveryOscillogramFileIsReportedOnceARun) {
    // The option makes each block 800 samples long, so it is over the limit before its end
    // arrives.
    std::vector<std::string> argv{ov9k::simrunner::ov9ksim_path(),
                                  "--quiet",
                                  "--board",
                                  kFree,
                                  "--osc-block",
                                  "800",
                                  "--",
                                  OV9K_VESMON_EXE,
                                  "/BIN:firmware.bin",
                                  "/INI:line-setup.ini",
                                  "/L:1",
                                  "/O",
                                  "/T:2"};
    auto r = Lines(ov9k::simrunner::run_program(ov9k::simrunner::under_file_size_limit(1, argv), 60000));
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.exitCode, exit_code(-3)) << "capture data was lost: " << r.output;
    EXPECT_EQ(Count(r.output, "Error> Can`t write to the oscillogram file. System error: 223.\n"
                              "The file size exceeds the limit allowed and cannot be saved.\n"),
              1u)
        << r.output;
    EXPECT_EQ(Count(r.output, "Error>"), 1u) << r.output;
    const auto osc = files("Osc_ch1-", ".osc");
    // A failed write does not stop the block ends from being followed: each still closes its file
    // and opens the next.
    ASSERT_GT(osc.size(), 2u) << "a new file after every block: " << r.output;
    for (const std::string& name : osc) {
        const std::string bytes = ov9k::simrunner::read_file((dir / name).string());
        ASSERT_GE(bytes.size(), 64u) << name;
        EXPECT_LE(bytes.size(), 1024u) << name;
        // Holds for a file cut short by the limit only if closing it writes the sizes again from
        // what was really stored.
        EXPECT_EQ(U32At(bytes, 4), bytes.size() - 8) << name;
    }
}

TEST_F(Vesmon, ACaptureFileThatCannotBeCreatedIsReportedOnceAndTheRunGoesOn) {
    if (!ov9k::simrunner::zero_file_size_limit_runs()) {
        GTEST_SKIP() << "no program starts under a limit of 0 in this build";
    }
    // No file may grow at all: every capture file fails at its header.
    struct Case {
        const char* name;
        std::vector<std::string> sim;
        std::vector<std::string> run;
        std::string report;
        std::string after;
    };
    const Case cases[] = {
        {"oscillogram, ten blocks a second",
         {"--osc-block", "800"},
         {"/O", "/T:2"},
         "Error> Can`t create the oscillogram file. System error: 223.\n",
         "Info> Start get oscillogram."},
        {"raw stream",
         {},
         {"/SR", "/T:1"},
         "Error> Can`t create the stream capture file. System error: 223.\n",
         "Info> Get stream RAW start."},
        {"raw stream of a script's line",
         {},
         {"/SCRIPT:lost.txt"},
         "Error> Can`t create the stream capture file. System error: 223.\n",
         "Info> Get stream RAW start."},
    };
    write("lost.txt", "/L:1 /SR /T:1\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{ov9k::simrunner::ov9ksim_path(), "--quiet", "--board", kFree};
        argv.insert(argv.end(), c.sim.begin(), c.sim.end());
        // The script case gets /L:1 as well; the line recorded there is named in the script.
        argv.insert(argv.end(), {"--", OV9K_VESMON_EXE, "/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1"});
        argv.insert(argv.end(), c.run.begin(), c.run.end());
        auto r = Lines(ov9k::simrunner::run_program(ov9k::simrunner::under_file_size_limit(0, argv), 60000));
        ASSERT_TRUE(r.started) << r.output;
        EXPECT_EQ(r.exitCode, exit_code(-3)) << "no capture file was made: " << r.output;
        EXPECT_EQ(
            Count(r.output, c.report + "The file size exceeds the limit allowed and cannot be saved.\n"), 1u)
            << r.output;
        // The oscillogram tries a new file at every block end, so in two seconds many creates
        // fail, and one report stands for all of them.
        EXPECT_EQ(Count(r.output, "Error>"), 1u) << r.output;
        EXPECT_LT(r.output.find(c.report), r.output.find(c.after)) << r.output;
        // The total time shows that the run went on to its end without a file.
        EXPECT_NE(r.output.find("Info> Total processing time: "), std::string::npos) << r.output;
        EXPECT_TRUE(files("Osc_ch", ".osc").empty()) << "a file that failed is not left behind";
        EXPECT_TRUE(files("L1-", ".vsx").empty());
    }
}
#endif

TEST_F(Vesmon, KilledRunKeepsTheSessionLogsLines) {
    // A buffer with a wrong magic gives an error line in the middle of the run, a debug text a plain line
    // after it.
    write("bad.txt", "300 VESMON vmsg type=6 line=1 text=\"x\" magic=0x12345678\n"
                     "1500 VESMON vmsg type=6 line=1 text=\"after the error\"\n");
    ov9k::simrunner::Server sim;
    ASSERT_TRUE(sim.start({"--quiet", "--board", kFree, "--scenario", "bad.txt"}));
    ov9k::simrunner::Program p;
    ASSERT_TRUE(p.start(
        {OV9K_VESMON_EXE, "/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1", "/SR", "/T:120", "/LOG:1"}));
    ov9k::simrunner::wait_until(
        [&] { return Plain(p.output()).find("Line1 debug> after the error\n") != std::string::npos; });
    ASSERT_NE(Plain(p.output()).find("Line1 debug> after the error\n"), std::string::npos) << p.output();
    // Gives an empty text while the folder has no log yet, so the polling below simply goes on.
    auto log = [&] {
        auto logs = files("Ov9k_VESMON_(", ").log");
        return logs.size() == 1 ? read_file((dir / logs[0]).string()) : std::string();
    };
    // The program goes on running: the plain line reaches the file by the once-a-second write-out alone.
    ov9k::simrunner::wait_until(
        [&] { return log().find("  Line1 debug> after the error\n") != std::string::npos; });
    p.kill();
    ASSERT_TRUE(p.wait(30000)) << p.output();
    sim.stop();
    const std::string text = log();
    const std::size_t error = text.find("  Error> ERROR STATE MESSAGE!!!\n");
    EXPECT_NE(text.find("  Info> One command string\n"), std::string::npos) << text;
    EXPECT_NE(error, std::string::npos) << text;
    // The search starts at the error's place, so it proves the order too: the program went on
    // logging after the bad buffer.
    EXPECT_NE(text.find("  Line1 debug> after the error\n", error), std::string::npos) << text;
}

// Two copies recording two lines into one folder, each on a stand-in of its own, started together (at the
// start of a second, so that their logs are named to the same second). Each keeps its whole log.
TEST_F(Vesmon, TwoCopiesAtOnceKeepBothSessionLogsWhole) {
    auto second = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    bool met = false;
    // Two programs started together can still name their logs in different seconds, so the start
    // is tried up to three times. The logs' content is checked in every attempt; only the clash of
    // names is left to chance.
    for (int attempt = 0; attempt < 3 && !met; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        // The ending is ".log" and not ").log" as in the other tests, because a log with a counter
        // ends in ")_0002.log".
        for (const auto& log : files("Ov9k_VESMON_(", ".log")) {
            fs::remove(dir / log);
        }
        const auto now = second();
        // Returns when a new second has just begun, which leaves the two programs nearly all of it
        // to start in.
        ov9k::simrunner::wait_until([&] { return second() != now; }, 5000);
        ov9k::simrunner::Program copies[2];
        for (int i = 0; i < 2; ++i) {
            const std::string line = "/L:" + std::to_string(i + 1);
            ASSERT_TRUE(copies[i].start({ov9k::simrunner::ov9ksim_path(), "--quiet", "--board", kFree, "--",
                                         OV9K_VESMON_EXE, "/BIN:firmware.bin", "/INI:line-setup.ini", line,
                                         "/SR", "/T:1", "/LOG:1"}));
        }
        for (auto& copy : copies) {
            // No key is needed: both runs end by their one-second timers, so finishing them one
            // after the other delays neither.
            auto r = Lines(copy.finish(""));
            ASSERT_TRUE(r.started) << r.output;
            ASSERT_EQ(r.exitCode, 0u) << r.output;
        }
        auto logs = files("Ov9k_VESMON_(", ".log");
        ASSERT_EQ(logs.size(), 2u);
        // "." sorts before "_", so of two logs of one second the plain name comes first and the
        // one with the counter second.
        std::sort(logs.begin(), logs.end());
        // The second log of a second carries the counter.
        met = logs[1] == logs[0].substr(0, logs[0].size() - 4) + "_0002.log";
        std::string lines[2];
        for (const auto& log : logs) {
            const std::string text = read_file((dir / log).string());
            // Exactly one of each line in each log: a log shared by both programs would have two,
            // and an overwritten one might have none.
            EXPECT_EQ(Count(text, "  Info> One command string\n"), 1u) << log << text;
            EXPECT_EQ(Count(text, "  Info> Total processing time: "), 1u) << log << text;
            EXPECT_EQ(Count(text, "  Info> Logger handler on '\\\\.\\ORVEL9K_TRACER' is stopped.\n"), 1u)
                << log << text;
            for (int i = 0; i < 2; ++i) {
                if (text.find("Get stream RAW start. Device=0, Handle=1, Line=" + std::to_string(i + 1) +
                              "\n") != std::string::npos) {
                    lines[i] = log;
                }
            }
        }
        EXPECT_FALSE(lines[0].empty());
        EXPECT_FALSE(lines[1].empty());
        EXPECT_NE(lines[0], lines[1]) << "each run in a log of its own";
    }
    if (!met) {
        // Without a clash of names the case under test never arose, so the test is skipped and not
        // passed.
        GTEST_SKIP() << "the two copies never named their logs in the same second";
    }
}

// Killed as soon as the prompt shows, long before the key loop's first write-out: the log holds every line
// the run had printed before it (the line data the device's threads print meanwhile may or may not be
// there yet).
TEST_F(Vesmon, RunKilledAtThePromptKeepsItsStartInTheLog) {
    ov9k::simrunner::Server sim;
    ASSERT_TRUE(sim.start({"--quiet", "--board", kFree}));
    ov9k::simrunner::Program p;
    ASSERT_TRUE(p.start(
        {OV9K_VESMON_EXE, "/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1", "/SR", "/T:120", "/LOG:1"}));
    const std::string prompt = "Info> Press ESC for exit...\n";
    ov9k::simrunner::wait_until([&] { return Plain(p.output()).find(prompt) != std::string::npos; });
    p.kill();
    const std::string out = Plain(p.output());
    ASSERT_TRUE(p.wait(30000)) << out;
    sim.stop();
    const auto end = out.find(prompt);
    ASSERT_NE(end, std::string::npos) << out;
    // The loop below starts right behind the banner, so the output has to begin with it.
    ASSERT_EQ(out.rfind(kBanner, 0), 0u) << out;

    auto logs = files("Ov9k_VESMON_(", ").log");
    ASSERT_EQ(logs.size(), 1u) << out;
    const std::string text = read_file((dir / logs[0]).string());
    std::size_t lines = 0;
    std::size_t at = std::string(kBanner).size(); // printed before /LOG: is read
    for (std::size_t next; at < end; at = next + 1) {
        // Always finds an end: the prompt lies ahead and has a newline of its own.
        next = out.find('\n', at);
        const std::string line = out.substr(at, next - at);
        // These are the lines that come from the board's messages: debug texts, receipts and their
        // pairs. They may be missing from the log at the kill.
        if (line.rfind("Line", 0) == 0 || line.rfind("    Cfg", 0) == 0) {
            continue;
        }
        ++lines;
        // In the log two spaces separate the date and time from the text, so the match covers the
        // line from its first character to its end.
        EXPECT_NE(text.find("  " + line + "\n"), std::string::npos) << line << "\n" << text;
    }
    // Guards against an empty check: with no lines compared the loop would pass as well.
    EXPECT_GT(lines, 10u) << out;
}

} // namespace
