#include "stop_strikes.h"

#include "boardsim/simrunner.h"
#include "ov9ktest/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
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
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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
// Runs of a stop whose line is not reached before it counts as not reached.
constexpr int kTries = 4;
// The descriptor the program is held through, as it finds it named in OV9K_HOLD_FD.
constexpr int kHoldFd = 3;

// What marks a line of the counting run as an error or a report of one: that run stops nowhere, so it shows
// none. The stopped runs are held to the counting run's lines instead.
const char* const kErrorMarks[] = {"error",      "can`t",   "unable",     "busy",     "incorrect",     "fail",
                                   "terminated", "invalid", "not enough", "overflow", "was not opened"};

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
        CloseHold();
    }

    // `outputFile` empty: standard output and error into a pipe, standard input from a pipe for keys.
    // `hold`: the program gets one end of a socket pair as descriptor kHoldFd, the test keeps the other.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& folder, const std::string& outputFile, bool hold = false) {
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
        int holdPair[2] = {-1, -1};
        if (hold && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, holdPair) != 0) {
            holdPair[0] = holdPair[1] = -1;
        }
        const pid_t parent = getpid();
        const pid_t pid = childOut < 0 || childIn < 0 || (hold && holdPair[0] < 0) ? -1 : fork();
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
            // Inherited as the program finds it named; it marks the descriptor close-on-exec itself.
            if (hold &&
                (holdPair[1] == kHoldFd ? fcntl(kHoldFd, F_SETFD, 0) : dup2(holdPair[1], kHoldFd)) < 0) {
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
        if (holdPair[1] >= 0) {
            close(holdPair[1]);
        }
        out_ = outPipe[0];
        in_ = inPipe[1];
        hold_ = holdPair[0];
        if (pid < 0) {
            CloseOutput();
            CloseInput();
            CloseHold();
            return false;
        }
        pid_ = pid;
        for (int fd : {out_, hold_}) {
            if (fd >= 0) {
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            }
        }
        return true;
    }

    int hold() const { return hold_; }

    // Waits up to `ms` for output (or for the hold's socket) and appends the output that came; false once the
    // output has ended (every writer gone, or the test closed its end).
    bool ReadSome(std::string& into, int ms) {
        pollfd p[2];
        nfds_t n = 0;
        for (int fd : {out_, hold_}) {
            if (fd >= 0) {
                p[n++] = pollfd{fd, POLLIN, 0};
            }
        }
        poll(p, n, ms);
        if (out_ < 0) {
            return false;
        }
        if (!ReadAll(out_, into)) {
            CloseOutput();
            return false;
        }
        return true;
    }

    // What the hold's socket holds now; false once it has ended (the program's end gone).
    bool ReadHold(std::string& into) {
        if (hold_ >= 0 && !ReadAll(hold_, into)) {
            CloseHold();
        }
        return hold_ >= 0;
    }
    // One answer to the program held at a line; a program that has let the hold go reads none.
    void Answer(char answer) {
        if (hold_ >= 0) {
            (void)!send(hold_, &answer, 1, MSG_NOSIGNAL);
        }
    }
    void CloseHold() {
        if (hold_ >= 0) {
            close(hold_);
            hold_ = -1;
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
    // Appends everything the non-blocking descriptor holds now; false at its end.
    static bool ReadAll(int fd, std::string& into) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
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
            return false;
        }
    }

    pid_t pid_ = -1;
    int out_ = -1, in_ = -1, hold_ = -1;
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

// One run: the counting run (no stop, no hold), or a stop of `kind` right after the moment `target`, the
// program held at every line.
struct Plan {
    int target = -1;
    Kind kind = Kind::Term;
    bool esc = true; // ESC goes where the counting run sent it (a stop at or before it sends none)
    // The program's own ending may have begun by the target: its line may come after the hold is over, so
    // the stop goes as soon as the line is read, held or not. Otherwise only where the program is held.
    bool mayBeEnding = false;
};

