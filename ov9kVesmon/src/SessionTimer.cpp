#include "SessionTimer.h"

#include "platform/conout.h"
#include "platform/core.h"

CSessionTimer g_SessionTimer;

bool CSessionTimer::blArm(std::uint32_t seconds) {
    // 64 bits, so three days (or any 32-bit count of seconds) cannot overflow.
    _due = plat::tick_count64() + std::uint64_t(seconds) * 1000u;
    _armed = true;
    return true;
}

bool CSessionTimer::blWait(std::uint32_t milliseconds) {
    if (!_armed) {
        plat::sleep_ms(milliseconds);
        return false;
    }
    std::uint64_t now = plat::tick_count64();
    std::uint64_t due = _due;
    if (due > now && due - now > milliseconds) {
        plat::sleep_ms(milliseconds);
        return false;
    }
    if (due > now) {
        plat::sleep_ms(static_cast<std::uint32_t>(due - now));
    }
    // A test holding the program at a line it wrote: the run's time does not run out meanwhile.
    if (plat::console_held()) {
        return false;
    }
    bool expected = true;
    return _armed.compare_exchange_strong(expected, false);
}

void CSessionTimer::Cancel() {
    _armed = false;
}
