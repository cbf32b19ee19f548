// Console output through a writer thread per stream; the program hands text over and goes on.
#include "platform/conout.h"

#include "conout_os.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace plat {

namespace {

struct Stream {
    std::mutex lock;
    std::condition_variable changed;
    std::string pending;  // handed over, not yet taken by the writer
    std::string writing;  // taken by the writer, being written
    bool busy = false;    // the writer is writing `writing`
    bool started = false; // the writer runs (or could not be started: then the caller writes)
    bool threadless = false;
    bool lost = false;    // the stream takes nothing more
    bool givenUp = false; // an ending's wait ran out
};

struct Console {
    Stream streams[2];
    std::mutex finishLock;
    bool finishing = false;
    std::uint64_t deadline = 0;
};

Console& console() {
    static Console* c = new Console(); // never destroyed: the writers outlive every static object
    return *c;
}

Stream* stream_of(int stream) {
    if (stream != CONSOLE_OUT && stream != CONSOLE_ERR) {
        return nullptr;
    }
    return &console().streams[stream - 1];
}

void writer(int stream) {
    Stream& s = *stream_of(stream);
    std::unique_lock<std::mutex> g(s.lock);
    for (;;) {
        s.changed.wait(g, [&s] { return !s.pending.empty(); });
        s.writing.swap(s.pending); // both keep their room: no allocation once the run has settled
        s.busy = true;
        g.unlock();
        const bool written = conout_os::write_out(stream, s.writing);
        g.lock();
        s.writing.clear();
        s.busy = false;
        if (!written) {
            s.lost = true;
            s.pending.clear();
        }
        s.changed.notify_all();
    }
}

bool ends_line(const std::string& data) {
    return data.find('\n') != std::string::npos;
}

// Whether the stream takes text; starts its writer with the first text.
bool open_locked(int stream, Stream& s) {
    if (s.lost || s.givenUp) {
        return false;
    }
    if (!s.started) {
        s.started = true;
        s.threadless = !conout_os::start_thread(writer, stream);
    }
    return true;
}

// The usual way: into the stream's queue (or, without a writer, straight out).
template <class Append> void queue_text(int stream, Stream* s, Append&& append) {
    std::unique_lock<std::mutex> g(s->lock);
    if (!open_locked(stream, *s)) {
        return;
    }
    if (s->threadless) {
        // No writer: the caller writes, as the runtime would, outside the lock so an ending never waits.
        std::string text;
        append(text);
        g.unlock();
        if (!conout_os::write_out(stream, text)) {
            g.lock();
            s->lost = true;
        }
        return;
    }
    const std::size_t before = s->pending.size();
    append(s->pending);
    if (s->pending.size() + s->writing.size() > CONSOLE_QUEUE_LIMIT) {
        s->pending.resize(before);
        return;
    }
    s->changed.notify_all();
}

// Queues what `append(out)` makes; a text that does not fit is left out whole.
template <class Append> void hand_over(int stream, Append&& append) {
    Stream* s = stream_of(stream);
    if (s == nullptr) {
        return;
    }
    if (conout_os::hold_active()) {
        std::string text;
        append(text);
        if (conout_os::hold_write(stream, text, ends_line(text))) {
            return;
        }
        // The hold has ended meanwhile: the text goes the usual way.
        queue_text(stream, s, [&text](std::string& out) { out += text; });
        return;
    }
    queue_text(stream, s, append);
}

} // namespace

namespace detail {

void console_write(int stream, const char* text, std::size_t length) {
    if (text == nullptr || length == 0) {
        return;
    }
    hand_over(stream, [&](std::string& out) { conout_os::append_bytes(stream, text, length, out); });
}

void console_write_wide(int stream, const wchar_t* text) {
    if (text == nullptr || *text == 0) {
        return;
    }
    hand_over(stream, [&](std::string& out) { conout_os::append_wide(stream, text, out); });
}

void console_finish_at_exit() {
    console_finish();
}

} // namespace detail

void console_printf(int stream, const char* format, ...) {
    char text[1024];
    std::va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0) {
        console_write(stream, text, std::strlen(text));
    }
}

namespace {

// Waits until the stream has written what it holds, it can take nothing more, or `deadline` (ms) passed;
// whether it has nothing left to write.
bool wait_written(Stream& s, std::unique_lock<std::mutex>& g, std::uint64_t deadline) {
    for (;;) {
        if (s.lost || s.givenUp || (s.pending.empty() && !s.busy)) {
            return true;
        }
        const std::uint64_t now = tick_count64();
        if (now >= deadline) {
            return false;
        }
        s.changed.wait_for(g, std::chrono::milliseconds(deadline - now));
    }
}

} // namespace

bool console_finish() {
    Console& c = console();
    std::uint64_t deadline;
    {
        std::lock_guard<std::mutex> g(c.finishLock);
        if (!c.finishing) {
            c.finishing = true;
            c.deadline = tick_count64() + CONSOLE_FINISH_MS;
        }
        deadline = c.deadline;
    }
    bool whole = true;
    for (int stream : {CONSOLE_OUT, CONSOLE_ERR}) {
        if (conout_os::writer_gone(stream)) {
            whole = false; // the process is ending past its own exit: whatever it held is gone with it
            continue;
        }
        Stream& s = *stream_of(stream);
        std::unique_lock<std::mutex> g(s.lock);
        if (!wait_written(s, g, deadline)) {
            // Left for good: the writer may stay blocked in the console for as long as it likes.
            s.givenUp = true;
            s.pending.clear();
            conout_os::abandon(stream);
        }
        whole = whole && !s.givenUp;
    }
    return whole;
}

bool console_flush(std::uint32_t milliseconds) {
    const std::uint64_t deadline = tick_count64() + milliseconds;
    bool written = true;
    for (int stream : {CONSOLE_OUT, CONSOLE_ERR}) {
        Stream& s = *stream_of(stream);
        std::unique_lock<std::mutex> g(s.lock);
        written = wait_written(s, g, deadline) && written;
    }
    return written;
}

bool console_output_lost(int stream) {
    Stream* s = stream_of(stream);
    if (s == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> g(s->lock);
    return s->lost;
}

bool console_held() {
    return conout_os::hold_waiting();
}

} // namespace plat
