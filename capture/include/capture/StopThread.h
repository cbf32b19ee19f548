// Stopping a worker thread of a capture pipeline (read, print or dispatch thread) that has been asked to end.
#pragma once

#include "QmLib/QmSync.h"
#include "platform/core.h"

#include <atomic>
#include <cstdint>

namespace capture {

enum class WorkerEnd {
    InTime,     // it ended within its wait (or there was none)
    GaveUp,     // it came out after it was told to leave the rest
    Terminated, // it did not come out even then: ended wherever it was, what it was doing left undone
};

// Waits up to `waitMs` for the thread to end. One still running then is told to leave what is left
// (`giveUp`: it comes out between two messages, where it holds no lock of the program's output, instead of
// being ended inside a write whose lock the ending's own reports would then wait for) and waited for once
// more; only one that does not come out even then is terminated.
inline WorkerEnd StopWorker(CThread& thread, std::uint32_t waitMs, std::atomic<bool>& giveUp) {
    if (thread.dwIsActive() == 0 || plat::wait_one(thread.hGetHandle(), waitMs) != plat::WAIT_TIMEOUT) {
        return WorkerEnd::InTime;
    }
    giveUp.store(true);
    return thread.dwWaitForClose(waitMs) == plat::err::NOT_READY ? WorkerEnd::Terminated : WorkerEnd::GaveUp;
}

} // namespace capture
