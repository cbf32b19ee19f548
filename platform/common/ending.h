// The program's ending, taken once: by a console event its handlers leave to the default handling, or by the
// program itself. The console layers of both systems ask here before they run the handlers.
#pragma once

namespace plat::ending {

// An event has come. True: its handlers run now, on this thread (an event still being handled on another
// thread is waited for first). False: the ending is taken already, by the program or by an earlier event:
// the event is dropped, nobody is ended for it.
bool event_begins();

// The handlers are done. Handled: the program goes on. Not handled: the event's default handling now ends
// the process, and every thread that meets the ending from now on waits for that.
void event_done(bool handled);

// Whether an event has taken the ending or is being handled.
bool event_taken();

// Whether nothing has happened yet: no event is being handled, none has taken the ending, the program has
// not begun its own.
bool untouched();

} // namespace plat::ending
