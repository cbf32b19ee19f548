// ov9kTracer end to end: the program against the stand-in driver, read as a user would (console, log file).
#include "boardsim/simrunner.h"
#include "ov9ktest/console.h"
#include "ov9ktest/temp_folder.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#endif

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h> // a console Ctrl+C as a user's keyboard makes it
#endif

namespace fs = std::filesystem;
using ov9k::simrunner::read_file;

namespace {

// Text mode writes each "\n" as CR LF on Windows; the tests compare the lines themselves.
std::string no_cr(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != '\r') {
            out += c;
        }
    }
    return out;
}

// Each test runs in a folder of its own, where the tracer creates its log.
class Tracer : public ::testing::Test {
protected:
    std::string scenario(const std::string& text) {
        std::ofstream(dir / "scenario.txt") << text;
        return (dir / "scenario.txt").string();
    }
    std::vector<std::string> logs() const {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string name = e.path().filename().string();
            if (name.rfind("ov9k-tracer-[", 0) == 0 && name.size() > 4 &&
                name.substr(name.size() - 4) == ".TXT") {
                found.push_back(e.path().string());
            }
        }
        return found;
    }
    std::string log() const {
        auto l = logs();
        return l.size() == 1 ? no_cr(read_file(l[0]))
                             : std::string("<" + std::to_string(l.size()) + " logs>");
    }
    // Starts `ov9ksim [--quiet] --scenario ... -- ov9kTracer`; the keys come later, after the events they
    // must follow.
    // A killed ov9ksim cannot remove the device folder it made: such a test names one in its own folder.
    bool start_trace(ov9k::simrunner::Program& p, const std::string& scenarioText, bool quiet = true,
                     const std::string& deviceDir = "") {
        std::vector<std::string> argv{ov9k::simrunner::ov9ksim_path()};
        if (quiet) {
            argv.push_back("--quiet");
        }
        if (!deviceDir.empty()) {
            argv.insert(argv.end(), {"--device-dir", deviceDir});
        }
        argv.insert(argv.end(), {"--scenario", scenario(scenarioText), "--", OV9K_TRACER_EXE});
        return p.start(argv);
    }
    // Sends the last keys and waits for the end.
    static ov9k::simrunner::Result finish(ov9k::simrunner::Program& p, const std::string& keys);

    ov9ktest::CurrentTempFolder folder{"tracer-" + ov9ktest::test_name()};
    const fs::path dir = folder.path();
};

// The stamp of the scenario's time=129658273490420000 (2011-11-15 10:42:29.042 UTC; the tests run in UTC).
std::string stamp() {
    plat::SystemTime t{2011, 11, 2, 15, 10, 42, 29, 42};
    char date[16], time[16];
    plat::get_date_format_a(&t, date, 16);
    plat::get_time_format_a(&t, time, 16);
    return std::string(date) + " " + time + ".042 ";
}

// Each piece found after the one before.
bool in_order(const std::string& text, const std::vector<std::string>& pieces) {
    std::size_t at = 0;
    for (const std::string& piece : pieces) {
        const auto found = text.find(piece, at);
        if (found == std::string::npos) {
            return false;
        }
        at = found + piece.size();
    }
    return true;
}

const char kTime[] = " time=129658273490420000";

using ov9k::simrunner::exit_code;

const char kBanner[] = "Orvel9 board toolkit. Orvel9k driver tracer v 1.9.1.1\n";
const char kRefused[] = "Error> Unable open the device '\\\\.\\ORVEL9K_TRACER'.\n System error: 32.\n";

// Generous: a loaded machine may be slow, a fault shows as a missing line, not a late one.
constexpr std::uint32_t kDeadlineMs = 60000;

// Waits until the program's output holds every one of `pieces`; false after the deadline.
bool wait_for_output(const ov9k::simrunner::Program& p, const std::vector<std::string>& pieces) {
    return ov9k::simrunner::wait_until(
        [&] {
            const std::string out = p.output();
            return std::all_of(pieces.begin(), pieces.end(), [&](const std::string& piece) {
                return out.find(piece) != std::string::npos;
            });
        },
        kDeadlineMs);
}

