#include "stop_strikes.h"

#include "boardsim/simrunner.h"
#include "ov9ktest/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

extern char** environ;

namespace stopstrikes {

namespace {

namespace fs = std::filesystem;

enum class Kind { Term, Int, ReaderGone };

struct KindInfo {
    const char* name;
    int signal; // the signal whose status the stop gives
};

const KindInfo& Info(Kind kind) {
    static const KindInfo kinds[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"reader gone", SIGPIPE}};
    return kinds[static_cast<int>(kind)];
}

constexpr Kind kKinds[] = {Kind::Term, Kind::Int, Kind::ReaderGone};

// How long a run may take to reach its stop, and to end after it; generous, for a busy machine.
constexpr std::uint64_t kRunMs = 120000;
constexpr std::uint64_t kEndMs = 60000;
// Runs side by side: each waits most of its time for the program's own pace.
constexpr unsigned kWorkers = 4;

const char* const kFalseTexts[] = {
    "or Device is busy",      // a board reported busy
    "Unable open the device", // a device that could not be opened
    "'Init Device'",          // the same, as the line monitor's board set-up says it
    "Create handler",         // a run whose threads could not be started
};

std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A step's name: its text with every number as '#', so that times, dates and counts do not tell runs apart.
std::string Key(const std::string& line) {
    std::string key;
    for (char c : line) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            key += c;
        } else if (key.empty() || key.back() != '#') {
            key += '#';
        }
    }
    return key;
}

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

std::string Describe(int status) {
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        // The line monitor's negative codes, as its README gives them.
        return "exit code " + std::to_string(code) +
               (code >= 240 ? " (" + std::to_string(code - 256) + ")" : std::string());
    }
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               std::to_string(128 + WTERMSIG(status)) + ")";
    }
    return "status " + std::to_string(status);
}

// The code a shell shows: 128 + N for signal N.
int ShellCode(int status) {
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// A program started by the test: in a folder of its own, with an environment given whole (runs go side by
// side, each with its own device folder), its output into a file or into a pipe the test reads.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (!ended_ && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        CloseOutput();
        CloseInput();
    }

    // `outputFile` empty: standard output and error into a pipe, standard input from a pipe for keys.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& folder, const std::string& outputFile) {
        std::vector<char*> args, envp;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        for (const std::string& e : env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        int outPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
        int childOut = -1, childIn = -1;
        if (outputFile.empty()) {
            if (pipe2(outPipe, O_CLOEXEC) != 0) {
                return false;
            }
            if (pipe2(inPipe, O_CLOEXEC) != 0) {
                close(outPipe[0]);
                close(outPipe[1]);
                return false;
            }
            childOut = outPipe[1];
            childIn = inPipe[0];
        } else {
            childOut = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            childIn = open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        const pid_t parent = getpid();
        const pid_t pid = childOut < 0 || childIn < 0 ? -1 : fork();
        if (pid == 0) {
            // Only calls that are safe after a fork in a process with threads. The program starts as a
            // shell starts it: every signal at its default, none blocked.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(127);
            }
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            sigaction(SIGPIPE, &dfl, nullptr);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (chdir(folder.c_str()) != 0 || dup2(childIn, 0) < 0 || dup2(childOut, 1) < 0 ||
                dup2(childOut, 2) < 0) {
                _exit(127);
            }
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
        if (childOut >= 0) {
            close(childOut);
        }
        if (childIn >= 0) {
            close(childIn);
        }
        out_ = outPipe[0];
        in_ = inPipe[1];
        if (pid < 0) {
            CloseOutput();
            CloseInput();
            return false;
        }
        pid_ = pid;
        if (out_ >= 0) {
            fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
        }
        return true;
    }

    // Waits up to `ms` for output and appends what came; false once the output has ended (every writer
    // gone, or the test closed its end).
    bool ReadSome(std::string& into, int ms) {
        if (out_ < 0) {
            return false;
        }
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) {
            return true;
        }
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n > 0) {
                into.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                return true;
            }
            CloseOutput();
            return false;
        }
    }

    bool SendKey(char key) { return in_ >= 0 && write(in_, &key, 1) == 1; }
    // The reader of the program's output goes away.
    void CloseOutput() {
        if (out_ >= 0) {
            close(out_);
            out_ = -1;
        }
    }
    void CloseInput() {
        if (in_ >= 0) {
            close(in_);
            in_ = -1;
        }
    }
    void Signal(int signo) {
        if (!ended_ && pid_ > 0) {
            ::kill(pid_, signo);
        }
    }
    // Whether it has ended (its status then in `status`), without waiting.
    bool Ended() {
        if (!ended_ && pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                status_ = status;
            }
        }
        return ended_;
    }
    bool WaitEnd(std::uint64_t ms) {
        const std::uint64_t until = NowMs() + ms;
        while (!Ended()) {
            if (NowMs() >= until) {
                return false;
            }
            poll(nullptr, 0, 10);
        }
        return true;
    }
    void Kill() {
        Signal(SIGKILL);
        WaitEnd(kEndMs);
    }
    int status() const { return status_; }

