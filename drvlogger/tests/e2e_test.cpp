// ov9kDrvLogger end to end: the program against the stand-in driver, read as a user would (the log file).
#include "boardsim/simrunner.h"
#include "ov9ktest/temp_folder.h"
#include "platform/clock.h"
#include "platform/errtext.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using ov9k::simrunner::read_file;

namespace {

class DrvLogger : public ::testing::Test {
protected:
    std::string log() const {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("OV9K-LOGGER-[", 0) == 0 && name.size() == 38 && name.substr(34) == ".TXT") {
                found.push_back(e.path().string());
            }
        }
        if (found.size() != 1) {
            return "<" + std::to_string(found.size()) + " logs>";
        }
        // Compare lines as written on Linux.
        std::string text = read_file(found[0]), out;
        for (char ch : text) {
            if (ch != '\r') {
                out += ch;
            }
        }
        return out;
    }
    // Starts `ov9ksim [--quiet] --scenario ... -- ov9kDrvLogger`; the keys come later, after the events they
    // must follow.
    void start(const std::string& scenarioText, bool quiet = true) {
        std::ofstream(dir / "scenario.txt") << scenarioText;
        std::vector<std::string> argv{ov9k::simrunner::ov9ksim_path()};
        if (quiet) {
            argv.push_back("--quiet");
        }
        argv.insert(argv.end(), {"--scenario", (dir / "scenario.txt").string(), "--", OV9K_DRVLOGGER_EXE});
        ASSERT_TRUE(program.start(argv));
    }
    // True once the log holds every one of `pieces` (it is written line by line); false after the deadline.
    bool wait_for_log(const std::vector<std::string>& pieces) const {
        return ov9k::simrunner::wait_until([&] {
            const std::string l = log();
            for (const std::string& piece : pieces) {
                if (l.find(piece) == std::string::npos) {
                    return false;
                }
            }
            return true;
        });
    }
    // Sends the last keys and waits for the end.
    ov9k::simrunner::Result finish(const std::string& keys) { return program.finish(keys, 60000); }
    ov9ktest::CurrentTempFolder folder{"drvlogger-" + ov9ktest::test_name()};
    const fs::path dir = folder.path();
    ov9k::simrunner::Program program;
};

// Columns 1 and 2 of the scenario's time (2011-11-15 10:42:29.042 UTC; the tests run in UTC).
std::string stamp() {
    plat::SystemTime t{2011, 11, 2, 15, 10, 42, 29, 42};
    char date[16], time[16];
    plat::get_date_format_a(&t, date, 16);
    plat::get_time_format_a(&t, time, 16);
    return std::string(date) + " " + time + ".042";
}
const std::string kTime = " time=129658273490420000";

using ov9k::simrunner::exit_code;

const std::string kBanner = "Orvel9 board toolkit. Orvel9k driver logger v1.17.8.1\n";
const std::string kSession = "\n*** Session at ";
std::string refused(int status) {
    return "Error> Unable open the device '\\\\.\\ORVEL9K_MONITOR'.\n System error= " +
           std::to_string(status) + ".\n";
}

std::string no_cr(std::string text) {
    std::erase(text, '\r');
    return text;
}

