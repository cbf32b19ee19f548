#include "platform/console.h"
#include "platform/core.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#include <unistd.h>
#endif

namespace {

#if !defined(_WIN32)

std::atomic<std::uint32_t> g_event{0xFFFFFFFFu};
std::atomic<std::uint32_t> g_thread{0};
plat::Handle g_seen = nullptr;

int handled(std::uint32_t type) {
    g_event = type;
    g_thread = plat::current_thread_id();
    plat::set_event(g_seen);
    return 1;
}

int not_handled(std::uint32_t) {
    return 0;
}

struct SignalCase {
    int signo;
    std::uint32_t event;
};

const SignalCase kControlSignals[] = {{SIGINT, plat::CTRL_C_EVENT},
                                      {SIGQUIT, plat::CTRL_BREAK_EVENT},
                                      {SIGTERM, plat::CTRL_CLOSE_EVENT},
                                      {SIGHUP, plat::CTRL_LOGOFF_EVENT}};

TEST(ConsoleControl, SignalsReachTheHandlerOnAThreadOfItsOwn) {
    g_seen = plat::create_event(0, 0);
    ASSERT_NE(g_seen, nullptr);
    ASSERT_NE(plat::set_console_ctrl_handler(handled, 1), 0);
    for (const SignalCase& c : kControlSignals) {
        ::kill(::getpid(), c.signo); // as a terminal or another process sends it: to the process
        ASSERT_EQ(plat::wait_one(g_seen, 60000), plat::WAIT_OBJECT_0) << c.signo;
        EXPECT_EQ(g_event.load(), c.event);
        EXPECT_NE(g_thread.load(), plat::current_thread_id());
    }
    EXPECT_NE(plat::set_console_ctrl_handler(handled, 0), 0);
    EXPECT_EQ(plat::set_console_ctrl_handler(handled, 0), 0);
    plat::close_handle(g_seen);
}

// A thread started after the install leaves the signals to the control thread, whatever it waits in.
TEST(ConsoleControl, ThreadsStartedAfterTheInstallLeaveTheSignalsAlone) {
    ASSERT_NE(plat::set_console_ctrl_handler(not_handled, 1), 0);
    std::vector<int> unblocked;
    std::thread([&] {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        for (const SignalCase& c : kControlSignals) {
            if (sigismember(&mask, c.signo) != 1) {
                unblocked.push_back(c.signo);
            }
        }
    }).join();
    EXPECT_TRUE(unblocked.empty()) << unblocked.front();
    EXPECT_NE(plat::set_console_ctrl_handler(not_handled, 0), 0);
}

// A program started by a process with the handler installed gets each signal as any program does: a shell
// that signals itself ends of it, rather than going on to its exit code 3.
TEST(ConsoleControl, ProgramsStartedAfterTheInstallEndOnTheSignals) {
    ASSERT_NE(plat::set_console_ctrl_handler(not_handled, 1), 0);
    for (const SignalCase& c : kControlSignals) {
        const std::string script = "kill -" + std::to_string(c.signo) + " $$; exit 3";
        const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
        plat::Handle h = plat::create_process_a(argv);
        ASSERT_TRUE(plat::valid(h));
        std::uint32_t code = 0;
        ASSERT_EQ(plat::wait_process(h, 60000, &code), plat::WAIT_OBJECT_0) << c.signo;
        EXPECT_EQ(code, 128u + std::uint32_t(c.signo)) << c.signo;
        plat::close_handle(h);
    }
    EXPECT_NE(plat::set_console_ctrl_handler(not_handled, 0), 0);
}

TEST(ConsoleControlDeathTest, NotHandledEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            plat::set_console_ctrl_handler(not_handled, 1);
            ::kill(::getpid(), SIGTERM);
            plat::sleep_ms(10000);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

// The program's own ending and the events: each death test's process takes its ending once, for good.

// Waits until the control thread has taken `signo` (it is no longer pending).
bool taken(int signo) {
    for (const std::uint32_t start = plat::tick_count(); plat::tick_count() - start < 60000;) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, signo) != 1) {
            return true;
        }
        plat::sleep_ms(5);
    }
    return false;
}

std::atomic<int> g_calls{0};
std::atomic<int> g_begunInHandler{-1};
plat::Handle g_entered = nullptr;
plat::Handle g_release = nullptr;

// Reports the event handled or not once released, after it was seen.
template <int Handled> int held(std::uint32_t) {
    ++g_calls;
    g_begunInHandler = plat::console_event_begun();
    plat::set_event(g_entered);
    plat::wait_one(g_release, 60000);
    return Handled;
}

TEST(ConsoleEndingDeathTest, OnceTheProgramEndsByItselfNoEventEndsIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            plat::set_console_ctrl_handler(not_handled, 1);
            plat::begin_own_ending();
            for (const SignalCase& c : kControlSignals) {
                ::kill(::getpid(), c.signo);
                if (!taken(c.signo)) {
                    std::exit(4);
                }
            }
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

// An event being handled as the program ends: the program waits for it; left to the default handling, the
// event ends the process, and the program's own ending never comes (it decides nothing, not its exit code).
TEST(ConsoleEndingDeathTest, AnEventLeftToTheDefaultHandlingTakesTheEndingFromTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            g_entered = plat::create_event(1, 0);
            g_release = plat::create_event(1, 0);
            plat::set_console_ctrl_handler(held<0>, 1);
            ::kill(::getpid(), SIGTERM);
            plat::wait_one(g_entered, 60000);
            if (plat::console_event_begun() == 0 || g_begunInHandler != 0) {
                std::exit(4);
            }
            plat::set_event(g_release);
            plat::begin_own_ending();
            std::exit(3);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

// A handled event gives the ending back: the program then ends by itself, and later events are dropped.
TEST(ConsoleEndingDeathTest, AHandledEventLeavesTheEndingToTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            g_entered = plat::create_event(1, 0);
            g_release = plat::create_event(1, 0);
            plat::set_console_ctrl_handler(held<1>, 1);
            ::kill(::getpid(), SIGINT);
            plat::wait_one(g_entered, 60000);
            plat::set_event(g_release);
            plat::await_console_event();
            if (plat::console_event_begun() != 0) {
                std::exit(4);
            }
            plat::begin_own_ending();
            ::kill(::getpid(), SIGTERM);
            std::exit(taken(SIGTERM) && g_calls == 1 ? 3 : 5);
        },
        ::testing::ExitedWithCode(3), "");
}

#endif

TEST(ConsoleKeys, NullHandlerIsRefused) {
    EXPECT_EQ(plat::set_console_ctrl_handler(nullptr, 1), 0);
}

} // namespace
