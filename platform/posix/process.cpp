// Child processes, environment, private folders (POSIX).
#include "platform/process.h"

#include "child.h"
#include "errors.h"
#include "object.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <spawn.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace plat {

namespace {

struct Process : posix::Object {
    explicit Process(pid_t p) : Object(posix::Kind::Other), pid(p) {}
    std::mutex lock;
    pid_t pid;
    bool ended = false;
    std::uint32_t code = 0;
    std::uint64_t cpuMicroseconds = 0;
};

std::shared_ptr<Process> lookup_process(Handle h) {
    auto o = posix::lookup_as<Process>(h, posix::Kind::Other);
    if (o && dynamic_cast<Process*>(o.get()) == nullptr) {
        set_last_error(err::INVALID_HANDLE);
        return nullptr;
    }
    return o;
}

std::uint32_t decode_status(int status) {
    if (WIFEXITED(status)) {
        return std::uint32_t(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return 128u + std::uint32_t(WTERMSIG(status));
    }
    return 1;
}

// The signals whose handling a child gets back at its default.
void defaulted_signals(sigset_t* set) {
    posix::control_signals(set);
    sigaddset(set, SIGXFSZ); // ignored by a parent that writes files (ignore_file_size_signal)
}

// In the child between fork and exec: only async-signal-safe calls. Reports errno through `report`.
[[noreturn]] void exec_child(const char* const* argv, const char* outputPath, const char* inputPath,
                             pid_t parent, int report) {
    // Bound to the caller: asked to end when the thread that forked ends (the parent "dies" for this
    // setting when that thread does), by the signal that a program takes as a stop, so that it closes its
    // files as it does when stopped. A parent already gone before the setting took effect is caught by
    // getppid().
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    if (getppid() != parent) {
        _exit(127);
    }
    int e = 0;
    sigset_t defaulted;
    defaulted_signals(&defaulted);
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&defaulted, s) == 1) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            sigaction(s, &dfl, nullptr);
        }
    }
    auto redirect = [](const char* path, int fd, int flags) {
        int f = open(path, flags, 0600);
        if (f < 0 || (f != fd && dup2(f, fd) < 0)) {
            return false;
        }
        if (f != fd) {
            close(f);
        }
        return true;
    };
    if (outputPath != nullptr && (!redirect(outputPath, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC) ||
                                  dup2(STDOUT_FILENO, STDERR_FILENO) < 0)) {
        e = errno;
    } else if (inputPath != nullptr && !redirect(inputPath, STDIN_FILENO, O_RDONLY)) {
        e = errno;
    } else {
        // The layer's control thread blocks the control signals in every thread: not so in the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execvp(argv[0], const_cast<char* const*>(argv));
        e = errno;
    }
    ssize_t n = write(report, &e, sizeof e);
    (void)n;
    _exit(127);
}

} // namespace

void posix::control_signals(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGQUIT);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGHUP);
}

void posix::init_child_spawn_attr(posix_spawnattr_t* attr) {
    posix_spawnattr_init(attr);
    sigset_t none, defaulted;
    sigemptyset(&none);
    defaulted_signals(&defaulted);
    posix_spawnattr_setsigmask(attr, &none);
    posix_spawnattr_setsigdefault(attr, &defaulted);
    posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

Handle create_process_a(const char* const* argv, const char* outputPath, const char* inputPath, bool) {
    if (argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') {
        set_last_error(err::INVALID_PARAMETER);
        return INVALID_HANDLE;
    }
    // The child reports a failed set-up or exec through a pipe that its exec closes.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        posix::set_last_error_from_errno();
        return INVALID_HANDLE;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        exec_child(argv, outputPath, inputPath, parent, report[1]);
    }
    const int forkErrno = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        set_last_error(posix::map_errno(forkErrno));
        return INVALID_HANDLE;
    }
    int childErrno = 0;
    ssize_t n;
    do {
        n = read(report[0], &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n > 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        set_last_error(posix::map_errno(childErrno != 0 ? childErrno : ENOEXEC));
        return INVALID_HANDLE;
    }
    return posix::register_object(std::make_shared<Process>(pid));
}