TEST_F(DrvLogger, LogsCommandsReceiptsAndTexts) {
    start("0 MONITOR cmd handle=3 class=0 word=0xB5010001" + kTime + "\n" +
          "+ MONITOR msg handle=3 class=0 word=0x07170002" + kTime + "\n" +
          "+ MONITOR txt handle=3 text=\"driver note\"" + kTime + "\n" + "+ MONITOR txt handle=3" + kTime +
          "\n" + "+ MONITOR log kind=7 handle=3 attic=0 line=0 body=00000000" + kTime + "\n" +
          "+ MONITOR cmd handle=0xFFFFFFFE class=0x48 word=0x30010B00 params=255,0" + kTime + "\n" +
          "+ MONITOR msg handle=1 class=0 word=0x000E0005 params=0,0,0x01020304,0x01010001,0x00030020" +
          kTime + "\n");
    // ESC once the last line of the dump is logged.
    ASSERT_TRUE(wait_for_log({"|- ResType=03  ResWeight=   32 Name:G.711 A-Low\n"})) << log();
    auto r = finish("\x1b");
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    const std::string l = log();
    const std::string s = stamp();
    // The dump ends in a blank of its own, and every column is followed by one. Other threads' lines (the
    // prompt) may fall between the message lines, and between the columns and the lines of a multi-line
    // decoded text, which are separate writes; never inside one write.
    const std::vector<std::string> expected = {
        s + " Cmd H=3 > 00000000 00000000 00000000 B5010001  L:01> Set HOOK UP\n",
        s + " Msg H=3 > 00000000 00000000 00000000 07170002  L:02> DTMF detected 'B'\n",
        s + " Txt  driver note \n",
        s + " Txt   \n",
        s + " Cmd H=-2 > 00480000 00000000 00000000 30010B00 000000FF 00000000  L1>Set:Mask B1 =000000FF\n",
        s + " Msg H=1 > 00000000 00000000 00000000 000E0005 00000000 00000000 01020304 01010001 00030020  ",
        "Begin receipt: Length=5 SoftVersion=01020304\n",
        "+ CODER TypeCount=1  ResCount=1\n",
        "|- ResType=03  ResWeight=   32 Name:G.711 A-Low\n",
    };
    std::size_t at = 0;
    for (const std::string& line : expected) {
        const auto found = l.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << l;
        at = found + line.size();
    }
    EXPECT_NE(l.find("Info> Logger handler on '\\\\.\\ORVEL9K_MONITOR' started successfully.\n"),
              std::string::npos);
    EXPECT_NE(l.find("Info> Driver 'Orvel9k.sys' version is 1.9.0.1\n"), std::string::npos);
    EXPECT_NE(l.find("Info> Press ESC for exit...\n"), std::string::npos);
    const auto stopped = l.find("Info> Logger handler on '\\\\.\\ORVEL9K_MONITOR' is stopped.\n");
    ASSERT_NE(stopped, std::string::npos) << l;
    EXPECT_LT(at, stopped);
    // Seconds, then the milliseconds in three digits.
    EXPECT_TRUE(ov9k::simrunner::has_total_time_line(l.substr(stopped))) << l;
}

// Messages the stand-in sends while the logger is paused are read after the resume. The read thread
// looks at the pause between reads, so after SPACE the messages are let through one by one (each held
// read released by a file) until the pause shows; the next one is let through while paused.
TEST_F(DrvLogger, SpacePausesAndResumesReading) {
    constexpr int kLast = 250; // never reached: the pause shows within a few key polls
    auto flash = [](int line) {
        char word[16];
        std::snprintf(word, sizeof word, "0x%08X", 0xBD000000u + unsigned(line));
        return "0 MONITOR cmd handle=1 class=0 word=" + std::string(word) + kTime + "\n";
    };
    auto made = [](int line) {
        char text[32];
        std::snprintf(text, sizeof text, "L:%02d> Make FLASH\n", line);
        return std::string(text);
    };
    auto gate = [](int line) { return "go-" + std::to_string(line); };
    std::string scenario = flash(1);
    for (int line = 2; line <= kLast; ++line) {
        scenario += "0 MONITOR hold-read until=" + gate(line) + "\n" + flash(line);
    }
    start(scenario, false);
    const std::string pauseLine = "Info> dwLogHandlerReadThread> Read thread in pause..\n";
    const std::string resumeLine = "Info> dwLogHandlerReadThread> Read thread has been resumed..\n";
    auto held = [&](int line) { return "the read stays pending until " + gate(line) + " exists"; };

    ASSERT_TRUE(wait_for_log({made(1)})) << log();
    program.send_keys(" ");
    int next = 2; // the next message to let through
    for (;;) {
        bool paused = false;
        ASSERT_TRUE(ov9k::simrunner::wait_until([&] {
            paused = log().find(pauseLine) != std::string::npos;
            return paused || program.output().find(held(next)) != std::string::npos;
        })) << log()
            << program.output();
        if (paused) {
            break;
        }
        ASSERT_LT(next, kLast) << log();
        std::ofstream(dir / gate(next++)).put('\n');
    }
    // Paused: this message reaches the stand-in's pending read now, and is read only after the resume.
    const int whilePaused = next;
    std::ofstream(dir / gate(whilePaused)).put('\n');
    program.send_keys(" ");
    ASSERT_TRUE(wait_for_log({resumeLine, made(whilePaused)})) << log();
    auto r = finish("\x1b");
    ASSERT_TRUE(r.started) << r.output;
    const std::string l = log();
    const auto pause = l.find(pauseLine);
    const auto resume = l.find(resumeLine);
    const auto afterResume = l.find(made(whilePaused));
    ASSERT_NE(pause, std::string::npos) << l;
    ASSERT_NE(resume, std::string::npos) << l;
    ASSERT_NE(afterResume, std::string::npos) << l;
    EXPECT_LT(pause, resume);
    EXPECT_LT(resume, afterResume);
    for (int line = 1; line < whilePaused; ++line) {
        EXPECT_NE(l.find(made(line)), std::string::npos) << line;
    }
    EXPECT_EQ(l.find(made(whilePaused + 1)), std::string::npos) << "never let through";
}

