// Running ov9ksim from a test: the helper every end-to-end test uses.
//
// In CMake:   ov9k_use_ov9ksim(my_test)     (links this library and tells it where ov9ksim is)
//
// Two ways:
//   auto r = ov9k::simrunner::run({"--fast", "--scenario", path}, {program, "/Q"});
//       runs `ov9ksim SIMARGS -- PROGRAM ARGS` (private device folder), waits, returns the exit code and
//       everything that ov9ksim and the program wrote (standard output and error, in one text).
//   ov9k::simrunner::Server sim;  sim.start({"--board", "..."});
//       serves a private folder while the test runs; this process's OV9K_DEVICE_DIR points at it, so
//       the test can open \\.\ORVEL9K_VESMON itself or start programs with run_program(). stop() ends
//       ov9ksim with SIGTERM / TerminateProcess and returns its exit code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ov9k::simrunner {

struct Result {
    bool started = false;       // the process could be started (and ended within the time-out)
    std::uint32_t exitCode = 0; // its exit code
    std::string output;         // its standard output and error
};

// The ov9ksim program (path set by ov9k_use_ov9ksim).
std::string ov9ksim_path();

// A program's exit code as its parent sees it: a negative code is its low byte on POSIX.
std::uint32_t exit_code(int code);

// Runs a program with its output captured into a file that is read back. Ends it after `timeoutMs`
// (then started is false). `input` becomes its standard input (keys for programs that poll the keyboard:
// on a pipe or file they read the bytes, e.g. "\x1b" for ESC). Keys given here arrive at once: a key
// that must follow an event of the program goes through Program::send_keys instead.
Result run_program(const std::vector<std::string>& argv, std::uint32_t timeoutMs = 60000,
                   const std::string& input = std::string());

// run_program with OV9K_DEVICE_DIR set to an empty folder of its own, so that no device exists. The folder
// is short: a device path past the socket limit would fail with another error.
Result run_program_without_device(const std::vector<std::string>& argv, std::uint32_t timeoutMs = 60000,
                                  const std::string& input = std::string());

// Runs `ov9ksim SIMARGS -- PROGRAM ARGS`.
Result run(const std::vector<std::string>& simArgs, const std::vector<std::string>& program,
           std::uint32_t timeoutMs = 60000);

// POSIX: `argv` for run_program or Program::start under a limit of `kib` KiB on the size of every file it
// writes, as a user's `ulimit -f` sets it (the file-size signal stays at its default), with the program's
// exit code. Its output goes through a pipe, so the file that collects it is not held to the limit.
std::vector<std::string> under_file_size_limit(unsigned kib, const std::vector<std::string>& argv);
// False in a ThreadSanitizer build: its runtime writes a scratch file before main, so under a limit of 0
// every program dies of the file-size signal before it starts.
bool zero_file_size_limit_runs();

// Whether `text` holds the line "Info> Total processing time: S.MMM" as the programs' formatter writes it
// (capture/TotalTime.h): seconds, then three digits of milliseconds.
bool has_total_time_line(const std::string& text);

// A program running beside the test (e.g. a capture program that runs until it is stopped).
class Program {
public:
    Program() = default;
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Its standard input is a file of its own that starts with `input` (keys, as for run_program).
    bool start(const std::vector<std::string>& argv, const std::string& input = std::string());
    // Appends keys to its standard input: a program that polls the keyboard takes them at its next poll.
    // For keys that must follow an event: send them once the test has seen the event.
    bool send_keys(const std::string& keys);
    // Asks it to end: SIGTERM on POSIX (a console close event for our programs), TerminateProcess on Windows.
    void terminate();
    // Ends it at once, as a crash would (SIGKILL on POSIX).
    void kill();
    // Waits for its end; false after `timeoutMs` (it is then stopped, and killed when it ignores the stop:
    // that fails the test). `exitCode` set when it ended.
    bool wait(std::uint32_t timeoutMs, std::uint32_t* exitCode = nullptr);
    // Sends the last `keys` (none when empty), waits for its end as wait() does; its exit code and output.
    Result finish(const std::string& keys, std::uint32_t timeoutMs = 60000);
    // Its standard output and error so far.
    std::string output() const;

#if defined(_WIN32)
    // Windows: start() with standard output and error into a pipe that the test reads, as a program piped
    // into a reader (`program | more`) runs; output() is what was read.
    bool start_piped(const std::vector<std::string>& argv, const std::string& input = std::string());
    // Reads the pipe until its text holds `text`; false when the pipe was closed first.
    bool read_until(const std::string& text);
    // Closes the reading end, as a reader that goes away does: the program's next write there fails.
    void leave_output();
#endif

private:
    void* process_ = nullptr;
    void* reader_ = nullptr; // the pipe's reading end (start_piped)
    std::string name_, outPath_, inPath_;
    std::string piped_; // what was read from the pipe
};

// Reads a whole file ("" when it cannot be read).
std::string read_file(const std::string& path);

// Looks at `done` every 20 ms until it holds (true) or `timeoutMs` has passed (false): for events of
// another process, seen in its output or files.
bool wait_until(const std::function<bool()>& done, std::uint32_t timeoutMs = 60000);

// Linux: waits until no process but this one works in `folder` (a program's own child that outlives it, as
// the program of an ov9ksim that was killed does); true at once elsewhere.
bool wait_until_no_program_in(const std::string& folder, std::uint32_t timeoutMs = 60000);

class Server {
public:
    Server() = default;
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts ov9ksim SIMARGS on a fresh private folder and waits until it serves (false on failure or
    // after `timeoutMs`). Sets OV9K_DEVICE_DIR of this process.
    bool start(const std::vector<std::string>& simArgs, std::uint32_t timeoutMs = 60000);
    // Asks ov9ksim to stop, waits for it; its exit code (0xFFFFFFFF when it had to be killed or never ran).
    // An ov9ksim that has not ended within `timeoutMs` is killed and reaped, and the test fails.
    std::uint32_t stop(std::uint32_t timeoutMs = 60000);
    // Ends ov9ksim at once, as a crash would (SIGKILL; Windows: TerminateProcess): its clients' operations
    // fail. Its exit code (0xFFFFFFFF when it never ran).
    std::uint32_t kill(std::uint32_t timeoutMs = 60000);

    const std::string& dir() const { return dir_; }
    // What ov9ksim logged so far; after a stop, all it logged.
    std::string log() const { return logPath_.empty() ? lastLog_ : read_file(logPath_); }
    // Waits until its log holds `text`: a line reaches the log a moment after what it tells of happened.
    bool logged(const std::string& text, std::uint32_t timeoutMs = 60000) const;

private:
    std::uint32_t end(bool hard, std::uint32_t timeoutMs);

    void* process_ = nullptr;
    std::string dir_, logPath_, readyPath_, lastLog_;
};

} // namespace ov9k::simrunner
