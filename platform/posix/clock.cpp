/*
 * Gives the current time in UTC and local form, converts between calendar fields and 64-bit counts
 * of 100 ns ticks since 1601-01-01, and writes dates and times as text in the user's locale.
 * Calendar work goes through a day number: a tick count splits into days and a remainder, and
 * fields are checked before they become a day number. Current time comes from an installed clock
 * source if there is one, otherwise from the realtime clock; formatting without a given time uses
 * the same path. Failing conversions return 0 and set the last error.
 */
#include "platform/clock.h"
#include "platform/text.h"

#include <locale.h>
#include <time.h>

#include <atomic>
#include <cwchar>

namespace plat {

namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kTicksPerDay = kTicksPerSecond * 86400;
constexpr std::int64_t kUnixEpochSeconds = 11644473600; // 1601-01-01 to 1970-01-01
// Largest tick count with the top bit clear, so a value that passes this limit also fits a signed
// 64-bit integer.
constexpr std::uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

// Null means the real clock. Readers load it once into a local, so a change made between the test
// and the call can't make them call a null pointer.
std::atomic<ClockSource> g_source{nullptr};

std::uint64_t to_u64(const FileTime& ft) {
    return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
void from_u64(std::uint64_t v, FileTime& ft) {
    ft.dwLowDateTime = static_cast<std::uint32_t>(v);
    ft.dwHighDateTime = static_cast<std::uint32_t>(v >> 32);
}

// Days since 1601-01-01 for a proleptic Gregorian date, and back (Howard Hinnant's civil-day algorithms,
// shifted to the 1601 epoch).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before. 1601-01-01 becomes year 1600, era 4, day 306 of that era, and the sum below
    // gives 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468 + 134774; // 134774: 1601 to 1970
}

void civil_from_days(std::int64_t days, int& y, unsigned& m, unsigned& d) {
    std::int64_t z = days - 134774 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365, so the last day of a leap year stays in its
    // year: doe 1460 gives 1459 / 365 = 3, where a plain division would give 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // Undoes the March-based year: January and February move on to the next calendar year.
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Checks the month before it indexes the table. wDayOfWeek is not looked at, and a leap second
// (60) is refused.
bool valid(const SystemTime& st) {
    static const unsigned char kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1) {
        return false;
    }
    unsigned dim = kDays[st.wMonth - 1] + (st.wMonth == 2 && leap(st.wYear) ? 1 : 0);
    return st.wDay <= dim && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
}

void system_time_from_ticks(std::uint64_t v, SystemTime& st) {
    std::int64_t days = static_cast<std::int64_t>(v / kTicksPerDay);
    std::uint64_t rest = v % kTicksPerDay;
    int y;
    unsigned m;
    unsigned d;
    civil_from_days(days, y, m, d);
    st.wYear = static_cast<std::uint16_t>(y);
    st.wMonth = static_cast<std::uint16_t>(m);
    st.wDay = static_cast<std::uint16_t>(d);
    // 0 stands for Sunday, so day 0 gives 1.
    st.wDayOfWeek = static_cast<std::uint16_t>((days + 1) % 7); // 1601-01-01 was a Monday
    st.wHour = static_cast<std::uint16_t>(rest / (kTicksPerSecond * 3600));
    st.wMinute = static_cast<std::uint16_t>(rest / (kTicksPerSecond * 60) % 60);
    st.wSecond = static_cast<std::uint16_t>(rest / kTicksPerSecond % 60);
    st.wMilliseconds = static_cast<std::uint16_t>(rest / 10000 % 1000);
}

std::uint64_t now_ticks() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec + kUnixEpochSeconds) * kTicksPerSecond +
           static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

// Offset of local time from UTC at a UTC moment, in seconds.
long local_offset(std::int64_t unixSeconds) {
    time_t t = static_cast<time_t>(unixSeconds);
    tm local{};
    if (localtime_r(&t, &local) == nullptr) {
        return 0;
    }
    return local.tm_gmtoff;
}

// The user's locale, as setlocale(LC_ALL, "") would choose it, made once.
locale_t user_locale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
        if (l == static_cast<locale_t>(nullptr)) {
            // The full locale fails if one category names a locale that isn't installed; the time
            // category alone may still load. "C" is the last resort.
            l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
        }
        if (l == static_cast<locale_t>(nullptr)) {
            l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        }
        return l;
    }();
    return loc;
}

// Returns the characters needed or written, the terminating zero included, or 0 on failure. A
// count of 0 only asks for the size: eight characters of text give 9. A null `st` means the
// current local time.
int format_wide(const SystemTime* st, const wchar_t* conversion, wchar_t* out, int count) {
    SystemTime now{};
    if (st == nullptr) {
        get_local_time(&now);
        st = &now;
    }
    if (count < 0 || (count > 0 && out == nullptr) || !valid(*st)) {
        set_last_error(err::INVALID_PARAMETER);
        return 0;
    }
    tm t{};
    t.tm_year = st->wYear - 1900;
    t.tm_mon = st->wMonth - 1;
    t.tm_mday = st->wDay;
    t.tm_hour = st->wHour;
    t.tm_min = st->wMinute;
    t.tm_sec = st->wSecond;
    // Weekday and day of year are worked out from the date, so a wrong wDayOfWeek in the input has
    // no effect. 1 March of a common year gives tm_yday 59.
    std::int64_t days = days_from_civil(st->wYear, st->wMonth, st->wDay);
    t.tm_wday = static_cast<int>((days + 1) % 7);
    t.tm_yday = static_cast<int>(days - days_from_civil(st->wYear, 1, 1));
    t.tm_isdst = -1;
    wchar_t text[128];
    std::size_t n = wcsftime_l(text, 128, conversion, &t, user_locale());
    // wcsftime_l returns 0 both for a result that doesn't fit and for an empty one; both are
    // reported as a bad parameter.
    if (n == 0) {
        set_last_error(err::INVALID_PARAMETER);
        return 0;
    }
    int needed = static_cast<int>(n) + 1;
    if (count == 0) {
        return needed;
    }
    if (count < needed) {
        set_last_error(err::INSUFFICIENT_BUFFER);
        return 0;
    }
    std::wmemcpy(out, text, n + 1);
    return needed;
}