// The reading stops before ESC: the stand-in that served the logger's traffic stops, or dies. The logger
// goes on until ESC, closes its log whole, and ends with -5.
TEST_F(DrvLogger, ReadingThatStopsBeforeEscEndsWithItsCode) {
    struct Case {
        const char* name;
        bool kill; // ended at once, as a crash would; else stopped
    };
    for (const Case& c : {Case{"stand-in stopped", false}, Case{"stand-in killed", true}}) {
        SCOPED_TRACE(c.name);
        std::vector<fs::path> earlier;
        for (const auto& e : fs::directory_iterator(dir)) {
            earlier.push_back(e.path());
        }
        for (const fs::path& f : earlier) {
            fs::remove(f); // the log of the case before
        }
        ov9k::simrunner::Server sim;
        ASSERT_TRUE(sim.start({"--quiet", "--analog-traffic", "--traffic-interval", "10"}));
        ov9k::simrunner::Program p;
        ASSERT_TRUE(p.start({OV9K_DRVLOGGER_EXE}));
        ASSERT_TRUE(wait_for_log({"Info> Press ESC for exit...\n", " Cmd H="})) << log();
        c.kill ? sim.kill() : sim.stop();
        // A read that fails to complete, or the next one that fails to start.
        ASSERT_TRUE(wait_for_log({"Error> ERROR> 'dw"})) << log();
        const auto r = p.finish("\x1b", 60000);
        ASSERT_TRUE(r.started) << r.output;
        EXPECT_EQ(r.exitCode, exit_code(-5));
        const std::string l = log();
        const auto lost = l.find("Error> ERROR> 'dw");
        const auto stopped = l.find("Info> Logger handler on '\\\\.\\ORVEL9K_MONITOR' is stopped.\n");
        ASSERT_NE(stopped, std::string::npos) << "the log is closed whole";
        EXPECT_LT(lost, stopped);
        EXPECT_NE(l.find("Info> Total processing time: ", stopped), std::string::npos);
    }
}

// The console's reader goes away (`ov9kDrvLogger | sed '/Press ESC/q'`): the run ends as a stop does, with
// its log whole, and the logger ends as the platform ends a program for it: Linux, as a write to that pipe
// does by default (SIGPIPE); Windows, where the next line written there fails, as a console event nobody
// handles does.
TEST_F(DrvLogger, AConsoleWithoutItsReaderEndsTheRunWithItsLogWhole) {
#if defined(_WIN32)
    ov9k::simrunner::Server sim;
    ASSERT_TRUE(sim.start({"--quiet", "--analog-traffic", "--traffic-interval", "10"}));
    ov9k::simrunner::Program p;
    ASSERT_TRUE(p.start_piped({OV9K_DRVLOGGER_EXE}));
    ASSERT_TRUE(p.read_until("Press ESC for exit...")) << p.output();
    p.leave_output();
    std::uint32_t code = 0;
    ASSERT_TRUE(p.wait(60000, &code)) << "the run goes on without its console's reader";
    EXPECT_EQ(code, 0xC000013Au);
#else
    const auto r = ov9k::simrunner::run(
        {"--quiet", "--analog-traffic", "--traffic-interval", "10"},
        {"sh", "-c", "{ \"$0\"; echo $? > code.txt; } | sed '/Press ESC/q'", OV9K_DRVLOGGER_EXE});
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(read_file((dir / "code.txt").string()), "141\n");
#endif
    const std::string l = log();
    const auto stopped = l.find("Info> Logger handler on '\\\\.\\ORVEL9K_MONITOR' is stopped.\n");
    ASSERT_NE(stopped, std::string::npos) << l.substr(l.size() - std::min<std::size_t>(l.size(), 2000));
    EXPECT_NE(l.find("Info> Total processing time: ", stopped), std::string::npos);
}

