// POSIX implementation detail: system errors as platform error numbers.
#pragma once

#include <cstdint>

namespace plat::posix {

// Maps an errno value onto the platform's error numbers. EAGAIN maps to 997 (pending): callers for which it
// means something else map it themselves.
std::uint32_t map_errno(int e);

// Sets the calling thread's last error from errno and returns the mapped number.
std::uint32_t set_last_error_from_errno();

} // namespace plat::posix
