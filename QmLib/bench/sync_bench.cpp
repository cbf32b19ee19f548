// Round trip of a two-thread ping-pong: CEvent pair against a plain mutex and condition variable.
#include "QmLib/QmSync.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Both benchmarks bounce a signal between the benchmark thread and an echo thread, one round trip
// per iteration. The shared state lives on the benchmark function's stack, so the echo thread must
// have ended before the function returns. Each shutdown therefore raises stop, wakes the echo
// thread and waits for it.
struct EventPingPong {
    CEvent ping, pong;
    std::atomic<bool> stop{false};
};

plat::ThreadResult PLAT_THREAD_CALL event_echo(void* p) {
    auto* s = static_cast<EventPingPong*>(p);
    for (;;) {
        s->ping.dwWait(plat::INFINITE);
        if (s->stop.load()) {
            return 0;
        }
        s->pong.Set();
    }
}

void BM_EventPingPong(benchmark::State& state) {
    EventPingPong s;
    s.ping.dwCreate(0, 0);
    s.pong.dwCreate(0, 0);
    CThread echo;
    echo.dwCreate(event_echo, &s, 0);
    for (auto _ : state) {
        s.ping.Set();
        s.pong.dwWait(plat::INFINITE);
    }
    // stop must be set before the last ping. In the other order the echo thread could wake, see
    // false, answer and then wait for a ping that never comes.
    s.stop = true;
    s.ping.Set();
    echo.dwWaitForClose(plat::INFINITE);
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

struct CvPingPong {
    std::mutex m;
    std::condition_variable cv;
    int turn = 0; // 0 idle, 1 ping sent, 2 pong sent
    bool stop = false;
};

void BM_MutexCvPingPong(benchmark::State& state) {
    CvPingPong s;
    std::thread echo([&s] {
        std::unique_lock<std::mutex> lock(s.m);
        for (;;) {
            // The predicate covers a ping sent before this wait began as well as spurious
            // wake-ups.
            s.cv.wait(lock, [&] { return s.turn == 1 || s.stop; });
            if (s.stop) {
                return;
            }
            s.turn = 2;
            s.cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(s.m);
        s.turn = 1;
        s.cv.notify_all();
        // Waiting releases the mutex, which lets the echo thread move turn from 1 to 2; it is then
        // put back to 0 for the next round.
        s.cv.wait(lock, [&] { return s.turn == 2; });
        s.turn = 0;
    }
    {
        // Changing stop under the mutex keeps the change from falling between the echo thread's
        // test and its sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(s.m);
        s.stop = true;
    }
    s.cv.notify_all();
    echo.join();
}
BENCHMARK(BM_MutexCvPingPong)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
