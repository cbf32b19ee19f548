/*
 * Checks the record layouts and their helpers against literal values: raw buffers go through
 * load_record and the fields are read back, while the name, length and packing helpers are called
 * directly. The tests share no state, so they can run in any order.
 */
#include "capture/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace ov9k;

TEST(Records, MonitorWordCount) {
    EXPECT_EQ(monitor_word_count(68), 3u);
    EXPECT_EQ(monitor_word_count(72), 4u);
}

TEST(Records, BoardTypeNames) {
    EXPECT_STREQ(board_type_name(161), "Orvel9k");
    EXPECT_STREQ(board_type_name(166), "Orvel9gv");
    EXPECT_STREQ(board_type_name(170), "Unknown");
    EXPECT_STREQ(board_type_name(0), "Unknown");
}

TEST(Records, VesmonWordBytes) {
    // Bytes 28-31 of the message: subcode, code, line, type.
    std::uint8_t raw[32] = {};
    raw[28] = OSC_BLOCK_END;
    raw[29] = 5;
    raw[30] = 2;
    raw[31] = VMSG_OSC_DATA;
    auto m = load_record<VesmonMessage>(raw, sizeof raw);
    EXPECT_EQ(m.subcode(), OSC_BLOCK_END);
    EXPECT_EQ(m.code(), 5);
    EXPECT_EQ(m.line(), 2);
    EXPECT_EQ(m.type(), VMSG_OSC_DATA);
    // Packing the same four values must give the very word loaded from bytes 28-31, which ties
    // vesmon_word to the accessors' byte order.
    EXPECT_EQ(m.msg.word, vesmon_word(OSC_BLOCK_END, 5, 2, VMSG_OSC_DATA));
}

TEST(Records, LoadRecordStopsAtTheMessage) {
    std::uint8_t raw[80];
    // With every byte 0xFF, a field that reads zero shows that load_record did not take it from
    // the buffer.
    std::memset(raw, 0xFF, sizeof raw);
    auto t = load_record<TraceMessage>(raw, 50); // only the first 50 bytes belong to the message
    EXPECT_EQ(t.header.size, 0xFFFFFFFFu);
    EXPECT_EQ(t.record.tag, 0u); // message byte 52 lies beyond
}

TEST(Records, BoundedText) {
    const char text[] = {'a', 'b', 'c', '\0', 'x'};
    EXPECT_EQ(bounded_text_length(text, 5), 3u);
    EXPECT_EQ(bounded_text_length(text, 2), 2u); // no NUL inside: the whole span
    EXPECT_EQ(bounded_text_length(text, 0), 0u);
}

TEST(Records, TraceTagAndFileTime) {
    EXPECT_EQ(trace_tag(TRACE_CTX_ETHER, 5, 10), 0x5A000001u);
    FileTime ft = FileTime::from(0x0123456789ABCDEFull);
    EXPECT_EQ(ft.dwLowDateTime, 0x89ABCDEFu);
    EXPECT_EQ(ft.value(), 0x0123456789ABCDEFull);
}