ov9k::simrunner::Result Tracer::finish(ov9k::simrunner::Program& p, const std::string& keys) {
    ov9k::simrunner::Result r = p.finish(keys, kDeadlineMs);
    r.output = no_cr(r.output);
    return r;
}

TEST_F(Tracer, PrintsRecordsToConsoleAndLogUntilEsc) {
    ov9k::simrunner::Program p;
    ASSERT_TRUE(start_trace(
        p, std::string("0 TRACER trace handle=1 level=2 ctx=4 origin=0x12 ticks=8000 number=7 name=\"DSP\" "
                       "text=\"ok\"") +
               kTime + "\n" +
               "5 TRACER trace handle=2 level=3 ctx=1 origin=0x5A ticks=8 number=1 name=\"drv\" " +
               "text=\"hello\"" + kTime + "\n"));
    // ESC only once both records are on the console (it is written out about once a second).
    ASSERT_TRUE(wait_for_output(p, {":ok", ":hello"})) << p.output();
    auto r = finish(p, "a\x1b");
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    // The print thread writes a record's stamp and its text separately, and the main thread's lines (the
    // version, the keys) may fall between any two writes: the pieces are checked in order.
    const std::vector<std::string> records = {
        stamp(), "WARN :1,2:10ms :000001000.000:0000000000000DSP(007):ok\n", stamp(),
        "INFO :5,M:Ether:000000001.000:0000000000000drv(001):hello\n"};
    EXPECT_NE(r.output.find("Press ESC for exit...\n"), std::string::npos) << r.output;
    EXPECT_TRUE(in_order(r.output, records)) << r.output;
    EXPECT_NE(r.output.find("Key:0061\n"), std::string::npos) << r.output;

    const std::string l = log();
    // The start is reported after the threads start, so the first record may come before it.
    const std::string session = "\n\n*** Session at ";
    const std::string started = "Info> Logger handler on '\\\\.\\ORVEL9K_TRACER' started successfully.\n";
    const std::string stopped = "Info> Logger handler on '\\\\.\\ORVEL9K_TRACER' is stopped.\n";
    const std::string total = "Info> Total processing time: ";
    EXPECT_TRUE(in_order(l, {session, started, stopped, total})) << l;
    std::vector<std::string> logged = {session};
    logged.insert(logged.end(), records.begin(), records.end());
    logged.insert(logged.end(), {stopped, total});
    EXPECT_TRUE(in_order(l, logged)) << l;
    EXPECT_TRUE(ov9k::simrunner::has_total_time_line(l)) << l;
    EXPECT_NE(l.find("Info> Driver 'Orvel9k.sys' version is 1.9.0.1\n"), std::string::npos) << l;
    // Console-only lines never reach the log.
    EXPECT_EQ(l.find("Key:"), std::string::npos);
    EXPECT_EQ(l.find("Press ESC"), std::string::npos);
}

