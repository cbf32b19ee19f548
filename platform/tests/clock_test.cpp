/*
 * Checks the conversions between file times and calendar times, the replaceable source of the
 * current time, and the date and time texts in the user's format. Two helpers split and join the
 * 64-bit file time, so a case can be written as one number. The clock source outlives the test
 * that installs it, so that test also takes it out again. Exact texts are compared only where the
 * environment selects the C locale.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

plat::FileTime ft(std::uint64_t v) {
    return {static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
}
std::uint64_t value(const plat::FileTime& f) {
    return (std::uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}

#if !defined(_WIN32)
// Whether the user's formats here are the C locale's (no locale named in the environment, or C/POSIX).
bool c_locale_environment() {
    // The first name with a value decides, in the order of precedence POSIX gives them; an empty
    // value counts as unset. With LC_ALL empty and LC_TIME "C.UTF-8" the answer is true and LANG
    // is not read.
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') {
            return std::strncmp(v, "C", 1) == 0 || std::strcmp(v, "POSIX") == 0;
        }
    }
    return true;
}
#endif

} // namespace

TEST(Clock, FileTimeAndSystemTimeConvertBothWays) {
    // The day of the week stands before the day of the month: {2011, 11, 2, 15, ...} is Tuesday,
    // 15 November. A file time counts 100 ns steps, so the 0420000 that ends that case is its 42
    // ms.
    struct Case {
        std::uint64_t fileTime;
        plat::SystemTime st;
    } cases[] = {
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
        {116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},       // the Unix epoch, a Thursday
        {129658273490420000ull, {2011, 11, 2, 15, 10, 42, 29, 42}}, // a Tuesday
        {132274080000000000ull, {2020, 2, 6, 29, 0, 0, 0, 0}},      // leap day, Saturday
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileTime);
        plat::FileTime f = ft(c.fileTime);
        plat::SystemTime st{};
        ASSERT_EQ(plat::file_time_to_system_time(&f, &st), 1);
        EXPECT_EQ(std::memcmp(&st, &c.st, sizeof st), 0)
            << st.wYear << "-" << st.wMonth << "-" << st.wDay << " dow " << st.wDayOfWeek << " " << st.wHour
            << ":" << st.wMinute << ":" << st.wSecond << "." << st.wMilliseconds;
        plat::FileTime back{};
        ASSERT_EQ(plat::system_time_to_file_time(&c.st, &back), 1);
        EXPECT_EQ(value(back), c.fileTime);
    }
    // 30 February must be refused, not carried over into March.
    plat::SystemTime bad{2011, 2, 0, 30, 0, 0, 0, 0};
    plat::FileTime out{};
    EXPECT_EQ(plat::system_time_to_file_time(&bad, &out), 0);
    plat::FileTime huge = ft(0x8000000000000000ull);
    plat::SystemTime st{};
    EXPECT_EQ(plat::file_time_to_system_time(&huge, &st), 0);
}

TEST(Clock, InstalledSourceDrivesNow) {
    plat::set_clock_source([](plat::SystemTime* utc, plat::SystemTime* local) {
        *utc = {2011, 11, 2, 15, 7, 42, 29, 42};
        *local = {2011, 11, 2, 15, 10, 42, 29, 42};
    });
    plat::SystemTime utc{};
    plat::SystemTime local{};
    plat::get_system_time(&utc);
    plat::get_local_time(&local);
    plat::set_clock_source(nullptr);
    EXPECT_EQ(utc.wHour, 7);
    EXPECT_EQ(local.wHour, 10);
    EXPECT_EQ(local.wMilliseconds, 42);

    // With null installed the same call reads the real time again, so the year is no longer 2011.
    plat::get_system_time(&utc);
    EXPECT_GE(utc.wYear, 2024);
}

TEST(Clock, UserFormatsFitAndReportSizes) {
    plat::SystemTime st{2011, 11, 2, 15, 10, 42, 29, 42};
    wchar_t date[32];
    wchar_t time[32];
    // A null buffer of size 0 asks for the size needed, terminator included: 9 for "11/15/11".
    int n = plat::get_date_format(&st, nullptr, 0);
    ASSERT_GT(n, 1);
    EXPECT_EQ(plat::get_date_format(&st, date, 32), n);
    EXPECT_EQ(static_cast<int>(std::wcslen(date)) + 1, n);
    EXPECT_GT(plat::get_time_format(&st, time, 32), 1);

    char dateA[32];
    ASSERT_GT(plat::get_date_format_a(&st, dateA, 32), 1);
    std::wstring wideOfA(dateA, dateA + std::strlen(dateA));
    EXPECT_EQ(wideOfA, date); // the date is plain ASCII in the locales tests run in
#if !defined(_WIN32)
    if (c_locale_environment()) {
        EXPECT_STREQ(date, L"11/15/11");
        EXPECT_STREQ(time, L"10:42:29");
    }
#endif
    wchar_t tiny[2];
    EXPECT_EQ(plat::get_date_format(&st, tiny, 2), 0);
    EXPECT_EQ(plat::last_error(), plat::err::INSUFFICIENT_BUFFER);
}
