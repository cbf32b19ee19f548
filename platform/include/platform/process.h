// The system layer: child processes, the environment and private folders (used by the driver's stand-in
// and by end-to-end tests).
#pragma once

#include "platform/core.h"

namespace plat {

// Starts a program with the caller's environment and its standard input, output and error handed through.
// `argv` is a null-terminated list of 8-bit arguments (ANSI code page on Windows); argv[0] is looked up on
// PATH when it holds no path separator. INVALID_HANDLE on failure, last_error set (2: no such program).
// close_handle releases the handle without ending the process. The child starts with the default handling
// of every signal and an empty signal mask (POSIX). The child is ended when the caller ends, so that a test
// or a stand-in that dies leaves no program behind (Linux: SIGTERM, which our programs take as a stop, when
// the thread that made the call ends: start children from a thread that lives as long as they should;
// Windows: a job that ends with the process).
// With `ownConsoleGroup` (Windows; no effect on POSIX) the child heads a console process group of its own,
// so that send_stop_event reaches it alone; a program of the layer still takes the console's Ctrl+C.
// With `outputPath`, standard output and standard error go to that file (created or truncated) instead;
// with `inputPath`, standard input comes from that file.
PLAT_API Handle create_process_a(const char* const* argv, const char* outputPath = nullptr,
                                 const char* inputPath = nullptr, bool ownConsoleGroup = false);

#if defined(_WIN32)
// create_process_a with standard output and error into a new pipe; its reading end goes to `reader`
// (read_file reads it; close_handle closing it is a reader that goes away). Windows: there a test has no
// shell to pipe a program into a reader.
PLAT_API Handle create_process_piped_a(const char* const* argv, Handle* reader,
                                       const char* inputPath = nullptr);
#endif

// Waits up to `milliseconds` (INFINITE allowed) for the process to end. WAIT_OBJECT_0 with `exitCode` set
// once it has ended (a POSIX process killed by signal N reports 128 + N), WAIT_TIMEOUT, or WAIT_FAILED.
// After WAIT_OBJECT_0 further calls report the same code.
PLAT_API std::uint32_t wait_process(Handle process, std::uint32_t milliseconds, std::uint32_t* exitCode);

// The processor time (user and system) that an ended process used, in microseconds. True once wait_process
// has reported its end; false for a process still running and on failure.
PLAT_API bool process_cpu_time(Handle process, std::uint64_t* microseconds);

// These three signal a process that has not ended; one whose end wait_process has reported (Windows: one
// that has ended) gets nothing: 0, last_error ACCESS_DENIED.
// Asks the process to end (POSIX: SIGTERM; Windows: TerminateProcess with code 1). Platform boolean.
PLAT_API int terminate_process(Handle process);
// Ends the process at once, without running any of its code (POSIX: SIGKILL; Windows: TerminateProcess
// with code 1), as a crash or power loss would. Platform boolean.
PLAT_API int kill_process(Handle process);
// Asks a child of create_process_a to end by a console control event that our programs take as a stop
// (POSIX: SIGTERM; Windows, for a child started with `ownConsoleGroup`: Ctrl+Break to its group; Wine,
// which sends no Ctrl+Break, Ctrl+C to its group). Platform boolean: 0, last_error set, when no such event
// could be sent (Windows: this process has no console, for one); a Ctrl+C that Windows would take for a
// group and never deliver is not sent.
PLAT_API int send_stop_event(Handle process);

// Sets (or, with a null value, removes) a variable of this process's environment; children inherit it.
PLAT_API bool set_env(const char* name, const char* value);

PLAT_API std::uint32_t current_process_id();

// Creates a new, empty folder that only the current user may enter, in the system's temporary folder,
// named from `prefix`; its path goes to `out`. False on failure, last_error set.
PLAT_API bool create_private_directory_a(const char* prefix, char* out, std::size_t outSize);
// Removes an empty folder. Platform boolean.
PLAT_API int remove_directory_a(const char* path);

} // namespace plat
