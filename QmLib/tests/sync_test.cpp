/*
 * Tests the wrappers for events, sets of events, threads and critical sections against real
 * threads. Tests synchronise through events and waits instead of sleeping, and waits expected to
 * succeed on another thread use the long SAFETY limit, so a slow machine does not fail them. Data
 * shared with a thread is declared before the CThread and thus outlives it. Threads that must be
 * cut off first report that they are running.
 */
#include "QmLib/QmSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

constexpr std::uint32_t SAFETY = 60000; // only reached when something is broken

TEST(CEvent, SecondCreateIsRefusedAndKeepsTheEvent) {
    CEvent e;
    EXPECT_EQ(e.hGetHandle(), nullptr);
    ASSERT_EQ(e.dwCreate(1, 0), 0u);
    plat::Handle h = e.hGetHandle();
    ASSERT_NE(h, nullptr);
    // The arguments are the opposite of the first call's. Had a new event replaced the old one, it
    // would start signalled and the wait below would succeed.
    EXPECT_EQ(e.dwCreate(0, 1), 1u);
    EXPECT_EQ(e.hGetHandle(), h);
    EXPECT_EQ(e.dwWait(0), plat::WAIT_TIMEOUT); // still the first, unsignalled event
    e.Close();
    EXPECT_EQ(e.hGetHandle(), nullptr);
    e.Close();
    EXPECT_EQ(e.dwCreate(0, 1), 0u);
}

TEST(CEvent, ManualAndAutoResetAndWaitResults) {
    CEvent manual, autoReset, none;
    // The first argument selects manual reset and the second the initial state. A manual event
    // stays signalled through both waits until Reset, while the auto-reset one lets a single wait
    // through and then times out.
    ASSERT_EQ(manual.dwCreate(1, 1), 0u);
    ASSERT_EQ(autoReset.dwCreate(0, 0), 0u);
    EXPECT_EQ(manual.dwWait(0), plat::WAIT_OBJECT_0);
    EXPECT_EQ(manual.dwWait(0), plat::WAIT_OBJECT_0);
    manual.Reset();
    EXPECT_EQ(manual.dwWait(1), plat::WAIT_TIMEOUT);
    autoReset.Set();
    EXPECT_EQ(autoReset.dwWait(0), plat::WAIT_OBJECT_0);
    EXPECT_EQ(autoReset.dwWait(0), plat::WAIT_TIMEOUT);
    none.Set(); // reports nothing
    // Waiting on an event that was not created fails at once instead of blocking.
    EXPECT_EQ(none.dwWait(0), plat::WAIT_FAILED);
}

struct PoolFixture : ::testing::Test {
    // One more than the 64 a set can hold. They are manual-reset, so a wait does not use up a
    // signal and the same state can be queried again.
    CEvent events[65];
    CEventPool pool;
    void SetUp() override {
        for (CEvent& e : events) {
            ASSERT_EQ(e.dwCreate(1, 0), 0u);
        }
    }
};

TEST_F(PoolFixture, EmptySetFails) {
    EXPECT_EQ(pool.dwCount, 0u);
    // The first argument of dwWait is 0 for any event and 1 for all of them. An empty set fails
    // both ways rather than timing out.
    EXPECT_EQ(pool.dwWait(0, 0), plat::WAIT_FAILED);
    EXPECT_EQ(pool.dwWait(1, 0), plat::WAIT_FAILED);
}

TEST_F(PoolFixture, SixtyFifthEventIsRefusedAndTheSetStaysAsItWas) {
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(pool.dwAdd(&events[i]), 0u) << i;
    }
    EXPECT_EQ(pool.dwAdd(&events[64]), 1u);
    EXPECT_EQ(pool.dwCount, 64u);
    // The set stores the event's handle, so an event has to be created before it is added.
    EXPECT_EQ(pool.hEvents[63], events[63].hGetHandle());
    // If the refused event had got into the set, the next wait would succeed instead of timing
    // out.
    events[64].Set(); // not in the set
    EXPECT_EQ(pool.dwWait(0, 0), plat::WAIT_TIMEOUT);
    events[63].Set();
    EXPECT_EQ(pool.dwWait(0, 0), plat::WAIT_OBJECT_0 + 63);
    // Reset on a set empties it, where Reset on a CEvent clears the signal.
    pool.Reset();
    EXPECT_EQ(pool.dwCount, 0u);
    EXPECT_EQ(pool.dwAdd(&events[64]), 0u);
}