TEST_F(DrvLogger, EmptyReadsAreTakenAndReadingGoesOn) {
    start("0 MONITOR cmd handle=1 class=0 word=0xBD000001" + kTime + "\n" + "100 MONITOR zero-read\n" +
          "200 MONITOR cmd handle=1 class=0 word=0xBD000002" + kTime + "\n" + "300 MONITOR zero-read\n" +
          "400 MONITOR cmd handle=1 class=0 word=0xBD000003" + kTime + "\n");
    ASSERT_TRUE(wait_for_log({"L:03> Make FLASH\n"})) << log();
    auto r = finish("\x1b");
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.exitCode, 0u);
    const std::string l = log();
    const auto first = l.find("L:01> Make FLASH\n");
    const auto second = l.find("L:02> Make FLASH\n");
    EXPECT_NE(first, std::string::npos) << l;
    EXPECT_NE(second, std::string::npos) << l;
    EXPECT_LT(first, second) << l;
    EXPECT_LT(second, l.find("L:03> Make FLASH\n")) << l;
    EXPECT_EQ(l.find("Error>"), std::string::npos) << l;
    EXPECT_NE(l.find("Info> Logger handler on '\\\\.\\ORVEL9K_MONITOR' is stopped.\n"), std::string::npos)
        << l;
}

TEST_F(DrvLogger, WrongMagicDropsTheRestOfItsBuffer) {
    start("0 MONITOR cmd handle=1 class=0 word=0xBD000001" + kTime + "\n" +
          "+ MONITOR cmd handle=1 class=0 word=0xBD000002 magic=7" + kTime + "\n" +
          "+ MONITOR cmd handle=1 class=0 word=0xBD000003" + kTime + "\n" +
          "100 MONITOR cmd handle=1 class=0 word=0xBD000004" + kTime + "\n");
    // The buffer after the one with the wrong magic is logged: that one is over.
    ASSERT_TRUE(wait_for_log({"L:04> Make FLASH\n"})) << log();
    auto r = finish("\x1b");
    ASSERT_TRUE(r.started) << r.output;
    const std::string l = log();
    EXPECT_NE(l.find("L:01> Make FLASH\n"), std::string::npos) << l;
    EXPECT_NE(l.find("Info> ERROR STATE MESSAGE!!!\n"), std::string::npos) << l;
    EXPECT_EQ(l.find("L:02> Make FLASH"), std::string::npos) << l;
    EXPECT_EQ(l.find("L:03> Make FLASH"), std::string::npos) << l;
    EXPECT_NE(l.find("L:04> Make FLASH\n"), std::string::npos) << l;
}

#if !defined(_WIN32)
TEST_F(DrvLogger, AFileSizeLimitLeavesTheLogShortAndTheRunEndsWithItsCode) {
    if (!ov9k::simrunner::zero_file_size_limit_runs()) {
        GTEST_SKIP() << "no program starts under a limit of 0 in this build";
    }
    // No file may grow at all: every write of the log fails.
    auto r = ov9k::simrunner::run_program(
        ov9k::simrunner::under_file_size_limit(
            0, {ov9k::simrunner::ov9ksim_path(), "--quiet", "--", OV9K_DRVLOGGER_EXE}),
        60000, "\x1b");
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.exitCode, exit_code(-3)) << "the log lost its lines: " << r.output;
    EXPECT_NE(r.output.find("Info> Total processing time: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Error> Can`t write to the log file.\n"), std::string::npos) << r.output;
}

TEST_F(DrvLogger, ALogThatCannotBeCreatedIsReportedWithTheSystemsReason) {
    // Started in a folder that was removed meanwhile: no file can be made there (as root too).
    auto r = ov9k::simrunner::run_program(
        {"/bin/sh", "-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$0\" --quiet -- \"$1\"",
         ov9k::simrunner::ov9ksim_path(), OV9K_DRVLOGGER_EXE},
        60000, "\x1b");
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.exitCode, exit_code(-3)) << r.output;
    char words[512] = "";
    ASSERT_GT(plat::error_text_a(plat::err::FILE_NOT_FOUND, words, sizeof words), 0);
    EXPECT_NE(no_cr(r.output).find("Error> Can`t create the log file. System error: 2.\n" +
                                   std::string(words) + "\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Info> Total processing time: "), std::string::npos) << r.output;
}
#endif