private:
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

// The moment of each console line as the lines come, the same in every run: a step is its key and its
// occurrence; an alike line is a moment only between the line ESC follows and ESC.
class Tracker {
public:
    explicit Tracker(const Program& p) : p_(p) {}

    // The moment of the next line ("" when it is none); `esc` set when ESC goes after it.
    std::string Take(const std::string& line, bool* esc) {
        *esc = false;
        const bool alike = p_.alike != nullptr && p_.alike(line);
        std::string moment;
        if (!alike) {
            const std::string key = Key(line);
            moment = key + " (" + std::to_string(++seen_[key]) + ")";
            if (!escStep_ && !p_.escAfter.empty() && EndsWith(line, p_.escAfter)) {
                escStep_ = true;
            }
        } else if (escStep_ && !escSent_ && alikeSinceEsc_ < p_.escAfterAlike) {
            moment = "alike line " + std::to_string(++alikeSinceEsc_) + " after \"" + p_.escAfter + "\"";
        }
        if (escStep_ && !escSent_ && alikeSinceEsc_ == p_.escAfterAlike) {
            escSent_ = true;
            *esc = true;
        }
        return moment;
    }

private:
    const Program& p_;
    std::map<std::string, int> seen_;
    bool escStep_ = false;
    bool escSent_ = false;
    int alikeSinceEsc_ = 0;
};

struct Moment {
    std::string name;
    std::string text; // the line in the counting run
    std::size_t line; // its number there, from 1
    bool step;        // not an alike line
};

// One run: the counting run (no stop), or a stop of `kind` right after the moment `target`.
struct Plan {
    int target = -1;
    Kind kind = Kind::Term;
    bool esc = true; // ESC goes where the counting run sent it (a stop at or before it sends none)
};

struct Record {
    std::vector<std::string> lines;
    std::vector<Moment> moments;
    int escMoment = -1;          // the moment ESC followed
    std::size_t struckAfter = 0; // lines read when the stop went
    bool struck = false;
    bool ended = false;
    int status = 0;
    std::vector<std::string> faults; // what went wrong beside the checks (start, end)
    fs::path folder;
};

// This process's environment for a child, with its own device folder. A sanitizer's reports go to files
// `reports`.PID instead of the console, where they would stand among the program's lines.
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

