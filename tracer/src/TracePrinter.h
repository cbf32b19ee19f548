// The tracer's line for one trace message, and the session's date and time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tracer {

constexpr std::size_t TRACE_LINE_MAX = 1024;

// `stamp` receives "date time.mmm " of the message's time stamp in local time; `line` the record:
// "LEVEL:c1,c2:CONTEXT:milliseconds.microseconds:name(number):text\n", the name right-aligned in 16 places
// and padded with zeros, as the platform's formatter pads a zero-flagged text field.
void FormatTraceLine(const unsigned char* message, std::uint32_t size, char* stamp, std::size_t stampSize,
                     char* line, std::size_t lineSize);

// The stamp and the record of FormatTraceLine one after the other, as the tracer prints them: at most
// TRACE_STAMP_MAX - 1 characters of stamp, then the record cut to TRACE_LINE_MAX - 1 characters, its line end
// kept. Returns the characters written (no terminating zero).
constexpr std::size_t TRACE_STAMP_MAX = 64;
constexpr std::size_t TRACE_TEXT_MAX = TRACE_STAMP_MAX + TRACE_LINE_MAX;
std::size_t FormatTraceText(const unsigned char* message, std::uint32_t size, char (&out)[TRACE_TEXT_MAX]);

// The current local date in the user's short date format and time in the user's time format.
void FormatNow(char* date, std::size_t dateSize, char* time, std::size_t timeSize);

} // namespace tracer
