// The system layer: new files of the programs' own (logs, capture files) beside the user's files.
//
// Such a file never replaces another one and never writes through a link: each create is exclusive, so
// a name that is taken (an earlier run's file, another copy of a program in the same second, a symbolic
// link, even one that leads nowhere) is left as it is and the next name is tried. What is created is the
// open file itself, so no other program can put anything at the name between the create and the writes.
#pragma once

#include "platform/core.h"

#include <cstddef>
#include <cstdio>

namespace plat {

// The counter has four digits: "<stem>_0002<extension>" ... "<stem>_9999<extension>". The plain name is
// counter 1. '_' sorts above '.', so a byte-wise sort lists one stem's files in the order they were made.
constexpr unsigned NEW_FILE_COUNTER_MAX = 9999;

// A stream on a new file `name`, opened with the "w" mode `mode` ("w", "wt", "wb", "w+", ...) and shared
// with every reader and writer (as SH_DENYNO). nullptr when anything has the name (last_error 80, also
// for a link) or on another failure (last_error set).
PLAT_API std::FILE* wfsopen_new(const wchar_t* name, const wchar_t* mode);
// The 8-bit form: the name is in the ANSI code page (1251).
PLAT_API std::FILE* fsopen_new(const char* ansiName, const char* mode);

// Creates the first free name of "<stem><extension>", "<stem>_NNNN<extension>" from counter `from` on
// (1: the plain name first), copies it to `name` (`nameCount` characters with the terminating zero) and
// sets `counter`. Returns 0 and the open file; 80 with `counter` NEW_FILE_COUNTER_MAX when every counter is
// taken; 206 when a name does not fit in `name`; another status when a create fails otherwise (nothing is
// created then). The stream forms open as wfsopen_new does.
PLAT_API std::uint32_t create_new_stream(const wchar_t* stem, const wchar_t* extension, const wchar_t* mode,
                                         unsigned from, std::FILE** stream, unsigned* counter, wchar_t* name,
                                         std::size_t nameCount);
PLAT_API std::uint32_t create_new_stream_a(const char* stem, const char* extension, const char* mode,
                                           unsigned from, std::FILE** stream, unsigned* counter, char* name,
                                           std::size_t nameCount);
// The same for a file handle opened for reading and writing and shared for reading (as a file that
// create_file makes with CREATE_ALWAYS).
PLAT_API std::uint32_t create_new_file(const wchar_t* stem, const wchar_t* extension, unsigned from,
                                       Handle* file, unsigned* counter, wchar_t* name, std::size_t nameCount);

} // namespace plat
