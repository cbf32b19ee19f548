// The system layer: what a program that writes files sets up at its start.
#pragma once

#include "platform/core.h"

namespace plat {

// A write past the process's file-size limit then fails with FILE_TOO_LARGE (223) instead of ending the
// process (POSIX: SIGXFSZ is ignored). Windows has no such signal: nothing to do. Call it once, first thing.
PLAT_API void ignore_file_size_signal();

} // namespace plat