TEST_F(Tracer, WrongMagicDropsTheRestOfItsBufferAndPrintingGoesOn) {
    ov9k::simrunner::Program p;
    // "bad" and "dropped" share the first read with "first"; "later" comes in a read of its own. The read
    // after it is held and the stand-in says so: by then every record was read.
    auto record = [](const char* time, int n, const char* text, const char* extra = "") {
        return std::string(time) + " TRACER trace level=3 ctx=0 origin=0x00 ticks=" + std::to_string(n) +
               " number=" + std::to_string(n) + " name=\"a\" text=\"" + text + "\"" + extra + kTime + "\n";
    };
    ASSERT_TRUE(start_trace(p,
                            record("0", 1, "first") + record("+", 2, "bad", " magic=0x12345678") +
                                record("+", 3, "dropped") + record("50", 4, "later") +
                                "50 TRACER hold-read\n",
                            false));
    ASSERT_TRUE(wait_for_output(p, {":later", "scenario line 5: the read stays pending"})) << p.output();
    auto r = finish(p, "\x1b");
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    const std::string report = "Error> ERROR> MESSAGE is invalid!\n System error: 9.\n";
    const std::string l = log();
    for (const std::string& text : {r.output, l}) {
        EXPECT_TRUE(in_order(text, {":first\n", report, ":later\n"})) << text;
        EXPECT_EQ(text.find(report, text.find(report) + 1), std::string::npos) << "reported once";
        EXPECT_EQ(text.find(":bad\n"), std::string::npos) << text;
        EXPECT_EQ(text.find(":dropped\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("Buffer pool overflow"), std::string::npos) << text;
    }
    EXPECT_NE(l.find("Info> Logger handler on '\\\\.\\ORVEL9K_TRACER' is stopped.\n"), std::string::npos)
        << l;
}

TEST_F(Tracer, EmptyReadsAndShortMessagesDoNotStopTheCapture) {
    ov9k::simrunner::Program p;
    ASSERT_TRUE(start_trace(
        p,
        std::string("0 TRACER zero-read\n") + "10 TRACER raw 0C000000AF00CDEB00000000\n" +
            "20 TRACER trace level=0 ctx=5 origin=0x0B ticks=20000000 number=12 name=\"x\" text=\"after\"" +
            kTime + "\n"));
    ASSERT_TRUE(wait_for_output(p, {":after"})) << p.output();
    auto r = finish(p, "\x1b");
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_NE(r.output.find("FATAL:P,C:125us:002500000.000:000000000000000x(012):after\n"), std::string::npos)
        << r.output;
}

#if !defined(_WIN32)
TEST_F(Tracer, ConsoleCloseEndsTheRunAndClosesTheLog) {
    ov9k::simrunner::Program p;
    // The stand-in holds the read that follows the record and says so: by then the record's buffer is
    // filled, and the stop prints every filled buffer.
    ASSERT_TRUE(
        p.start({ov9k::simrunner::ov9ksim_path(), "--scenario",
                 scenario(std::string("0 TRACER trace level=3 ctx=0 origin=0x00 ticks=1 number=1 name=\"a\" "
                                      "text=\"seen\"") +
                          kTime + "\n0 TRACER hold-read\n"),
                 "--", OV9K_TRACER_EXE}));
    // The tracer does not flush its lines; its prompt is the one sign that the start is over.
    ASSERT_TRUE(wait_for_output(
        p, {"Press ESC for exit...", "ORVEL9K_TRACER: scenario line 2: the read stays pending"}))
        << p.output();
    p.terminate(); // the console is closed
    std::uint32_t code = 0;
    ASSERT_TRUE(p.wait(kDeadlineMs, &code));
    EXPECT_EQ(code, 128u + 15u) << "the default handling ends the process";
    // The print thread may print the record among the main thread's lines of the start or at the last drain.
    const std::string l = log();
    EXPECT_TRUE(
        in_order(l, {":seen\n", "Info> Logger handler on '\\\\.\\ORVEL9K_TRACER' is stopped.\nInfo> Total "
                                "processing time: "}))
        << l;
}
#endif

// The console's reader goes away (`ov9kTracer | sed '/Press ESC/q'`): the run ends as a stop does, with its
// log whole, and the tracer ends as the platform ends a program for it: Linux, as a write to that pipe
// does by default (SIGPIPE); Windows, where the next line written there fails, as a console event nobody
// handles does.
TEST_F(Tracer, AConsoleWithoutItsReaderEndsTheRunWithItsLogWhole) {
#if defined(_WIN32)
    ov9k::simrunner::Server sim;
    ASSERT_TRUE(sim.start({"--quiet", "--trace-traffic", "--traffic-interval", "10"}));
    ov9k::simrunner::Program p;
    ASSERT_TRUE(p.start_piped({OV9K_TRACER_EXE}));
    ASSERT_TRUE(p.read_until("Press ESC for exit...")) << p.output();
    p.leave_output();
    std::uint32_t code = 0;
    ASSERT_TRUE(p.wait(kDeadlineMs, &code)) << "the run goes on without its console's reader";
    EXPECT_EQ(code, 0xC000013Au);
#else
    const auto r = ov9k::simrunner::run(
        {"--quiet", "--trace-traffic", "--traffic-interval", "10"},
        {"sh", "-c", "{ \"$0\"; echo $? > code.txt; } | sed '/Press ESC/q'", OV9K_TRACER_EXE});
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(read_file((dir / "code.txt").string()), "141\n");
#endif
    const std::string l = log();
    EXPECT_TRUE(in_order(l, {"Info> Logger handler on '\\\\.\\ORVEL9K_TRACER' is stopped.\n",
                             "Info> Total processing time: "}))
        << l.substr(l.size() - std::min<std::size_t>(l.size(), 2000));
}

#if !defined(_WIN32)
// Stopped at its prompt on a terminal (C-z) and continued (fg): the shell has given the terminal back in
// line mode with echo, and the tracer sets its key mode again, so ESC alone ends the run. The test plays
// the shell: a session of its own on a pseudo-terminal, the tracer in the foreground group of it.
TEST_F(Tracer, StoppedAndContinuedAtItsPromptStillTakesEscAlone) {
    ov9k::simrunner::Server sim;
    ASSERT_TRUE(sim.start({"--quiet"}));
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    const char* const argv[] = {OV9K_TRACER_EXE, nullptr};
    // The "shell" A leads the session; the tracer B is its foreground job. Only calls that are safe after
    // a fork in a process with threads.
    int pipeToTest[2];
    ASSERT_EQ(pipe(pipeToTest), 0);
    const pid_t shell = fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        close(master);
        close(pipeToTest[0]);
        setsid();
        const int tty = open(slave.c_str(), O_RDWR); // the session's controlling terminal
        const pid_t job = fork();
        if (job < 0) {
            _exit(127);
        }
        if (job == 0) {
            setpgid(0, 0);
            dup2(tty, 0);
            dup2(tty, 1);
            dup2(tty, 2);
            close(tty);
            close(pipeToTest[1]);
            execv(argv[0], const_cast<char* const*>(argv));
            _exit(127);
        }
        setpgid(job, job);
        tcsetpgrp(tty, job);
        const int jobId = job;
        ssize_t written = write(pipeToTest[1], &jobId, sizeof jobId);
        (void)written;
        int status = 0;
        while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    close(pipeToTest[1]);
    int job = 0;
    ASSERT_EQ(read(pipeToTest[0], &job, sizeof job), ssize_t(sizeof job));
    close(pipeToTest[0]);
    std::string output;
    // Reads what the tracer writes until `done(output)` holds; false after the deadline.
    auto read_until = [&](const std::function<bool()>& done) {
        return ov9k::simrunner::wait_until([&] {
            pollfd p{master, POLLIN, 0};
            char buf[4096];
            while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
                const ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) {
                    break;
                }
                output.append(buf, std::size_t(n));
            }
            return done();
        });
    };
    auto mode = [&] {
        termios t{};
        tcgetattr(master, &t);
        return t.c_lflag & (ICANON | ECHO);
    };
    auto stopped = [&] {
        const std::string stat = read_file("/proc/" + std::to_string(job) + "/stat");
        const auto close = stat.rfind(')');
        return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'T';
    };
    auto end_all = [&] {
        ::kill(job, SIGKILL);
        ::kill(shell, SIGKILL);
        waitpid(shell, nullptr, 0);
        close(master);
    };
    if (!read_until(
            [&] { return output.find("Press ESC for exit...") != std::string::npos && mode() == 0; })) {
        end_all();
        FAIL() << "no key mode at the prompt: " << output;
    }
    ::kill(job, SIGTSTP);
    if (!ov9k::simrunner::wait_until(stopped)) {
        end_all();
        FAIL() << "not stopped";
    }
    // The shell takes the terminal back in its own mode, and fg hands it over as it is.
    termios t{};
    tcgetattr(master, &t);
    t.c_lflag |= ICANON | ECHO;
    tcsetattr(master, TCSANOW, &t);
    ::kill(job, SIGCONT);
    if (!read_until([&] { return mode() == 0; })) {
        end_all();
        FAIL() << "the key mode was not set again: " << output;
    }
    const char esc = 0x1B;
    ASSERT_EQ(write(master, &esc, 1), 1);
    const bool ended =
        read_until([&] { return output.find("Total processing time: ") != std::string::npos; });
    if (!ended) {
        end_all();
        FAIL() << "ESC alone did not end the run: " << output;
    }
    int status = -1;
    waitpid(shell, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

TEST_F(Tracer, KilledTracerKeepsTheLinesItPrinted) {
    std::string records;
    for (int i = 0; i < 3; ++i) {
        records += "0 TRACER trace level=3 ctx=0 origin=0x00 ticks=1 number=" + std::to_string(i) +
                   " name=\"k\" text=\"kept " + std::to_string(i) + "\"\n";
    }
    ov9k::simrunner::Server sim;
    ASSERT_TRUE(sim.start({"--quiet", "--scenario", scenario(records)}));
    ov9k::simrunner::Program p;
    ASSERT_TRUE(p.start({OV9K_TRACER_EXE})); // no keys: it runs until it is killed
    // The lines reach the file while the tracer runs, although it never ends cleanly.
    auto all_kept = [](const std::string& l) { return in_order(l, {":kept 0\n", ":kept 1\n", ":kept 2\n"}); };
    ov9k::simrunner::wait_until([&] { return all_kept(log()); }, kDeadlineMs);
    p.kill();
    ASSERT_TRUE(p.wait(30000)) << p.output();
    const std::string l = log();
    EXPECT_TRUE(all_kept(l)) << l;
    EXPECT_EQ(l.find("is stopped"), std::string::npos) << "the tracer was killed, not stopped";
}

// The reading stops before ESC: the stand-in that served the tracer's records stops, or dies. The tracer
// goes on until ESC, closes its log whole, and ends with -5.
TEST_F(Tracer, ReadingThatStopsBeforeEscEndsWithItsCode) {
    struct Case {
        const char* name;
        bool kill; // ended at once, as a crash would; else stopped
    };
    for (const Case& c : {Case{"stand-in stopped", false}, Case{"stand-in killed", true}}) {
        SCOPED_TRACE(c.name);
        for (const std::string& l : logs()) {
            fs::remove(l);
        }
        ov9k::simrunner::Server sim;
        ASSERT_TRUE(sim.start({"--quiet", "--trace-traffic", "--traffic-interval", "10"}));
        ov9k::simrunner::Program p;
        ASSERT_TRUE(p.start({OV9K_TRACER_EXE}));
        ASSERT_TRUE(wait_for_output(p, {"Press ESC for exit...", ":P,C:"})) << p.output();
        c.kill ? sim.kill() : sim.stop();
        // A read that fails to complete, or the next one that fails to start.
        ASSERT_TRUE(wait_for_output(p, {"Error> ERROR> 'dw"})) << p.output();
        const auto r = finish(p, "\x1b");
        ASSERT_TRUE(r.started) << r.output;
        EXPECT_EQ(r.exitCode, exit_code(-5))
            << r.output.substr(r.output.size() - std::min<std::size_t>(r.output.size(), 3000));
        EXPECT_TRUE(in_order(log(), {"Error> ERROR> 'dw",
                                     "Info> Logger handler on '\\\\.\\ORVEL9K_TRACER' is stopped.\n",
                                     "Info> Total processing time: "}))
            << "the log is closed whole";
    }
}

TEST_F(Tracer, MissingDeviceEndsAtOnce) {
    // No stand-in serves the folder: the device does not exist.
    auto r = ov9k::simrunner::run_program_without_device({OV9K_TRACER_EXE}, 30000, "\x1b");
    r.output = no_cr(r.output);
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.exitCode, exit_code(1)) << "a failed start is no success";
    EXPECT_NE(r.output.find("Error> Unable open the device '\\\\.\\ORVEL9K_TRACER'.\n System error: 2.\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Press ESC for exit..."), std::string::npos) << r.output;
}

// With `ov9ksim --trace-traffic` the tracer shows the stand-in's simulated records. The tracer's console is
// not flushed line by line; a fast interval makes its output grow steadily until every level has shown.
TEST_F(Tracer, SimulatedTraceTrafficShowsEveryLevel) {
    // The stand-in serves beside the test, so that ending the tracer never leaves a program behind.
    ov9k::simrunner::Server sim;
    ASSERT_TRUE(sim.start({"--quiet", "--trace-traffic", "--traffic-interval", "1"}));
    ov9k::simrunner::Program p;
    ASSERT_TRUE(p.start({OV9K_TRACER_EXE}));
    const std::vector<std::string> levels = {"FATAL:", "ERROR:", "WARN :", "INFO :"};
    auto all_shown = [&](const std::string& out) {
        return std::all_of(levels.begin(), levels.end(),
                           [&](const std::string& l) { return out.find(l) != std::string::npos; });
    };
    ov9k::simrunner::wait_until([&] { return all_shown(p.output()); }, kDeadlineMs);
    const std::string out = no_cr(p.output());
    p.terminate();
    p.wait(30000);
    EXPECT_TRUE(all_shown(out)) << out.substr(0, 4000);
    EXPECT_NE(out.find(":P,C:Main :"), std::string::npos) << out.substr(0, 4000);
}

#if !defined(_WIN32)
TEST_F(Tracer, AFileSizeLimitLeavesTheLogShortAndTheRunEndsWithItsCode) {
    if (!ov9k::simrunner::zero_file_size_limit_runs()) {
        GTEST_SKIP() << "no program starts under a limit of 0 in this build";
    }
    // No file may grow at all: every write of the log fails, the last one at its close.
    auto r = ov9k::simrunner::run_program(
        ov9k::simrunner::under_file_size_limit(
            0, {ov9k::simrunner::ov9ksim_path(), "--quiet", "--", OV9K_TRACER_EXE}),
        60000, "\x1b");
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.exitCode, exit_code(-3)) << "the log lost its lines: " << r.output;
    EXPECT_NE(no_cr(r.output).find("Info> Total processing time: "), std::string::npos) << r.output;
    EXPECT_NE(no_cr(r.output).find("Error> Can`t write to the log file.\n"), std::string::npos) << r.output;
}
#endif

