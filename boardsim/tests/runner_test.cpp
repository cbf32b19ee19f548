// A process that has been reaped is never signalled: by then the system may have given its id to another
// process. Every reap and every signal of this test's process passes through the two calls below, the
// system layer's and the runner's included; a signal for a reaped id is noted and not sent.
#include "boardsim/simrunner.h"
#include "platform/core.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

struct Seen {
    std::mutex lock;
    std::set<pid_t> reaped;
    std::vector<std::string> late; // "signal S to reaped process P"
};

Seen& seen() {
    static Seen* s = new Seen();
    return *s;
}

template <class Fn> Fn next_definition(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

std::vector<std::string> late_signals() {
    std::lock_guard<std::mutex> g(seen().lock);
    return seen().late;
}

} // namespace

extern "C" pid_t wait4(pid_t pid, int* status, int options, struct rusage* usage) {
    static const auto real = next_definition<pid_t (*)(pid_t, int*, int, struct rusage*)>("wait4");
    const pid_t r = real(pid, status, options, usage);
    if (r > 0) {
        std::lock_guard<std::mutex> g(seen().lock);
        seen().reaped.insert(r);
    }
    return r;
}

extern "C" int kill(pid_t pid, int sig) {
    static const auto real = next_definition<int (*)(pid_t, int)>("kill");
    {
        std::lock_guard<std::mutex> g(seen().lock);
        if (seen().reaped.count(pid) != 0) {
            seen().late.push_back("signal " + std::to_string(sig) + " to reaped process " +
                                  std::to_string(pid));
            errno = ESRCH;
            return -1;
        }
    }
    return real(pid, sig);
}

namespace {

// An ov9ksim that ends before it serves (here: refused options) is reaped by the wait for its start and not
// asked to stop afterwards.
TEST(ReapedProcess, IsNotSignalled) {
    ov9k::simrunner::Server sim;
    EXPECT_FALSE(sim.start({"--rate", "0"}));
    EXPECT_EQ(sim.stop(), 0xFFFFFFFFu);
    EXPECT_EQ(late_signals(), std::vector<std::string>{});

    // Nor does the layer signal one of its children once it has reported its end, whichever call asks.
    struct Call {
        const char* name;
        int (*call)(plat::Handle);
    } const calls[] = {{"terminate_process", plat::terminate_process},
                       {"kill_process", plat::kill_process},
                       {"send_stop_event", plat::send_stop_event}};
    for (const Call& c : calls) {
        const char* argv[] = {"true", nullptr};
        plat::Handle h = plat::create_process_a(argv);
        ASSERT_TRUE(plat::valid(h)) << plat::last_error();
        std::uint32_t code = 1;
        ASSERT_EQ(plat::wait_process(h, plat::INFINITE, &code), plat::WAIT_OBJECT_0);
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(c.call(h), 0) << c.name;
        EXPECT_EQ(plat::last_error(), plat::err::ACCESS_DENIED) << c.name;
        plat::close_handle(h);
    }
    EXPECT_EQ(late_signals(), std::vector<std::string>{});
}

// The guard does not hold a stop up: a thread that waits for the process without end lets another end it.
TEST(ReapedProcess, AWaitingThreadLetsTheStopThrough) {
    const char* argv[] = {"sleep", "600", nullptr};
    plat::Handle h = plat::create_process_a(argv);
    ASSERT_TRUE(plat::valid(h)) << plat::last_error();
    std::uint32_t code = 0;
    std::thread waiter([&] { EXPECT_EQ(plat::wait_process(h, plat::INFINITE, &code), plat::WAIT_OBJECT_0); });
    EXPECT_EQ(plat::terminate_process(h), 1) << plat::last_error();
    waiter.join();
    EXPECT_EQ(code, 128u + SIGTERM);
    plat::close_handle(h);
    EXPECT_EQ(late_signals(), std::vector<std::string>{});
}

} // namespace
