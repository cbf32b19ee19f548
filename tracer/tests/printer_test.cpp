/*
 * Checks the text that the trace printer makes from a captured message: a time stamp, then one
 * line holding level, tag fields, time, name, number and text. trace() builds each message in
 * memory with the record's text at byte 80, and line_of() formats it and returns the line without
 * the stamp. The expected lines are written out character by character, so a change in padding or
 * field order fails here. FormatTraceText is compared with the two pieces from FormatTraceLine,
 * which holds both entry points to the same output.
 */
#include "TracePrinter.h"

#include "capture/records.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> trace(std::uint32_t tag, std::uint32_t ticks, std::uint16_t number,
                                 std::uint8_t level, const char* name, const char* text) {
    // The extra byte is the text's NUL, which header.size counts too: "ok" gives 80 + 2 + 1 = 83.
    std::vector<unsigned char> m(80 + std::strlen(text) + 1, 0);
    ov9k::TraceMessage t{};
    t.header.size = static_cast<std::uint32_t>(m.size());
    t.header.magic = ov9k::DRIVER_MESSAGE_MAGIC;
    t.header.timeStamp = ov9k::FileTime::from(129658273490420000ull); // 2011-11-15 10:42:29.042 UTC
    t.record.tag = tag;
    t.record.ticks = ticks;
    t.record.number = number;
    t.record.level = level;
    // At most 16 bytes are copied, so a 16-character name arrives with no NUL after it, while a
    // shorter one is followed by the zeros of t{}.
    std::memcpy(t.record.name, name, std::strlen(name) < 16 ? std::strlen(name) : 16);
    std::memcpy(m.data(), &t, sizeof t);
    std::memcpy(m.data() + 80, text, std::strlen(text) + 1);
    return m;
}

std::string line_of(const std::vector<unsigned char>& m, std::uint32_t size) {
    char stamp[tracer::TRACE_STAMP_MAX], line[tracer::TRACE_LINE_MAX];
    tracer::FormatTraceLine(m.data(), size, stamp, sizeof stamp, line, sizeof line);
    return line;
}

TEST(TracePrinter, RecordLine) {
    auto m = trace(0x12000004, 8000, 7, 2, "DSP", "ok");
    EXPECT_EQ(line_of(m, static_cast<std::uint32_t>(m.size())),
              "WARN :1,2:10ms :000001000.000:0000000000000DSP(007):ok\n");
    auto big = trace(0x5A000001, 0xFFFFFFFFu, 1234, 9, "sixteen-chars-ab", "t");
    EXPECT_EQ(line_of(big, static_cast<std::uint32_t>(big.size())),
              "?????:5,M:Ether:536870911.875:sixteen-chars-ab(1234):t\n");
}

TEST(TracePrinter, TextWithoutItsNulStopsAtTheMessageEnd) {
    auto m = trace(0, 0, 0, 3, "n", "abcdef");
    // 83 bytes leave 3 of the 6 characters while header.size still says 87, so the limit has to
    // come from the size argument.
    EXPECT_EQ(line_of(m, 83), "INFO :0,0:Main :000000000.000:000000000000000n(000):abc\n");
}

TEST(TracePrinter, PrintedTextIsTheStampThenTheRecord) {
    const std::string longText(2000, 'x');
    for (const std::string& text : {std::string("ok"), longText}) {
        auto m = trace(0x12000004, 8000, 7, 2, "DSP", text.c_str());
        const auto size = static_cast<std::uint32_t>(m.size());
        char stamp[tracer::TRACE_STAMP_MAX], line[tracer::TRACE_LINE_MAX];
        tracer::FormatTraceLine(m.data(), size, stamp, sizeof stamp, line, sizeof line);
        char out[tracer::TRACE_TEXT_MAX];
        const std::size_t n = tracer::FormatTraceText(m.data(), size, out);
        EXPECT_EQ(std::string(out, n), std::string(stamp) + line);
    }
}

TEST(TracePrinter, ALongRecordIsCutAt1023CharactersAndStillEndsItsLine) {
    // These 52 characters, 970 of text and the newline make 1023, so 971 is the first length to
    // lose a character.
    const std::string head = "INFO :0,0:Main :000000000.000:000000000000000n(000):";
    const struct {
        std::size_t textLength;
        std::size_t kept; // characters of the text that reach the line
    } cases[] = {{970, 970}, {971, 970}, {1100, 970}, {2000, 970}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.textLength);
        auto m = trace(0, 0, 0, 3, "n", std::string(c.textLength, 'x').c_str());
        const std::string line = line_of(m, static_cast<std::uint32_t>(m.size()));
        EXPECT_EQ(line, head + std::string(c.kept, 'x') + "\n");
        char out[tracer::TRACE_TEXT_MAX];
        const std::string printed(
            out, tracer::FormatTraceText(m.data(), static_cast<std::uint32_t>(m.size()), out));
        EXPECT_EQ(printed.back(), '\n');
        EXPECT_EQ(printed.find('\n'), printed.size() - 1);
    }
}

TEST(TracePrinter, StampIsTheLocalTimeInTheUsersFormats) {
    auto m = trace(0, 0, 0, 3, "n", "x");
    char stamp[tracer::TRACE_STAMP_MAX], line[tracer::TRACE_LINE_MAX];
    tracer::FormatTraceLine(m.data(), static_cast<std::uint32_t>(m.size()), stamp, sizeof stamp, line,
                            sizeof line);
    plat::SystemTime t{2011, 11, 2, 15, 10, 42, 29, 42};
    char date[16], time[16];
    // A zero return means nothing usable was written, so the test stops before it compares an
    // unfilled buffer.
    ASSERT_NE(plat::get_date_format_a(&t, date, 16), 0); // the test runs with TZ=UTC
    ASSERT_NE(plat::get_time_format_a(&t, time, 16), 0);
    EXPECT_EQ(std::string(stamp), std::string(date) + " " + time + ".042 ");
}

} // namespace
