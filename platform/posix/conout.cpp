// Console output on POSIX: the bytes as they are, written to descriptors 1 and 2; the tests' hold point.
#include "../common/conout_os.h"
#include "../common/ending.h"
#include "wide.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plat::conout_os {

void append_bytes(int, const char* text, std::size_t length, std::string& out) {
    out.append(text, length);
}

void append_wide(int, const wchar_t* text, std::string& out) {
    posix::append_wide_encoded(out, text);
}

namespace {

// Writes all of it; false when the descriptor takes nothing more.
bool write_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n > 0) {
            data += n;
            length -= std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor another program left non-blocking: wait until it takes more.
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, -1);
            continue;
        }
        return false;
    }
    return true;
}

} // namespace

bool write_out(int stream, const std::string& data) {
    return write_all(stream, data.data(), data.size());
}

void abandon(int stream) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, stream);
        ::close(null);
    }
}

bool start_thread(void (*run)(int), int stream) {
    // Started with every signal blocked, so that the kernel never picks this thread for one: a control
    // signal must reach the control thread, whenever the first text comes.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    bool started = true;
    try {
        std::thread(run, stream).detach();
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

bool writer_gone(int) {
    return false; // the process's exit leaves every thread running until it ends
}

// ---------------------------------------------------------------------------------------------------------
// The hold point. The test is on the far end of a stream socket; the program tells it how much of each
// stream it has written after every text that ends a line and waits for its answer. A pipe wakes the
// waiting thread when the ending's state changes.

namespace {

struct Hold {
    std::mutex turn; // one text at a time, in the order the program writes them
    int fd = -1;
    int wake[2] = {-1, -1};
    std::atomic<bool> active{false};
    std::mutex waitLock;
    std::condition_variable waitDone;
    int waiting = 0; // threads waiting for the test; under waitLock
    unsigned long long written[2] = {0, 0};
};

Hold& hold() {
    static Hold* h = [] {
        auto* made = new Hold(); // never destroyed: its writers outlive static objects
        const char* value = std::getenv("OV9K_HOLD_FD");
        if (value == nullptr || *value == '\0') {
            return made;
        }
        char* end = nullptr;
        const long fd = std::strtol(value, &end, 10);
        if (*end != '\0' || fd < 3 || fcntl(int(fd), F_GETFD) < 0 || pipe2(made->wake, O_CLOEXEC) != 0) {
            return made;
        }
        fcntl(int(fd), F_SETFD, FD_CLOEXEC); // not for the programs this one starts
        made->fd = int(fd);
        made->active = true;
        return made;
    }();
    return *h;
}

void end_hold(Hold& h) {
    h.active = false;
}

// A test that has gone away is no reason to end the program: no SIGPIPE for it.
bool tell(Hold& h, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::send(h.fd, text, length, MSG_NOSIGNAL);
        if (n > 0) {
            text += n;
            length -= std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// Waits for the test's answer, or, once it said 'h', for the ending to move. False: the hold is over.
bool await_answer(Hold& h) {
    bool holding = false;
    for (;;) {
        if (!ending::untouched()) {
            return false;
        }
        pollfd p[2] = {{h.fd, short(holding ? 0 : POLLIN), 0}, {h.wake[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if ((p[1].revents & POLLIN) != 0) {
            char drop[64];
            (void)::read(h.wake[0], drop, sizeof drop);
        }
        if ((p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return false;
        }
        if (holding || (p[0].revents & POLLIN) == 0) {
            continue;
        }
        char answer = 0;
        const ssize_t n = ::read(h.fd, &answer, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != 1) {
            return false;
        }
        if (answer == 'h') {
            holding = true;
            continue;
        }
        return true;
    }
}

} // namespace

bool hold_active() {
    return hold().active.load();
}

bool hold_write(int stream, const std::string& data, bool endsLine) {
    Hold& h = hold();
    std::lock_guard<std::mutex> g(h.turn);
    if (!h.active.load() || !ending::untouched()) {
        end_hold(h);
        return false;
    }
    write_all(stream, data.data(), data.size());
    h.written[stream - 1] += data.size();
    if (!endsLine) {
        return true;
    }
    char notice[64];
    const int n = std::snprintf(notice, sizeof notice, "%llu %llu\n", h.written[0], h.written[1]);
    {
        std::lock_guard<std::mutex> w(h.waitLock);
        ++h.waiting;
    }
    const bool goes = tell(h, notice, std::size_t(n)) && await_answer(h);
    {
        std::lock_guard<std::mutex> w(h.waitLock);
        --h.waiting;
    }
    h.waitDone.notify_all();
    if (!goes) {
        end_hold(h);
    }
    return true;
}

bool hold_waiting() {
    Hold& h = hold();
    if (!h.active.load()) {
        return false;
    }
    std::lock_guard<std::mutex> w(h.waitLock);
    return h.waiting > 0;
}

void hold_ending_changed() {
    Hold& h = hold();
    if (h.wake[1] >= 0) {
        const char one = 1;
        (void)!::write(h.wake[1], &one, 1);
    }
    std::lock_guard<std::mutex> w(h.waitLock);
    h.waitDone.notify_all();
}

void hold_settle() {
    Hold& h = hold();
    if (!h.active.load()) {
        return;
    }
    std::unique_lock<std::mutex> w(h.waitLock);
    h.waitDone.wait(w, [&h] { return h.waiting == 0 || !ending::untouched(); });
}

} // namespace plat::conout_os