// Killed as soon as its prompt shows, before the key loop's first write-out: the log already holds the start.
TEST_F(Tracer, KilledAtItsPromptKeepsItsStartInTheLog) {
    ov9k::simrunner::Server sim;
    ASSERT_TRUE(sim.start({"--quiet"}));
    ov9k::simrunner::Program p;
    ASSERT_TRUE(p.start({OV9K_TRACER_EXE}));
    ASSERT_TRUE(wait_for_output(p, {"Press ESC for exit..."})) << p.output();
    p.kill();
    ASSERT_TRUE(p.wait(30000)) << p.output();
    const std::string l = log();
    EXPECT_TRUE(
        in_order(l, {kBanner, "\n\n*** Session at ", "Info> Driver 'Orvel9k.sys' version is 1.9.0.1\n"}))
        << l;
}

// Two tracers started together into one folder: the stand-in takes one client at a time, so one of them is
// refused (32) and ends. Each keeps a log of its own, whole, whichever made its file first.
TEST_F(Tracer, TwoCopiesInOneSecondKeepBothLogsWhole) {
    ov9k::simrunner::Server sim;
    ASSERT_TRUE(sim.start({"--quiet", "--scenario",
                           scenario(std::string("0 TRACER trace level=3 ctx=0 origin=0x00 ticks=1 number=1 "
                                                "name=\"a\" text=\"recorded\"") +
                                    kTime + "\n")}));
    // The two logs share a name only when both copies start within one second: tried again otherwise.
    for (int attempt = 0; attempt < 5; ++attempt) {
        for (const std::string& l : logs()) {
            fs::remove(l);
        }
        ov9k::simrunner::Program a, b;
        ASSERT_TRUE(a.start({OV9K_TRACER_EXE}));
        ASSERT_TRUE(b.start({OV9K_TRACER_EXE}));
        auto refused_and_running = [&](const ov9k::simrunner::Program& x, const ov9k::simrunner::Program& y) {
            return no_cr(x.output()).find(kRefused) != std::string::npos &&
                   y.output().find("Press ESC for exit...") != std::string::npos;
        };
        ASSERT_TRUE(ov9k::simrunner::wait_until(
            [&] { return refused_and_running(a, b) || refused_and_running(b, a); }, kDeadlineMs))
            << a.output() << "\n----\n"
            << b.output();
        ov9k::simrunner::Program& refused = refused_and_running(a, b) ? a : b;
        ov9k::simrunner::Program& running = &refused == &a ? b : a;
        std::uint32_t code = 0;
        ASSERT_TRUE(refused.wait(kDeadlineMs, &code)) << refused.output();
        EXPECT_EQ(code, exit_code(1)) << refused.output();
        ASSERT_TRUE(wait_for_output(running, {":recorded"})) << running.output();
        const auto r = finish(running, "\x1b");
        EXPECT_EQ(r.exitCode, 0u) << r.output;

        std::vector<std::string> names = logs();
        std::sort(names.begin(), names.end());
        ASSERT_EQ(names.size(), 2u) << "one log each";
        const std::string plain = names[0];
        if (names[1] != plain.substr(0, plain.size() - 4) + "_0002.TXT") {
            continue; // started in two seconds
        }
        std::vector<std::string> texts;
        for (const std::string& name : names) {
            const std::string text = read_file(name);
            EXPECT_EQ(text.find('\0'), std::string::npos) << name;
            texts.push_back(no_cr(text));
        }
        const std::string& refusedLog = texts[0].find(kRefused) != std::string::npos ? texts[0] : texts[1];
        const std::string& runningLog = &refusedLog == &texts[0] ? texts[1] : texts[0];
        EXPECT_EQ(refusedLog.rfind(kBanner, 0), 0u) << refusedLog;
        EXPECT_TRUE(in_order(refusedLog, {"\n\n*** Session at ", kRefused})) << refusedLog;
        EXPECT_EQ(runningLog.rfind(kBanner, 0), 0u) << runningLog;
        EXPECT_TRUE(in_order(runningLog, {"\n\n*** Session at ", ":recorded\n",
                                          "Info> Logger handler on '\\\\.\\ORVEL9K_TRACER' is stopped.\n",
                                          "Info> Total processing time: "}))
            << runningLog;
        EXPECT_EQ(runningLog.find(kRefused), std::string::npos) << runningLog;
        return;
    }
    GTEST_SKIP() << "the two copies never started within one second";
}

