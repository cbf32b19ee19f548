// Console control events from signals, and keyboard polling on a terminal or a pipe.
#include "platform/console.h"

#include "../common/ending.h"
#include "child.h"
#include "errors.h"
#include "platform/conout.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace plat {

namespace {

// ---------------------------------------------------------------------------------------------------------
// Terminal mode: switched to non-canonical, no echo on first keyboard use; set again when the program is
// continued after a stop (the shell gives the terminal back in its own mode); restored on every way out.

struct Terminal {
    std::mutex lock; // the keys; a reader may hold it while it waits for a key
    bool isTty = false;
    bool checked = false;
    std::mutex modeLock; // the mode alone, so the control thread never waits for a key
    bool raw = false;
    termios saved{};
    termios keyMode{};
    std::deque<int> pending; // keys already read
    bool eof = false;
    bool isFile = false; // a regular file may still grow: its end is looked at again on every poll
};

Terminal& terminal() {
    static Terminal* t = new Terminal(); // never destroyed: used from exit paths
    return *t;
}

void restore_terminal_at_exit() {
    Terminal& t = terminal();
    std::lock_guard<std::mutex> g(t.modeLock);
    if (t.raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &t.saved);
        t.raw = false;
    }
}

// After a stop: the key mode again, when the program has the terminal (one continued in the background
// would be stopped once more by setting it).
void set_key_mode_again() {
    Terminal& t = terminal();
    std::lock_guard<std::mutex> g(t.modeLock);
    if (t.raw && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
        tcsetattr(STDIN_FILENO, TCSANOW, &t.keyMode);
    }
}

void ensure_mode(Terminal& t) {
    if (t.checked) {
        return;
    }
    t.checked = true;
    t.isTty = isatty(STDIN_FILENO) != 0;
    struct stat st {};
    t.isFile = fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode);
    std::lock_guard<std::mutex> g(t.modeLock);
    if (!t.isTty || tcgetattr(STDIN_FILENO, &t.saved) != 0) {
        return;
    }
    t.keyMode = t.saved;
    t.keyMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    t.keyMode.c_cc[VMIN] = 1;
    t.keyMode.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &t.keyMode) == 0) {
        t.raw = true;
        std::atexit(restore_terminal_at_exit);
    }
}

bool input_ready(int timeoutMs) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

// One byte of input, -1 at the end of the input.
int read_byte(Terminal& t) {
    unsigned char c;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) {
            return c;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        t.eof = !t.isFile;
        return -1;
    }
}

// Terminal escape sequences of the extended keys, as the platform's two-code form (0xE0, scan code).
int scan_code(char final, int param) {
    switch (final) {
    case 'A':
        return 0x48; // up
    case 'B':
        return 0x50; // down
    case 'C':
        return 0x4D; // right
    case 'D':
        return 0x4B; // left
    case 'H':
        return 0x47; // home
    case 'F':
        return 0x4F; // end
    case '~':
        switch (param) {
        case 1:
        case 7:
            return 0x47;
        case 2:
            return 0x52; // insert
        case 3:
            return 0x53; // delete
        case 4:
        case 8:
            return 0x4F;
        case 5:
            return 0x49; // page up
        case 6:
            return 0x51; // page down
        default:
            return 0;
        }
    default:
        return 0;
    }
}

// Reads one key into `pending`; false at the end of the input.
bool read_key(Terminal& t) {
    for (;;) {
        int c = read_byte(t);
        if (c < 0) {
            return false;
        }
        if (c != 0x1B || !t.isTty || !input_ready(30)) {
            t.pending.push_back(c);
            return true;
        }
        // ESC followed at once by more bytes: an extended key's sequence, not the ESC key.
        int intro = read_byte(t);
        if (intro != '[' && intro != 'O') {
            t.pending.push_back(0x1B);
            if (intro >= 0) {
                t.pending.push_back(intro);
            }
            return true;
        }
        int param = 0;
        int final = 0;
        while (input_ready(30)) {
            int b = read_byte(t);
            if (b < 0) {
                break;
            }
            if (b >= '0' && b <= '9') {
                param = param * 10 + (b - '0');
                continue;
            }
            if (b >= 0x40 && b <= 0x7E) {
                final = b;
                break;
            }
        }
        int scan = scan_code(static_cast<char>(final), param);
        if (scan != 0) {
            t.pending.push_back(0xE0);
            t.pending.push_back(scan);
            return true;
        }
        // An unknown sequence is dropped whole.
    }
}

// ---------------------------------------------------------------------------------------------------------
// Control events: the control signals are blocked in every thread (the install call blocks them in its own
// thread before the program starts any other, and threads inherit the mask), and a thread of its own takes
// them from a signal descriptor and runs the handlers, as the platform runs console handlers on a thread of
// their own. No asynchronous handler: whichever thread the kernel would have picked, and whatever a runtime
// (a sanitizer's) does with an asynchronous handler, the signal waits until the control thread takes it.
//
// The same thread watches standard output and standard error when they are pipes or sockets: once the
// reader has gone, the console can no longer be written, and the handlers get CTRL_OUTPUT_LOST_EVENT.
// SIGPIPE is blocked as well, so a write there fails (EPIPE) instead of ending the process at once,
// whichever thread makes it.

struct Control {
    std::mutex lock;
    std::vector<ConsoleCtrlHandler> handlers;
    bool started = false;
};