// The process is reaped under its lock alone, so that a signal sent under that lock never meets a process id
// that the system may already have given to another process; the lock is not held while waiting.
std::uint32_t wait_process(Handle process, std::uint32_t milliseconds, std::uint32_t* exitCode) {
    auto p = lookup_process(process);
    if (!p) {
        return WAIT_FAILED;
    }
    const std::uint64_t start = tick_count64();
    for (;;) {
        {
            std::lock_guard<std::mutex> g(p->lock);
            if (!p->ended) {
                int status = 0;
                struct rusage usage {};
                const pid_t r = wait4(p->pid, &status, WNOHANG, &usage);
                if (r == p->pid) {
                    p->ended = true;
                    p->code = decode_status(status);
                    auto us = [](const struct timeval& t) {
                        return std::uint64_t(t.tv_sec) * 1000000u + std::uint64_t(t.tv_usec);
                    };
                    p->cpuMicroseconds = us(usage.ru_utime) + us(usage.ru_stime);
                } else if (r < 0 && errno != EINTR) {
                    posix::set_last_error_from_errno();
                    return WAIT_FAILED;
                }
            }
            if (p->ended) {
                if (exitCode) {
                    *exitCode = p->code;
                }
                return WAIT_OBJECT_0;
            }
        }
        // Until it has ended, leaving it to be reaped above. A failure (another thread reaped it meanwhile)
        // is told apart there.
        siginfo_t info{};
        if (milliseconds == INFINITE && waitid(P_PID, id_t(p->pid), &info, WEXITED | WNOWAIT) == 0) {
            continue;
        }
        if (milliseconds != INFINITE && tick_count64() - start >= milliseconds) {
            return WAIT_TIMEOUT;
        }
        struct timespec ts {
            0, 2 * 1000 * 1000
        };
        nanosleep(&ts, nullptr);
    }
}

bool process_cpu_time(Handle process, std::uint64_t* microseconds) {
    auto p = lookup_process(process);
    if (!p || microseconds == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> g(p->lock);
    if (!p->ended) {
        set_last_error(err::INVALID_FUNCTION);
        return false;
    }
    *microseconds = p->cpuMicroseconds;
    return true;
}

namespace {

// A process once reaped is not signalled: its id may belong to another process by then.
int signal_process(Handle process, int signal) {
    auto p = lookup_process(process);
    if (!p) {
        return 0;
    }
    std::lock_guard<std::mutex> g(p->lock);
    if (p->ended) {
        set_last_error(err::ACCESS_DENIED); // as the platform's call for a process that has ended
        return 0;
    }
    if (kill(p->pid, signal) != 0) {
        posix::set_last_error_from_errno();
        return 0;
    }
    return 1;
}

} // namespace

int terminate_process(Handle process) {
    return signal_process(process, SIGTERM);
}

int kill_process(Handle process) {
    return signal_process(process, SIGKILL);
}

int send_stop_event(Handle process) {
    return signal_process(process, SIGTERM);
}

bool set_env(const char* name, const char* value) {
    int rc = value ? setenv(name, value, 1) : unsetenv(name);
    if (rc != 0) {
        posix::set_last_error_from_errno();
        return false;
    }
    return true;
}

std::uint32_t current_process_id() {
    return std::uint32_t(getpid());
}

bool create_private_directory_a(const char* prefix, char* out, std::size_t outSize) {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp == nullptr || tmp[0] == '\0') {
        tmp = "/tmp";
    }
    char templ[4096];
    int n = std::snprintf(templ, sizeof templ, "%s/%s-XXXXXX", tmp, prefix ? prefix : "ov9k");
    if (n < 0 || std::size_t(n) >= sizeof templ) {
        set_last_error(err::FILENAME_EXCED_RANGE);
        return false;
    }
    if (mkdtemp(templ) == nullptr) { // mode 0700
        posix::set_last_error_from_errno();
        return false;
    }
    if (std::strlen(templ) + 1 > outSize) {
        rmdir(templ);
        set_last_error(err::INSUFFICIENT_BUFFER);
        return false;
    }
    std::memcpy(out, templ, std::strlen(templ) + 1);
    return true;
}

int remove_directory_a(const char* path) {
    if (rmdir(path) != 0) {
        posix::set_last_error_from_errno();
        return 0;
    }
    return 1;
}

} // namespace plat
