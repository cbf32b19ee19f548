// One run of a console capture program (tracer, driver logger): its handler, its start time and its ending.
//
// The ending runs once, whichever of the key loop and the console control handler starts it; the other waits
// until it is over, so neither uses the handler after it is deleted and the process never ends halfway
// through an ending.
#pragma once

#include "platform/console.h"
#include "platform/core.h"

#include <cstdint>
#include <mutex>

namespace capture {

// Exit codes of the capture consoles (tracer, driver logger), as the line monitor's for the same endings.
constexpr int EXIT_NO_CONTROL_HANDLER = -1; // the console control handler could not be installed
constexpr int EXIT_START_FAILED = 1;        // the device, its version request, the pool or a thread failed
constexpr int EXIT_LINES_LOST = -3;         // the run went on, but its log file lost lines or was never made
constexpr int EXIT_STOPPED_EARLY = -5;      // the run stopped recording before it was ended (driver gone)

template <class Handler> class CaptureRun {
public:
    // Creates the handler and starts it with `start(handler)` (nonzero: failed) under the run's lock; a
    // control event meanwhile waits for the outcome. A failed start deletes the handler and ends the run.
    template <class Start> bool Begin(Start&& start) {
        std::lock_guard<std::mutex> guard(_Lock);
        _lpHandler = new Handler();
        if (start(*_lpHandler) != 0) {
            delete _lpHandler;
            _lpHandler = nullptr;
            _blEnded = true;
            return false;
        }
        _dwStartTicks = plat::tick_count();
        return true;
    }

    // Calls `f(handler)` while the run has its handler.
    template <class F> void WithHandler(F&& f) {
        std::lock_guard<std::mutex> guard(_Lock);
        if (_lpHandler != nullptr) {
            f(*_lpHandler);
        }
    }

    // The ending: stops and deletes the handler (its stop prints what is still filled), then
    // `finish(elapsed ms)`.
    template <class Finish> void End(Finish&& finish) {
        std::lock_guard<std::mutex> guard(_Lock);
        if (_blEnded) {
            return;
        }
        _blEnded = true;
        if (_lpHandler != nullptr) {
            _lpHandler->Stop();
            _blStoppedEarly = _lpHandler->blStoppedEarly();
            delete _lpHandler;
        }
        _lpHandler = nullptr;
        finish(plat::tick_count() - _dwStartTicks);
    }

    // After the ending: whether the handler stopped recording before the run was ended.
    bool blStoppedEarly() {
        std::lock_guard<std::mutex> guard(_Lock);
        return _blStoppedEarly;
    }

private:
    std::mutex _Lock;
    Handler* _lpHandler = nullptr;
    bool _blStoppedEarly = false;
    bool _blEnded = false;
    std::uint32_t _dwStartTicks = 0;
};

// The key loop of the console programs: polls the keyboard every 200 ms and hands each key to `onKey`,
// until `onKey` returns false; `onTurn()` runs at every turn before the keyboard is looked at.
template <class OnKey, class OnTurn> void PollKeys(OnKey&& onKey, OnTurn&& onTurn) {
    for (;;) {
        plat::sleep_ms(200);
        onTurn();
        if (plat::kbhit() == 0) {
            continue;
        }
        const int key = plat::getch();
        if (key >= 0 && !onKey(key)) {
            return;
        }
    }
}

template <class OnKey> void PollKeys(OnKey&& onKey) {
    PollKeys(onKey, [] {});
}

// Writes a program's log out about once a second from its key loop, so that a killed program loses at most
// the last second of lines. Key-loop turns come every 200 ms and a little more: writing out from 800 ms on
// lands about once a second.
class CLogWriteOut {
public:
    // At a key-loop turn: `writeOut()` once 800 ms have passed since it last ran.
    template <class WriteOut> void Turn(WriteOut&& writeOut) {
        const std::uint32_t now = plat::tick_count();
        if (now - _dwLastTicks >= EVERY_MS) {
            _dwLastTicks = now;
            writeOut();
        }
    }

private:
    static constexpr std::uint32_t EVERY_MS = 800;
    std::uint32_t _dwLastTicks = plat::tick_count();
};

} // namespace capture
