// Stopping a worker thread of a capture pipeline (read, print or dispatch thread) that has been asked to end.
#pragma once

#include "QmLib/QmSync.h"
#include "platform/core.h"

#include <atomic>
#include <cstdint>

namespace capture {

// Waits up to `waitMs` for the thread to end. One still running then is told to leave what is left
// (`giveUp`: it comes out between two messages, where it holds no lock of the program's output, instead of
// being ended inside a write whose lock the ending's own reports would then wait for) and waited for once
// more; only one that does not come out even then is terminated. False when the first wait ran out: the
// thread did not end in time and left what it had not done. No thread: true.
inline bool StopWorker(CThread& thread, std::uint32_t waitMs, std::atomic<bool>& giveUp) {
    if (thread.dwIsActive() == 0 || plat::wait_one(thread.hGetHandle(), waitMs) != plat::WAIT_TIMEOUT) {
        return true;
    }
    giveUp.store(true);
    thread.dwWaitForClose(waitMs);
    return false;
}

} // namespace capture
