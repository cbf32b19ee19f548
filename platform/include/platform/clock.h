// The system layer: wall-clock time and the user's date and time formats.
//
// Linux: local time follows the process's time zone (TZ). The user's formats are those of the locale that
// the environment names for LC_TIME (LC_ALL, LC_TIME, LANG, as setlocale(LC_ALL, "") would select it):
// the short date is that locale's date representation ("%x"), the time format its time representation
// ("%X"); an unset or unknown locale gives the C locale's, "11/15/11" and "10:42:29". Windows: the user's
// default locale (GetDateFormat with DATE_SHORTDATE, GetTimeFormat with no flags).
#pragma once

#include "platform/core.h"

namespace plat {

// The platform's SYSTEMTIME and FILETIME (100-nanosecond intervals since 1601-01-01 UTC).
struct SystemTime {
    std::uint16_t wYear;
    std::uint16_t wMonth;     // 1 to 12
    std::uint16_t wDayOfWeek; // 0 Sunday
    std::uint16_t wDay;
    std::uint16_t wHour;
    std::uint16_t wMinute;
    std::uint16_t wSecond;
    std::uint16_t wMilliseconds;
};
static_assert(sizeof(SystemTime) == 16);

struct FileTime {
    std::uint32_t dwLowDateTime;
    std::uint32_t dwHighDateTime;
};
static_assert(sizeof(FileTime) == 8);

PLAT_API void get_system_time(SystemTime* utc);
PLAT_API void get_local_time(SystemTime* local);

// Platform booleans. A FILETIME past the year 30827 fails with 87.
PLAT_API int file_time_to_system_time(const FileTime* ft, SystemTime* st);
PLAT_API int system_time_to_file_time(const SystemTime* st, FileTime* ft);
// UTC to local time by the time zone's rule for that moment.
PLAT_API int file_time_to_local_file_time(const FileTime* utc, FileTime* local);

// The user's short date and time format of `st` (null: the current local time). `count` 0 asks for the size
// needed; else the characters written including the terminating zero, 0 on failure (122: too small).
// The 8-bit forms write the ANSI code page.
PLAT_API int get_date_format(const SystemTime* st, wchar_t* out, int count);
PLAT_API int get_date_format_a(const SystemTime* st, char* out, int count);
PLAT_API int get_time_format(const SystemTime* st, wchar_t* out, int count);
PLAT_API int get_time_format_a(const SystemTime* st, char* out, int count);

// The clock behind get_system_time and get_local_time. A program's tests may install their own source to
// fix "now"; nullptr restores the system clock. Both results come from one reading of the source.
using ClockSource = void (*)(SystemTime* utc, SystemTime* local);
PLAT_API void set_clock_source(ClockSource source);

} // namespace plat
