/*
 * Exercises the platform layer's Win32-style primitives: events and waits, threads and their
 * messages, critical sections, memory, ticks and, outside Windows, child processes. A test that
 * needs a second thread hands it a struct from its own stack and uses events to learn how far the
 * thread has come. Waiting for the thread's handle is what makes the struct's plain fields
 * readable afterwards, and what keeps the struct alive for as long as the thread uses it. Waits
 * with a zero timeout serve as probes of a handle's state, and on an auto-reset event such a probe
 * also takes the signal.
 */
#include "platform/core.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

using namespace plat;

constexpr std::uint32_t SAFETY = 60000; // generous: only reached when something is broken

struct EventHandle {
    explicit EventHandle(int manual, int initial = 0) : h(create_event(manual, initial)) {}
    ~EventHandle() { close_handle(h); }
    // A copy would close the same handle a second time.
    EventHandle(const EventHandle&) = delete;
    EventHandle& operator=(const EventHandle&) = delete;
    Handle h;
};

TEST(PlatformEvent, ManualResetStaysSignalledAutoResetIsTakenOnce) {
    EventHandle manual(1, 1);
    EventHandle autoReset(0, 1);
    ASSERT_NE(manual.h, nullptr);
    ASSERT_NE(autoReset.h, nullptr);
    EXPECT_EQ(wait_one(manual.h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(wait_one(manual.h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(wait_one(autoReset.h, 0), WAIT_OBJECT_0);
    // The wait before took the signal, so this one finds none, while the manual event above
    // answered twice.
    EXPECT_EQ(wait_one(autoReset.h, 0), WAIT_TIMEOUT);
    EXPECT_EQ(reset_event(manual.h), 1);
    EXPECT_EQ(wait_one(manual.h, 10), WAIT_TIMEOUT);
    EXPECT_EQ(set_event(autoReset.h), 1);
    EXPECT_EQ(wait_one(autoReset.h, 0), WAIT_OBJECT_0);
}

TEST(PlatformHandle, ClosedAndBogusHandlesFailWithInvalidHandle) {
    Handle h = create_event(1, 1);
    ASSERT_NE(h, nullptr);
    // The variable keeps its old value after the close, and the loop uses it as a stale handle.
    // Creating another handle in between could bring the same value back to life.
    EXPECT_EQ(close_handle(h), 1);
    // (Not INVALID_HANDLE: on Win32 that value is the current process's own pseudo handle.)
    for (Handle bad : {h, static_cast<Handle>(nullptr)}) {
        // Cleared first, so that the code read next was set by the failing close.
        set_last_error(0);
        EXPECT_EQ(close_handle(bad), 0);
        EXPECT_EQ(last_error(), err::INVALID_HANDLE);
        EXPECT_EQ(set_event(bad), 0);
        EXPECT_EQ(wait_one(bad, 0), WAIT_FAILED);
        EXPECT_EQ(last_error(), err::INVALID_HANDLE);
    }
}

TEST(PlatformWait, ManyRejectsEmptyAndOversizedSets) {
    std::vector<Handle> handles;
    for (int i = 0; i < 65; ++i) {
        // Signalled manual-reset events, so that the wait for all 64 succeeds at once and only the
        // count can make a wait fail. The limit is 64: 0 and 65 are refused.
        handles.push_back(create_event(1, 1));
    }
    EXPECT_EQ(wait_many(0, handles.data(), 0, 0), WAIT_FAILED);
    EXPECT_EQ(wait_many(65, handles.data(), 0, 0), WAIT_FAILED);
    EXPECT_EQ(wait_many(64, handles.data(), 1, 0), WAIT_OBJECT_0);
    for (Handle h : handles) {
        close_handle(h);
    }
}

TEST(PlatformWait, AnyAnswersTheFirstSignalledInTheOrderGiven) {
    EventHandle a(1), b(0), c(1);
    Handle set[] = {a.h, b.h, c.h};
    EXPECT_EQ(wait_many(3, set, 0, 0), WAIT_TIMEOUT);
    // c is set before b, yet b is answered first: the place in the array decides, not the time of
    // the signal. b is then used up and c answers, and once a is set it comes ahead of c, which is
    // still signalled.
    set_event(c.h);
    set_event(b.h);
    EXPECT_EQ(wait_many(3, set, 0, 0), WAIT_OBJECT_0 + 1); // b, auto-reset: taken
    EXPECT_EQ(wait_many(3, set, 0, 0), WAIT_OBJECT_0 + 2);
    set_event(a.h);
    EXPECT_EQ(wait_many(3, set, 0, 0), WAIT_OBJECT_0);
}

TEST(PlatformWait, AllNeedsEverySignalAndTakesAutoResetOnlyThen) {
    EventHandle manual(1, 1), autoReset(0, 1), other(1, 0);
    Handle set[] = {manual.h, autoReset.h, other.h};
    EXPECT_EQ(wait_many(3, set, 1, 10), WAIT_TIMEOUT);
    EXPECT_EQ(wait_one(autoReset.h, 0), WAIT_OBJECT_0); // not taken by the failed wait for all
    // The probe above took the signal, so it is given again before the wait that is to succeed.
    // That wait takes it once more, which the last probe shows.
    set_event(autoReset.h);
    set_event(other.h);
    EXPECT_EQ(wait_many(3, set, 1, 0), WAIT_OBJECT_0);
    EXPECT_EQ(wait_one(autoReset.h, 0), WAIT_TIMEOUT);
}

struct Shared {
    Handle go = nullptr;
    Handle done = nullptr;
    std::atomic<int> counter{0};
};

TEST(PlatformThread, RunsReportsItsIdAndExitCodeAndIsWaitable) {
    struct Arg {
        std::uint32_t seenId = 0;
    } arg;
    std::uint32_t id = 0;
    Handle t = create_thread(
        [](void* p) PLAT_THREAD_CALL -> plat::ThreadResult {
            static_cast<Arg*>(p)->seenId = current_thread_id();
            return 42;
        },
        &arg, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, current_thread_id());
    ASSERT_EQ(wait_one(t, SAFETY), WAIT_OBJECT_0);
    // A plain field is enough here: the thread wrote it before it ended, and the wait has seen
    // that end.
    EXPECT_EQ(arg.seenId, id);
    std::uint32_t code = 0;
    EXPECT_EQ(get_exit_code_thread(t, &code), 1);
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(wait_one(t, 0), WAIT_OBJECT_0); // stays signalled
    close_handle(t);
}

TEST(PlatformThread, SuspendedThreadRunsOnlyAfterResume) {
    Shared s;
    Handle t = create_thread(
        [](void* p) PLAT_THREAD_CALL -> plat::ThreadResult {
            static_cast<Shared*>(p)->counter = 1;
            return 0;
        },
        &s, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(t, nullptr);
    // The short wait gives a thread that was wrongly started time to show itself, by ending or by
    // raising the counter.
    EXPECT_EQ(wait_one(t, 20), WAIT_TIMEOUT);
    std::uint32_t code = 0;
    EXPECT_EQ(get_exit_code_thread(t, &code), 1);
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(s.counter.load(), 0);
    // The answer is the suspend count before the call: 1 for a thread created suspended.
    EXPECT_EQ(resume_thread(t), 1u);
    ASSERT_EQ(wait_one(t, SAFETY), WAIT_OBJECT_0);
    EXPECT_EQ(s.counter.load(), 1);
    close_handle(t);
}

// The ways a thread can block in the layer; a terminated thread must end from each of them.
enum class Block { Event, Many, Sleep, Message, Suspended };

class PlatformTerminate : public ::testing::TestWithParam<Block> {};

// `unwound` stays 0 if the guard never ran, and becomes 1 if a wait inside its destructor worked
// or 2 if that wait failed. `passed` becomes 1 only if the blocking call returned.
struct BlockArg {
    Block how;
    Handle never = nullptr; // never set
    Handle ready = nullptr;
    std::atomic<int> unwound{0};
    std::atomic<int> passed{0};
};

plat::ThreadResult PLAT_THREAD_CALL blocker(void* p) {
    auto* a = static_cast<BlockArg*>(p);
    struct Guard {
        BlockArg* a;
        // A wait while the thread unwinds runs normally instead of cutting the unwinding short.
        ~Guard() { a->unwound = wait_one(a->ready, 0) == WAIT_OBJECT_0 ? 1 : 2; }
    } guard{a};
    ThreadMessage m{};
    // Makes the thread's message queue before the thread reports itself ready.
    peek_thread_message(&m);
    // The test may terminate the thread from here on, even before the blocking call below has
    // begun, and the thread must end in that case too.
    set_event(a->ready);
    switch (a->how) {
    case Block::Event:
        wait_one(a->never, INFINITE);
        break;
    case Block::Many: {
        // The same event twice is enough for a wait on any of several, since it is not set during
        // the test.
        Handle set[] = {a->never, a->never};
        wait_many(2, set, 0, INFINITE);
        break;
    }
    case Block::Sleep:
        sleep_ms(INFINITE);
        break;
    case Block::Message:
        get_thread_message(&m);
        break;
    case Block::Suspended:
        break;
    }
    a->passed = 1;
    return 0;
}

TEST_P(PlatformTerminate, EndsTheThreadWithTheGivenExitCode) {
    BlockArg a;
    a.how = GetParam();
    a.never = create_event(1, 0);
    // Manual reset, because up to three waits look at it: the test's, the guard's and the final
    // probe. An auto-reset event would be used up by the first.
    a.ready = create_event(1, 0);
    bool suspended = a.how == Block::Suspended;
    Handle t = create_thread(blocker, &a, suspended ? CREATE_SUSPENDED : 0, nullptr);
    ASSERT_NE(t, nullptr);
    if (!suspended) {
        ASSERT_EQ(wait_one(a.ready, SAFETY), WAIT_OBJECT_0);
    }
    // 7 differs from the 0 that the thread function returns, so the exit code tells a termination
    // from a normal end.
    EXPECT_EQ(terminate_thread(t, 7), 1);
    ASSERT_EQ(wait_one(t, SAFETY), WAIT_OBJECT_0);
    std::uint32_t code = 0;
    EXPECT_EQ(get_exit_code_thread(t, &code), 1);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(a.passed.load(), 0);
    // A thread terminated while still suspended never entered `blocker`: `ready` is unset and no
    // guard was built, so `unwound` is 0.
    EXPECT_EQ(wait_one(a.ready, 0), suspended ? WAIT_TIMEOUT : WAIT_OBJECT_0);
#if !defined(_WIN32)
    // Cancellation unwinds: the thread's own objects are destroyed.
    EXPECT_EQ(a.unwound.load(), suspended ? 0 : 1);
#endif
    close_handle(t);
    close_handle(a.never);
    close_handle(a.ready);
}

INSTANTIATE_TEST_SUITE_P(Blocked, PlatformTerminate,
                         ::testing::Values(Block::Event, Block::Many, Block::Sleep, Block::Message,
                                           Block::Suspended));

struct Mailbox {
    Handle ready = nullptr;
    std::vector<ThreadMessage> got;
};

TEST(PlatformMessage, ArriveInOrderUntilQuitAndPostingAfterTheThreadEndedFails) {
    Mailbox box;
    box.ready = create_event(1, 0);
    std::uint32_t id = 0;
    Handle t = create_thread(
        [](void* p) PLAT_THREAD_CALL -> plat::ThreadResult {
            auto* b = static_cast<Mailbox*>(p);
            ThreadMessage m{};
            EXPECT_EQ(peek_thread_message(&m), 0); // makes the queue
            set_event(b->ready);
            while (get_thread_message(&m) != 0) {
                b->got.push_back(m);
            }
            // The quit message ends the loop with a 0 result but still fills `m`. It is stored
            // here, which makes three entries from two loop rounds.
            b->got.push_back(m);
            return 0;
        },
        &box, 0, &id);
    ASSERT_NE(t, nullptr);
    // Posting needs the receiver's queue, which the peek in the thread makes before it sets
    // `ready`. Without this wait the first message could come too early.
    ASSERT_EQ(wait_one(box.ready, SAFETY), WAIT_OBJECT_0);
    EXPECT_EQ(post_thread_message(id, WM_USER + 1, 10, -1), 1);
    EXPECT_EQ(post_thread_message(id, WM_USER + 2, 20, -2), 1);
    EXPECT_EQ(post_thread_message(id, WM_QUIT, 0, 0), 1);
    ASSERT_EQ(wait_one(t, SAFETY), WAIT_OBJECT_0);
    ASSERT_EQ(box.got.size(), 3u);
    EXPECT_EQ(box.got[0].message, WM_USER + 1);
    EXPECT_EQ(box.got[0].wParam, 10u);
    EXPECT_EQ(box.got[0].lParam, -1);
    EXPECT_EQ(box.got[1].message, WM_USER + 2);
    EXPECT_EQ(box.got[2].message, WM_QUIT);
    set_last_error(0);
    // The thread's handle is still open, so the refusal comes from the thread's end and not from
    // the close.
    EXPECT_EQ(post_thread_message(id, WM_USER, 0, 0), 0);
    EXPECT_EQ(last_error(), err::INVALID_THREAD_ID);
    close_handle(t);
    close_handle(box.ready);
}

// `value` is a plain long, so the critical section alone protects it. A lost increment shows as a
// sum below 2 * 20000 = 40000.
struct Counted {
    CriticalSection cs;
    long value = 0;
};

TEST(PlatformCriticalSection, IsReentrantAndExcludesOtherThreads) {
    Counted c;
    initialize_critical_section(&c.cs);
    // Entering twice from one thread would hang here if the section were not reentrant.
    enter_critical_section(&c.cs);
    enter_critical_section(&c.cs);
    leave_critical_section(&c.cs);
    leave_critical_section(&c.cs);
    auto work = [](void* p) PLAT_THREAD_CALL -> plat::ThreadResult {
        auto* cc = static_cast<Counted*>(p);
        for (int i = 0; i < 20000; ++i) {
            // Each enter has its own leave. If the count did not come back to zero, the other
            // thread would stay blocked and the wait for both would time out.
            enter_critical_section(&cc->cs);
            enter_critical_section(&cc->cs);
            ++cc->value;
            leave_critical_section(&cc->cs);
            leave_critical_section(&cc->cs);
        }
        return 0;
    };
    Handle threads[] = {create_thread(work, &c, 0, nullptr), create_thread(work, &c, 0, nullptr)};
    ASSERT_EQ(wait_many(2, threads, 1, SAFETY), WAIT_OBJECT_0);
    EXPECT_EQ(c.value, 40000);
    close_handle(threads[0]);
    close_handle(threads[1]);
    delete_critical_section(&c.cs);
}

TEST(PlatformCriticalSection, OwnerMayDeleteItWhileHeld) {
    CriticalSection cs;
    initialize_critical_section(&cs);
    enter_critical_section(&cs);
    enter_critical_section(&cs);
    delete_critical_section(&cs);
    // The section was deleted with two enters outstanding. The same memory must now start afresh,
    // with no owner or count left over.
    initialize_critical_section(&cs);
    enter_critical_section(&cs);
    leave_critical_section(&cs);
    delete_critical_section(&cs);
}

TEST(PlatformMemory, ZeroInitialisedOnRequest) {
    auto* p = static_cast<unsigned char*>(global_alloc(GPTR, 4096));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(p[i], 0) << i;
    }
    global_free(p);
}

TEST(PlatformTime, SleepAdvancesTheMonotonicTick) {
    std::uint64_t before = tick_count64();
    sleep_ms(50);
    std::uint64_t after = tick_count64();
    // One step of up to 16 ms can be missing from the difference: 50 - 16 = 34, which is still
    // above 30.
    EXPECT_GE(after, before + 30); // coarse: the platform tick has 15-16 ms steps
    // The low 32 bits of the same clock: read between two reads of the 64-bit tick, it lies between them
    // however long the thread waits for a core in between.
    const std::uint32_t low = tick_count();
    const std::uint64_t last = tick_count64();
    // Unsigned subtraction keeps this right when the low 32 bits wrap: from 0xFFFFFFFE to 3 is a
    // distance of 5. A `low` read from before `after` would give a huge distance and fail.
    EXPECT_LE(low - static_cast<std::uint32_t>(after), static_cast<std::uint32_t>(last - after));
}

} // namespace

#if !defined(_WIN32)
// Processor time is there for a process that has ended and been waited for, not for one still running.
TEST(PlatformProcess, CpuTimeOnceEnded) {
    const char* argv[] = {"sleep", "60", nullptr};
    Handle h = create_process_a(argv);
    ASSERT_TRUE(valid(h));
    std::uint64_t us = 0;
    // The process is still running, so there is no time to report yet.
    EXPECT_FALSE(process_cpu_time(h, &us));
    EXPECT_EQ(terminate_process(h), 1);
    std::uint32_t code = 0;
    ASSERT_EQ(wait_process(h, 60000, &code), WAIT_OBJECT_0);
    // An end by signal is reported as 128 plus the signal's number, here SIGTERM: 143.
    EXPECT_EQ(code, 128u + 15u);
    EXPECT_TRUE(process_cpu_time(h, &us));
    EXPECT_FALSE(process_cpu_time(h, nullptr));
    close_handle(h);
    EXPECT_FALSE(process_cpu_time(h, &us));
}

// Starts a shell that writes its process id to `pidFile` and then waits for ten minutes; ends at once
// when the file is there.
void start_child_and_end(const std::string& pidFile) {
    // It lets go of what it inherited (the death test's pipe among them), so that only its end is awaited.
    const std::string script =
        "for f in /proc/$$/fd/*; do n=${f##*/}; case $n in [3-9]) eval \"exec $n>&-\";; esac; done; "
        "echo $$ >" +
        pidFile + ".part && mv " + pidFile + ".part " + pidFile + " && exec sleep 600";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    if (!valid(create_process_a(argv))) {
        _exit(1);
    }
    // Past the deadline this process still exits with 0. The missing file then leaves the test's
    // `pid` at 0, and its check fails there.
    const std::uint64_t until = tick_count64() + SAFETY;
    // The shell writes the id under another name and renames the file, so once it can be opened it
    // holds the whole id. The later exec keeps that id for the sleep.
    while (!std::ifstream(pidFile).good() && tick_count64() < until) {
        sleep_ms(10);
    }
    _exit(0); // as a crash would: nothing of this process ends the child
}

// A child that the caller started does not outlive it: a test or a stand-in that dies leaves no program.
TEST(PlatformProcessDeathTest, AChildEndsWithTheProcessThatStartedIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string pidFile = "platform_core_test-child-pid.txt"; // the same in the death test's process
    // A file left by an earlier run would end the wait at once and give the id of an old process.
    // The threadsafe style runs the test from its start in the new process, so this line runs
    // there too, before the child is started.
    std::remove(pidFile.c_str());
    EXPECT_EXIT(start_child_and_end(pidFile), ::testing::ExitedWithCode(0), "");
    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    std::remove(pidFile.c_str());
    ASSERT_GT(pid, 0);
    // Ended: gone, or a zombie that nobody has reaped yet.
    auto ended = [pid] {
        // The line starts with id, name and state, as in "123 (sleep) Z", and the names here hold
        // no space that would shift the fields. If the process is gone the file cannot be read,
        // which also counts as ended.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string field, skip, state;
        return !(stat >> field >> skip >> state) || state == "Z";
    };
    // The child's end follows its parent's with some delay, so it is polled for.
    const std::uint64_t until = tick_count64() + SAFETY;
    while (!ended() && tick_count64() < until) {
        sleep_ms(10);
    }
    EXPECT_TRUE(ended());
    if (!ended()) {
        // Keeps a failed run from leaving the ten-minute sleep behind.
        kill(pid, SIGKILL);
    }
}
#endif
