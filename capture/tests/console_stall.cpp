#include "console_stall.h"

#include "boardsim/simrunner.h"
#include "ov9ktest/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

extern char** environ;

namespace consolestall {

namespace {

namespace fs = std::filesystem;

// From the start until the files show the run recording, and from the stop to the end: generous, for a busy
// machine (a program that waits for its console never ends at all).
constexpr std::uint64_t kRecordMs = 30000;
constexpr std::uint64_t kEndMs = 30000;
// Runs side by side: each waits most of its time for the program's own pace.
constexpr unsigned kWorkers = 2;
// The slow reader comes once the log holds this many lines: far more than a FIFO holds, so that most of them
// wait in the program for the reader. They are looked for in the log's first bytes, which hold them.
constexpr std::size_t kBacklogLines = 10000;
constexpr std::size_t kBacklogBytes = std::size_t(16) << 20;

std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// The clock the waits go by: it moves as the test looks, at most kLookMs a look (the waits look every few
// ms), so that a machine that stood still (a virtual machine held for minutes) does not use a wait up while
// nothing ran. What the test tells of its runs' times goes by the real clock.
constexpr std::uint64_t kLookMs = 250;
// A look this long after the one before: the machine stood still (the waits look every few ms).
constexpr std::uint64_t kStillMs = 2000;
struct TestClock {
    std::mutex lock;
    std::uint64_t last = NowMs(), counted = 0, stoodStill = 0;
};
TestClock& Clock() {
    static TestClock clock;
    return clock;
}
std::uint64_t WaitMs() {
    TestClock& c = Clock();
    std::lock_guard<std::mutex> g(c.lock);
    const std::uint64_t now = NowMs(), since = now - c.last;
    c.counted += std::min(since, kLookMs);
    if (since >= kStillMs) {
        c.stoodStill += since;
    }
    c.last = now;
    return c.counted;
}
// How long the machine has stood still so far, as the waits saw it.
std::uint64_t StoodStillMs() {
    WaitMs();
    TestClock& c = Clock();
    std::lock_guard<std::mutex> g(c.lock);
    return c.stoodStill;
}
std::string StoodStill(std::uint64_t ms) {
    char text[96];
    std::snprintf(text, sizeof text, "the machine stood still for %.1f s during the run",
                  double(ms) / 1000.0);
    return text;
}

enum class Console { Fifo, Terminal };
enum class Stop { Term, Int, Hup, Esc };

int SignalOf(Stop stop) {
    static const int signals[] = {SIGTERM, SIGINT, SIGHUP, 0};
    return signals[static_cast<int>(stop)];
}

struct Case {
    Console console;
    bool underSim; // `ov9ksim [options] -- PROGRAM`, the stop sent to its process group
    Stop stop;
};

std::string Name(const Case& c) {
    std::string name = c.console == Console::Fifo ? "a FIFO never read" : "a terminal paused by Ctrl+S";
    name += c.underSim ? ", under ov9ksim --, " : ", served apart, ";
    const char* to = c.underSim ? " to the process group" : " to the program";
    switch (c.stop) {
    case Stop::Term:
        return name + "SIGTERM" + to;
    case Stop::Int:
        return name + (c.console == Console::Terminal ? "Ctrl+C typed" : std::string("SIGINT") + to);
    case Stop::Hup:
        if (c.console == Console::Terminal) {
            // The kernel tells the session's leader; the shell of a terminal passes it on to its job.
            return name +
                   (c.underSim ? "the terminal closed, SIGHUP to the process group" : "the terminal closed");
        }
        return name + "SIGHUP" + to;
    case Stop::Esc:
        return name + (c.console == Console::Terminal ? "ESC typed" : "ESC on its standard input");
    }
    return name;
}

std::string Describe(int status) {
    if (WIFEXITED(status)) {
        return "exit code " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               std::to_string(128 + WTERMSIG(status)) + ")";
    }
    return "status " + std::to_string(status);
}

// The status each stop must give: served apart the program is killed by the stop's signal, as its default
// handling ends it; ov9ksim hands its child's on as 128 + N. ESC ends a whole run with 0.
std::string ExpectedStatus(const Case& c, int status) {
    const int signo = SignalOf(c.stop);
    if (signo == 0 || c.underSim) {
        const int code = signo == 0 ? 0 : 128 + signo;
        if (WIFEXITED(status) && WEXITSTATUS(status) == code) {
            return "";
        }
        return Describe(status) + ": expected exit code " + std::to_string(code);
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == signo) {
        return "";
    }
    return Describe(status) + ": expected killed by signal " + std::to_string(signo) + " (" +
           std::to_string(128 + signo) + ")";
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

bool WriteByte(int fd, char c) {
    for (;;) {
        const ssize_t n = write(fd, &c, 1);
        if (n == 1) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The program's console as a user leaves it: nobody reads it. The descriptors the program gets are
// blocking, as a user's are; the test keeps its own ends.
class StuckConsole {
public:
    StuckConsole() = default;
    StuckConsole(const StuckConsole&) = delete;
    StuckConsole& operator=(const StuckConsole&) = delete;
    ~StuckConsole() {
        CloseChildEnds();
        CloseFd(reader_);
        CloseFd(keys_);
        CloseFd(master_);
    }

    // A FIFO whose reader the test holds open and never reads, full before the program starts, and a pipe
    // for its keys.
    bool OpenFifo(const fs::path& path, std::string& error) {
        if (mkfifo(path.c_str(), 0600) != 0) {
            error = Errno("mkfifo");
            return false;
        }
        reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int filler = reader_ < 0 ? -1 : open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (filler < 0) {
            error = Errno("open the FIFO");
            return false;
        }
        // To the last byte: whole blocks while one fits, then single bytes until not even one does.
        char block[4096];
        std::memset(block, '.', sizeof block);
        for (const std::size_t size : {sizeof block, std::size_t(1)}) {
            for (;;) {
                const ssize_t n = write(filler, block, size);
                if (n > 0) {
                    filler_ += std::size_t(n);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    break;
                }
            }
            if (errno != EAGAIN) {
                error = Errno("fill the FIFO");
                close(filler);
                return false;
            }
        }
        close(filler);
        childOut_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        int keys[2];
        if (childOut_ < 0 || pipe2(keys, O_CLOEXEC) != 0) {
            error = Errno("open the console");
            return false;
        }
        childIn_ = keys[0];
        keys_ = keys[1];
        return true;
    }

    // A terminal (the program's controlling terminal: see Start) whose output Ctrl+S has stopped.
    bool OpenTerminal(std::string& error) {
        terminal_ = true;
        master_ = open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
            error = Errno("a terminal");
            return false;
        }
        childIn_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (childIn_ < 0 || !Type('\x13')) {
            error = Errno("the terminal");
            return false;
        }
        // The line discipline takes the key in its own time: a writer of the test's own that never waits
        // looks until the terminal takes nothing more.
        int probe = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) {
            error = Errno("the terminal");
            return false;
        }
        const std::uint64_t until = WaitMs() + kRecordMs;
        bool paused = false;
        while (!paused && WaitMs() < until) {
            const ssize_t n = write(probe, "", 1);
            paused = n < 0 && errno == EAGAIN;
            if (!paused) {
                poll(nullptr, 0, 5);
            }
        }
        close(probe);
        if (!paused) {
            error = "Ctrl+S did not stop the terminal's output";
            return false;
        }
        return true;
    }

    bool terminal() const { return terminal_; }
    int ChildIn() const { return childIn_; }
    int ChildOut() const { return terminal_ ? childIn_ : childOut_; }
    void CloseChildEnds() {
        CloseFd(childIn_);
        CloseFd(childOut_);
    }

    // Whether the program has set the terminal up for its keys (no line input).
    bool KeyMode() const {
        termios mode{};
        return master_ >= 0 && tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ICANON) == 0;
    }
    // A key: typed on the terminal, else written to the program's standard input.
    bool Type(char key) { return WriteByte(terminal_ ? master_ : keys_, key); }
    // The terminal goes away (its window closed).
    void HangUp() { CloseFd(master_); }

    // The FIFO read at last: appends what has come, after the bytes put there before the program started.
    // Waits up to `ms`; false once every writer has gone.
    bool ReadSome(std::string& into, int ms) {
        if (reader_ < 0) {
            return false;
        }
        pollfd p{reader_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) {
            return true;
        }
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(reader_, buffer, sizeof buffer);
            if (n > 0) {
                std::size_t skip = std::min(filler_, std::size_t(n));
                filler_ -= skip;
                into.append(buffer + skip, std::size_t(n) - skip);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                return true;
            }
            return false;
        }
    }

private:
    bool terminal_ = false;
    int childIn_ = -1, childOut_ = -1; // what the program gets (a terminal's one descriptor in childIn_)
    int reader_ = -1, keys_ = -1;      // the FIFO's reader, the keys' writer
    int master_ = -1;                  // the terminal's other side
    std::size_t filler_ = 0;           // bytes in the FIFO before the program's
};

// This process's environment for a child, with its own device folder. A sanitizer's reports go to files
// `reports`.PID instead of the console, which nobody reads.
std::vector<std::string> Environment(const std::string& deviceDir, const std::string& reports) {
    std::vector<std::string> env;
    std::map<std::string, std::string> options{
        {"ASAN_OPTIONS", ""}, {"TSAN_OPTIONS", ""}, {"UBSAN_OPTIONS", ""}};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (options.count(name) != 0) {
            options[name] = entry.substr(name.size() + 1) + ":";
        } else if (name != "OV9K_DEVICE_DIR") {
            env.push_back(entry);
        }
    }
    for (const auto& [name, value] : options) {
        env.push_back(name + "=" + value + "log_path=" + reports);
    }
    env.push_back("OV9K_DEVICE_DIR=" + deviceDir);
    return env;
}

