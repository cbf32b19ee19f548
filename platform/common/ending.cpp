#include "ending.h"

#include "conout_os.h"
#include "platform/conout.h"
#include "platform/console.h"

#include <cstdio>
#include <cstdlib>

#include <condition_variable>
#include <mutex>

namespace plat {

namespace {

enum class State { Running, EventHandled, EventEnds, OwnEnding };

struct Ending {
    std::mutex lock;
    std::condition_variable changed;
    State state = State::Running;
};

Ending& the_ending() {
    static Ending* e = new Ending(); // never destroyed: met on exit paths and by the control thread
    return *e;
}

// The handlers' own thread: it never waits for the event it is handling.
thread_local bool t_inHandlers = false;
// The steps the calling thread is in.
thread_local int t_stepDepth = 0;

// Never returns: the event's default handling is ending the process.
[[noreturn]] void wait_for_the_end(std::unique_lock<std::mutex>& g) {
    Ending& e = the_ending();
    for (;;) {
        e.changed.wait(g);
    }
}

// Waits while an event is handled; the state then.
State settled(std::unique_lock<std::mutex>& g) {
    Ending& e = the_ending();
    e.changed.wait(g, [&e] { return e.state != State::EventHandled; });
    return e.state;
}

} // namespace

namespace ending {

bool event_begins() {
    Ending& e = the_ending();
    std::unique_lock<std::mutex> g(e.lock);
    if (settled(g) != State::Running) {
        return false;
    }
    e.state = State::EventHandled;
    t_inHandlers = true;
    g.unlock();
    conout_os::hold_ending_changed();
    return true;
}

void event_done(bool handled) {
    Ending& e = the_ending();
    {
        std::lock_guard<std::mutex> g(e.lock);
        e.state = handled ? State::Running : State::EventEnds;
        t_inHandlers = false;
    }
    e.changed.notify_all();
}

bool event_taken() {
    Ending& e = the_ending();
    std::lock_guard<std::mutex> g(e.lock);
    return e.state == State::EventHandled || e.state == State::EventEnds;
}

bool untouched() {
    Ending& e = the_ending();
    std::lock_guard<std::mutex> g(e.lock);
    return e.state == State::Running;
}

} // namespace ending

void begin_own_ending() {
    if (t_inHandlers) {
        return;
    }
    if (t_stepDepth != 0) {
        // An event's handler may be waiting for this very step's lock: the wait below would never end.
        std::fputs("begin_own_ending: called inside a step; the program would hang here\n", stderr);
        std::abort();
    }
    conout_os::hold_settle();
    Ending& e = the_ending();
    std::unique_lock<std::mutex> g(e.lock);
    switch (settled(g)) {
    case State::EventEnds:
        wait_for_the_end(g);
    case State::Running:
        e.state = State::OwnEnding;
        g.unlock();
        conout_os::hold_ending_changed();
        break;
    default:
        break;
    }
}

void step_entered() {
    ++t_stepDepth;
}

void step_left() {
    --t_stepDepth;
}

void await_console_event() {
    if (t_inHandlers) {
        return;
    }
    Ending& e = the_ending();
    std::unique_lock<std::mutex> g(e.lock);
    if (settled(g) == State::EventEnds) {
        wait_for_the_end(g);
    }
}

int console_event_begun() {
    return !t_inHandlers && ending::event_taken() ? 1 : 0;
}

namespace detail {

void own_ending_at_exit() {
    begin_own_ending();
    console_finish();
}

} // namespace detail

} // namespace plat
