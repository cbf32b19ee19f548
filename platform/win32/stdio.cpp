/*
 * Opens C streams on Windows so that a failed open leaves a last error as well as errno. Two paths
 * share this work: the plain opens hand the name, mode and sharing flag to the runtime and pass
 * the result through a common finishing step, while the opens for new files create the file with
 * CreateFileW and then wrap the handle in a descriptor and a stream. The 8-bit variant for new
 * files converts its arguments and joins the wide one.
 */
#include "platform/stdio.h"
#include "ansi.h"
#include "platform/newfile.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cwchar>
#include <share.h>
#include <stdio.h>

namespace plat {

static_assert(SH_DENYRW == _SH_DENYRW && SH_DENYWR == _SH_DENYWR && SH_DENYRD == _SH_DENYRD &&
              SH_DENYNO == _SH_DENYNO);

namespace {

// The runtime sets errno for every failure but the last error only when the system refused the open.
std::FILE* finish(std::FILE* f) {
    // Tells the two kinds of failure apart only if the caller cleared the last error before the
    // open. A code the system left is kept; otherwise errno is translated, so EMFILE becomes
    // ERROR_TOO_MANY_OPEN_FILES.
    if (f == nullptr && GetLastError() == ERROR_SUCCESS) {
        SetLastError(errno == ENOENT   ? ERROR_FILE_NOT_FOUND
                     : errno == EACCES ? ERROR_ACCESS_DENIED
                     : errno == EMFILE ? ERROR_TOO_MANY_OPEN_FILES
                                       : ERROR_INVALID_PARAMETER);
    }
    return f;
}

// A "w" mode on a file that this open makes. CREATE_NEW refuses a name that exists; opening the reparse
// point itself keeps a link that leads nowhere from making its target.
std::FILE* open_new_stream(const wchar_t* name, const wchar_t* mode) {
    if (name == nullptr || mode == nullptr || mode[0] != L'w') {
        errno = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool plus = std::wcschr(mode, L'+') != nullptr;
    const bool binary = std::wcschr(mode, L'b') != nullptr;
    HANDLE h =
        CreateFileW(name, GENERIC_WRITE | (plus ? GENERIC_READ : 0), FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    // On success the descriptor owns the handle, so from here on closing the descriptor or the
    // stream closes it too.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), binary ? _O_BINARY : _O_TEXT);
    if (fd < 0) {
        const DWORD e = GetLastError();
        // The handle is closed before the delete because it was opened without FILE_SHARE_DELETE.
        // The last error is saved first, since both calls may change it.
        CloseHandle(h);
        DeleteFileW(name);
        SetLastError(e != ERROR_SUCCESS ? e : ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    std::FILE* f = _wfdopen(fd, mode);
    if (f == nullptr) {
        // This also closes the handle; the file was made by this call, so deleting it loses
        // nothing older.
        _close(fd);
        DeleteFileW(name);
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    return f;
}

} // namespace

std::FILE* wfsopen_new(const wchar_t* name, const wchar_t* mode) {
    return open_new_stream(name, mode);
}

std::FILE* fsopen_new(const char* ansiName, const char* mode) {
    if (ansiName == nullptr || mode == nullptr) {
        errno = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::wstring wideName;
    std::wstring wideMode;
    if (!win32::wide_from_ansi(ansiName, wideName) || !win32::wide_from_ansi(mode, wideMode)) {
        errno = EINVAL;
        return nullptr;
    }
    return open_new_stream(wideName.c_str(), wideMode.c_str());
}

std::FILE* wfsopen(const wchar_t* name, const wchar_t* mode, int shflag) {
    if (name == nullptr || mode == nullptr) {
        errno = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Cleared so that a code left from an earlier call is not taken for this open's failure.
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
