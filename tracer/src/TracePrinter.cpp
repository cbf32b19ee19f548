#include "TracePrinter.h"

#include "capture/TraceFormat.h"
#include "capture/records.h"
#include "platform/clock.h"

#include <cstdio>
#include <cstring>

namespace tracer {

namespace {

constexpr int DATE_TIME_MAX = 16; // at most 15 characters each

constexpr std::uint64_t TICKS_PER_SECOND = 10000000; // FILETIME counts 100 ns
constexpr std::uint64_t TICKS_PER_MS = 10000;

struct StampCache {
    bool valid = false;
    std::uint64_t second = 0; // UTC second the text belongs to
    std::uint64_t offset = 0; // local minus UTC, 100 ns (modulo 2^64)
    char dateTime[2 * DATE_TIME_MAX] = "";
};

void format_stamp(const plat::SystemTime& t, char* out, std::size_t size, StampCache* cache) {
    char date[DATE_TIME_MAX] = "";
    char time[DATE_TIME_MAX] = "";
    if (plat::get_date_format_a(&t, date, DATE_TIME_MAX) == 0) {
        date[0] = 0;
    }
    if (plat::get_time_format_a(&t, time, DATE_TIME_MAX) == 0) {
        time[0] = 0;
    }
    std::snprintf(cache->dateTime, sizeof cache->dateTime, "%s %s", date, time);
    std::snprintf(out, size, "%s %s.%03d ", date, time, t.wMilliseconds);
}

} // namespace

void FormatTraceLine(const unsigned char* message, std::uint32_t size, char* stamp, std::size_t stampSize,
                     char* line, std::size_t lineSize) {
    const auto header = ov9k::load_record<ov9k::LogMessageHeader>(message, size);
    plat::FileTime utc{header.timeStamp.dwLowDateTime, header.timeStamp.dwHighDateTime};
    const std::uint64_t utc100ns = (static_cast<std::uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    // Records come many to a second: the date and time text is made once a second, only the milliseconds
    // change in between (local time differs from UTC by whole seconds).
    thread_local StampCache cache;
    if (cache.valid && utc100ns / TICKS_PER_SECOND == cache.second) {
        const std::uint64_t local100ns = utc100ns + cache.offset;
        std::snprintf(stamp, stampSize, "%s.%03d ", cache.dateTime,
                      static_cast<int>((local100ns / TICKS_PER_MS) % 1000));
    } else {
        plat::FileTime local{};
        plat::SystemTime t{};
        bool ok = plat::file_time_to_local_file_time(&utc, &local) != 0 &&
                  plat::file_time_to_system_time(&local, &t) != 0;
        if (!ok) {
            t = plat::SystemTime{};
        }
        format_stamp(t, stamp, stampSize, &cache);
        const std::uint64_t local100ns =
            (static_cast<std::uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
        const std::uint64_t offset = local100ns - utc100ns;
        cache.valid = ok && offset % TICKS_PER_SECOND == 0;
        cache.second = utc100ns / TICKS_PER_SECOND;
        cache.offset = offset;
    }

    const capture::TraceFields f = capture::ReadTraceFields(message, size);
    char c1, c2;
    capture::TraceOrigin(f.tag, &c1, &c2);
    std::uint32_t ms, us;
    capture::TraceBoardTime(f.ticks, &ms, &us);
    char name[ov9k::TRACE_NAME_SIZE + 1];
    std::size_t pad = f.nameLength < 16 ? 16 - f.nameLength : 0;
    std::memset(name, '0', pad);
    std::memcpy(name + pad, f.name != nullptr ? f.name : "", f.nameLength);
    name[pad + f.nameLength] = 0;
    std::snprintf(line, lineSize, "%s:%c,%c:%s:%09u.%03u:%s(%03u):%.*s\n", capture::TraceLevelText(f.level),
                  c1, c2, capture::TraceContextText(static_cast<std::uint8_t>(f.tag)), ms, us, name,
                  static_cast<unsigned>(f.number), static_cast<int>(f.textLength),
                  f.text != nullptr ? f.text : "");
}

void FormatNow(char* date, std::size_t dateSize, char* time, std::size_t timeSize) {
    plat::SystemTime now{};
    plat::get_local_time(&now);
    if (plat::get_date_format_a(&now, date, static_cast<int>(dateSize)) == 0) {
        date[0] = 0;
    }
    if (plat::get_time_format_a(&now, time, static_cast<int>(timeSize)) == 0) {
        time[0] = 0;
    }
}

} // namespace tracer
