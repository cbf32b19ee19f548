// The system layer: the console's control events and keyboard polling without echo.
//
// Console control events reach the handler on a thread of its own. On Linux the signals stand for the
// events: SIGINT for Ctrl+C, SIGQUIT for Ctrl+Break, SIGTERM for closing the console, SIGHUP for logoff;
// SIGCONT (a stopped program continued) sets the keyboard's mode again and is no event.
// A handler that returns 0 ("not handled") lets the default handling end the process.
// The first install blocks these signals in the calling thread, and so in every thread started after it,
// and the control thread takes them as they come: install the handler before the program starts any
// thread. A signal sent to one thread (raise, pthread_kill) rather than to the process stays with that
// thread; programs that the layer starts begin with none of the signals blocked.
//
// Keyboard polling works on a terminal (non-canonical mode without echo, restored on every exit path) and on
// a pipe or a file (keys are the bytes that arrive on standard input; a file's end is no closed input, as
// bytes appended later are keys too). Key codes are the platform's: plain characters
// as themselves, ESC 0x1B; extended keys as 0xE0 followed by their scan code.
#pragma once

#include "platform/core.h"

#include <cstdlib>

#include "platform/names_begin.h"

namespace plat {

constexpr std::uint32_t CTRL_C_EVENT = 0;
constexpr std::uint32_t CTRL_BREAK_EVENT = 1;
constexpr std::uint32_t CTRL_CLOSE_EVENT = 2;
constexpr std::uint32_t CTRL_LOGOFF_EVENT = 5;
constexpr std::uint32_t CTRL_SHUTDOWN_EVENT = 6;
// The layer's own event: standard output or standard error can no longer be written, because the reader
// of its pipe or socket has gone (`program | head`). Reported once, on the handlers' own thread, after the
// first handler is installed. A write there fails instead of ending the process. Linux: seen as soon as
// the reader goes; SIGPIPE is blocked in every thread, as the control signals are; not handled, the
// event ends the process as such a write does by default (SIGPIPE). Windows: seen at the first write
// there that fails, within a twentieth of a second; not handled, the event ends the process as a console
// event nobody handles does (exit code 0xC000013A).
constexpr std::uint32_t CTRL_OUTPUT_LOST_EVENT = 0x100;

// Returns nonzero when the event was handled.
using ConsoleCtrlHandler = int (*)(std::uint32_t ctrlType);

namespace detail {
PLAT_API int install_console_ctrl_handler(ConsoleCtrlHandler handler, int add);
PLAT_API void own_ending_at_exit();
} // namespace detail

// The program's ending is taken once: by the first console event that its handlers leave to the default
// handling, or by the program itself, whichever comes first; the other reports nothing and decides nothing.
//
// The program's own ending (ESC, the end of its work): from now on no event is raised and none ends the
// process. An event whose handlers run meanwhile is waited for; when they left it to the default handling,
// that handling is ending the process and the call never returns. Begin it before the last line the
// program writes, so that a reader leaving after that line ends nobody. Taken anyway when the program
// exits, before its static objects are destroyed. Never call it holding a lock that a handler takes.
PLAT_API void begin_own_ending();
// For the program's own threads between steps: waits while an event's handlers run, and never returns
// when the event is ending the process (the thread then starts nothing new and reports nothing more). At
// once on the handlers' own thread.
PLAT_API void await_console_event();
// Nonzero once an event's handlers have begun and until they report it handled (never on their thread).
PLAT_API int console_event_begun();
// A step of the program's own threads (it holds a lock that an event's handler may take) begins and ends.
// The own ending is never begun inside one, as it would wait for that handler: begin_own_ending there ends
// the program at once, saying so on standard error.
PLAT_API void step_entered();
PLAT_API void step_left();

// Installs (add nonzero) or removes a handler. Platform boolean. Several handlers run last-installed first
// until one reports the event handled. The first install of a module also takes the program's own ending
// at exit, ahead of the destructors of that module's static objects.
inline int set_console_ctrl_handler(ConsoleCtrlHandler handler, int add) {
    const int done = detail::install_console_ctrl_handler(handler, add);
    if (done != 0 && add != 0) {
        static const bool atExit = std::atexit(detail::own_ending_at_exit) == 0;
        (void)atExit;
    }
    return done;
}

// Nonzero when a key is waiting (the runtime's _kbhit).
PLAT_API int kbhit();
// The next key without echo, waiting for one (the runtime's _getch). On a closed input: -1.
PLAT_API int getch();

} // namespace plat

#include "platform/names_end.h"
