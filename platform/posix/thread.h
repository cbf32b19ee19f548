// POSIX implementation detail: blocking and thread termination.
//
// No thread can be killed safely, so terminate_thread only marks the thread; it ends itself at its next
// cancellation point: every wait of the layer (wait_one, wait_many, sleep_ms, get_thread_message, a suspended
// start) and any blocking call that calls cancellation_point() before and after it blocks.
#pragma once

#include "object.h"

#include <condition_variable>
#include <cstdint>

namespace plat::posix {

// One blocked call. Whoever changes what the call waits for notifies `cv` with wait_lock() held.
struct WaitBlock {
    std::condition_variable cv;
};

// Termination state of a thread started by the layer; guarded by wait_lock().
struct ThreadControl {
    bool cancel = false;          // terminate_thread was called
    std::uint32_t cancelCode = 0; // the exit code it gave
    bool exiting = false;         // unwinding after cancellation: its waits then run normally
    WaitBlock* blocked = nullptr; // the wait the thread is blocked in, if any
};

// The calling thread's control, or nullptr for threads the layer did not start (they cannot be terminated).
ThreadControl* current_control();

// Ends the calling thread when it has been terminated; returns otherwise.
void cancellation_point();
// True when the calling thread has been terminated and has not begun to end yet (for loops that must clean up
// before calling cancellation_point()).
bool cancel_requested();

// Blocks on `count` objects (count may be 0: a plain cancellable sleep) for any or all of them, with the
// results of wait_many. Consumes auto-reset signals. A cancellation point.
std::uint32_t wait_objects(Waitable* const* objects, std::uint32_t count, bool waitAll,
                           std::uint32_t milliseconds);

} // namespace plat::posix
