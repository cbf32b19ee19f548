// The local time of driver time stamps, for printers that show many records a second.
#pragma once

#include "platform/clock.h"

#include <cstdint>

namespace capture {

constexpr std::uint64_t FILE_TIME_PER_SECOND = 10000000; // FILETIME counts 100 ns
constexpr std::uint64_t FILE_TIME_PER_MS = 10000;

// The date and time texts change once a second, only the milliseconds in between (local time differs from
// UTC by whole seconds): the second's local time is converted once, its texts made once.
struct LocalSecond {
    bool valid = false;
    std::uint64_t second = 0; // UTC second the caller's texts belong to
    std::uint64_t offset = 0; // local minus UTC, 100 ns (modulo 2^64)

    // The local milliseconds of `fileTime` (UTC, 100 ns). On a new second calls `reformat(localTime)`
    // first, with a zero time when the conversion fails.
    template <class Reformat> std::uint32_t milliseconds(std::uint64_t fileTime, Reformat&& reformat) {
        if (valid && fileTime / FILE_TIME_PER_SECOND == second) {
            return static_cast<std::uint32_t>((fileTime + offset) / FILE_TIME_PER_MS % 1000);
        }
        const plat::FileTime utc{static_cast<std::uint32_t>(fileTime),
                                 static_cast<std::uint32_t>(fileTime >> 32)};
        plat::FileTime local{};
        plat::SystemTime t{};
        const bool ok = plat::file_time_to_local_file_time(&utc, &local) != 0 &&
                        plat::file_time_to_system_time(&local, &t) != 0;
        if (!ok) {
            t = plat::SystemTime{};
        }
        reformat(static_cast<const plat::SystemTime&>(t));
        const std::uint64_t localTime = (std::uint64_t(local.dwHighDateTime) << 32) | local.dwLowDateTime;
        offset = localTime - fileTime;
        valid = ok && offset % FILE_TIME_PER_SECOND == 0;
        second = fileTime / FILE_TIME_PER_SECOND;
        return t.wMilliseconds;
    }
};

} // namespace capture
