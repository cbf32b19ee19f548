// Trace records as text: level, origin, context and board time, shared by the tracer and the line-monitor
// utility's trace capture.
#pragma once

#include "capture/records.h"

#include <cstddef>
#include <cstdint>

namespace capture {

// "FATAL", "ERROR", "WARN ", "INFO ", else "?????".
const char* TraceLevelText(std::uint8_t level);
// "Main ", "Ether", "RTM  ", "HPI  ", "10ms ", "125us", else "?????".
const char* TraceContextText(std::uint8_t context);
// The two origin characters of a tag.
void TraceOrigin(std::uint32_t tag, char* c1, char* c2);
// Board time of a tick count of 125 us: milliseconds and the remaining microseconds, for every 32-bit count.
void TraceBoardTime(std::uint32_t ticks, std::uint32_t* milliseconds, std::uint32_t* microseconds);

// The fields of one trace message (`size` bytes), each bounded by the message: the name stops at its NUL,
// its 17 bytes or the message's end; the text at its NUL or the message's end.
struct TraceFields {
    std::uint32_t tag = 0;
    std::uint32_t ticks = 0;
    std::uint16_t number = 0;
    std::uint8_t level = 0;
    const char* name = nullptr;
    std::size_t nameLength = 0;
    const char* text = nullptr;
    std::size_t textLength = 0;
};
TraceFields ReadTraceFields(const unsigned char* message, std::uint32_t size);

} // namespace capture
