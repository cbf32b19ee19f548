#include "platform/console.h"
#include "platform/core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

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

TEST(ConsoleControl, SignalsReachTheHandlerOnAThreadOfItsOwn) {
    g_seen = plat::create_event(0, 0);
    ASSERT_NE(g_seen, nullptr);
    ASSERT_NE(plat::set_console_ctrl_handler(handled, 1), 0);
    const SignalCase cases[] = {{SIGINT, plat::CTRL_C_EVENT},
                                {SIGQUIT, plat::CTRL_BREAK_EVENT},
                                {SIGTERM, plat::CTRL_CLOSE_EVENT},
                                {SIGHUP, plat::CTRL_LOGOFF_EVENT}};
    for (const SignalCase& c : cases) {
        std::raise(c.signo);
        ASSERT_EQ(plat::wait_one(g_seen, 60000), plat::WAIT_OBJECT_0) << c.signo;
        EXPECT_EQ(g_event.load(), c.event);
        EXPECT_NE(g_thread.load(), plat::current_thread_id());
    }
    EXPECT_NE(plat::set_console_ctrl_handler(handled, 0), 0);
    EXPECT_EQ(plat::set_console_ctrl_handler(handled, 0), 0);
    plat::close_handle(g_seen);
}

TEST(ConsoleControlDeathTest, NotHandledEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            plat::set_console_ctrl_handler(not_handled, 1);
            std::raise(SIGTERM);
            plat::sleep_ms(10000);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

#endif

TEST(ConsoleKeys, NullHandlerIsRefused) {
    EXPECT_EQ(plat::set_console_ctrl_handler(nullptr, 1), 0);
}

} // namespace
