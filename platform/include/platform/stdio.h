// The system layer: the C runtime's buffered streams with the platform's file-name and sharing rules.
//
// Wide names are file names as the platform spells them; 8-bit names are in the ANSI code page (1251) and
// are converted to the file system's encoding (UTF-8 on Linux), so names beyond ASCII work in both forms.
// Text mode ("t" or no "b") writes "\n" as CR LF on Windows; on Linux text mode is plain.
#pragma once

#include "platform/core.h"

#include <cstdio>

namespace plat {

// Sharing flags of the runtime's shared open, with the runtime's values.
constexpr int SH_DENYRW = 0x10;
constexpr int SH_DENYWR = 0x20;
constexpr int SH_DENYRD = 0x30;
constexpr int SH_DENYNO = 0x40;

// Opens a stream (the runtime's _wfsopen / _fsopen). nullptr on failure with errno and last_error set.
PLAT_API std::FILE* wfsopen(const wchar_t* name, const wchar_t* mode, int shflag);
PLAT_API std::FILE* fsopen(const char* ansiName, const char* mode, int shflag);

} // namespace plat
