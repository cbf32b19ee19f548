// POSIX implementation detail: the platform's sharing rules between open files.
//
// Each open marks what it does and what it refuses to others with open-file-description locks on bytes
// far beyond any data (a lock lives as long as the descriptor, so closing releases it, and it also holds
// between processes). An open is refused when an earlier open denies its access or uses what it denies.
#pragma once

namespace plat::posix {

// Checks `fd`'s access against the opens already made and marks it. Returns false (a sharing violation)
// when they conflict. shareRead/shareWrite: what others may still do. File systems without these locks
// are not checked.
bool share_acquire(int fd, bool readAccess, bool writeAccess, bool shareRead, bool shareWrite);

} // namespace plat::posix