Record Run(const Program& p, const Plan& plan, const fs::path& folder, const std::vector<Moment>* moments) {
    Record r;
    r.folder = folder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (const std::string& copy : p.copies) {
        fs::copy_file(copy, folder / fs::path(copy).filename(), ec);
    }
    for (const auto& [name, text] : p.written) {
        std::ofstream(folder / name, std::ios::binary) << text;
    }
    // A stand-in of its own: a killed program's device may still be held for a moment.
    const std::string devices = (folder / "d").string();
    const std::string ready = (folder / "sim-ready").string();
    std::vector<std::string> simArgv{
        ov9k::simrunner::ov9ksim_path(), "--quiet", "--device-dir", devices, "--ready-file", ready};
    simArgv.insert(simArgv.end(), p.sim.begin(), p.sim.end());
    Child sim;
    if (!sim.Start(simArgv, Environment(devices, (folder / "sim-sanitizer").string()), folder.string(),
                   (folder / "sim.txt").string())) {
        r.faults.push_back("the stand-in could not be started");
        return r;
    }
    const std::uint64_t simUntil = NowMs() + kRunMs;
    while (!fs::exists(ready, ec)) {
        if (sim.Ended() || NowMs() >= simUntil) {
            r.faults.push_back("the stand-in did not serve: " +
                               ov9k::simrunner::read_file((folder / "sim.txt").string()));
            return r;
        }
        poll(nullptr, 0, 10);
    }

    Child program;
    if (!program.Start(p.argv, Environment(devices, (folder / "sanitizer").string()), folder.string(), "")) {
        r.faults.push_back("the program could not be started");
        return r;
    }
    Tracker tracker(p);
    std::string pending;
    std::uint64_t until = NowMs() + kRunMs;
    bool open = true;
    for (;;) {
        if (open) {
            open = program.ReadSome(pending, 20);
        } else {
            poll(nullptr, 0, 10);
        }
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            r.lines.push_back(line);
            if (r.struck) {
                continue;
            }
            bool esc = false;
            const std::string moment = tracker.Take(line, &esc);
            if (!moment.empty()) {
                r.moments.push_back({moment, line, r.lines.size(), moment.rfind("alike line ", 0) != 0});
            }
            const int index = static_cast<int>(r.moments.size()) - 1;
            if (esc) {
                r.escMoment = index;
            }
            if (plan.target >= 0 && !moment.empty() && moment == (*moments)[std::size_t(plan.target)].name) {
                r.struck = true;
                r.struckAfter = r.lines.size();
                if (plan.kind == Kind::ReaderGone) {
                    program.CloseOutput(); // what was read already counts as shown
                    open = false;
                } else {
                    program.Signal(Info(plan.kind).signal);
                }
                until = NowMs() + kEndMs;
                break;
            }
            if (esc && plan.esc) {
                program.SendKey('\x1b');
            }
        }
        if (!open && program.Ended()) {
            break;
        }
        if (NowMs() >= until) {
            r.faults.push_back(
                r.struck ? "did not end within " + std::to_string(kEndMs / 1000) + " s of the stop: killed"
                         : "did not end within " + std::to_string(kRunMs / 1000) + " s: killed");
            program.Kill();
            break;
        }
    }
    if (!pending.empty() && !r.struck) {
        r.lines.push_back(pending); // a last line without its end
    }
    program.CloseInput();
    r.ended = program.Ended();
    r.status = program.status();
    sim.Signal(SIGTERM);
    if (!sim.WaitEnd(kEndMs)) {
        r.faults.push_back("the stand-in did not end when asked to: killed");
        sim.Kill();
    } else if (!WIFEXITED(sim.status()) || WEXITSTATUS(sim.status()) != 0) {
        r.faults.push_back("the stand-in ended with " + Describe(sim.status()));
    }
    return r;
}

// What one run left: its log's lines (the text after the date and time of stamped lines) and its faults.
struct Files {
    bool haveLog = false;
    std::string logText;
    std::vector<std::string> log;
    std::vector<std::string> faults;
};