// Starts a program as a shell starts a job: every signal at its default, none blocked, in a process group of
// its own; on a terminal, as its session's leader with the terminal as its controlling one. -1 on failure.
pid_t Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& folder,
            int in, int out, bool terminal) {
    std::vector<char*> args, envp;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    for (const std::string& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    const std::string dir = folder.string();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only calls that are safe after a fork in a process with threads.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) {
            if (s != SIGKILL && s != SIGSTOP) {
                sigaction(s, &dfl, nullptr);
            }
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (terminal ? setsid() < 0 || ioctl(in, TIOCSCTTY, 0) != 0 : setpgid(0, 0) != 0) {
            _exit(127);
        }
        if (chdir(dir.c_str()) != 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
            _exit(127);
        }
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    if (pid > 0 && !terminal) {
        setpgid(pid, pid); // whichever of the two comes first
    }
    return pid;
}

bool WaitEnd(pid_t pid, std::uint64_t until, int& status) {
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            return true;
        }
        if (r < 0 && errno != EINTR) {
            return false;
        }
        if (WaitMs() >= until) {
            return false;
        }
        poll(nullptr, 0, 5);
    }
}

// Waits until the process has ended, leaving it unreaped: its number stays its own, and its group's.
bool WaitExit(pid_t pid, std::uint64_t until) {
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            return true;
        }
        if (WaitMs() >= until) {
            return false;
        }
        poll(nullptr, 0, 5);
    }
}

