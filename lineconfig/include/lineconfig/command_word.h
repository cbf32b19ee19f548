// Line-setup command words and the parser's list node.
//
// A command word is 32 bits: kind in bits 31-24, line in 23-16, code in 15-8, flags in 7-0. The parser
// produces VC_KIND_SET words (with two values) and MONITOR_ON / MONITOR_OFF words; the line-monitor utility
// builds the other line commands itself. This header needs no library and no platform header, so the stand-in
// driver and the decoders can include it alone.
#pragma once

#include <cstddef>
#include <cstdint>

// Kinds (bits 31-24).
inline constexpr std::uint8_t VC_KIND_SET = 0x30; // set a line parameter; travels with value1 and value2
inline constexpr std::uint8_t VC_KIND_CMD = 0x40; // a line command; travels alone

// Flags of a VC_KIND_SET word: the direction of the setting.
inline constexpr std::uint8_t VC_DIR_TO_ATC = 0x80;   // towards the exchange
inline constexpr std::uint8_t VC_DIR_FROM_ATC = 0x00; // the other direction

// Codes of VC_KIND_CMD words (bits 15-8).
inline constexpr std::uint8_t MONITOR_ON = 1;
inline constexpr std::uint8_t MONITOR_OFF = 2;
inline constexpr std::uint8_t OSC_START = 3; // followed on the wire by the bytes LDAC, HDAC, GAIN
inline constexpr std::uint8_t STREAM_START = 4;
inline constexpr std::uint8_t STREAM_STOP = 5;
inline constexpr std::uint8_t OSC_STOP = 0x14;

// Flags of VC_KIND_CMD words.
inline constexpr std::uint8_t TLPH = 0x80;          // MONITOR_ON, OSC_START: a four-wire line
inline constexpr std::uint8_t VC_STREAM_RAW = 1;    // STREAM_START, STREAM_STOP: the raw line stream
inline constexpr std::uint8_t VC_STREAM_PACKET = 0; // STREAM_START, STREAM_STOP: the packet stream

constexpr std::uint32_t vc_make_word(std::uint8_t kind, std::uint8_t line, std::uint8_t code,
                                     std::uint8_t flags) {
    return std::uint32_t(kind) << 24 | std::uint32_t(line) << 16 | std::uint32_t(code) << 8 | flags;
}
constexpr std::uint8_t vc_word_kind(std::uint32_t word) {
    return std::uint8_t(word >> 24);
}
constexpr std::uint8_t vc_word_line(std::uint32_t word) {
    return std::uint8_t(word >> 16);
}
constexpr std::uint8_t vc_word_code(std::uint32_t word) {
    return std::uint8_t(word >> 8);
}
constexpr std::uint8_t vc_word_flags(std::uint32_t word) {
    return std::uint8_t(word);
}

static_assert(vc_make_word(VC_KIND_CMD, 1, MONITOR_ON, 0) == 0x40010100u);
static_assert(vc_make_word(VC_KIND_CMD, 0, STREAM_START, VC_STREAM_RAW) == 0x40000401u);

// One node of the parser's result list. The nodes belong to the library: read them, never free or change one.
struct vc_list {
    vc_list* next;         // null at the end of the list
    std::uint32_t command; // a line-setup command word
    std::uint32_t value1;  // first value of a VC_KIND_SET word; 0 for a command
    std::uint32_t
        value2; // second value of a VC_KIND_SET word (0 when the script gives none); 0 for a command
};
static_assert(offsetof(vc_list, next) == 0);
static_assert(offsetof(vc_list, command) == sizeof(void*));
static_assert(offsetof(vc_list, value1) == sizeof(void*) + 4);
static_assert(offsetof(vc_list, value2) == sizeof(void*) + 8);
static_assert(sizeof(vc_list) == (sizeof(void*) == 8 ? 24 : 16));
