/*
 * Translates errno values into the platform's error numbers and can store the result as the
 * thread's last error. Several errno values share one number, so a mapping can't be reversed. A
 * caller that cleans up after a failed call has to do the translation first, because a further
 * system call may overwrite errno.
 */
#include "errors.h"

#include "platform/core.h"

#include <cerrno>

namespace plat::posix {

std::uint32_t map_errno(int e) {
    switch (e) {
    case 0:
        return err::SUCCESS;
    case ENOENT:
    case ECONNREFUSED: // nobody serves the device: as a missing driver
        return err::FILE_NOT_FOUND;
    case ENOTDIR:
        return err::PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return err::TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return err::ACCESS_DENIED;
    case EBADF:
        return err::INVALID_HANDLE;
    case ENOMEM:
        return err::NOT_ENOUGH_MEMORY;
    case EEXIST:
        return err::FILE_EXISTS;
    case EINVAL:
        return err::INVALID_PARAMETER;
    case EPIPE:
        return err::BROKEN_PIPE;
    case ENOSPC:
        return err::DISK_FULL;
    case EFBIG: // past the process's file-size limit
        return err::FILE_TOO_LARGE;
    case ENAMETOOLONG:
        return err::FILENAME_EXCED_RANGE;
    case EBUSY:
        return err::BUSY;
    case ECONNRESET:
    case ENOTCONN:
        return err::PIPE_NOT_CONNECTED;
    case ETIMEDOUT:
        return err::TIMEOUT;
    case ECANCELED:
        return err::OPERATION_ABORTED;
    case EAGAIN:
        return err::IO_PENDING;
    // An errno value without a case of its own ends here, so a failure is not mistaken for
    // SUCCESS.
    default:
        return err::GEN_FAILURE;
    }
}

std::uint32_t set_last_error_from_errno() {
    std::uint32_t code = map_errno(errno);
    set_last_error(code);
    return code;
}

} // namespace plat::posix
