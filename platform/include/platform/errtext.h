// The system layer: the platform's message text for an error number (FormatMessage from the system table,
// language neutral, inserts ignored).
//
// Windows gives the system's own text, which ends in CR LF. Linux gives our own short text for every number
// the layer produces, worded as the platform's and ending in "\n" (for example "Access is denied.\n");
// other numbers have none.
#pragma once

#include "platform/core.h"

namespace plat {

// Writes the text with a terminating zero; returns the characters written without it, 0 when there is no
// text or it does not fit in `count` (last_error 317 or 122).
PLAT_API int error_text(std::uint32_t code, wchar_t* out, int count);
PLAT_API int error_text_a(std::uint32_t code, char* out, int count); // ANSI code page

} // namespace plat
