#include "TracePrinter.h"

#include "capture/LocalSecond.h"
#include "capture/TraceFormat.h"
#include "capture/records.h"
#include "platform/clock.h"

#include <cstdio>
#include <cstring>

namespace tracer {

namespace {

constexpr int DATE_TIME_MAX = 16; // at most 15 characters each

struct StampCache {
    capture::LocalSecond second;
    char dateTime[2 * DATE_TIME_MAX] = "";
    std::size_t length = 0;
};

// Appends to a text of fixed room, cutting what does not fit.
class Text {
public:
    Text(char* out, std::size_t room) : _out(out), _room(room) {}
    void put(char c) {
        if (_n < _room) {
            _out[_n++] = c;
        }
    }
    void put(const char* s, std::size_t n) {
        n = n < _room - _n ? n : _room - _n;
        std::memcpy(_out + _n, s, n);
        _n += n;
    }
    // Ends the line, in place of the last character kept when the text was cut.
    void end_line() {
        if (_room == 0) {
            return;
        }
        if (_n == _room) {
            --_n;
        }
        _out[_n++] = '\n';
    }
    // At least `width` decimal digits, with leading zeros.
    void digits(std::uint32_t v, int width) {
        char rev[10];
        int n = 0;
        do {
            rev[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        for (int i = n; i < width; ++i) {
            put('0');
        }
        while (n > 0) {
            put(rev[--n]);
        }
    }
    std::size_t length() const { return _n; }

private:
    char* _out;
    std::size_t _room;
    std::size_t _n = 0;
};

// "date time.mmm " of the message's time stamp in local time. Records come many to a second: the date and
// time text is made once a second, only the milliseconds change in between (local time differs from UTC by
// whole seconds).
void stamp_text(const ov9k::LogMessageHeader& header, Text& out) {
    thread_local StampCache cache;
    const std::uint32_t ms =
        cache.second.milliseconds(header.timeStamp.value(), [](const plat::SystemTime& t) {
            char date[DATE_TIME_MAX] = "";
            char time[DATE_TIME_MAX] = "";
            if (plat::get_date_format_a(&t, date, DATE_TIME_MAX) == 0) {
                date[0] = 0;
            }
            if (plat::get_time_format_a(&t, time, DATE_TIME_MAX) == 0) {
                time[0] = 0;
            }
            const int n = std::snprintf(cache.dateTime, sizeof cache.dateTime, "%s %s", date, time);
            cache.length = n > 0 ? static_cast<std::size_t>(n) : 0;
        });
    out.put(cache.dateTime, cache.length);
    out.put('.');
    out.digits(ms, 3);
    out.put(' ');
}

// "LEVEL:c1,c2:CONTEXT:milliseconds.microseconds:name(number):text\n", formatted by hand: printf's
// formatter cost more than all the rest of a record. A record cut to its room still ends its line, so the
// next record starts a line of its own.
void record_text(const unsigned char* message, std::uint32_t size, Text& out) {
    const capture::TraceFields f = capture::ReadTraceFields(message, size);
    char c1, c2;
    capture::TraceOrigin(f.tag, &c1, &c2);
    std::uint32_t ms, us;
    capture::TraceBoardTime(f.ticks, &ms, &us);
    out.put(capture::TraceLevelText(f.level), 5);
    out.put(':');
    out.put(c1);
    out.put(',');
    out.put(c2);
    out.put(':');
    out.put(capture::TraceContextText(static_cast<std::uint8_t>(f.tag)), 5);
    out.put(':');
    out.digits(ms, 9);
    out.put('.');
    out.digits(us, 3);
    out.put(':');
    for (std::size_t pad = f.nameLength; pad < 16; ++pad) {
        out.put('0'); // the platform's formatter pads a zero-flagged text field with zeros
    }
    out.put(f.name != nullptr ? f.name : "", f.nameLength);
    out.put('(');
    out.digits(f.number, 3);
    out.put(')');
    out.put(':');
    out.put(f.text != nullptr ? f.text : "", f.textLength);
    out.end_line();
}

} // namespace

void FormatTraceLine(const unsigned char* message, std::uint32_t size, char* stamp, std::size_t stampSize,
                     char* line, std::size_t lineSize) {
    const auto header = ov9k::load_record<ov9k::LogMessageHeader>(message, size);
    Text s(stamp, stampSize - 1);
    stamp_text(header, s);
    stamp[s.length()] = 0;
    Text l(line, lineSize - 1);
    record_text(message, size, l);
    line[l.length()] = 0;
}

std::size_t FormatTraceText(const unsigned char* message, std::uint32_t size, char (&out)[TRACE_TEXT_MAX]) {
    const auto header = ov9k::load_record<ov9k::LogMessageHeader>(message, size);
    Text s(out, TRACE_STAMP_MAX - 1);
    stamp_text(header, s);
    Text l(out + s.length(), TRACE_LINE_MAX - 1);
    record_text(message, size, l);
    return s.length() + l.length();
}

void FormatNow(char* date, std::size_t dateSize, char* time, std::size_t timeSize) {
    plat::SystemTime now{};
    plat::get_local_time(&now);
    if (plat::get_date_format_a(&now, date, static_cast<int>(dateSize)) == 0) {
        date[0] = 0;
    }
    if (plat::get_time_format_a(&now, time, static_cast<int>(timeSize)) == 0) {
        time[0] = 0;
    }
}

} // namespace tracer