Files Collect(const Program& p, const fs::path& folder) {
    Files f;
    std::vector<fs::path> logs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(p.logPrefix, 0) == 0 && EndsWith(name, p.logSuffix)) {
            logs.push_back(e.path());
        }
        if (name.rfind("sanitizer.", 0) == 0 || name.rfind("sim-sanitizer.", 0) == 0) {
            std::string summary = "(no summary)";
            for (const std::string& line : Lines(ov9k::simrunner::read_file(e.path().string()))) {
                if (line.rfind("SUMMARY: ", 0) == 0) {
                    summary = line;
                }
            }
            f.faults.push_back(std::string(name.rfind("sim-", 0) == 0 ? "the stand-in's" : "its") +
                               " sanitizer reports, in " + name + ": " + summary);
        }
        if (EndsWith(name, ".vsx") || EndsWith(name, ".osc")) {
            // The header closed: its sizes count the file (data rounded down to whole 16-bit samples).
            const std::string bytes = ov9k::simrunner::read_file(e.path().string());
            auto u32 = [&](std::size_t at) {
                const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
                return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                       std::uint32_t(b[3]) << 24;
            };
            if (bytes.size() < 64 || bytes.compare(0, 4, "RIFF") != 0 ||
                bytes.compare(8, 8, "WAVEfmt ") != 0 || bytes.compare(56, 4, "data") != 0) {
                f.faults.push_back("capture " + name + " (" + std::to_string(bytes.size()) +
                                   " bytes) has no WAV header");
                continue;
            }
            const std::uint64_t sound = bytes.size() - 64;
            if (u32(4) != bytes.size() - 8 || u32(60) != sound - sound % 2) {
                f.faults.push_back("capture " + name + " (" + std::to_string(bytes.size()) +
                                   " bytes): its header says RIFF " + std::to_string(u32(4)) + ", data " +
                                   std::to_string(u32(60)) + ": not closed");
            }
        }
    }
    if (logs.size() > 1) {
        f.faults.push_back(std::to_string(logs.size()) + " logs, where the program writes one");
    }
    if (logs.empty()) {
        return f;
    }
    f.haveLog = true;
    f.logText = ov9k::simrunner::read_file(logs[0].string());
    std::erase(f.logText, '\r');
    for (std::string line : Lines(f.logText)) {
        if (p.logStamped && !line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) != 0) {
            const auto text = line.find("  ");
            if (text != std::string::npos) {
                line.erase(0, text + 2);
            }
        }
        f.log.push_back(line);
    }
    return f;
}

bool ConsoleOnly(const Program& p, const std::string& line) {
    for (const std::string& only : p.consoleOnly) {
        if (line == only) {
            return true;
        }
    }
    return line.rfind("Key:", 0) == 0;
}

// Lines of `shown` that `log` lacks (as many times as shown), the first few.
std::vector<std::string> Missing(const Program& p, const std::vector<std::string>& shown,
                                 const std::vector<std::string>& log, bool byKey) {
    std::map<std::string, int> count;
    for (const std::string& line : log) {
        ++count[byKey ? Key(line) : line];
    }
    std::vector<std::string> missing;
    for (const std::string& line : shown) {
        if (ConsoleOnly(p, line)) {
            continue;
        }
        if (--count[byKey ? Key(line) : line] < 0 && missing.size() < 3) {
            missing.push_back(line);
        }
    }
    return missing;
}

struct Expect {
    std::vector<Moment> moments;    // of the counting run
    std::vector<std::string> steps; // the lines of its steps, for "everything done"
    int zoneFirst = 0;              // the first moment at which the program's own ending may have begun
};