TEST_F(PoolFixture, AnyAnswersTheFirstSignalledInTheOrderOfAdding) {
    // Added in reverse, so the order of adding and the order of creation differ.
    for (int i = 4; i >= 0; --i) {
        // events[4] gets index 0 and events[0] gets index 4, so event i stands at index 4 - i.
        ASSERT_EQ(pool.dwAdd(&events[i]), 0u);
    }
    EXPECT_EQ(pool.dwWait(0, 1), plat::WAIT_TIMEOUT);
    events[1].Set(); // index 3
    events[3].Set(); // index 1
    // Indexes 1 and 3 are both signalled, and the lower one is returned. Once events[3] is reset,
    // index 3 is left.
    EXPECT_EQ(pool.dwWait(0, 0), plat::WAIT_OBJECT_0 + 1);
    events[3].Reset();
    EXPECT_EQ(pool.dwWait(0, 0), plat::WAIT_OBJECT_0 + 3);
    // Only one of the five is signalled here, which is not enough when all are waited for.
    EXPECT_EQ(pool.dwWait(1, 1), plat::WAIT_TIMEOUT);
    for (int i = 0; i < 5; ++i) {
        events[i].Set();
    }
    EXPECT_EQ(pool.dwWait(1, 0), plat::WAIT_OBJECT_0);
}

TEST_F(PoolFixture, NullEventIsRefused) {
    EXPECT_EQ(pool.dwAdd(nullptr), plat::err::INVALID_PARAMETER);
    EXPECT_EQ(pool.dwCount, 0u);
}

TEST(CEventPool, WakesOnASetFromAnotherThread) {
    CEvent stop, work;
    ASSERT_EQ(stop.dwCreate(1, 0), 0u);
    ASSERT_EQ(work.dwCreate(0, 0), 0u);
    CEventPool pool;
    pool.dwAdd(&stop);
    pool.dwAdd(&work);
    CThread setter;
    ASSERT_EQ(setter.dwCreate(
                  [](void* p) PLAT_THREAD_CALL -> plat::ThreadResult {
                      static_cast<CEvent*>(p)->Set();
                      return 0;
                  },
                  &work, 0),
              0u);
    // work was added second, so its index is 1. If the thread sets it before this wait begins, the
    // event stays signalled and the wake-up is not lost.
    EXPECT_EQ(pool.dwWait(0, SAFETY), plat::WAIT_OBJECT_0 + 1);
    EXPECT_EQ(setter.dwWaitForClose(SAFETY), 0u);
}

// ---------------------------------------------------------------------------------------------------------

plat::ThreadResult PLAT_THREAD_CALL returns_five(void*) {
    // Differs from 0 and from the 1 that a thread cut off by dwWaitForClose reports, so a normal
    // end can be recognised.
    return 5;
}

// A thread is only cut off once it is in its routine: on Windows one cut off
// while it still starts can leave the loader's lock taken, and every thread
// made after it then hangs before its routine.
struct Parked {
    CEvent started;
    // Nothing sets this event, so a thread waiting on it ends only by being terminated.
    CEvent never;
    Parked() {
        EXPECT_EQ(started.dwCreate(1, 0), 0u);
        EXPECT_EQ(never.dwCreate(1, 0), 0u);
    }
};

plat::ThreadResult PLAT_THREAD_CALL waits_forever(void* p) {
    auto* parked = static_cast<Parked*>(p);
    // Signals before the endless wait, which tells the creator that the routine has been entered.
    parked->started.Set();
    parked->never.dwWait(plat::INFINITE);
    return 0;
}