#if !defined(_WIN32)
// Links at the log's names of the coming minute, all to one file: the tracer writes none of them.
TEST_F(Tracer, ALinkAtTheLogsNameLeavesItsTargetUntouched) {
    const fs::path target = dir / "target.txt";
    std::ofstream(target) << "kept\n";
    const std::time_t start = std::time(nullptr);
    for (int second = 0; second < 60; ++second) {
        const std::time_t t = start + second;
        std::tm local{};
        localtime_r(&t, &local);
        char name[64];
        std::strftime(name, sizeof name, "ov9k-tracer-[%Y-%m-%d][%H-%M-%S].TXT", &local);
        fs::create_symlink(target, dir / name);
    }
    ov9k::simrunner::Server sim;
    ASSERT_TRUE(sim.start({"--quiet"}));
    ov9k::simrunner::Program p;
    ASSERT_TRUE(p.start({OV9K_TRACER_EXE}));
    ASSERT_TRUE(wait_for_output(p, {"Press ESC for exit..."})) << p.output();
    const auto r = finish(p, "\x1b");
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_EQ(read_file(target.string()), "kept\n");
    std::vector<std::string> own;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (!e.is_symlink() && e.path().filename().string().rfind("ov9k-tracer-[", 0) == 0) {
            own.push_back(e.path().filename().string());
        }
    }
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].substr(own[0].size() - 9), "_0002.TXT") << own[0];
    EXPECT_TRUE(
        in_order(no_cr(read_file((dir / own[0]).string())), {kBanner, "Info> Total processing time: "}));
}
#endif

