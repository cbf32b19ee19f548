// The driver logger's date and time columns: the message's time stamp in local time, in the user's formats.
#include "Printer.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

std::wstring wide(const char* s) {
    std::wstring w;
    for (; *s != 0; ++s) {
        w += static_cast<wchar_t>(static_cast<unsigned char>(*s));
    }
    return w;
}

struct Stamp {
    std::uint64_t fileTime;
    plat::SystemTime expected; // the same moment (the test runs with TZ=UTC)
};

TEST(LoggerTimeColumns, EveryMessageShowsItsOwnMoment) {
    // 2011-11-15 10:42:29.042 UTC, then within the same second, then in the seconds that follow.
    constexpr std::uint64_t t0 = 129658273490420000ull;
    const Stamp stamps[] = {
        {t0, {2011, 11, 2, 15, 10, 42, 29, 42}},
        {t0 + 9570000, {2011, 11, 2, 15, 10, 42, 29, 999}},
        {t0 + 9580000, {2011, 11, 2, 15, 10, 42, 30, 0}},
        {t0 + 10000000, {2011, 11, 2, 15, 10, 42, 30, 42}},
        {t0 + 10ull * 86400 * 10000000, {2011, 11, 5, 25, 10, 42, 29, 42}},
        {t0 + 10000, {2011, 11, 2, 15, 10, 42, 29, 43}},
    };
    auto columns = std::make_unique<drvlogger::OutputColumns>();
    for (const Stamp& s : stamps) {
        drvlogger::FormatTimeColumns(*columns, s.fileTime);
        char date[16], time[16];
        ASSERT_NE(plat::get_date_format_a(&s.expected, date, 16), 0);
        ASSERT_NE(plat::get_time_format_a(&s.expected, time, 16), 0);
        char ms[8];
        std::snprintf(ms, sizeof ms, ".%03d", s.expected.wMilliseconds);
        EXPECT_EQ(std::wstring(columns->column[0]), wide(date)) << s.fileTime;
        EXPECT_EQ(std::wstring(columns->column[1]), wide(time) + wide(ms)) << s.fileTime;
    }
}

} // namespace
