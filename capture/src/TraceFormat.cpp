/*
 * Breaks a trace message into fields and turns its numbers into displayable pieces.
 * ReadTraceFields does the splitting; the name and text pointers it sets lead into the message
 * itself, so they last only as long as that buffer and go with their lengths.
 */
#include "capture/TraceFormat.h"

namespace capture {

const char* TraceLevelText(std::uint8_t level) {
    static const char* const names[] = {"FATAL", "ERROR", "WARN ", "INFO "};
    return level < 4 ? names[level] : "?????";
}

const char* TraceContextText(std::uint8_t context) {
    static const char* const names[] = {"Main ", "Ether", "RTM  ", "HPI  ", "10ms ", "125us"};
    return context < 6 ? names[context] : "?????";
}

void TraceOrigin(std::uint32_t tag, char* c1, char* c2) {
    // The low half of the tag's top byte picks the form: 0x13000000 gives '1' and '3', 0x2A000000
    // gives '2' and 'M', and 11 gives "PC" whatever the high half holds.
    const unsigned hi = (tag >> 28) & 0xF, lo = (tag >> 24) & 0xF;
    if (lo <= 9) {
        *c1 = static_cast<char>('0' + hi);
        *c2 = static_cast<char>('0' + lo);
    } else if (lo == 10) {
        *c1 = static_cast<char>('0' + hi);
        *c2 = 'M';
    } else if (lo == 11) {
        *c1 = 'P';
        *c2 = 'C';
    } else {
        *c1 = '?';
        *c2 = '?';
    }
}

void TraceBoardTime(std::uint32_t ticks, std::uint32_t* milliseconds, std::uint32_t* microseconds) {
    // For example, 9 ticks are 1125 us, split into 1 ms and 125 us.
    const std::uint64_t us = std::uint64_t(ticks) * 125u; // needs more than 32 bits
    *milliseconds = static_cast<std::uint32_t>(us / 1000u);
    *microseconds = static_cast<std::uint32_t>(us % 1000u);
}

TraceFields ReadTraceFields(const unsigned char* message, std::uint32_t size) {
    TraceFields f;
    const std::uint32_t body = ov9k::LOG_MESSAGE_HEADER_SIZE;
    // The sizes are unsigned, so a message shorter than its header would wrap to a huge count
    // without this check.
    const std::size_t avail = size > body ? size - body : 0;
    const auto record = ov9k::load_record<ov9k::TraceRecord>(message + body, avail);
    f.tag = record.tag;
    f.ticks = record.ticks;
    f.number = record.number;
    f.level = record.level;
    const std::uint32_t nameAt = body + static_cast<std::uint32_t>(offsetof(ov9k::TraceRecord, name));
    if (size > nameAt) {
        // Both limits matter: a cut message ends the name early, and a full-width name may have no
        // terminator.
        std::size_t room = size - nameAt < ov9k::TRACE_NAME_SIZE ? size - nameAt : ov9k::TRACE_NAME_SIZE;
        f.name = reinterpret_cast<const char*>(message + nameAt);
        f.nameLength = ov9k::bounded_text_length(f.name, room);
    }
    if (size > ov9k::TRACE_TEXT_OFFSET) {
        f.text = reinterpret_cast<const char*>(message + ov9k::TRACE_TEXT_OFFSET);
        f.textLength = ov9k::bounded_text_length(f.text, size - ov9k::TRACE_TEXT_OFFSET);
    }
    return f;
}

} // namespace capture