// The tracer that ov9ksim runs, when ov9ksim ends: its stop reaches the tracer, which ends as its own stop
// does, its log closed with the run's total.
class TracerOfTheStandIn : public Tracer {
protected:
    // `ov9ksim -- ov9kTracer` with one record, at its prompt and with the record in its log: the stand-in
    // serves the record on its own time, and a stop before it leaves none to print.
    void start_at_prompt(ov9k::simrunner::Program& p, const std::string& deviceDir = "") {
        ASSERT_TRUE(start_trace(p,
                                std::string("0 TRACER trace level=3 ctx=0 origin=0x00 ticks=1 number=1 "
                                            "name=\"a\" text=\"seen\"") +
                                    kTime + "\n",
                                true, deviceDir));
        ASSERT_TRUE(wait_for_output(p, {"Press ESC for exit..."})) << p.output();
        ASSERT_TRUE(ov9k::simrunner::wait_until([&] { return log().find(":seen\n") != std::string::npos; },
                                                kDeadlineMs))
            << log();
    }
    // The log is closed with the total, and the tracer is gone.
    void expect_ended_with_total() {
        EXPECT_TRUE(ov9k::simrunner::wait_until([&] { return ov9k::simrunner::has_total_time_line(log()); },
                                                kDeadlineMs))
            << log();
        EXPECT_TRUE(ov9k::simrunner::wait_until_no_program_in(dir.string(), kDeadlineMs));
        EXPECT_TRUE(
            in_order(log(), {":seen\n", "Info> Logger handler on '\\\\.\\ORVEL9K_TRACER' is stopped.\n"
                                        "Info> Total processing time: "}))
            << log();
    }
};