int format_ansi(const SystemTime* st, const wchar_t* conversion, char* out, int count) {
    wchar_t text[128];
    if (count < 0 || (count > 0 && out == nullptr)) {
        set_last_error(err::INVALID_PARAMETER);
        return 0;
    }
    // The buffer is as large as format_wide's own, so this step can't run out of room; `count`
    // limits only the converted 8-bit text.
    if (format_wide(st, conversion, text, 128) == 0) {
        return 0;
    }
    return wide_to_multibyte(CP_ACP, text, -1, out, count);
}

} // namespace

void get_system_time(SystemTime* utc) {
    if (utc == nullptr) {
        return;
    }
    if (ClockSource source = g_source.load()) {
        SystemTime local{};
        // A source fills both forms at once; the one not asked for goes into a local and is
        // dropped.
        source(utc, &local);
        return;
    }
    system_time_from_ticks(now_ticks(), *utc);
}

void get_local_time(SystemTime* local) {
    if (local == nullptr) {
        return;
    }
    if (ClockSource source = g_source.load()) {
        SystemTime utc{};
        source(&utc, local);
        return;
    }
    std::uint64_t ticks = now_ticks();
    std::int64_t unixSeconds = static_cast<std::int64_t>(ticks / kTicksPerSecond) - kUnixEpochSeconds;
    // A negative offset wraps to a large unsigned value, and the addition wraps back: -3600
    // seconds takes exactly 36000000000 ticks off.
    ticks += static_cast<std::uint64_t>(static_cast<std::int64_t>(local_offset(unixSeconds)) *
                                        static_cast<std::int64_t>(kTicksPerSecond));
    system_time_from_ticks(ticks, *local);
}

// Passing nullptr brings the real clock back.
void set_clock_source(ClockSource source) {
    g_source.store(source);
}

int file_time_to_system_time(const FileTime* ft, SystemTime* st) {
    if (ft == nullptr || st == nullptr || to_u64(*ft) > kMaxFileTime) {
        set_last_error(err::INVALID_PARAMETER);
        return 0;
    }
    system_time_from_ticks(to_u64(*ft), *st);
    // The largest accepted tick count falls in the year 30828, one past what valid() takes, so
    // this keeps results convertible back. `st` has already been written by then.
    if (st->wYear > 30827) {
        set_last_error(err::INVALID_PARAMETER);
        return 0;
    }
    return 1;
}

int system_time_to_file_time(const SystemTime* st, FileTime* ft) {
    if (st == nullptr || ft == nullptr || !valid(*st)) {
        set_last_error(err::INVALID_PARAMETER);
        return 0;
    }
    // valid() has ruled out years before 1601, so the day number is never negative and the cast
    // keeps its value.
    std::uint64_t days = static_cast<std::uint64_t>(days_from_civil(st->wYear, st->wMonth, st->wDay));
    std::uint64_t v =
        days * kTicksPerDay +
        (std::uint64_t(st->wHour) * 3600 + std::uint64_t(st->wMinute) * 60 + st->wSecond) * kTicksPerSecond +
        std::uint64_t(st->wMilliseconds) * 10000;
    from_u64(v, *ft);
    return 1;
}

int file_time_to_local_file_time(const FileTime* utc, FileTime* local) {
    if (utc == nullptr || local == nullptr) {
        set_last_error(err::INVALID_PARAMETER);
        return 0;
    }
    std::uint64_t v = to_u64(*utc);
    std::int64_t unixSeconds = static_cast<std::int64_t>(v / kTicksPerSecond) - kUnixEpochSeconds;
    std::int64_t shifted =
        static_cast<std::int64_t>(v) +
        static_cast<std::int64_t>(local_offset(unixSeconds)) * static_cast<std::int64_t>(kTicksPerSecond);
    // Near the start of 1601 a zone west of UTC would go below zero: one hour after the epoch with
    // an offset of -5 hours gives -4 hours, stored as 0.
    if (shifted < 0) {
        shifted = 0;
    }
    from_u64(static_cast<std::uint64_t>(shifted), *local);
    return 1;
}

int get_date_format(const SystemTime* st, wchar_t* out, int count) {
    return format_wide(st, L"%x", out, count);
}
int get_time_format(const SystemTime* st, wchar_t* out, int count) {
    return format_wide(st, L"%X", out, count);
}
int get_date_format_a(const SystemTime* st, char* out, int count) {
    return format_ansi(st, L"%x", out, count);
}
int get_time_format_a(const SystemTime* st, char* out, int count) {
    return format_ansi(st, L"%X", out, count);
}

} // namespace plat
