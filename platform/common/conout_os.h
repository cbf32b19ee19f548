// The console output's system part: how text is kept for a stream, written out, and held for a test.
#pragma once

#include <cstddef>
#include <string>

namespace plat::conout_os {

// Appends the stream's form of the text to `out` (see platform/conout.h).
void append_bytes(int stream, const char* text, std::size_t length, std::string& out);
void append_wide(int stream, const wchar_t* text, std::string& out);
// Writes what `append_*` made, waiting as long as the console takes; false when the stream can take
// nothing more (its reader has gone, it is closed).
bool write_out(int stream, const std::string& data);
// After an ending gave the stream up with text still unwritten: later writes of anyone there (the runtime's
// own at exit among them) must not wait for that console either.
void abandon(int stream);
// Runs `run(stream)` on a thread of its own that takes none of the program's signals; false when no thread
// could be started.
bool start_thread(void (*run)(int), int stream);
// Whether the stream's writer thread, once started, has gone: the system ends every other thread before a
// library's own exit handlers run (Windows), and nothing it held may be waited for then.
bool writer_gone(int stream);

// The tests' hold point (POSIX): whether one is set and has not ended.
bool hold_active();
// False when the hold has ended: the text then goes the usual way. Otherwise the text has been written and,
// when it ends a line, held as the test asked.
bool hold_write(int stream, const std::string& data, bool endsLine);
bool hold_waiting();
// Waits while a thread waits for the test's answer and the ending has not moved: the program's own ending
// never overtakes a line the test may be stopping it at.
void hold_settle();
// The ending's state has changed: a hold waiting for it looks again.
void hold_ending_changed();

} // namespace plat::conout_os
