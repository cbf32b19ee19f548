/*
 * Checks that a count of milliseconds prints as whole seconds, a point and three zero-padded
 * digits, in narrow and wide characters alike, and that the returned length leaves out the NUL.
 */
#include "capture/TotalTime.h"

#include <gtest/gtest.h>

#include <string>

TEST(TotalTime, SecondsThenThreeDigitsOfMilliseconds) {
    const struct {
        std::uint32_t ms;
        const char* text;
    } cases[] = {
        {0, "0.000"},    {5, "0.005"},        {1005, "1.005"}, {1050, "1.050"},
        {3006, "3.006"}, {123007, "123.007"}, {999, "0.999"},  {0xFFFFFFFFu, "4294967.295"},
    };
    for (const auto& c : cases) {
        const std::string expected = std::string("Total processing time: ") + c.text;
        char narrow[capture::TOTAL_TIME_MAX];
        EXPECT_EQ(capture::FormatTotalTime(c.ms, narrow), expected.size());
        EXPECT_EQ(std::string(narrow), expected) << c.ms;
        wchar_t wide[capture::TOTAL_TIME_MAX];
        EXPECT_EQ(capture::FormatTotalTime(c.ms, wide), expected.size());
        // The expected text is plain ASCII, so widening it character by character gives the same
        // text.
        EXPECT_EQ(std::wstring(wide), std::wstring(expected.begin(), expected.end())) << c.ms;
    }
}
