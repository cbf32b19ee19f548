// The console output: a console that takes nothing holds no writer and no ending; what a reader takes comes
// whole and in order; the queue's bound; the tests' hold point. Each case runs in a child process of its
// own, whose standard output is a pipe this test holds (this process never writes through the layer's
// console itself, so each child starts with it untouched).
#include "platform/conout.h"
#include "platform/console.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kDeadlineMs = 120000; // only a safety net: a fault shows as a child that never ends

std::uint64_t now_ms() {
    return plat::tick_count64();
}

// A child whose standard output is the write end of a pipe; `body` runs there and its result is the exit
// code (through exit(), so the program's own exit path runs).
struct Child {
    pid_t pid = -1;
    int out = -1; // the pipe's read end, in this process
    int status = 0;

    bool start(const std::function<int()>& body, const std::function<void(int write)>& before = {}) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) {
            return false;
        }
        if (before) {
            before(p[1]);
        }
        pid = fork();
        if (pid == 0) {
            dup2(p[1], 1);
            std::exit(body());
        }
        close(p[1]);
        out = p[0];
        return pid > 0;
    }
    // Reads until the pipe ends (every writer gone) into `into`; false past the deadline.
    bool read_all(std::string& into) {
        const std::uint64_t until = now_ms() + kDeadlineMs;
        char buffer[65536];
        for (;;) {
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                const ssize_t n = read(out, buffer, sizeof buffer);
                if (n == 0) {
                    return true;
                }
                if (n > 0) {
                    into.append(buffer, std::size_t(n));
                }
            }
            if (now_ms() > until) {
                return false;
            }
        }
    }
    bool wait_end() {
        const std::uint64_t until = now_ms() + kDeadlineMs;
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (now_ms() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return false;
            }
            poll(nullptr, 0, 10);
        }
        return true;
    }
    ~Child() {
        if (out >= 0) {
            close(out);
        }
    }
};

// Fills the pipe to the brim through a descriptor of its own: the child's stays blocking, as a user's is.
void fill(int write) {
    const int filler = open(("/proc/self/fd/" + std::to_string(write)).c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'f');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    close(filler);
}

std::string line_of(int thread, int i) {
    return "t" + std::to_string(thread) + " " + std::to_string(i) + " " + std::string(40, 'x') + "\n";
}

TEST(ConsoleOutput, AConsoleThatTakesNothingHoldsNoWriterAndTheFinishLeavesTheRest) {
    Child c;
    ASSERT_TRUE(c.start(
        [] {
            std::vector<std::thread> writers;
            for (int t = 0; t < 3; ++t) {
                writers.emplace_back([t] {
                    for (int i = 0; i < 20000; ++i) {
                        const std::string text = line_of(t, i);
                        plat::console_write(plat::CONSOLE_OUT, text.data(), text.size());
                    }
                });
            }
            for (std::thread& w : writers) {
                w.join();
            }
            return plat::console_finish() ? 1 : 7; // 7: the rest left, as it must be
        },
        fill));
    ASSERT_TRUE(c.wait_end()) << "a writer or the ending waited for a console that takes nothing";
    ASSERT_TRUE(WIFEXITED(c.status));
    EXPECT_EQ(WEXITSTATUS(c.status), 7) << "the finish says all was written to a console that took nothing";
}

TEST(ConsoleOutput, WhatTheConsoleTakesComesWholeAndInEachWritersOrder) {
    constexpr int kThreads = 4;
    constexpr int kLines = 20000;
    Child c;
    ASSERT_TRUE(c.start([] {
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) {
                    const std::string text = line_of(t, i);
                    plat::console_write(plat::CONSOLE_OUT, text.data(), text.size());
                }
            });
        }
        for (std::thread& w : writers) {
            w.join();
        }
        return 0; // the exit waits for the console
    }));
    std::string got;
    ASSERT_TRUE(c.read_all(got));
    ASSERT_TRUE(c.wait_end());
    EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0);
    int next[kThreads] = {};
    std::size_t at = 0;
    while (at < got.size()) {
        const std::size_t end = got.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "a line cut at the end";
        const std::string line = got.substr(at, end + 1 - at);
        at = end + 1;
        int thread = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "t%d %d", &thread, &i), 2) << line;
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
        ASSERT_EQ(line, line_of(thread, next[thread])) << "lost, repeated or mixed";
        ++next[thread];
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(next[t], kLines) << "thread " << t;
    }
}

// A console that takes nothing for a while keeps at most the queue's bound: later texts are left out
// whole, and what was kept comes once a reader takes it, in order.
TEST(ConsoleOutput, AQueueFullToItsBoundLeavesLaterTextsOutWhole) {
    int go[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    constexpr std::size_t kLine = 1024;
    constexpr int kLines = int((plat::CONSOLE_QUEUE_LIMIT + (8u << 20)) / kLine);
    Child c;
    ASSERT_TRUE(c.start([&go] {
        for (int i = 0; i < kLines; ++i) {
            std::string text = std::to_string(i) + " ";
            text.append(kLine - 1 - text.size(), 'y');
            text += '\n';
            plat::console_write(plat::CONSOLE_OUT, text.data(), text.size());
        }
        const char done = 'd';
        (void)!write(go[1], &done, 1);
        return plat::console_flush(kDeadlineMs) ? 0 : 3;
    }));
    close(go[1]);
    char done = 0;
    ASSERT_EQ(read(go[0], &done, 1), 1) << "the writer waited for the console";
    close(go[0]);
    std::string got;
    ASSERT_TRUE(c.read_all(got));
    ASSERT_TRUE(c.wait_end());
    EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0);
    ASSERT_EQ(got.size() % kLine, 0u) << "a text cut";
    const std::size_t kept = got.size() / kLine;
    EXPECT_LT(kept, std::size_t(kLines));
    EXPECT_LE(got.size(), plat::CONSOLE_QUEUE_LIMIT + (1u << 20)); // the bound and what the pipe held
    for (std::size_t i = 0; i < kept; ++i) {
        ASSERT_EQ(std::atoi(got.c_str() + i * kLine), int(i)) << "not the first texts in order";
    }
}

