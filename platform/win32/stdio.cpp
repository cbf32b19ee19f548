#include "platform/stdio.h"

#include <windows.h>

#include <cerrno>
#include <share.h>
#include <stdio.h>

namespace plat {

static_assert(SH_DENYRW == _SH_DENYRW && SH_DENYWR == _SH_DENYWR && SH_DENYRD == _SH_DENYRD &&
              SH_DENYNO == _SH_DENYNO);

namespace {

// The runtime sets errno for every failure but the last error only when the system refused the open.
std::FILE* finish(std::FILE* f) {
    if (f == nullptr && GetLastError() == ERROR_SUCCESS) {
        SetLastError(errno == ENOENT   ? ERROR_FILE_NOT_FOUND
                     : errno == EACCES ? ERROR_ACCESS_DENIED
                     : errno == EMFILE ? ERROR_TOO_MANY_OPEN_FILES
                                       : ERROR_INVALID_PARAMETER);
    }
    return f;
}

} // namespace

std::FILE* wfsopen(const wchar_t* name, const wchar_t* mode, int shflag) {
    if (name == nullptr || mode == nullptr) {
        errno = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return finish(_wfsopen(name, mode, shflag));
}

std::FILE* fsopen(const char* ansiName, const char* mode, int shflag) {
    if (ansiName == nullptr || mode == nullptr) {
        errno = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return finish(_fsopen(ansiName, mode, shflag));
}

} // namespace plat