void start_parked(CThread& t, Parked& parked) {
    // The same Parked may serve a second thread. Without this, the signal left by the first would
    // end the wait below before the new thread is in its routine.
    parked.started.Reset();
    ASSERT_EQ(t.dwCreate(waits_forever, &parked, 0), 0u);
    ASSERT_EQ(parked.started.dwWait(SAFETY), plat::WAIT_OBJECT_0);
}

// Meaningful only after the thread has ended, since Windows reports a placeholder code for one
// still running. EXPECT is used because ASSERT cannot be used in a function that returns a value.
std::uint32_t exit_code(CThread& t) {
    std::uint32_t code = 0;
    EXPECT_EQ(plat::get_exit_code_thread(t.hGetHandle(), &code), 1);
    return code;
}

TEST(CThread, WithoutAThread) {
    CThread t;
    EXPECT_EQ(t.hGetHandle(), nullptr);
    EXPECT_EQ(t.dwGetID(), 0u);
    // Without a thread the wait reports a bad handle, even for a timeout of 0.
    EXPECT_EQ(t.dwWaitForClose(0), plat::err::INVALID_HANDLE);
    EXPECT_EQ(t.dwIsActive(), 0u);
    t.Close();
}

TEST(CThread, EndsInTimeAndStaysCreatedUntilClose) {
    CThread t;
    ASSERT_EQ(t.dwCreate(returns_five, nullptr, 0), 0u);
    EXPECT_NE(t.hGetHandle(), nullptr);
    std::uint32_t id = t.dwGetID();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(t.dwWaitForClose(SAFETY), 0u);
    EXPECT_EQ(t.dwIsActive(), 0u);
    EXPECT_EQ(exit_code(t), 5u);
    EXPECT_EQ(t.dwWaitForClose(0), 0u); // the handle stays open
    // A thread that has ended still occupies the object until Close, so starting another one is
    // refused.
    EXPECT_EQ(t.dwCreate(returns_five, nullptr, 0), plat::err::INVALID_HANDLE);
    t.Close();
    EXPECT_EQ(t.hGetHandle(), nullptr);
    // The id outlives Close, so a nonzero id does not mean that a thread is held; the handle tells
    // that.
    EXPECT_EQ(t.dwGetID(), id);
    EXPECT_EQ(t.dwCreate(returns_five, nullptr, 0), 0u);
    EXPECT_EQ(t.dwWaitForClose(SAFETY), 0u);
}

TEST(CThread, OneThatDoesNotEndInTimeIsTerminatedWithExitCodeOne) {
    Parked parked;
    CThread t;
    start_parked(t, parked);
    EXPECT_EQ(t.dwIsActive(), 1u);
    // dwWaitForClose is not a plain wait: when the 10 ms run out, it terminates the thread with
    // exit code 1 and returns NOT_READY.
    EXPECT_EQ(t.dwWaitForClose(10), plat::err::NOT_READY);
    // Termination is only requested by the call before and completes a little later, so the handle
    // is waited on before the state and exit code are read.
    ASSERT_EQ(plat::wait_one(t.hGetHandle(), SAFETY), plat::WAIT_OBJECT_0);
    EXPECT_EQ(t.dwIsActive(), 0u);
    EXPECT_EQ(exit_code(t), 1u);
    t.Close();
}

TEST(CThread, TerminateGivesTheExitCodeAndCloseEndsAnActiveThread) {
    // Declared ahead of both threads, whose routines use its events.
    Parked parked;
    CThread t;
    start_parked(t, parked);
    EXPECT_NE(t.Terminate(33), 0);
    ASSERT_EQ(plat::wait_one(t.hGetHandle(), SAFETY), plat::WAIT_OBJECT_0);
    EXPECT_EQ(exit_code(t), 33u);
    t.Close();

    CThread active;
    start_parked(active, parked);
    active.Close();
    EXPECT_EQ(active.hGetHandle(), nullptr);
    EXPECT_NE(active.dwGetID(), 0u);
}