Control& control() {
    static Control* c = new Control(); // never destroyed: the handler thread outlives main
    return *c;
}

std::uint32_t event_of(int signo) {
    switch (signo) {
    case SIGINT:
        return CTRL_C_EVENT;
    case SIGQUIT:
        return CTRL_BREAK_EVENT;
    case SIGTERM:
        return CTRL_CLOSE_EVENT;
    case SIGPIPE:
        return CTRL_OUTPUT_LOST_EVENT;
    default:
        return CTRL_LOGOFF_EVENT;
    }
}

// Runs the handlers for the event that `signo` stands for; when none handles it, ends the process as that
// signal's default handling does. Once the program's own ending or an earlier event's has begun, the event
// is dropped.
void run_handlers(int signo) {
    if (!ending::event_begins()) {
        return;
    }
    std::vector<ConsoleCtrlHandler> handlers;
    {
        Control& c = control();
        std::lock_guard<std::mutex> g(c.lock);
        handlers = c.handlers;
    }
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
        if ((*it)(event_of(signo)) != 0) {
            ending::event_done(true);
            return;
        }
    }
    ending::event_done(false);
    // Not handled: the default handling ends the process, once the console has taken what it can in the
    // ending's time. Every other thread blocks the signal, so it reaches this one once unblocked here.
    console_finish();
    restore_terminal_at_exit();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signo, &dfl, nullptr);
    kill(getpid(), signo);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Standard output and standard error when a reader can go away from them (a pipe or a socket).
int watched_outputs(pollfd* out) {
    int n = 0;
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat st {};
        if (fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
            out[n++] = pollfd{fd, 0, 0}; // no events asked: an error or a hang-up is reported anyway
        }
    }
    return n;
}

void control_thread(int signals) {
    pollfd fds[3] = {{signals, POLLIN, 0}};
    const int outputs = watched_outputs(fds + 1);
    bool watching = outputs > 0;
    for (;;) {
        const int r = poll(fds, nfds_t(1 + (watching ? outputs : 0)), -1);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            if (read(signals, &info, sizeof info) == ssize_t(sizeof info)) {
                if (info.ssi_signo == SIGCONT) {
                    set_key_mode_again();
                } else {
                    run_handlers(int(info.ssi_signo));
                }
            }
        }
        if (!watching) {
            continue;
        }
        bool lost = false;
        for (int i = 1; i <= outputs; ++i) {
            if ((fds[i].revents & POLLNVAL) != 0) {
                watching = false; // closed by the program itself
            } else if ((fds[i].revents & (POLLERR | POLLHUP)) != 0) {
                lost = true;
            }
        }
        if (lost) {
            watching = false; // once: a run ends once
            run_handlers(SIGPIPE);
        }
    }
}

bool start_control(Control& c) {
    if (c.started) {
        return true;
    }
    sigset_t set;
    posix::control_signals(&set);
    // An ignored signal is dropped when sent and never waits: the events are taken whatever the program
    // was started with (as a handler would take them).
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&set, s) == 1) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            sigaction(s, &dfl, nullptr);
        }
    }
    // A continued program is still continued with SIGCONT blocked; the control thread then sets the key
    // mode again.
    sigaddset(&set, SIGCONT);
    const int signals = signalfd(-1, &set, SFD_CLOEXEC);
    if (signals < 0) {
        set_last_error(posix::map_errno(errno));
        return false;
    }
    sigset_t blocked = set;
    sigaddset(&blocked, SIGPIPE);
    // Blocked in this thread, and so in every thread it starts from now on, the control thread included.
    if (int rc = pthread_sigmask(SIG_BLOCK, &blocked, nullptr); rc != 0) {
        close(signals);
        set_last_error(posix::map_errno(rc));
        return false;
    }
    try {
        std::thread(control_thread, signals).detach();
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
        close(signals);
        set_last_error(err::NOT_ENOUGH_MEMORY);
        return false;
    }
    c.started = true;
    return true;
}

} // namespace

namespace detail {

int install_console_ctrl_handler(ConsoleCtrlHandler handler, int add) {
    Control& c = control();
    std::lock_guard<std::mutex> g(c.lock);
    if (handler == nullptr) {
        set_last_error(err::INVALID_PARAMETER);
        return 0;
    }
    if (add != 0) {
        if (!start_control(c)) {
            return 0;
        }
        c.handlers.push_back(handler);
        return 1;
    }
    for (auto it = c.handlers.rbegin(); it != c.handlers.rend(); ++it) {
        if (*it == handler) {
            c.handlers.erase(std::next(it).base());
            return 1;
        }
    }
    set_last_error(err::INVALID_PARAMETER);
    return 0;
}

} // namespace detail

int kbhit() {
    Terminal& t = terminal();
    std::lock_guard<std::mutex> g(t.lock);
    ensure_mode(t);
    if (!t.pending.empty()) {
        return 1;
    }
    if (t.eof || !input_ready(0)) {
        return 0;
    }
    return read_key(t) ? 1 : 0;
}

int getch() {
    Terminal& t = terminal();
    std::lock_guard<std::mutex> g(t.lock);
    ensure_mode(t);
    if (t.pending.empty() && (t.eof || !read_key(t))) {
        return -1;
    }
    int c = t.pending.front();
    t.pending.pop_front();
    return c;
}

} // namespace plat
