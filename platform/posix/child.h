// POSIX implementation detail: how every program the layer starts begins.
#pragma once

#include <spawn.h>

namespace plat::posix {

// Initialises `attr` so that the child starts with an empty signal mask and the default handling of the
// stop signals and of SIGXFSZ, whatever the parent ignores or blocks. The caller destroys it.
void init_child_spawn_attr(posix_spawnattr_t* attr);

} // namespace plat::posix