struct Record {
    std::vector<std::string> lines;
    std::vector<Moment> moments;
    int escMoment = -1;          // the moment ESC followed
    std::size_t struckAfter = 0; // lines read when the stop went
    bool struck = false;
    bool held = false;     // the program was held at the target when the stop went
    bool covered = false;  // the program told of the target's line, before the stop or after it
    std::string unreached; // why the stop did not go where it was meant to ("": it did)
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
        } else if (name != "OV9K_DEVICE_DIR" && name != "OV9K_HOLD_FD") {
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

    const bool hold = plan.target >= 0;
    std::vector<std::string> env = Environment(devices, (folder / "sanitizer").string());
    if (hold) {
        env.push_back("OV9K_HOLD_FD=" + std::to_string(kHoldFd));
    }
    Child program;
    if (!program.Start(p.argv, env, folder.string(), "", hold)) {
        r.faults.push_back("the program could not be started");
        return r;
    }
    Tracker tracker(p);
    std::string pending, told;
    std::uint64_t read = 0;            // output bytes read, both streams
    std::vector<std::uint64_t> ends;   // where each line ends in them
    std::deque<std::uint64_t> notices; // the program's totals at the lines it is held at, not yet answered
    std::uint64_t targetEnd = 0;       // where the target's line ends, once it came
    std::uint64_t until = NowMs() + kRunMs;
    bool open = true;
    auto strike = [&](bool held) {
        r.struck = true;
        r.held = held;
        r.covered = r.covered || held;
        r.struckAfter = r.lines.size();
        if (held) {
            program.Answer('h');
        }
        if (plan.kind == Kind::ReaderGone) {
            program.CloseOutput(); // what was read already counts as shown
            open = false;
        } else {
            program.Signal(Info(plan.kind).signal);
        }
        until = NowMs() + kEndMs;
    };
    for (;;) {
        if (open) {
            const std::size_t before = pending.size();
            open = program.ReadSome(pending, 20);
            read += pending.size() - before;
        } else if (program.hold() < 0) {
            poll(nullptr, 0, 10);
        } else {
            program.ReadSome(pending, 10); // the hold's socket alone
        }
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            ends.push_back(read - pending.size());
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            r.lines.push_back(line);
            if (r.struck || targetEnd != 0) {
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
                targetEnd = ends.back();
            } else if (esc && plan.esc) {
                // As a user presses it on seeing the line; a program held there takes it once it goes on.
                program.SendKey('\x1b');
            }
        }
        // The hold: "<stdout bytes> <stderr bytes>\n" after every text that ends a line; the program waits
        // for the answer. Once the hold is over the socket stays quiet until the program's end.
        program.ReadHold(told);
        for (std::size_t end; (end = told.find('\n')) != std::string::npos;) {
            unsigned long long out = 0, err = 0;
            if (std::sscanf(told.c_str(), "%llu %llu", &out, &err) != 2) {
                r.faults.push_back("the hold point told \"" + told.substr(0, end) + "\"");
            }
            told.erase(0, end + 1);
            notices.push_back(out + err);
            if (targetEnd != 0 && out + err >= targetEnd) {
                r.covered = true;
            }
        }
        // A notice is answered once its text has been read: its lines are the moment the program is at.
        while (!r.struck && !notices.empty() && read >= notices.front()) {
            const std::uint64_t at = notices.front();
            notices.pop_front();
            if (targetEnd != 0 && targetEnd <= at) {
                strike(true);
                break;
            }
            program.Answer('g');
        }
        if (!r.struck && targetEnd != 0 && plan.mayBeEnding) {
            strike(false);
        }
        if (plan.target >= 0 && !r.struck && !open && program.Ended()) {
            r.unreached = targetEnd != 0
                              ? "the program let its hold go before the line, and ended with " +
                                    Describe(program.status())
                              : "its line never came: the run printed " + std::to_string(r.lines.size()) +
                                    " lines and ended with " + Describe(program.status());
            break;
        }
        if (!open && program.Ended() && !program.ReadHold(told)) {
            break;
        }
        if (NowMs() >= until) {
            const std::string within = std::to_string((r.struck ? kEndMs : kRunMs) / 1000) + " s";
            if (r.struck) {
                r.faults.push_back("did not end within " + within + " of the stop: killed");
            } else if (targetEnd != 0) {
                r.faults.push_back("its line came, but within " + within +
                                   " the program neither told of it as held nor ended: killed");
            } else {
                r.faults.push_back("did not end within " + within + ": killed");
            }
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

// A capture file as its close leaves it: the 64-byte WAV header of 16-bit PCM at 8000 samples a second,
// whose RIFF size counts every sound byte after it (plus 56) and whose data chunk declares the whole 20 ms
// units (320 bytes) among them; the last 0 to 319 bytes lie after the data chunk. Until the close the header
// is 64 zero bytes, or the writer's open one whose sizes are all bits set. "" when it is closed, else what is
// wrong.
std::string CaptureFault(const std::string& bytes) {
    const std::string size = "(" + std::to_string(bytes.size()) + " bytes)";
    if (bytes.size() < 64) {
        return size + " has no WAV header";
    }
    if (bytes.find_first_not_of('\0') >= 64) {
        return size + ": its header is 64 zero bytes: not closed";
    }
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    auto number = [b](std::size_t at, int width) {
        std::uint32_t value = 0;
        for (int i = width - 1; i >= 0; --i) {
            value = value << 8 | b[at + std::size_t(i)];
        }
        return value;
    };
    const std::uint32_t sound = std::uint32_t(bytes.size() - 64);
    struct Field {
        std::size_t at;
        const char* name;
        const char* text; // 4 characters, or none: a number of `width` bytes
        int width;
        std::uint32_t value;
    };
    const Field fields[] = {
        {0, "RIFF tag", "RIFF", 4, 0},
        {8, "WAVE tag", "WAVE", 4, 0},
        {12, "format chunk tag", "fmt ", 4, 0},
        {16, "format chunk size", nullptr, 4, 24},
        {20, "format tag", nullptr, 2, 1},
        {22, "channels", nullptr, 2, 1},
        {24, "samples per second", nullptr, 4, 8000},
        {28, "bytes per second", nullptr, 4, 16000},
        {32, "block alignment", nullptr, 2, 2},
        {34, "bits per sample", nullptr, 2, 16},
        {36, "format extension size", nullptr, 2, 0},
        {38, "samples per block", nullptr, 2, 0},
        {40, "coder", nullptr, 4, 4},
        {44, "fact tag", "fact", 4, 0},
        {48, "fact chunk size", nullptr, 4, 4},
        {52, "fact value", nullptr, 4, 0},
        {56, "data tag", "data", 4, 0},
    };
    for (const Field& field : fields) {
        if (field.text != nullptr ? bytes.compare(field.at, 4, field.text) != 0
                                  : number(field.at, field.width) != field.value) {
            const std::string was = field.text != nullptr ? "\"" + bytes.substr(field.at, 4) + "\""
                                                          : std::to_string(number(field.at, field.width));
            return size + ": its header's " + field.name + " is " + was + ", not the PCM header's " +
                   (field.text != nullptr ? "\"" + std::string(field.text) + "\""
                                          : std::to_string(field.value));
        }
    }
    const std::uint32_t riff = number(4, 4), data = number(60, 4);
    if (riff == 0xFFFFFFFFu && data == 0xFFFFFFFFu) {
        return size +
               ": its header's sizes are still all bits set, as the writer leaves them open: not closed";
    }
    if (riff != sound + 56 || data != sound - sound % 320) {
        return size + ": its header says RIFF " + std::to_string(riff) + ", data " + std::to_string(data) +
               ", where the close of " + std::to_string(sound) + " sound bytes writes RIFF " +
               std::to_string(sound + 56) + ", data " + std::to_string(sound - sound % 320);
    }
    return "";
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
            const std::string fault = CaptureFault(ov9k::simrunner::read_file(e.path().string()));
            if (!fault.empty()) {
                f.faults.push_back("capture " + name + " " + fault);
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
    std::set<std::string> known;    // the keys of every line the counting run showed or logged
};

bool Alike(const Program& p, const std::string& line) {
    return p.alike != nullptr && p.alike(line);
}

bool ErrorMarked(const std::string& line) {
    std::string lower;
    for (char c : line) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const char* mark : kErrorMarks) {
        if (lower.find(mark) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Whether a line of a run is false: in the counting run any that marks an error, in a stopped run any the
// counting run lacks. The varying lines are left to the checks of their own (the log holds them all).
bool False(const Program& p, const Expect& x, bool counting, const std::string& line) {
    if (Alike(p, line)) {
        return false;
    }
    if (counting) {
        return ErrorMarked(line);
    }
    return x.known.count(Key(line)) == 0;
}

// The checks of one run; `target` -1 for the counting run. A run whose stop was not reached (`unreached`)
// is checked only for what every run must leave.
std::vector<std::string> Check(const Program& p, const Expect& x, const Plan& plan, const Record& r) {
    std::vector<std::string> faults = r.faults;
    if (!r.ended) {
        return faults;
    }
    const Files f = Collect(p, r.folder);
    faults.insert(faults.end(), f.faults.begin(), f.faults.end());
    if (!r.unreached.empty()) {
        return faults;
    }

    const int code = ShellCode(r.status);
    const int stopCode = plan.target < 0 ? 0 : 128 + Info(plan.kind).signal;
    const bool done = Missing(p, x.steps, f.log, true).empty();
    const std::string whole = code == 0 && !done ? " without the run's whole output in its log" : "";
    if (plan.target < 0) {
        if (code != 0) {
            faults.push_back(Describe(r.status) + ": expected 0");
        }
    } else if (r.held) {
        if (code != stopCode) {
            faults.push_back(Describe(r.status) + whole + ", stopped where it was held: expected " +
                             std::to_string(stopCode));
        }
    } else if (!r.covered) {
        // Written once the hold was over: the program's own ending had begun, and drops every stop.
        if (code != 0 || !done) {
            faults.push_back(Describe(r.status) + whole +
                             ", stopped after a line its own ending wrote: expected 0 with everything done");
        }
    } else if (code != stopCode && !(code == 0 && done)) {
        // Read before the program told of it: held there, or its own ending begun just before.
        faults.push_back(Describe(r.status) + whole + ": expected " + std::to_string(stopCode) +
                         " or 0 with everything done");
    }

    const bool counting = plan.target < 0;
    for (std::size_t i = 0; i < r.lines.size(); ++i) {
        if (False(p, x, counting, r.lines[i])) {
            const char* when = !r.struck ? "" : i < r.struckAfter ? "before the stop " : "after the stop ";
            faults.push_back(std::string(when) + "the console says \"" + r.lines[i] + "\"");
        }
    }
    for (const std::string& line : f.log) {
        if (False(p, x, counting, line)) {
            faults.push_back("the log says \"" + line + "\"");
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
    for (const std::string& line : counting.lines) {
        x.known.insert(Key(line));
    }
    for (const std::string& line : Collect(p, counting.folder).log) {
        x.known.insert(Key(line));
    }
    if (!p.escAfter.empty() && counting.escMoment < 0) {
        faults.push_back("no line ended with \"" + p.escAfter + "\"");
    }
    if (p.escAfter.empty()) {
        // The run's timer is not armed while the program is held at its last step before the total: the
        // ending may have begun from the program's last total on.
        x.zoneFirst = -1;
        for (std::size_t i = 0; i < x.moments.size(); ++i) {
            if (x.moments[i].text.find("Total processing time: ") != std::string::npos) {
                x.zoneFirst = static_cast<int>(i);
            }
        }
        if (x.zoneFirst < 1) {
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
    auto plan = [&](int m, Kind kind) { return Plan{m, kind, m > counting.escMoment, m >= x.zoneFirst}; };
    for (int m = 0; m < static_cast<int>(x.moments.size()); ++m) {
        for (Kind kind : kKinds) {
            jobs.push_back({plan(m, kind), 0});
        }
    }
    const int last = static_cast<int>(x.moments.size()) - 1;
    for (int i = 1; i <= p.lastLineRepeats; ++i) {
        for (Kind kind : kKinds) {
            jobs.push_back({plan(last, kind), i});
        }
    }

    struct Result {
        std::vector<std::string> faults;
        Record record; // kept when it failed or stayed unreached
        int tries = 0;
        bool held = false, covered = false; // how its last run's stop went
    };
    std::vector<Result> results(jobs.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            for (std::size_t j; (j = next++) < jobs.size();) {
                Result& result = results[j];
                const fs::path folder = root.path() / ("r" + std::to_string(j));
                // A stop that did not go where it was meant to is no verdict on the program: run again.
                for (;;) {
                    std::error_code ec;
                    fs::remove_all(folder, ec);
                    Record r = Run(p, jobs[j].plan, folder, &x.moments);
                    ++result.tries;
                    result.held = r.held;
                    result.covered = r.covered;
                    result.faults = Check(p, x, jobs[j].plan, r);
                    const bool again = result.faults.empty() && !r.unreached.empty() && result.tries < kTries;
                    if (!again) {
                        if (!result.faults.empty() || !r.unreached.empty()) {
                            result.record = std::move(r);
                        } else {
                            fs::remove_all(folder, ec);
                        }
                        break;
                    }
                }
            }
        });
    }
    for (std::thread& t : workers) {
        t.join();
    }
    sigaction(SIGPIPE, &before, nullptr);

    int failed = 0, unreached = 0, retried = 0, held = 0, ending = 0;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        const Result& result = results[j];
        retried += result.tries > 1 ? 1 : 0;
        held += result.held ? 1 : 0;
        ending += !result.covered ? 1 : 0;
        const bool notReached = result.faults.empty() && !result.record.unreached.empty();
        if (result.faults.empty() && !notReached) {
            continue;
        }
        ++(notReached ? unreached : failed);
        const Moment& m = x.moments[std::size_t(jobs[j].plan.target)];
        ADD_FAILURE() << p.name << ", " << Info(jobs[j].plan.kind).name << " after line " << m.line << " \""
                      << m.text << "\""
                      << (jobs[j].repeat > 0 ? " (repeat " + std::to_string(jobs[j].repeat) + ")" : "")
                      << ", files in " << result.record.folder.string() << ":"
                      << (notReached ? "\n    not reached in " + std::to_string(result.tries) +
                                           " runs; the last: " + result.record.unreached
                                     : Faults(result.faults))
                      << Tail(result.record.lines);
    }
    std::printf(
        "[ stops    ] %s: %zu lines, %zu moments, %zu stops, %d failed, %d not reached, %d run again, "
        "%.1f s\n",
        p.name.c_str(), counting.lines.size(), x.moments.size(), jobs.size(), failed, unreached, retried,
        double(NowMs() - started) / 1000.0);
    std::printf(
        "[ stops    ]   %d where the program was held, %d after a line of its own ending, %d read before "
        "it told of the line\n",
        held, ending, int(jobs.size()) - held - ending);
    for (std::size_t m = 0; m < x.moments.size(); ++m) {
        std::printf("[ stops    ]   %c line %3zu: %s%s\n", int(m) < x.zoneFirst ? ' ' : '*',
                    x.moments[m].line, x.moments[m].text.c_str(),
                    int(m) == counting.escMoment ? "   <- ESC after it" : "");
    }
    std::printf(
        "[ stops    ]   (*: the program's own ending may have begun: the stop goes as the line is read)\n");
    std::fflush(stdout);
}

} // namespace stopstrikes
