/*
 * Serves the layer's clock, conversion and date-format calls through Win32, viewing its time
 * records as the platform's own. The current time comes from g_source when one is set, else from
 * the system. A null time given to a format call goes through or_now to get_local_time, so a
 * replaced clock shows there too; the conversions never consult it.
 */
#include "platform/clock.h"

#include <windows.h>

#include <atomic>

namespace plat {

// The sys and fil casts reuse the caller's memory without a copy, so a size mismatch would let the
// platform read or write past a record.
static_assert(sizeof(SystemTime) == sizeof(SYSTEMTIME) && sizeof(FileTime) == sizeof(FILETIME));

namespace {

// Null selects the system clock. Each getter loads it once, so the pointer it tested is the one it
// calls.
std::atomic<ClockSource> g_source{nullptr};

const SYSTEMTIME* sys(const SystemTime* st) {
    return reinterpret_cast<const SYSTEMTIME*>(st);
}
SYSTEMTIME* sys(SystemTime* st) {
    return reinterpret_cast<SYSTEMTIME*>(st);
}
const FILETIME* fil(const FileTime* ft) {
    return reinterpret_cast<const FILETIME*>(ft);
}
FILETIME* fil(FileTime* ft) {
    return reinterpret_cast<FILETIME*>(ft);
}

// A null time means now, from our clock (which tests may have replaced).
const SYSTEMTIME* or_now(const SystemTime* st, SystemTime& now) {
    if (st != nullptr) {
        return sys(st);
    }
    // The result points into the caller's `now`, which must therefore outlive the format call.
    get_local_time(&now);
    return sys(&now);
}

} // namespace

void get_system_time(SystemTime* utc) {
    if (utc == nullptr) {
        return;
    }
    if (ClockSource source = g_source.load()) {
        // A source fills both times in one call; the half not asked for goes to a local.
        SystemTime local{};
        source(utc, &local);
        return;
    }
    GetSystemTime(sys(utc));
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
    GetLocalTime(sys(local));
}

void set_clock_source(ClockSource source) {
    g_source.store(source);
}

int file_time_to_system_time(const FileTime* ft, SystemTime* st) {
    return FileTimeToSystemTime(fil(ft), sys(st)) ? 1 : 0;
}
int system_time_to_file_time(const SystemTime* st, FileTime* ft) {
    return SystemTimeToFileTime(sys(st), fil(ft)) ? 1 : 0;
}
int file_time_to_local_file_time(const FileTime* utc, FileTime* local) {
    return FileTimeToLocalFileTime(fil(utc), fil(local)) ? 1 : 0;
}

int get_date_format(const SystemTime* st, wchar_t* out, int count) {
    SystemTime now{};
    return GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, or_now(st, now), nullptr, out, count);
}
int get_date_format_a(const SystemTime* st, char* out, int count) {
    SystemTime now{};
    return GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, or_now(st, now), nullptr, out, count);
}
int get_time_format(const SystemTime* st, wchar_t* out, int count) {
    SystemTime now{};
    return GetTimeFormatW(LOCALE_USER_DEFAULT, 0, or_now(st, now), nullptr, out, count);
}
int get_time_format_a(const SystemTime* st, char* out, int count) {
    SystemTime now{};
    return GetTimeFormatA(LOCALE_USER_DEFAULT, 0, or_now(st, now), nullptr, out, count);
}

} // namespace plat
