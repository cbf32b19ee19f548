// The run timer. It is a deadline on the monotonic tick count kept in this process, so it is private to the
// process: a second running copy has its own and can neither share nor fire it. Auto reset: one wait that
// sees it fire disarms it.
#pragma once

#include <atomic>
#include <cstdint>

class CSessionTimer {
public:
    CSessionTimer() = default;
    ~CSessionTimer() { Cancel(); }
    CSessionTimer(const CSessionTimer&) = delete;
    CSessionTimer& operator=(const CSessionTimer&) = delete;

    // Relative due time of `seconds`, no period.
    bool blArm(std::uint32_t seconds);
    // Waits up to `milliseconds`; true only when the timer has fired.
    bool blWait(std::uint32_t milliseconds);
    void Cancel();

private:
    std::atomic<bool> _armed{false};
    std::atomic<std::uint64_t> _due{0}; // tick_count64 milliseconds
};

extern CSessionTimer g_SessionTimer;