// The hold point: a line is written, told, and held while the test says so; a stop then lands there.
struct HoldChild {
    Child c;
    int test = -1; // this process's end of the socket pair

    bool start(const std::function<int()>& body) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
            return false;
        }
        const bool started = c.start([&] {
            close(pair[0]);
            setenv("OV9K_HOLD_FD", std::to_string(pair[1]).c_str(), 1);
            return body();
        });
        close(pair[1]);
        test = pair[0];
        return started;
    }
    // The next notice: bytes written to standard output so far ("" when the hold has ended).
    std::string notice() {
        std::string text;
        char ch = 0;
        while (read(test, &ch, 1) == 1 && ch != '\n') {
            text += ch;
        }
        return text;
    }
    std::string console(std::size_t bytes) {
        std::string text(bytes, '\0');
        std::size_t got = 0;
        while (got < bytes) {
            const ssize_t n = read(c.out, &text[got], bytes - got);
            if (n <= 0) {
                break;
            }
            got += std::size_t(n);
        }
        text.resize(got);
        return text;
    }
    void answer(char a) { ASSERT_EQ(write(test, &a, 1), 1); }
    ~HoldChild() {
        if (test >= 0) {
            close(test);
        }
    }
};

int not_handled(std::uint32_t) {
    return 0;
}

TEST(ConsoleHold, ALineHeldUntilTheStopIsInIsTheLastOneShown) {
    HoldChild h;
    ASSERT_TRUE(h.start([] {
        plat::set_console_ctrl_handler(not_handled, 1);
        plat::console_write("one\n");
        plat::console_write("two\n");
        plat::await_console_event(); // the program's next step: never begun once the stop is in
        plat::console_write("three\n");
        return 0;
    }));
    EXPECT_EQ(h.notice(), "4 0");
    EXPECT_EQ(h.console(4), "one\n");
    h.answer('g');
    EXPECT_EQ(h.notice(), "8 0");
    EXPECT_EQ(h.console(4), "two\n");
    h.answer('h');
    kill(h.c.pid, SIGTERM);
    std::string rest;
    ASSERT_TRUE(h.c.read_all(rest));
    ASSERT_TRUE(h.c.wait_end());
    EXPECT_TRUE(WIFSIGNALED(h.c.status) && WTERMSIG(h.c.status) == SIGTERM);
    EXPECT_EQ(rest, "");
}

// The own ending waits for a line the test may stop the program at: answered 'g', it is taken and ends the
// hold (what follows is written as without it); held ('h'), the stop that follows ends the program there.
TEST(ConsoleHold, TheOwnEndingWaitsForTheHeldLine) {
    struct Case {
        char answer;
        bool stop;
        int signal; // 0: exit code 0
        const char* rest;
    };
    for (const Case& k : {Case{'g', false, 0, "after\n"}, Case{'h', true, SIGTERM, ""}}) {
        int seen[2];
        ASSERT_EQ(pipe2(seen, O_CLOEXEC), 0);
        HoldChild h;
        ASSERT_TRUE(h.start([&seen] {
            plat::set_console_ctrl_handler(not_handled, 1);
            std::thread ending([&seen] {
                while (!plat::console_held()) {
                    std::this_thread::yield();
                }
                (void)!write(seen[1], "s", 1); // the line is held: the ending comes now
                plat::begin_own_ending();
                plat::console_write("after\n");
            });
            plat::console_write("held\n");
            ending.join();
            return 0;
        }));
        close(seen[1]);
        EXPECT_EQ(h.notice(), "5 0");
        EXPECT_EQ(h.console(5), "held\n");
        char s = 0;
        EXPECT_EQ(read(seen[0], &s, 1), 1);
        close(seen[0]);
        h.answer(k.answer);
        if (k.stop) {
            kill(h.c.pid, SIGTERM);
        }
        std::string rest;
        ASSERT_TRUE(h.c.read_all(rest)) << k.answer;
        ASSERT_TRUE(h.c.wait_end()) << k.answer;
        if (k.signal == 0) {
            EXPECT_TRUE(WIFEXITED(h.c.status) && WEXITSTATUS(h.c.status) == 0) << k.answer;
        } else {
            EXPECT_TRUE(WIFSIGNALED(h.c.status) && WTERMSIG(h.c.status) == k.signal) << k.answer;
        }
        EXPECT_EQ(rest, k.rest) << k.answer;
        EXPECT_EQ(h.notice(), "") << k.answer << ": a notice after the hold ended";
    }
}

} // namespace

#endif
