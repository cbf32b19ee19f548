// POSIX implementation detail: file names in the file system's encoding (UTF-8).
#pragma once

#include <string>

namespace plat::posix {

// Wide names (UTF-32 here) and 8-bit names in the ANSI code page (1251), as UTF-8.
std::string utf8_from_wide(const wchar_t* name);
std::string utf8_from_ansi(const char* name);

} // namespace plat::posix