// Whether a process other than the ended, unreaped `pid` still runs in its group.
bool OthersInGroup(pid_t pid) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) == 0 ||
            name == std::to_string(pid)) {
            continue;
        }
        // "pid (name) state ppid pgrp ...": the name may hold anything but its last ')'.
        std::string stat;
        std::getline(std::ifstream(e.path() / "stat"), stat);
        const std::size_t close = stat.rfind(')');
        char state = 0;
        long parent = 0, group = 0;
        if (close != std::string::npos &&
            std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &group) == 3 &&
            group == pid && state != 'Z') {
            return true;
        }
    }
    return false;
}

// Ends what is left of a process and its group.
void KillGroup(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

// The stand-in served apart, as a user starts it in another terminal; its log into a file.
class StandIn {
public:
    ~StandIn() {
        if (pid_ > 0) {
            KillGroup(pid_);
        }
    }
    bool Start(const Program& p, const fs::path& folder, std::string& error) {
        const std::string ready = (folder / "sim-ready").string();
        std::vector<std::string> argv{ov9k::simrunner::ov9ksim_path(), "--quiet",      "--device-dir",
                                      (folder / "d").string(),         "--ready-file", ready};
        argv.insert(argv.end(), p.sim.begin(), p.sim.end());
        int out = open((folder / "sim.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out >= 0 && in >= 0) {
            pid_ = consolestall::Start(
                argv, Environment((folder / "d").string(), (folder / "sim-sanitizer").string()), folder, in,
                out, false);
        }
        CloseFd(out);
        CloseFd(in);
        if (pid_ <= 0) {
            error = "the stand-in could not be started";
            return false;
        }
        const std::uint64_t until = WaitMs() + kRecordMs;
        std::error_code ec;
        while (!fs::exists(ready, ec)) {
            int status = 0;
            const bool ended = waitpid(pid_, &status, WNOHANG) == pid_;
            if (ended || WaitMs() >= until) {
                if (!ended) {
                    KillGroup(pid_);
                }
                pid_ = -1;
                error = "the stand-in did not serve: " + ReadFile(folder / "sim.txt");
                return false;
            }
            poll(nullptr, 0, 10);
        }
        return true;
    }
    // Stopped as a user stops it; "" when it ended cleanly.
    std::string Stop() {
        if (pid_ <= 0) {
            return "";
        }
        const pid_t pid = pid_;
        pid_ = -1;
        ::kill(pid, SIGTERM);
        int status = 0;
        if (!WaitEnd(pid, WaitMs() + kEndMs, status)) {
            KillGroup(pid);
            return "the stand-in did not end when asked to: killed";
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ""
                                                             : "the stand-in ended with " + Describe(status);
    }

private:
    pid_t pid_ = -1;
};

std::vector<std::string> SanitizerReports(const fs::path& folder) {
    std::vector<std::string> faults;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("sanitizer.", 0) != 0 && name.rfind("sim-sanitizer.", 0) != 0) {
            continue;
        }
        std::string summary = "(no summary)";
        for (const std::string& line : Lines(ReadFile(e.path()))) {
            if (line.rfind("SUMMARY: ", 0) == 0) {
                summary = line;
            }
        }
        faults.push_back("sanitizer reports in " + name + ": " + summary);
    }
    return faults;
}

// One run: a stuck console, a run that records, the stop.
struct Result {
    std::vector<std::string> faults;
    bool ended = false;
    int status = 0;
    double stopToEnd = -1;                             // seconds; -1 when it did not end after a stop
    std::uint64_t stoodStill = 0, firstStoodStill = 0; // ms, in the run and in a first run it replaces
};

// Sends the stop as the user's terminal, shell or `kill` sends it.
bool Deliver(const Case& c, StuckConsole& console, pid_t pid) {
    const pid_t target = c.underSim ? -pid : pid;
    const bool terminal = c.console == Console::Terminal;
    switch (c.stop) {
    case Stop::Term:
        return ::kill(target, SIGTERM) == 0;
    case Stop::Int:
        return terminal ? console.Type('\x03') : ::kill(target, SIGINT) == 0;
    case Stop::Hup:
        if (!terminal) {
            return ::kill(target, SIGHUP) == 0;
        }
        // The terminal's shell passes the hang-up on to its job as the kernel tells the session's leader:
        // first, as the close may wait for the writers the hang-up wakes.
        if (c.underSim && ::kill(target, SIGHUP) != 0) {
            return false;
        }
        console.HangUp();
        return true;
    case Stop::Esc:
        return console.Type('\x1b');
    }
    return false;
}

Result RunCase(const Program& p, const Case& c, const fs::path& folder) {
    Result r;
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (const std::string& copy : p.copies) {
        fs::copy_file(copy, folder / fs::path(copy).filename(), ec);
    }
    const std::string devices = (folder / "d").string();
    StandIn apart;
    std::string error;
    if (!c.underSim && !apart.Start(p, folder, error)) {
        r.faults.push_back(error);
        return r;
    }
    StuckConsole console;
    if (!(c.console == Console::Fifo ? console.OpenFifo(folder / "console", error)
                                     : console.OpenTerminal(error))) {
        r.faults.push_back("the console: " + error);
        return r;
    }
    std::vector<std::string> argv = p.argv;
    if (c.underSim) {
        argv = {ov9k::simrunner::ov9ksim_path(), "--quiet", "--device-dir", devices};
        argv.insert(argv.end(), p.sim.begin(), p.sim.end());
        argv.push_back("--");
        argv.insert(argv.end(), p.argv.begin(), p.argv.end());
    }
    const pid_t pid = Start(argv, Environment(devices, (folder / "sanitizer").string()), folder,
                            console.ChildIn(), console.ChildOut(), console.terminal());
    console.CloseChildEnds();
    if (pid <= 0) {
        r.faults.push_back("the program could not be started");
        return r;
    }

    const std::uint64_t recordUntil = WaitMs() + kRecordMs;
    bool stopped = false;
    for (;;) {
        if (waitpid(pid, &r.status, WNOHANG) == pid) {
            r.ended = true;
            r.faults.push_back("ended before its files showed it recording, with " + Describe(r.status));
            break;
        }
        if (p.recording(folder) && (!console.terminal() || console.KeyMode())) {
            break;
        }
        if (WaitMs() >= recordUntil) {
            r.faults.push_back(
                std::string("its files did not show it recording within ") +
                std::to_string(kRecordMs / 1000) + " s" +
                (console.terminal() && !console.KeyMode() ? " (nor did it take the terminal for keys)" : "") +
                "; stopped anyway");
            break;
        }
        poll(nullptr, 0, 20);
    }
    if (!r.ended) {
        const std::uint64_t stopAt = NowMs();
        stopped = Deliver(c, console, pid);
        if (!stopped) {
            r.faults.push_back(Errno("the stop could not be sent"));
        }
        r.ended = WaitExit(pid, WaitMs() + kEndMs);
        if (r.ended) {
            r.stopToEnd = double(NowMs() - stopAt) / 1000.0;
            const bool left = OthersInGroup(pid);
            waitpid(pid, &r.status, 0);
            if (left) {
                r.faults.push_back("a process of its group still runs after it ended: killed");
                ::kill(-pid, SIGKILL);
            }
        } else {
            r.faults.push_back("did not end within " + std::to_string(kEndMs / 1000) +
                               " s of the stop: killed");
            KillGroup(pid);
        }
    }
    if (const std::string simEnd = apart.Stop(); !simEnd.empty()) {
        r.faults.push_back(simEnd);
    }
    if (r.ended && stopped) {
        if (const std::string wrong = ExpectedStatus(c, r.status); !wrong.empty()) {
            r.faults.push_back(wrong);
        }
        for (const std::string& fault : p.checkFiles(folder, c.stop == Stop::Esc)) {
            r.faults.push_back(fault);
        }
    }
    for (const std::string& fault : SanitizerReports(folder)) {
        r.faults.push_back(fault);
    }
    return r;
}

std::string Faults(const std::vector<std::string>& faults) {
    std::string text;
    for (const std::string& f : faults) {
        text += "\n    " + f;
    }
    return text;
}

// A key written to a program that has just ended must not end the test.
class NoBrokenPipe {
public:
    NoBrokenPipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &before_);
    }
    ~NoBrokenPipe() { sigaction(SIGPIPE, &before_, nullptr); }

