// The line every console capture program ends a run with, and that the tests look for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace capture {

// "Total processing time: " with the longest time and the terminating zero.
constexpr std::size_t TOTAL_TIME_MAX = 40;

// "Total processing time: S.MMM" for an elapsed time in milliseconds: the seconds, then the remaining
// milliseconds in three digits, so that 1005 and 1050 ms read apart. 8-bit or wide; no line end. Returns the
// characters written (without the terminating zero).
template <typename Char> std::size_t FormatTotalTime(std::uint32_t elapsedMs, Char (&out)[TOTAL_TIME_MAX]) {
    std::size_t n = 0;
    for (const char* c = "Total processing time: "; *c != '\0'; ++c) {
        out[n++] = static_cast<Char>(*c);
    }
    char digits[10];
    int count = 0;
    std::uint32_t seconds = elapsedMs / 1000;
    do {
        digits[count++] = static_cast<char>('0' + seconds % 10);
        seconds /= 10;
    } while (seconds != 0);
    while (count > 0) {
        out[n++] = static_cast<Char>(digits[--count]);
    }
    const std::uint32_t ms = elapsedMs % 1000;
    out[n++] = static_cast<Char>('.');
    out[n++] = static_cast<Char>('0' + ms / 100);
    out[n++] = static_cast<Char>('0' + ms / 10 % 10);
    out[n++] = static_cast<Char>('0' + ms % 10);
    out[n] = 0;
    return n;
}

} // namespace capture
