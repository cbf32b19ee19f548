// The system layer: console output that never holds the program back.
//
// Text for standard output or standard error is handed over here and written out by a thread of the layer,
// one for each stream, so no thread of the program ever waits for its console: a pipe or FIFO that nobody
// reads, a terminal paused by Ctrl+S or a slow reader hold back only that thread. What the console has not
// taken yet waits in the order it came, up to CONSOLE_QUEUE_LIMIT bytes a stream; a text that finds the queue
// full is left out (a program's log file, written by the program itself, never is).
//
// The ending waits a bounded time for what is queued (console_finish): the layer calls it before a console
// event's default handling ends the process and when the program exits; what the console has not taken by
// then is left, and nothing more is written there. A stream whose reader has gone takes nothing more either.
//
// 8-bit text is written as it is (Windows: "\n" as CR LF, as the runtime's text mode writes it); wide text as
// put_wide writes it to that stream (a Windows console gets the text itself, WriteConsoleW).
//
// Tests can hold a program at each line it writes (OV9K_HOLD_FD, POSIX only; see console_held).
#pragma once

#include "platform/core.h"

#include <cstdlib>
#include <cstring>

#include "platform/names_begin.h"

namespace plat {

constexpr int CONSOLE_OUT = 1; // standard output
constexpr int CONSOLE_ERR = 2; // standard error

constexpr std::size_t CONSOLE_QUEUE_LIMIT = std::size_t(64) << 20;
// How long an ending waits for the console, from its first console_finish on.
constexpr std::uint32_t CONSOLE_FINISH_MS = 1000;

namespace detail {
PLAT_API void console_write(int stream, const char* text, std::size_t length);
PLAT_API void console_write_wide(int stream, const wchar_t* text);
PLAT_API void console_finish_at_exit();
// The program's exit waits for its console once, from the module that writes to it (on Windows a library's
// own exit handlers run only after the system has ended the layer's threads).
inline void console_finish_on_exit() {
    static const bool registered = std::atexit(console_finish_at_exit) == 0;
    (void)registered;
}
} // namespace detail

// Hands `length` bytes of 8-bit text to the stream. Never waits for the console.
inline void console_write(int stream, const char* text, std::size_t length) {
    detail::console_finish_on_exit();
    detail::console_write(stream, text, length);
}
inline void console_write(const char* text) {
    console_write(CONSOLE_OUT, text, std::strlen(text));
}
// Hands a wide text to the stream. Never waits for the console.
inline void console_write_wide(int stream, const wchar_t* text) {
    detail::console_finish_on_exit();
    detail::console_write_wide(stream, text);
}
// Formats into at most 1023 characters and hands the text to the stream.
PLAT_API void console_printf(int stream, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Waits until both streams have written what was handed over, or until CONSOLE_FINISH_MS after the first
// call: what is left then is given up for good, and later text is dropped. True when nothing was left.
PLAT_API bool console_finish();

// Waits up to `milliseconds` until both streams have written what was handed over so far, giving up
// nothing (for tests that read back what went to a console). True when everything was written.
PLAT_API bool console_flush(std::uint32_t milliseconds);

// Whether the stream's reader has gone (a write there failed).
PLAT_API bool console_output_lost(int stream);

// Tests only. With OV9K_HOLD_FD=<n> in the environment (a connected stream socket the test holds the other
// end of), every text that ends a line is written to the console at once, and the program then tells the
// test "<bytes written to standard output> <bytes written to standard error>\n" on descriptor n and waits for
// its answer: 'g' goes on; 'h' holds the program there until a console event begins (the test's stop).
// Meanwhile other threads' console texts wait, the program's timers do not fire (console_held) and its own
// ending waits. The holding ends for good, and the console works as without it, once an event has begun,
// the own ending is taken, or descriptor n ends.
// True while a thread waits for the test.
PLAT_API bool console_held();

} // namespace plat

#include "platform/names_end.h"
