#include "share.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace plat::posix {

namespace {

// One range per mark; a checker asks about the whole range, a marker locks one byte of it.
enum Mark { HasRead = 0, HasWrite = 1, DeniesRead = 2, DeniesWrite = 3 };
constexpr off_t kBase = static_cast<off_t>(0x7F00000000000000LL);
constexpr off_t kRange = 1 << 20;

off_t range_start(Mark m) {
    return kBase + static_cast<off_t>(m) * kRange;
}

// -1: locks unsupported here, 0: nobody else holds the mark, 1: another open holds it.
int someone_holds(int fd, Mark m) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = range_start(m);
    fl.l_len = kRange;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
        return -1;
    }
    return fl.l_type == F_UNLCK ? 0 : 1;
}

// A readable descriptor takes a shared lock on the first byte; a write-only one can only take exclusive
// locks, so it takes one on a byte nobody holds.
bool place(int fd, Mark m, bool readable) {
    struct flock fl {};
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    if (readable) {
        fl.l_type = F_RDLCK;
        fl.l_start = range_start(m);
        return fcntl(fd, F_OFD_SETLK, &fl) == 0;
    }
    fl.l_type = F_WRLCK;
    for (off_t i = 1; i < kRange; ++i) {
        fl.l_start = range_start(m) + i;
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0) {
            return true;
        }
        if (errno != EAGAIN && errno != EACCES) {
            return false;
        }
    }
    return false;
}

std::mutex& share_lock() {
    static std::mutex m;
    return m;
}

} // namespace

bool share_acquire(int fd, bool readAccess, bool writeAccess, bool shareRead, bool shareWrite) {
    // Checking and marking happen under one lock so that two threads of this process cannot both pass.
    std::lock_guard<std::mutex> guard(share_lock());
    struct Check {
        bool needed;
        Mark mark;
    };
    const Check checks[] = {
        {readAccess, DeniesRead}, {writeAccess, DeniesWrite}, {!shareRead, HasRead}, {!shareWrite, HasWrite}};
    for (const Check& c : checks) {
        if (!c.needed) {
            continue;
        }
        int held = someone_holds(fd, c.mark);
        if (held < 0) {
            return true; // no locks on this file system: nothing to enforce
        }
        if (held > 0) {
            return false;
        }
    }
    const Check marks[] = {
        {readAccess, HasRead}, {writeAccess, HasWrite}, {!shareRead, DeniesRead}, {!shareWrite, DeniesWrite}};
    for (const Check& c : marks) {
        if (c.needed) {
            place(fd, c.mark, readAccess);
        }
    }
    return true;
}

} // namespace plat::posix
