/*
 * Runs ov9ksim and other programs for tests and collects their exit codes and output. A Program
 * gets its input from a file and writes to a file or a pipe; start() creates it, wait() or
 * finish() reaps it, and the destructor stops one that was left running. A Server keeps one
 * ov9ksim serving in a private folder, which child programs find through OV9K_DEVICE_DIR, until
 * stop() or kill() ends it and clears its files. Both take their file names from temp_name() and
 * stop processes through stop_process(), whose faults fail the running test.
 */
#include "boardsim/simrunner.h"

#include "capture/TotalTime.h"
#include "platform/core.h"
#include "platform/io.h"
#include "platform/process.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#if defined(OV9K_SIMRUNNER_GTEST)
#include <gtest/gtest.h>
#endif

#ifndef OV9KSIM_EXE
#define OV9KSIM_EXE "ov9ksim"
#endif

namespace ov9k::simrunner {

namespace {

// Build paths are POSIX paths; under Wine they are reached through drive Z:.
std::string native_path(std::string p) {
#if defined(_WIN32)
    // Must come before the slashes are swapped, as it looks for a leading '/': "/tmp/a" becomes
    // "Z:/tmp/a" and then "Z:\tmp\a". Relative paths get no drive.
    if (!p.empty() && p[0] == '/') {
        p = "Z:" + p;
    }
    for (char& c : p) {
        if (c == '/') {
            c = '\\';
        }
    }
#endif
    return p;
}

// The runner's files (the programs' input and output, ov9ksim's log) are in one folder of this process under
// the temporary folder, removed at its end. What the programs of a failed test wrote stays there, and is
// named.
class RunnerFolder {
public:
    RunnerFolder() {
        char dir[4096];
        if (plat::create_private_directory_a("simrunner", dir, sizeof dir)) {
            path_ = dir;
        }
    }
    ~RunnerFolder() {
        // A removal that fails is taken to mean that remove_or_keep() left files inside, so the
        // folder is named for whoever looks into the failure.
        if (!path_.empty() && !plat::remove_directory_a(path_.c_str())) {
            std::fprintf(stderr, "simrunner: files of failed tests are kept in %s\n", path_.c_str());
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Makes a name but no file. The folder is created at the first call and lives until the process
// ends; the counter keeps names apart, so a first call for "out" and a second for "in" give
// "1-out.txt" and "2-in.txt".
std::string temp_name(const char* what) {
    static RunnerFolder folder;
    static unsigned counter = 0;
    char buf[128];
    std::snprintf(buf, sizeof buf, "/%u-%s.txt", ++counter, what);
    return native_path(folder.path() + buf);
}

// Removes a file of the runner, or keeps it when the running test failed and names it as `what`.
void remove_or_keep(const std::string& path, const std::string& what) {
#if defined(OV9K_SIMRUNNER_GTEST)
    // Any failure recorded so far in the running test counts, including one from report_fault().
    // Callers therefore stop the process first and come here afterwards.
    if (::testing::Test::HasFailure()) {
        std::fprintf(stderr, "simrunner: %s kept in %s\n", what.c_str(), path.c_str());
        return;
    }
#else
    (void)what;
#endif
    plat::delete_file_a(path.c_str());
}

// How long a process may take to end once asked to.
constexpr std::uint32_t kGraceMs = 60000;

// A process that did not end when asked to: a fault of the program, reported in the test's output and
// failing the test.
void report_fault(const std::string& what) {
    std::fprintf(stderr, "simrunner: %s\n", what.c_str());
    std::fflush(stderr);
#if defined(OV9K_SIMRUNNER_GTEST)
    ADD_FAILURE() << what;
#endif
}

// Asks `process` to end and waits `graceMs` for it; one that ignores the stop is killed and reaped. True
// when it ended of the stop; `code` is then its exit code.
bool stop_process(plat::Handle process, const std::string& name, std::uint32_t graceMs, std::uint32_t* code) {
    plat::terminate_process(process);
    if (plat::wait_process(process, graceMs, code) == plat::WAIT_OBJECT_0) {
        return true;
    }
    plat::kill_process(process);
    // This wait has no limit because a kill, unlike the stop request, is not left to the program
    // to obey. It also overwrites `code` with the killed process's code, so callers must look at
    // the result before they use it.
    plat::wait_process(process, plat::INFINITE, code);
    report_fault(name + " did not end within " + std::to_string(graceMs) + " ms of the stop request: killed");
    return false;
}

// The pointers lead into the strings of `v`, which must stay alive and unchanged until the process
// has been created. The closing null marks the end of the list.
std::vector<const char*> c_argv(const std::vector<std::string>& v) {
    std::vector<const char*> out;
    for (auto& s : v) {
        out.push_back(s.c_str());
    }
    out.push_back(nullptr);
    return out;
}

} // namespace

std::string ov9ksim_path() {
    return native_path(OV9KSIM_EXE);
}

std::vector<std::string> under_file_size_limit(unsigned kib, const std::vector<std::string>& argv) {
    // Bash takes the first element of argv as $0 and the rest as "$@", so {"prog", "-x"} runs prog
    // with -x. The limit holds inside the parentheses only: the program writes its output to a
    // pipe, which the limit does not touch, and cat passes it on without a limit. With pipefail, a
    // failure of the program is not hidden by cat's success.
    std::vector<std::string> out{"/bin/bash", "-c",
                                 "set -o pipefail; (ulimit -f " + std::to_string(kib) +
                                     " && exec \"$0\" \"$@\") 2>&1 | cat"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

// False in a ThreadSanitizer build, which GCC shows by a macro and Clang by __has_feature. The
// feature test has an #if of its own because a preprocessor without __has_feature could not parse
// it in the same condition.
bool zero_file_size_limit_runs() {
#if defined(__SANITIZE_THREAD__)
    return false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

bool has_total_time_line(const std::string& text) {
    // The numbers of the line are read back and the line must be what the programs' formatter makes of
    // them: "1.5" and "1.50" read as 1005 and 1050 ms, which the formatter writes 1.005 and 1.050.
    const std::string info = "Info> ";
    const std::string head = info + "Total processing time: ";
    auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        std::size_t i = at + head.size();
        std::uint64_t seconds = 0, ms = 0;
        int secondDigits = 0, msDigits = 0;
        // Ten digits at most keep the sum far inside 64 bits. An eleventh digit stands where the
        // '.' must be, so the line is passed over.
        for (; digit(i) && secondDigits < 10; ++i, ++secondDigits) {
            seconds = seconds * 10 + static_cast<std::uint64_t>(text[i] - '0');
        }
        if (secondDigits == 0 || i >= text.size() || text[i] != '.') {
            continue;
        }
        for (++i; digit(i) && msDigits < 3; ++i, ++msDigits) {
            ms = ms * 10 + static_cast<std::uint64_t>(text[i] - '0');
        }
        const std::uint64_t elapsed = seconds * 1000 + ms;
        // The range is checked before the cast to 32 bits: "4294967.296" is 4294967296 ms, which
        // would wrap to 0. The line must also end right after its at most three decimals.
        if (msDigits == 0 || i >= text.size() || text[i] != '\n' || elapsed > 0xFFFFFFFFu) {
            continue;
        }
        char expected[capture::TOTAL_TIME_MAX];
        const std::size_t n = capture::FormatTotalTime(static_cast<std::uint32_t>(elapsed), expected);
        // Compares from behind "Info> " up to the newline, without it. "2.050" is read as 2 and
        // 50, makes 2050 ms and is written as 2.050 again, so it matches.
        if (text.compare(at + info.size(), i - at - info.size(), expected, n) == 0) {
            return true;
        }
    }
    return false;
}

// A file that cannot be opened reads as an empty string. A file still being written gives what it
// holds at that moment, which is what polling callers rely on.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool wait_until(const std::function<bool()>& done, std::uint32_t timeoutMs) {
    const std::uint64_t until = plat::tick_count64() + timeoutMs;
    for (;;) {
        // Checked before the deadline, so `done` runs at least once even with a timeout of 0, and
        // once more after the last sleep.
        if (done()) {
            return true;
        }
        if (plat::tick_count64() >= until) {
            return false;
        }
        plat::sleep_ms(20);
    }
}

bool wait_until_no_program_in(const std::string& folder, std::uint32_t timeoutMs) {
#if defined(__linux__)
    namespace fs = std::filesystem;
    std::error_code ec;
    // The cwd links in /proc show resolved paths, so the folder is resolved too; a path through a
    // symbolic link would otherwise never match.
    const fs::path want = fs::canonical(folder, ec);
    const std::string self = std::to_string(plat::current_process_id());
    return wait_until(
        [&] {
            std::error_code e;
            for (fs::directory_iterator it("/proc", e), end; !e && it != end; it.increment(e)) {
                const std::string name = it->path().filename().string();
                std::error_code gone; // a process that ends meanwhile has no folder
                // Only all-digit names are processes. This process is left out, since its own
                // working folder may be the one asked about.
                if (name != self && name.find_first_not_of("0123456789") == std::string::npos &&
                    fs::read_symlink(it->path() / "cwd", gone) == want) {
                    return false;
                }
            }
            return true;
        },
        timeoutMs);
#else
    (void)folder;
    (void)timeoutMs;
    return true;
#endif
}

Result run_program(const std::vector<std::string>& argv, std::uint32_t timeoutMs, const std::string& input) {
    Program p;
    if (!p.start(argv, input)) {
        return Result{};
    }
    // finish() has read the output into the result before `p` goes out of scope and its destructor
    // removes the files.
    return p.finish(std::string(), timeoutMs);
}

// The value a parent sees for an exit code: POSIX keeps the low eight bits, so -1 becomes 255 and
// 256 becomes 0, while Windows keeps all 32 bits.
std::uint32_t exit_code(int code) {
#if defined(_WIN32)
    return static_cast<std::uint32_t>(code);
#else
    return static_cast<std::uint32_t>(code) & 0xFFu;
#endif
}

Result run_program_without_device(const std::vector<std::string>& argv, std::uint32_t timeoutMs,
                                  const std::string& input) {
    namespace fs = std::filesystem;
    static unsigned counter = 0;
    const fs::path none =
        fs::temp_directory_path() /
        ("ov9k-nodev-" + std::to_string(plat::current_process_id()) + "-" + std::to_string(++counter));
    fs::create_directories(none);
    char saved[1024] = "";
    const bool had = plat::get_env("OV9K_DEVICE_DIR", saved, sizeof saved);
    // The child inherits this process's environment, so the variable points to the new, empty
    // folder before the program starts and is put back once it has ended. The change holds for the
    // whole process meanwhile.
    plat::set_env("OV9K_DEVICE_DIR", none.string().c_str());
    Result r = run_program(argv, timeoutMs, input);
    plat::set_env("OV9K_DEVICE_DIR", had ? saved : nullptr);
    std::error_code ec;
    fs::remove_all(none, ec);
    return r;
}

Program::~Program() {
    // The pipe goes first: a program blocked on writing to a full pipe then gets an error and can
    // act on the stop request.
    if (reader_ != nullptr) {
        plat::close_handle(reader_);
        reader_ = nullptr;
    }
    // Still set only when nobody waited for the program, because wait() clears it. Stopping comes
    // before the files are dealt with, so that a program that ignores the stop fails the test and
    // its output is kept.
    if (process_ != nullptr) {
        std::uint32_t code = 0;
        stop_process(process_, "'" + name_ + "'", kGraceMs, &code);
        plat::close_handle(process_);
        process_ = nullptr;
    }
    if (!outPath_.empty()) {
        remove_or_keep(outPath_, "the output of '" + name_ + "'");
    }
    if (!inPath_.empty()) {
        plat::delete_file_a(inPath_.c_str());
    }
}

bool Program::start(const std::vector<std::string>& argv, const std::string& input) {
    outPath_ = temp_name("out");
    inPath_ = temp_name("in");
    // The temporary stream is closed at the end of this condition, so the input is on disk before
    // the process opens it. Empty input still creates the file, to which send_keys() can append
    // later.
    if (!(std::ofstream(inPath_, std::ios::binary) << input)) {
        return false;
    }
    name_ = argv.empty() ? std::string() : argv[0];
    auto args = c_argv(argv);
    plat::Handle p = plat::create_process_a(args.data(), outPath_.c_str(), inPath_.c_str());
    if (!plat::valid(p)) {
        return false;
    }
    process_ = p;
    return true;
}

bool Program::send_keys(const std::string& keys) {
    if (inPath_.empty()) {
        return false;
    }
    // Opened for appending, so earlier input stays and the keys follow it. The flush comes before
    // good() so that a failed write shows in the result.
    std::ofstream f(inPath_, std::ios::binary | std::ios::app);
    f << keys;
    f.flush();
    return f.good();
}

// Sends the request and returns. The handle stays open, so wait() or finish() must still collect
// the exit code.
void Program::terminate() {
    if (process_ != nullptr) {
        plat::terminate_process(process_);
    }
}

void Program::kill() {
    if (process_ != nullptr) {
        plat::kill_process(process_);
    }
}

// True only when the program ended within the timeout; otherwise it is stopped here and `exitCode`
// is left untouched. Either way the handle is closed, so a second call returns false.
bool Program::wait(std::uint32_t timeoutMs, std::uint32_t* exitCode) {
    if (process_ == nullptr) {
        return false;
    }
    std::uint32_t code = 0;
    bool ended = plat::wait_process(process_, timeoutMs, &code) == plat::WAIT_OBJECT_0;
    if (!ended) {
        std::fprintf(stderr, "simrunner: '%s' did not end within %u ms: stopped\n", name_.c_str(), timeoutMs);
        stop_process(process_, "'" + name_ + "'", kGraceMs, &code);
    }
    plat::close_handle(process_);
    process_ = nullptr;
    if (ended && exitCode) {
        *exitCode = code;
    }
    return ended;
}

Result Program::finish(const std::string& keys, std::uint32_t timeoutMs) {
    if (!keys.empty()) {
        send_keys(keys);
    }
    Result r;
    // `started` takes the result of wait(), so it is also false for a program that ran but had to
    // be stopped at the timeout. The output is read afterwards, when the program can add nothing
    // more.
    r.started = wait(timeoutMs, &r.exitCode);
    r.output = output();
    return r;
}

std::string Program::output() const {
    // start_piped() sets no output path, so a piped program's output is what read_until() has
    // taken from the pipe so far.
    return outPath_.empty() ? piped_ : read_file(outPath_);
}

#if defined(_WIN32)
bool Program::start_piped(const std::vector<std::string>& argv, const std::string& input) {
    inPath_ = temp_name("in");
    if (!(std::ofstream(inPath_, std::ios::binary) << input)) {
        return false;
    }
    name_ = argv.empty() ? std::string() : argv[0];
    auto args = c_argv(argv);
    plat::Handle reader = plat::INVALID_HANDLE;
    plat::Handle p = plat::create_process_piped_a(args.data(), &reader, inPath_.c_str());
    if (!plat::valid(p)) {
        return false;
    }
    process_ = p;
    reader_ = reader;
    return true;
}

bool Program::read_until(const std::string& text) {
    // Searches everything read so far, so text that arrived earlier or was split over two reads is
    // found. There is no timeout: the read waits until the program writes or the pipe ends.
    while (piped_.find(text) == std::string::npos) {
        char buf[4096];
        std::uint32_t n = 0;
        if (reader_ == nullptr || !plat::read_file(reader_, buf, sizeof buf, &n, nullptr) || n == 0) {
            return false; // every writer has gone
        }
        piped_.append(buf, n);
    }
    return true;
}

// Closes the reading end while the program runs on. After that, read_until() can succeed only with
// text it already holds.
void Program::leave_output() {
    if (reader_ != nullptr) {
        plat::close_handle(reader_);
        reader_ = nullptr;
    }
}
#endif

Result run(const std::vector<std::string>& simArgs, const std::vector<std::string>& program,
           std::uint32_t timeoutMs) {
    std::vector<std::string> argv{ov9ksim_path()};
    argv.insert(argv.end(), simArgs.begin(), simArgs.end());
    // What follows "--" is the program's command line and what stands before it is ov9ksim's own,
    // as in "ov9ksim --fast -- prog -x".
    argv.push_back("--");
    argv.insert(argv.end(), program.begin(), program.end());
    return run_program(argv, timeoutMs);
}

Server::~Server() {
    stop();
}

bool Server::start(const std::vector<std::string>& simArgs, std::uint32_t timeoutMs) {
    // Ends an earlier run first, since its process, folder and file names are about to be
    // overwritten.
    stop();
    char dir[4096];
    if (!plat::create_private_directory_a("ov9ksim-test", dir, sizeof dir)) {
        return false;
    }
    dir_ = dir;
    logPath_ = temp_name("sim-log");
    readyPath_ = temp_name("sim-ready");
    // The mere existence of this file is the ready signal, so it must not be there before ov9ksim
    // starts.
    plat::delete_file_a(readyPath_.c_str());
    plat::set_env("OV9K_DEVICE_DIR", dir_.c_str());
    std::vector<std::string> argv{ov9ksim_path(), "--device-dir", dir_, "--ready-file", readyPath_};
    argv.insert(argv.end(), simArgs.begin(), simArgs.end());
    auto args = c_argv(argv);
    process_ = plat::create_process_a(args.data(), logPath_.c_str());
    if (!plat::valid(process_)) {
        // Null tells end() that there is no process to stop. The folder and file names stay set,
        // so the next stop() still removes them.
        process_ = nullptr;
        return false;
    }
    const std::uint64_t until = plat::tick_count64() + timeoutMs;
    while (plat::tick_count64() < until) {
        if (std::ifstream(readyPath_).good()) {
            return true;
        }
        std::uint32_t code = 0;
        // The short wait paces the loop and also notices an ov9ksim that ends early, so a failed
        // start does not use up the whole timeout.
        if (plat::wait_process(process_, 5, &code) == plat::WAIT_OBJECT_0) {
            break; // ended before serving
        }
    }
    stop();
    return false;
}

bool Server::logged(const std::string& text, std::uint32_t timeoutMs) const {
    return wait_until([&] { return log().find(text) != std::string::npos; }, timeoutMs);
}

std::uint32_t Server::stop(std::uint32_t timeoutMs) {
    return end(false, timeoutMs);
}

std::uint32_t Server::kill(std::uint32_t timeoutMs) {
    return end(true, timeoutMs);
}

// Each step checks and clears its own member, so the call may be repeated and also cleans up after
// a half-finished start(). The result is 0xFFFFFFFF when there was no process or when it ignored
// the stop request.
std::uint32_t Server::end(bool hard, std::uint32_t timeoutMs) {
    std::uint32_t code = 0xFFFFFFFFu;
    if (process_ != nullptr) {
        if (hard) {
            plat::kill_process(process_);
            plat::wait_process(process_, plat::INFINITE, &code);
        } else if (!stop_process(process_, "ov9ksim", timeoutMs, &code)) {
            // Replaces the killed process's code that stop_process() stored.
            code = 0xFFFFFFFFu;
        }
        plat::close_handle(process_);
        process_ = nullptr;
    }
    if (!readyPath_.empty()) {
        plat::delete_file_a(readyPath_.c_str());
        readyPath_.clear();
    }
    if (!logPath_.empty()) {
        // Read once the process has ended, when the log is complete, and before the file may be
        // deleted.
        lastLog_ = read_file(logPath_);
        remove_or_keep(logPath_, "ov9ksim's log");
        logPath_.clear();
    }
    if (!dir_.empty()) {
        // A killed ov9ksim leaves its sockets behind (named pipes leave nothing).
        for (const char* device : {"ORVEL9K_VESMON", "ORVEL9K_TRACER", "ORVEL9K_MONITOR"}) {
            plat::delete_file_a((dir_ + "/" + device).c_str());
        }
        plat::remove_directory_a(dir_.c_str());
        dir_.clear();
    }
    return code;
}

} // namespace ov9k::simrunner