#if !defined(_WIN32)
TEST_F(TracerOfTheStandIn, KilledStandInLeavesTheTotalInTheLog) {
    ov9k::simrunner::Program p;
    start_at_prompt(p, dir.string());
    p.kill();
    ASSERT_TRUE(p.wait(kDeadlineMs)) << p.output();
    expect_ended_with_total();
}
#else
// A handler that takes the event, so that the test's own process goes on.
int take_event(std::uint32_t) {
    return 1;
}

// A user's Ctrl+C reaches ov9ksim.exe and, on Windows, its tracer too (Wine sends it to the sender's process
// group alone, and the tracer heads one of its own). ov9ksim lets the tracer end by itself, else asks it by a
// console event, and ends with its code: that of the platform's default handling, not the failed start (1)
// that ending it without a say would give.
TEST_F(TracerOfTheStandIn, CtrlCLeavesTheTotalInTheLogAndTheCodeOfTheEvent) {
    ASSERT_TRUE(ov9ktest::console_of_its_own()) << GetLastError();
    ASSERT_NE(plat::set_console_ctrl_handler(take_event, 1), 0);
    struct Removed {
        ~Removed() { plat::set_console_ctrl_handler(take_event, 0); }
    } removed;
    ov9k::simrunner::Program p;
    start_at_prompt(p);
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    std::uint32_t code = 0;
    ASSERT_TRUE(p.wait(kDeadlineMs, &code)) << p.output();
    EXPECT_NE(code, 1u) << p.output();
    expect_ended_with_total();
}
#endif

} // namespace