TEST(CThread, CreationFlagsArePassedThrough) {
    // Atomic because the new thread writes it and this one reads it.
    std::atomic<int> ran{0};
    CThread t;
    ASSERT_EQ(t.dwCreate(
                  [](void* p) PLAT_THREAD_CALL -> plat::ThreadResult {
                      *static_cast<std::atomic<int>*>(p) = 1;
                      return 0;
                  },
                  &ran, plat::CREATE_SUSPENDED),
              0u);
    // A suspended thread counts as active although its routine has not run, so ran is certain to
    // be 0 here.
    EXPECT_EQ(t.dwIsActive(), 1u);
    EXPECT_EQ(ran.load(), 0);
    // resume_thread returns the previous suspend count; 1 means that this call let the thread run.
    EXPECT_EQ(plat::resume_thread(t.hGetHandle()), 1u);
    EXPECT_EQ(t.dwWaitForClose(SAFETY), 0u);
    EXPECT_EQ(ran.load(), 1);
}

struct Inbox {
    CEvent ready;
    // Filled by the thread and read by the test only after the thread has ended, so it needs no
    // lock.
    std::vector<plat::ThreadMessage> got;
};

TEST(CThread, PostMessageReachesTheThreadsQueue) {
    Inbox inbox;
    ASSERT_EQ(inbox.ready.dwCreate(1, 0), 0u);
    CThread t;
    ASSERT_EQ(t.dwCreate(
                  [](void* p) PLAT_THREAD_CALL -> plat::ThreadResult {
                      auto* in = static_cast<Inbox*>(p);
                      plat::ThreadMessage m{};
                      // On Windows a thread has no message queue until it first calls a message
                      // function, and posting to it fails before that. The peek therefore has to
                      // come before ready is set.
                      plat::peek_thread_message(&m);
                      in->ready.Set();
                      // Returns 0 for WM_QUIT, which ends the loop without being stored. That is
                      // why one message is expected although two are posted.
                      while (plat::get_thread_message(&m) != 0) {
                          in->got.push_back(m);
                      }
                      return 0;
                  },
                  &inbox, 0),
              0u);
    ASSERT_EQ(inbox.ready.dwWait(SAFETY), plat::WAIT_OBJECT_0);
    // A full unsigned value and a negative one show that both parameters arrive unchanged.
    EXPECT_NE(t.PostMessageW(plat::WM_USER + 7, 0xFFFFFFFFu, -5), 0);
    EXPECT_NE(t.PostMessageW(plat::WM_QUIT, 0, 0), 0);
    EXPECT_EQ(t.dwWaitForClose(SAFETY), 0u);
    ASSERT_EQ(inbox.got.size(), 1u);
    EXPECT_EQ(inbox.got[0].message, plat::WM_USER + 7);
    EXPECT_EQ(inbox.got[0].wParam, 0xFFFFFFFFu);
    EXPECT_EQ(inbox.got[0].lParam, -5);
}

// ---------------------------------------------------------------------------------------------------------

struct Counter {
    CCriticalSection cs;
    // A plain long, so only the critical section keeps two threads from losing increments.
    long value = 0;
};

TEST(CCriticalSection, ReentrantAndExclusive) {
    Counter c;
    auto work = [](void* p) PLAT_THREAD_CALL -> plat::ThreadResult {
        auto* cc = static_cast<Counter*>(p);
        for (int i = 0; i < 20000; ++i) {
            cc->cs.Enter();
            // The same thread enters twice without blocking itself, and must leave as many times
            // before the other thread can get in.
            cc->cs.Enter();
            ++cc->value;
            cc->cs.Leave();
            cc->cs.Leave();
        }
        return 0;
    };
    CThread a, b;
    ASSERT_EQ(a.dwCreate(work, &c, 0), 0u);
    ASSERT_EQ(b.dwCreate(work, &c, 0), 0u);
    EXPECT_EQ(a.dwWaitForClose(SAFETY), 0u);
    EXPECT_EQ(b.dwWaitForClose(SAFETY), 0u);
    // Two threads of 20000 steps each; an overlap that lost an increment would give less.
    EXPECT_EQ(c.value, 40000);
}

} // namespace
