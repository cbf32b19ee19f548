// The system layer: the runtime's wide-character stream output, line input and wide formatting.
//
// Streams stay byte oriented, so 8-bit and wide text may be mixed on one stream (the runtime there has no
// stream orientation). Wide text is converted to the runtime's 8-bit code page: Windows: the runtime's
// own wide output (text mode writes "\n" as CR LF), except that a console gets the text itself
// (WriteConsoleW), so any console shows it; Linux: the multibyte encoding of the current locale, and UTF-8
// while the C locale is in effect, so wide text reaches a UTF-8 console or file as UTF-8; characters
// without a form become '?'. Line input decodes the same way.
#pragma once

#include "platform/core.h"

#include <cstdarg>
#include <cstdio>

namespace plat {

// fputws: a non-negative value, or -1 with the stream's error indicator set.
PLAT_API int put_wide(std::FILE* f, const wchar_t* text);

// fgetws: at most count-1 characters up to and including a newline, zero-terminated; nullptr when nothing
// could be read (end of file or error: see feof/ferror).
PLAT_API wchar_t* get_wide_line(wchar_t* buf, int count, std::FILE* f);

// The platform's wide formatter (_vsnwprintf): in a wide format %s and %c take wide arguments, %S and %C
// 8-bit ones, %ls/%hs and %lc/%hc say so explicitly, and I64/I32/I size prefixes are understood. Writes at
// most count-1 characters and a terminating zero, cutting a longer result; returns the characters
// written, or -1 for a format the runtime refuses (buf then holds an empty string).
PLAT_API int format_wide(wchar_t* buf, std::size_t count, const wchar_t* format, std::va_list args);

} // namespace plat
