// One run of a console capture program (tracer, driver logger): its handler, its start time and its ending.
//
// The ending runs once, whichever of the key loop and the console control handler starts it; the other waits
// until it is over, so neither uses the handler after it is deleted and the process never ends halfway
// through an ending. The main thread's steps (the start's outcome, every use of the handler, every turn of
// the key loop) stop for good once a console event is ending the run: it then reports and decides nothing,
// and the event ends the process. The key loop's end (ESC) begins the program's own ending, after which no
// console event ends it.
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

// The exit code of a run that ended by itself: one that stopped recording early says so first, as what came
// after the stop was never recorded, whatever the log lost besides.
constexpr int RunExitCode(bool blStoppedEarly, bool blLinesLost) {
    return blStoppedEarly ? EXIT_STOPPED_EARLY : blLinesLost ? EXIT_LINES_LOST : 0;
}

// Stops and deletes a capture handler (null: nothing); whether it had stopped recording before this end.
template <class Handler> bool EndHandler(Handler* handler) {
    if (handler == nullptr) {
        return false;
    }
    handler->Stop();
    const bool early = handler->blStoppedEarly();
    delete handler;
    return early;
}

// Takes the lock of a main-thread step, `enter()`, once no console event is being handled, and returns with
// it held and the step marked (plat::step_entered; LeaveStep unmarks it). An event that begins first is
// waited for (its handler may need the lock to end the run); once one is ending the run, never returns.
template <class Enter, class Leave> void EnterStep(Enter&& enter, Leave&& leave) {
    for (;;) {
        plat::await_console_event();
        enter();
        if (plat::console_event_begun() == 0) {
            plat::step_entered();
            return;
        }
        leave();
    }
}

template <class Leave> void LeaveStep(Leave&& leave) {
    plat::step_left();
    leave();
}

template <class Handler> class CaptureRun {
public:
    // Creates the handler and starts it with `start(handler)` (nonzero: failed) under the run's lock; a
    // control event meanwhile waits for the outcome. A failed start deletes the handler; the run still ends
    // by End. Nothing is started once the run has ended or a console event is ending it (the call then
    // never returns).
    template <class Start> bool Begin(Start&& start) {
        bool started = false;
        Step([&] {
            if (_blEnded) {
                return;
            }
            _lpHandler = new Handler();
            if (start(*_lpHandler) == 0) {
                _dwStartTicks = plat::tick_count();
                started = true;
                return;
            }
            delete _lpHandler;
            _lpHandler = nullptr;
        });
        return started;
    }

    // Runs `f()` as a step of the main thread: under the run's lock, so that no ending falls inside it, and
    // only while no console event is being handled (once one is ending the run, the call never returns).
    template <class F> void Step(F&& f) {
        EnterStep([this] { _Lock.lock(); }, [this] { _Lock.unlock(); });
        struct Leave {
            std::mutex& lock;
            ~Leave() {
                LeaveStep([this] { lock.unlock(); });
            }
        } leave{_Lock};
        f();
    }

    // A step that calls `f(handler)` while the run has its handler.
    template <class F> void WithHandler(F&& f) {
        Step([this, &f] {
            if (_lpHandler != nullptr) {
                f(*_lpHandler);
            }
        });
    }

    // The ending: stops and deletes the handler (its stop prints what is still filled), then
    // `finish(elapsed ms)`.
    template <class Finish> void End(Finish&& finish) {
        std::lock_guard<std::mutex> guard(_Lock);
        if (_blEnded) {
            return;
        }
        _blEnded = true;
        _blStoppedEarly = EndHandler(_lpHandler);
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
    // From the run's making (before main, for the programs' one run) until its handler has started: an
    // ending that comes first counts from there.
    std::uint32_t _dwStartTicks = plat::tick_count();
};

// The key loop of the console programs: polls the keyboard every 200 ms and hands each key to `onKey`,
// until `onKey` returns false; `onTurn()` runs at every turn before the keyboard is looked at. Returns with
// the program's own ending begun; never returns once a console event is ending the run.
template <class OnKey, class OnTurn> void PollKeys(OnKey&& onKey, OnTurn&& onTurn) {
    for (;;) {
        plat::sleep_ms(200);
        plat::await_console_event();
        onTurn();
        if (plat::kbhit() == 0) {
            continue;
        }
        const int key = plat::getch();
        if (key >= 0 && !onKey(key)) {
            plat::begin_own_ending();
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