// The checks of one run; `target` -1 for the counting run.
std::vector<std::string> Check(const Program& p, const Expect& x, const Plan& plan, const Record& r) {
    std::vector<std::string> faults = r.faults;
    if (plan.target >= 0 && !r.struck) {
        faults.push_back("its line never came: the run printed " + std::to_string(r.lines.size()) +
                         " lines and ended with " + Describe(r.status));
        return faults;
    }
    if (!r.ended) {
        return faults;
    }
    const Files f = Collect(p, r.folder);
    faults.insert(faults.end(), f.faults.begin(), f.faults.end());

    const int last = static_cast<int>(x.moments.size()) - 1;
    const int code = ShellCode(r.status);
    const int stopCode = plan.target < 0 ? 0 : 128 + Info(plan.kind).signal;
    const bool done = Missing(p, x.steps, f.log, true).empty();
    if (plan.target < 0 || plan.target == last) {
        if (code != 0) {
            faults.push_back(Describe(r.status) + (plan.target < 0 ? "" : " after the program's last line") +
                             ": expected 0");
        }
    } else if (plan.target < x.zoneFirst) {
        if (code != stopCode) {
            faults.push_back(Describe(r.status) + " before the program's own ending could begin: expected " +
                             std::to_string(stopCode));
        }
    } else if (code != stopCode && !(code == 0 && done)) {
        faults.push_back(Describe(r.status) +
                         (code == 0 ? " without the run's whole output in its log" : "") + ": expected " +
                         std::to_string(stopCode) + " or 0 with everything done");
    }

    for (std::size_t i = 0; i < r.lines.size(); ++i) {
        for (const char* text : kFalseTexts) {
            if (r.lines[i].find(text) != std::string::npos) {
                const char* when = !r.struck           ? ""
                                   : i < r.struckAfter ? "before the stop "
                                                       : "after the stop ";
                faults.push_back(std::string(when) + "the console says \"" + r.lines[i] + "\"");
            }
        }
    }
    for (const std::string& line : f.log) {
        for (const char* text : kFalseTexts) {
            if (line.find(text) != std::string::npos) {
                faults.push_back("the log says \"" + line + "\"");
            }
        }
    }
    const std::vector<std::string> missing = Missing(p, r.lines, f.log, false);
    for (const std::string& line : missing) {
        faults.push_back(std::string(f.haveLog ? "the log lacks" : "no log, though the console showed") +
                         " \"" + line + "\"");
    }
    if (p.totalAtEveryEnd && !ov9k::simrunner::has_total_time_line(f.logText)) {
        faults.push_back(f.haveLog ? "the log holds no \"Total processing time: S.MMM\"" : "no log");
    }
    return faults;
}

// The run's last lines, to read beside its faults.
std::string Tail(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i) {
        text += "\n      | " + lines[i];
    }
    return text;
}

// Each fault once, with how often it came.
std::string Faults(const std::vector<std::string>& faults) {
    std::string text;
    for (std::size_t i = 0; i < faults.size(); ++i) {
        if (std::find(faults.begin(), faults.begin() + std::ptrdiff_t(i), faults[i]) !=
            faults.begin() + std::ptrdiff_t(i)) {
            continue;
        }
        const auto n = std::count(faults.begin(), faults.end(), faults[i]);
        text += "\n    " + faults[i] + (n > 1 ? " (" + std::to_string(n) + " times)" : "");
    }
    return text;
}

struct Job {
    Plan plan;
    int repeat = 0;
};