TEST_F(DrvLogger, MissingDeviceEndsAtOnceWithAFailure) {
    // No stand-in serves the folder: the device does not exist.
    auto r = ov9k::simrunner::run_program_without_device({OV9K_DRVLOGGER_EXE}, 30000, "\x1b");
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.exitCode, exit_code(1)) << "a failed start is no success: " << r.output;
    EXPECT_NE(no_cr(r.output).find(refused(2)), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Press ESC for exit..."), std::string::npos) << r.output;
    const std::string l = log();
    EXPECT_NE(l.find(refused(2)), std::string::npos) << l;
}

// Two loggers started together into one folder: the stand-in takes one client at a time, so one of them is
// refused (32) and ends. Each keeps a log of its own, whole, whichever made its file first.
TEST_F(DrvLogger, TwoCopiesInOneSecondKeepBothLogsWhole) {
    std::ofstream(dir / "scenario.txt") << "0 MONITOR txt handle=3 text=\"recorded\"" + kTime + "\n";
    ov9k::simrunner::Server sim;
    ASSERT_TRUE(sim.start({"--quiet", "--scenario", (dir / "scenario.txt").string()}));
    auto logs = [this] {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.path().filename().string().rfind("OV9K-LOGGER-[", 0) == 0) {
                found.push_back(e.path().filename().string());
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    // The two logs share a name only when both copies start within one second: tried again otherwise.
    for (int attempt = 0; attempt < 5; ++attempt) {
        for (const std::string& l : logs()) {
            fs::remove(dir / l);
        }
        ov9k::simrunner::Program a, b;
        ASSERT_TRUE(a.start({OV9K_DRVLOGGER_EXE}));
        ASSERT_TRUE(b.start({OV9K_DRVLOGGER_EXE}));
        auto refused_and_running = [](const ov9k::simrunner::Program& x, const ov9k::simrunner::Program& y) {
            return no_cr(x.output()).find(refused(32)) != std::string::npos &&
                   y.output().find("Press ESC for exit...") != std::string::npos;
        };
        ASSERT_TRUE(ov9k::simrunner::wait_until([&] {
            return refused_and_running(a, b) || refused_and_running(b, a);
        })) << a.output()
            << "\n----\n"
            << b.output();
        ov9k::simrunner::Program& loser = refused_and_running(a, b) ? a : b;
        ov9k::simrunner::Program& running = &loser == &a ? b : a;
        std::uint32_t code = 0;
        ASSERT_TRUE(loser.wait(60000, &code)) << loser.output();
        EXPECT_EQ(code, exit_code(1)) << loser.output();
        ASSERT_TRUE(ov9k::simrunner::wait_until([&] {
            return running.output().find(" recorded ") != std::string::npos;
        })) << running.output();
        const auto r = running.finish("\x1b", 60000);
        EXPECT_EQ(r.exitCode, 0u) << r.output;

        const std::vector<std::string> names = logs();
        ASSERT_EQ(names.size(), 2u) << "one log each";
        const std::string& plain = names[0];
        if (names[1] != plain.substr(0, plain.size() - 4) + "_0002.TXT") {
            continue; // started in two seconds
        }
        std::vector<std::string> texts;
        for (const std::string& name : names) {
            const std::string text = read_file((dir / name).string());
            EXPECT_EQ(text.find('\0'), std::string::npos) << name;
            texts.push_back(no_cr(text));
        }
        const bool firstRefused = texts[0].find(refused(32)) != std::string::npos;
        const std::string& refusedLog = firstRefused ? texts[0] : texts[1];
        const std::string& runningLog = firstRefused ? texts[1] : texts[0];
        EXPECT_EQ(refusedLog.rfind(kBanner + kSession, 0), 0u) << refusedLog;
        EXPECT_NE(refusedLog.find(refused(32)), std::string::npos) << refusedLog;
        EXPECT_EQ(runningLog.rfind(kBanner + kSession, 0), 0u) << runningLog;
        const auto recorded = runningLog.find(" Txt  recorded \n");
        const auto stopped =
            runningLog.find("Info> Logger handler on '\\\\.\\ORVEL9K_MONITOR' is stopped.\n");
        EXPECT_NE(recorded, std::string::npos) << runningLog;
        EXPECT_NE(stopped, std::string::npos) << runningLog;
        EXPECT_LT(recorded, stopped) << runningLog;
        EXPECT_TRUE(ov9k::simrunner::has_total_time_line(runningLog)) << runningLog;
        EXPECT_EQ(runningLog.find(refused(32)), std::string::npos) << runningLog;
        return;
    }
    GTEST_SKIP() << "the two copies never started within one second";
}

} // namespace
