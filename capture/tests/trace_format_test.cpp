/*
 * Checks the helpers that turn a raw trace message into printable parts: board ticks into
 * milliseconds and microseconds, the origin tag into two characters and a context, the level into
 * a padded word. Name and text come back as pointer and length pairs, which the last test checks
 * on messages built by hand.
 */
#include "capture/TraceFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct TimeCase {
    std::uint32_t ticks;
    std::uint32_t ms;
    std::uint32_t us;
};

TEST(TraceFormat, BoardTimeNeverWraps) {
    // Eight ticks make a millisecond, so a tick is 125 us: 17179870 is 8 * 2147483 + 6, and the 6
    // left over give 750 us.
    const TimeCase cases[] = {
        {8, 1, 0},
        {17179870, 2147483, 750}, // the first count whose product with 125 passes 2^31
        {0xFFFFFFFFu, 536870911, 875},
        {20000000, 2500000, 0},
        {0, 0, 0},
    };
    for (const TimeCase& c : cases) {
        std::uint32_t ms = 0, us = 0;
        capture::TraceBoardTime(c.ticks, &ms, &us);
        EXPECT_EQ(ms, c.ms) << c.ticks;
        EXPECT_EQ(us, c.us) << c.ticks;
    }
}

struct OriginCase {
    std::uint32_t tag;
    char c1, c2;
    const char* context;
};

TEST(TraceFormat, OriginAndContext) {
    const OriginCase cases[] = {
        {0x5A000001, '5', 'M', "Ether"}, {0x0B000005, 'P', 'C', "125us"}, {0x3C0000FF, '?', '?', "?????"},
        {0x12000004, '1', '2', "10ms "}, {0xF9000000, '?', '9', "Main "}, {0x0D000002, '?', '?', "RTM  "},
    };
    for (const OriginCase& c : cases) {
        char c1 = 0, c2 = 0;
        capture::TraceOrigin(c.tag, &c1, &c2);
        EXPECT_EQ(c1, c.c1) << std::hex << c.tag;
        EXPECT_EQ(c2, c.c2) << std::hex << c.tag;
        EXPECT_STREQ(capture::TraceContextText(static_cast<std::uint8_t>(c.tag)), c.context);
    }
}

TEST(TraceFormat, Levels) {
    EXPECT_STREQ(capture::TraceLevelText(0), "FATAL");
    EXPECT_STREQ(capture::TraceLevelText(2), "WARN ");
    EXPECT_STREQ(capture::TraceLevelText(3), "INFO ");
    EXPECT_STREQ(capture::TraceLevelText(4), "?????");
}

std::vector<unsigned char> trace_message(const char* name, std::size_t nameBytes, const char* text,
                                         std::uint32_t size) {
    // At least 80 bytes, so that the 17 name bytes from offset 63 always fit; the filler is not
    // zero, so a field never ends by chance.
    std::vector<unsigned char> m(size < 80 ? 80 : size, 0xAA);
    std::memcpy(&m[63], name, nameBytes);
    // The text keeps its NUL only when it fits: a size of 84 leaves 4 bytes, and "truncated"
    // becomes "trun".
    std::memcpy(&m[80], text, std::strlen(text) + 1 <= m.size() - 80 ? std::strlen(text) + 1 : m.size() - 80);
    return m;
}

TEST(TraceFormat, NameAndTextStayInsideTheMessage) {
    auto m = trace_message("DSP", 4, "ok", 83);
    auto f = capture::ReadTraceFields(m.data(), 83);
    EXPECT_EQ(std::string(f.name, f.nameLength), "DSP");
    EXPECT_EQ(std::string(f.text, f.textLength), "ok");

    // No NUL in the 17 name bytes, and a text cut by the message's end.
    auto n = trace_message("ABCDEFGHIJKLMNOPQ", 17, "truncated", 84);
    auto g = capture::ReadTraceFields(n.data(), 84);
    EXPECT_EQ(std::string(g.name, g.nameLength), "ABCDEFGHIJKLMNOPQ");
    EXPECT_EQ(std::string(g.text, g.textLength), "trun");

    // A message that ends inside the name.
    auto h = capture::ReadTraceFields(n.data(), 66);
    EXPECT_EQ(std::string(h.name, h.nameLength), "ABC");
    EXPECT_EQ(h.text, nullptr);
}

} // namespace