// A line of the driver's records, as the tracer and the logger print them: it begins with the message's date
// and time ("12/17/26 15:28:29.009 " in the C locale).
bool StampedRecord(const std::string& line) {
    const char pattern[] = "##/##/## ##:##:##.### ";
    if (line.size() < sizeof pattern - 1) {
        return false;
    }
    for (std::size_t i = 0; i + 1 < sizeof pattern; ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (pattern[i] == '#' ? !digit : line[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

Program CaptureConsole(const std::string& exe, std::vector<std::string> traffic, const std::string& prompt,
                       const std::string& logPrefix) {
    Program p;
    p.name = fs::path(exe).filename().string();
    p.argv = {exe};
    p.sim = std::move(traffic);
    p.alike = StampedRecord;
    p.escAfter = prompt;
    p.escAfterAlike = 1;
    p.logPrefix = logPrefix;
    p.logSuffix = ".TXT";
    p.totalAtEveryEnd = true;
    return p;
}

void StrikeEveryLine(const Program& p) {
    const std::uint64_t started = NowMs();
    // A key written to a program that has just ended must not end the test; the programs start with the
    // default handling.
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &before);

    ov9ktest::TempFolder root("stop");
    const Record counting = Run(p, Plan{}, root.path() / "count", nullptr);
    Expect x;
    x.moments = counting.moments;
    for (const Moment& m : counting.moments) {
        if (m.step) {
            x.steps.push_back(m.text);
        }
    }
    std::vector<std::string> faults = Check(p, x, Plan{}, counting);
    if (!p.escAfter.empty() && counting.escMoment < 0) {
        faults.push_back("no line ended with \"" + p.escAfter + "\"");
    }
    if (p.escAfter.empty()) {
        // The run's timer may be firing from the last step before the program's last total on.
        x.zoneFirst = -1;
        for (std::size_t i = 0; i < x.moments.size(); ++i) {
            if (x.moments[i].text.find("Total processing time: ") != std::string::npos) {
                x.zoneFirst = static_cast<int>(i) - 1;
            }
        }
        if (x.zoneFirst < 0) {
            faults.push_back("no \"Total processing time\" after a step");
        }
    } else {
        x.zoneFirst = counting.escMoment + 1;
    }
    if (x.moments.empty()) {
        faults.push_back("no line at all");
    }
    if (!faults.empty()) {
        ADD_FAILURE() << p.name << ", the counting run:" << Faults(faults) << Tail(counting.lines);
        sigaction(SIGPIPE, &before, nullptr);
        return;
    }
    fs::remove_all(counting.folder);

    std::vector<Job> jobs;
    for (int m = 0; m < static_cast<int>(x.moments.size()); ++m) {
        for (Kind kind : kKinds) {
            jobs.push_back({{m, kind, m > counting.escMoment}, 0});
        }
    }
    const int last = static_cast<int>(x.moments.size()) - 1;
    for (int i = 1; i <= p.lastLineRepeats; ++i) {
        for (Kind kind : kKinds) {
            jobs.push_back({{last, kind, true}, i});
        }
    }

    std::vector<std::vector<std::string>> results(jobs.size());
    std::vector<Record> records(jobs.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            for (std::size_t j; (j = next++) < jobs.size();) {
                const Record r = Run(p, jobs[j].plan, root.path() / ("r" + std::to_string(j)), &x.moments);
                results[j] = Check(p, x, jobs[j].plan, r);
                if (results[j].empty()) {
                    std::error_code ec;
                    fs::remove_all(r.folder, ec);
                } else {
                    records[j] = r;
                }
            }
        });
    }
    for (std::thread& t : workers) {
        t.join();
    }
    sigaction(SIGPIPE, &before, nullptr);

    int failed = 0, unreached = 0;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        if (results[j].empty()) {
            continue;
        }
        ++failed;
        const Moment& m = x.moments[std::size_t(jobs[j].plan.target)];
        if (!records[j].struck) {
            ++unreached;
        }
        ADD_FAILURE() << p.name << ", " << Info(jobs[j].plan.kind).name << " after line " << m.line << " \""
                      << m.text << "\""
                      << (jobs[j].repeat > 0 ? " (repeat " + std::to_string(jobs[j].repeat) + ")" : "")
                      << ", files in " << records[j].folder.string() << ":" << Faults(results[j])
                      << Tail(records[j].lines);
    }
    std::printf("[ stops    ] %s: %zu lines, %zu moments, %zu stops, %d failed, %d not reached, %.1f s\n",
                p.name.c_str(), counting.lines.size(), x.moments.size(), jobs.size(), failed, unreached,
                double(NowMs() - started) / 1000.0);
    for (std::size_t m = 0; m < x.moments.size(); ++m) {
        std::printf("[ stops    ]   %c line %3zu: %s%s\n", int(m) < x.zoneFirst ? ' ' : '*',
                    x.moments[m].line, x.moments[m].text.c_str(),
                    int(m) == counting.escMoment ? "   <- ESC after it" : "");
    }
    std::printf("[ stops    ]   (*: the program's own ending may have begun)\n");
    std::fflush(stdout);
}

} // namespace stopstrikes
