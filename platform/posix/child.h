// POSIX implementation detail: the control signals, and how every program the layer starts begins.
#pragma once

#include <csignal>
#include <spawn.h>

namespace plat::posix {

// The signals that stand for console control events (SIGINT, SIGQUIT, SIGTERM, SIGHUP).
void control_signals(sigset_t* set);

// Initialises `attr` so that the child starts with an empty signal mask and the default handling of the
// control signals and of SIGXFSZ, whatever the parent ignores or blocks. The caller destroys it.
void init_child_spawn_attr(posix_spawnattr_t* attr);

} // namespace plat::posix