private:
    struct sigaction before_ {};
};

} // namespace

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

std::string ReadFile(const fs::path& path) {
    return ov9k::simrunner::read_file(path.string());
}

std::vector<fs::path> FilesNamed(const fs::path& folder, const std::string& prefix,
                                 const std::string& suffix) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() >= prefix.size() + suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            found.push_back(e.path());
        }
    }
    return found;
}

std::string WholeLines(const fs::path& path, std::size_t bytes) {
    std::string text(bytes, '\0');
    std::ifstream file(path, std::ios::binary);
    file.read(text.data(), std::streamsize(bytes));
    text.resize(std::size_t(file.gcount()));
    const std::size_t end = text.find_last_of('\n');
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
}

bool StampedRecord(const std::string& line) {
    const char pattern[] = "##/##/## ##:##:##.### ";
    static_assert(sizeof pattern - 1 == kStampLength);
    if (line.size() < kStampLength) {
        return false;
    }
    for (std::size_t i = 0; i < kStampLength; ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (pattern[i] == '#' ? !digit : line[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

std::size_t PoolOverflowLines(const std::vector<std::string>& lines, std::size_t at) {
    const std::string info = "Info> ";
    const std::string& line = lines[at];
    if (line.size() < info.size() || line.compare(line.size() - info.size(), info.size(), info) != 0) {
        return 0;
    }
    const std::vector<std::string> report = Lines(kPoolOverflowReport);
    for (std::size_t k = 1; k < report.size(); ++k) {
        if (at + k >= lines.size() || lines[at + k] != report[k]) {
            return 0;
        }
    }
    return report.size() - 1;
}

bool TotalTimeLine(const std::string& line, std::size_t prefix) {
    const std::string head = "Info> Total processing time: ";
    return line.size() > prefix && line.compare(prefix, head.size(), head) == 0 &&
           ov9k::simrunner::has_total_time_line(line.substr(prefix) + "\n");
}

void EveryStopEndsTheRunWhole(const Program& p) {
    NoBrokenPipe noBrokenPipe;
    std::vector<Case> cases;
    for (Console console : {Console::Fifo, Console::Terminal}) {
        for (bool underSim : {false, true}) {
            for (Stop stop : {Stop::Term, Stop::Int, Stop::Hup, Stop::Esc}) {
                cases.push_back({console, underSim, stop});
            }
        }
    }
    ov9ktest::TempFolder root("unread");
    std::vector<Result> results(cases.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    // Each child is started and waited for by one worker: its parent-death signal follows that thread.
    for (unsigned w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < cases.size();) {
                const fs::path folder = root.path() / ("r" + std::to_string(i));
                // A run the machine stood still in is run again, once: traffic that a stand-in sends all
                // at once after it may fill a queue, and a wait end while nothing ran.
                std::uint64_t firstStill = 0;
                for (int run = 0; run < 2; ++run) {
                    std::error_code ec;
                    fs::remove_all(folder, ec);
                    const std::uint64_t still = StoodStillMs();
                    results[i] = RunCase(p, cases[i], folder);
                    results[i].stoodStill = StoodStillMs() - still;
                    results[i].firstStoodStill = firstStill;
                    if (results[i].faults.empty() || results[i].stoodStill == 0) {
                        break;
                    }
                    firstStill = results[i].stoodStill;
                }
                if (results[i].faults.empty()) {
                    std::error_code ec;
                    fs::remove_all(folder, ec);
                } else if (results[i].stoodStill > 0) {
                    results[i].faults.push_back(StoodStill(results[i].stoodStill));
                }
            }
        });
    }
    for (std::thread& t : workers) {
        t.join();
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Result& r = results[i];
        if (!r.faults.empty()) {
            ADD_FAILURE() << p.name << ", " << Name(cases[i]) << ", files in "
                          << (root.path() / ("r" + std::to_string(i))).string() << ":" << Faults(r.faults);
        }
        char ended[64] = "did not end";
        if (r.stopToEnd >= 0) {
            std::snprintf(ended, sizeof ended, "ended %.2f s after the stop", r.stopToEnd);
        }
        const std::string again =
            r.firstStoodStill > 0 ? " (run again: " + StoodStill(r.firstStoodStill) + " it replaces)" : "";
        std::printf("[ unread   ] %s, %s: %s%s%s%s\n", p.name.c_str(), Name(cases[i]).c_str(), ended,
                    r.ended ? ", " : "", r.ended ? Describe(r.status).c_str() : "", again.c_str());
    }
    std::fflush(stdout);
}

namespace {

// One slow reader's run: its faults, what it tells of it.
void SlowReaderRun(const Program& p, const fs::path& folder, std::vector<std::string>& faults,
                   std::string& told) {
    const Case c{Console::Fifo, false, Stop::Term};
    for (const std::string& copy : p.copies) {
        std::error_code ec;
        fs::copy_file(copy, folder / fs::path(copy).filename(), ec);
    }
    StandIn sim;
    std::string error;
    ASSERT_TRUE(sim.Start(p, folder, error)) << error;
    StuckConsole console;
    ASSERT_TRUE(console.OpenFifo(folder / "console", error)) << error;
    const pid_t pid = Start(p.argv, Environment((folder / "d").string(), (folder / "sanitizer").string()),
                            folder, console.ChildIn(), console.ChildOut(), false);
    console.CloseChildEnds();
    ASSERT_GT(pid, 0);

    auto consoleLines = [&p](const std::string& shown) {
        std::vector<std::string> lines;
        for (const std::string& line : Lines(shown)) {
            if (std::find(p.consoleOnly.begin(), p.consoleOnly.end(), line) == p.consoleOnly.end()) {
                lines.push_back(line);
            }
        }
        return lines;
    };
    int status = 0;
    bool ended = false;
    std::size_t heldWhenCame = 0;
    std::string shown;
    // Nothing read until the run has recorded a backlog; then the reader comes, and the stop once it has
    // caught up with what the log held when it came.
    auto logLines = [&p, &folder] {
        const auto logs = FilesNamed(folder, p.logPrefix, p.logSuffix);
        const std::string head = logs.size() == 1 ? WholeLines(logs[0], kBacklogBytes) : std::string();
        return std::size_t(std::count(head.begin(), head.end(), '\n'));
    };
    for (const std::uint64_t until = WaitMs() + kRecordMs;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            faults.push_back("ended before its log held " + std::to_string(kBacklogLines) + " lines, with " +
                             Describe(status));
            break;
        }
        if (p.recording(folder) && (heldWhenCame = logLines()) >= kBacklogLines) {
            break;
        }
        if (WaitMs() >= until) {
            faults.push_back("its log did not hold " + std::to_string(kBacklogLines) + " lines within " +
                             std::to_string(kRecordMs / 1000) + " s");
            break;
        }
        poll(nullptr, 0, 20);
    }
    // The console's lines but the console's own, counted cheaply while it is read: never more than it shows.
    auto shownLines = [&p, &shown] {
        const std::size_t n = std::size_t(std::count(shown.begin(), shown.end(), '\n'));
        return n > p.consoleOnly.size() ? n - p.consoleOnly.size() : 0;
    };
    for (const std::uint64_t until = WaitMs() + kRecordMs; !ended && shownLines() < heldWhenCame;) {
        if (!console.ReadSome(shown, 20) || WaitMs() >= until) {
            faults.push_back("the console did not catch up with the " + std::to_string(heldWhenCame) +
                             " lines the log held when the reader came");
            break;
        }
    }
    double stopToEnd = -1;
    if (!ended) {
        const std::uint64_t stopAt = NowMs(), endUntil = WaitMs() + kEndMs;
        ::kill(pid, SIGTERM);
        // Read until every writer has gone, as `cat` does.
        while (console.ReadSome(shown, 20) && WaitMs() < endUntil) {
        }
        ended = WaitEnd(pid, endUntil, status);
        if (ended) {
            stopToEnd = double(NowMs() - stopAt) / 1000.0;
            if (const std::string wrong = ExpectedStatus(c, status); !wrong.empty()) {
                faults.push_back(wrong);
            }
            for (const std::string& fault : p.checkFiles(folder, false)) {
                faults.push_back(fault);
            }
        } else {
            faults.push_back("did not end within " + std::to_string(kEndMs / 1000) +
                             " s of the stop: killed");
            KillGroup(pid);
        }
    }
    if (const std::string simEnd = sim.Stop(); !simEnd.empty()) {
        faults.push_back(simEnd);
    }
    for (const std::string& fault : SanitizerReports(folder)) {
        faults.push_back(fault);
    }

    // What the console shows is the log's: the records in the log's order from the first on, none lost,
    // up to where the ending left the console (its last line perhaps cut there); the other threads' lines
    // in an order of their own; and at the least every line the log held when the reader came.
    const auto logs = FilesNamed(folder, p.logPrefix, p.logSuffix);
    const std::vector<std::string> log =
        logs.size() == 1 ? Lines(ReadFile(logs[0])) : std::vector<std::string>();
    std::vector<std::string> got = consoleLines(shown);
    if (!shown.empty() && shown.back() != '\n' && !got.empty()) {
        got.pop_back();
    }
    if (logs.size() != 1) {
        faults.push_back(std::to_string(logs.size()) + " logs, where the program writes one");
    }
    std::vector<std::string> logRecords;
    std::map<std::string, int> unshown; // the log's lines the console has not shown (yet)
    for (const std::string& line : log) {
        if (StampedRecord(line)) {
            logRecords.push_back(line);
        }
        ++unshown[line];
    }
    std::size_t records = 0;
    for (const std::string& line : got) {
        if (StampedRecord(line)) {
            if (records >= logRecords.size() || line != logRecords[records]) {
                faults.push_back("the console's record " + std::to_string(records + 1) + " \"" + line +
                                 "\" where the log has " +
                                 (records < logRecords.size() ? "\"" + logRecords[records] + "\""
                                                              : std::string("no more records")));
                break;
            }
            ++records;
        }
        if (--unshown[line] < 0) {
            faults.push_back("the console shows \"" + line + "\" more often than the log holds it");
            break;
        }
    }
    std::map<std::string, int> shownCount, heldCount;
    for (const std::string& line : got) {
        ++shownCount[line];
    }
    for (std::size_t i = 0; i < heldWhenCame && i < log.size(); ++i) {
        if (++heldCount[log[i]] > shownCount[log[i]]) {
            faults.push_back("the console lacks log line " + std::to_string(i + 1) + " \"" + log[i] +
                             "\", which the log held when the reader came");
            break;
        }
    }
    char text[256];
    std::snprintf(text, sizeof text,
                  "the console shows %zu of the log's %zu lines (%zu when it came); %s%.2f s after the stop",
                  got.size(), log.size(), heldWhenCame, stopToEnd >= 0 ? "ended " : "did not end, ",
                  stopToEnd >= 0 ? stopToEnd : 0.0);
    told = text;
}

} // namespace

void ASlowReaderGetsEveryLine(const Program& p) {
    NoBrokenPipe noBrokenPipe;
    ov9ktest::TempFolder root("unread-slow");
    // A run the machine stood still in is run again, once, as EveryStopEndsTheRunWhole's are.
    std::vector<std::string> faults;
    std::string told;
    std::uint64_t stoodStill = 0, firstStoodStill = 0;
    fs::path folder;
    for (int run = 0; run < 2; ++run) {
        folder = root.path() / ("r" + std::to_string(run));
        std::error_code ec;
        fs::create_directories(folder, ec);
        faults.clear();
        told = "did not run";
        const std::uint64_t still = StoodStillMs();
        SlowReaderRun(p, folder, faults, told);
        stoodStill = StoodStillMs() - still;
        if (::testing::Test::HasFatalFailure() || faults.empty() || stoodStill == 0 || run == 1) {
            break;
        }
        firstStoodStill = stoodStill;
        fs::remove_all(folder, ec);
    }
    if (!faults.empty()) {
        if (stoodStill > 0) {
            faults.push_back(StoodStill(stoodStill));
        }
        ADD_FAILURE() << p.name << ", a reader that comes once the log holds a backlog, files in "
                      << folder.string() << ":" << Faults(faults);
    }
    const std::string again =
        firstStoodStill > 0 ? " (run again: " + StoodStill(firstStoodStill) + " it replaces)" : "";
    std::printf("[ unread   ] %s, a reader that comes once the log holds a backlog: %s%s\n", p.name.c_str(),
                told.c_str(), again.c_str());
    std::fflush(stdout);
}

} // namespace consolestall
