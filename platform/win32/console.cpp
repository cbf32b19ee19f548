// Console control events and keyboard polling: the platform's own, behind the layer's calling convention.
#include "platform/console.h"

#include "../common/ending.h"
#include "platform/conout.h"

#include <windows.h>

#include <conio.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace plat {

namespace {

std::mutex& handlers_lock() {
    static std::mutex* m = new std::mutex();
    return *m;
}
std::vector<ConsoleCtrlHandler>& handlers() {
    static auto* v = new std::vector<ConsoleCtrlHandler>();
    return *v;
}

// Runs the handlers; false when none handled the event.
bool run_handlers(DWORD ctrlType) {
    std::vector<ConsoleCtrlHandler> copy;
    {
        std::lock_guard<std::mutex> g(handlers_lock());
        copy = handlers();
    }
    for (auto it = copy.rbegin(); it != copy.rend(); ++it) {
        if ((*it)(ctrlType) != 0) {
            ending::event_done(true);
            return true;
        }
    }
    ending::event_done(false);
    return false;
}

// The platform already calls this on a thread of its own, one for each event. Once the ending is taken (by
// the program or by an earlier event) this thread just waits for the process to end: the platform ends a
// process whose handler returns from a close, logoff or shutdown event, and the ending must not be cut short.
BOOL WINAPI dispatch(DWORD ctrlType) {
    if (!ending::event_begins()) {
        Sleep(INFINITE);
    }
    if (run_handlers(ctrlType)) {
        return TRUE;
    }
    // The default handling ends the process once the console has taken what it can in the ending's time.
    console_finish();
    return FALSE;
}

// Standard output or error into a pipe whose reader has gone: the platform ends nobody for it, a write
// there just fails (232 or 109), and it tells no watcher that the pipe closed. The layer's console output
// marks its stream at a failed write, as the runtime marks its own streams; the layer looks at those marks
// from a thread of its own, so the handlers never run inside a writer. The first mark raises
// CTRL_OUTPUT_LOST_EVENT, once; not handled, it ends the process as the platform ends one for a console event
// nobody handled.
constexpr DWORD OUTPUT_LOOK_MS = 50;

bool is_pipe(DWORD std) {
    HANDLE h = GetStdHandle(std);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_PIPE;
}

DWORD WINAPI output_watch(void*) {
    const bool out = is_pipe(STD_OUTPUT_HANDLE);
    const bool err = is_pipe(STD_ERROR_HANDLE);
    // The error mark is read without the stream's lock: a writer may hold that lock for as long as a full
    // pipe blocks it, and a thread ended at exit while holding it would stop the runtime's last flush.
    auto lost = [](bool watched, int stream, std::FILE* f) {
        return watched && (console_output_lost(stream) || std::ferror(f) != 0);
    };
    while (!lost(out, CONSOLE_OUT, stdout) && !lost(err, CONSOLE_ERR, stderr)) {
        Sleep(OUTPUT_LOOK_MS);
    }
    if (ending::event_begins() && !run_handlers(CTRL_OUTPUT_LOST_EVENT)) {
        console_finish();
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    return 0;
}

// With the first handler: only a pipe's reader can go away.
void watch_outputs() {
    static bool started = false;
    if (started || (!is_pipe(STD_OUTPUT_HANDLE) && !is_pipe(STD_ERROR_HANDLE))) {
        return;
    }
    if (HANDLE t = CreateThread(nullptr, 0, output_watch, nullptr, 0, nullptr)) {
        CloseHandle(t);
        started = true;
    }
}

} // namespace

namespace detail {

int install_console_ctrl_handler(ConsoleCtrlHandler handler, int add) {
    if (handler == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> g(handlers_lock());
    auto& v = handlers();
    if (add != 0) {
        if (v.empty() && !SetConsoleCtrlHandler(dispatch, TRUE)) {
            return 0;
        }
        // A process started as the head of a console process group begins with Ctrl+C ignored: the
        // handler takes it, whatever the program was started with.
        SetConsoleCtrlHandler(nullptr, FALSE);
        v.push_back(handler);
        watch_outputs();
        return 1;
    }
    for (auto it = v.rbegin(); it != v.rend(); ++it) {
        if (*it == handler) {
            v.erase(std::next(it).base());
            if (v.empty()) {
                SetConsoleCtrlHandler(dispatch, FALSE);
            }
            return 1;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

} // namespace detail

namespace {

// Standard input that is not a console (a pipe or a file, as in the tests): keys are its bytes.
bool input_is_console() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

struct PipeInput {
    std::mutex lock;
    int pending = -1;
    bool eof = false;
};
PipeInput& pipe_input() {
    static auto* p = new PipeInput();
    return *p;
}

bool pipe_has_byte() {
    DWORD avail = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (GetFileType(in) == FILE_TYPE_PIPE) {
        if (!PeekNamedPipe(in, nullptr, 0, nullptr, &avail, nullptr)) {
            return false;
        }
        return avail > 0;
    }
    return true; // a file: a read never blocks
}

int pipe_read_byte(PipeInput& p) {
    unsigned char c;
    DWORD n = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (!ReadFile(in, &c, 1, &n, nullptr) || n != 1) {
        p.eof = GetFileType(in) != FILE_TYPE_DISK; // a file may still grow: its end is looked at again
        return -1;
    }
    return c;
}

} // namespace

int kbhit() {
    if (input_is_console()) {
        return _kbhit();
    }
    PipeInput& p = pipe_input();
    std::lock_guard<std::mutex> g(p.lock);
    if (p.pending >= 0) {
        return 1;
    }
    if (p.eof || !pipe_has_byte()) {
        return 0;
    }
    p.pending = pipe_read_byte(p);
    return p.pending >= 0 ? 1 : 0;
}

int getch() {
    if (input_is_console()) {
        return _getch();
    }
    PipeInput& p = pipe_input();
    std::lock_guard<std::mutex> g(p.lock);
    if (p.pending >= 0) {
        int c = p.pending;
        p.pending = -1;
        return c;
    }
    return p.eof ? -1 : pipe_read_byte(p);
}

} // namespace plat
