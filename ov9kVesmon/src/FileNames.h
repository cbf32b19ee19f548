// Names of the files the program writes beside the user's files: capture files and the session log.
#pragma once

#include <cstdint>
#include <string>

// The counter has four digits: a block holds at least one sample and a line gives 8000 samples a second,
// so no second ends more than 8000 blocks.
constexpr unsigned MAX_NAME_COUNTER = 9999;

// A file of ours never replaces another one: the first file of a second takes the plain name, a name already
// taken (a second file in the same second, a file left by an earlier run or made by another copy of the
// program) gets a counter of fixed width before the extension, "..][12-00-01]_0002.osc". '_' sorts above
// '.', so a plain byte-wise sort lists a second's files in the order they were made. Creating the name
// exclusively claims it, even against another copy recording into the same folder; the claimed file is left
// empty. `from` skips the counters the caller has used already. Every counter taken gives FILE_EXISTS with
// `counter` at the last one, so the next try in that second gives up at once.
std::uint32_t dwClaimFileName(const std::wstring& stem, const wchar_t* extension, unsigned from,
                              unsigned& counter, std::wstring& name);
