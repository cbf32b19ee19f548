// Command line, file search, message box and the default opener (Win32).
#include "platform/shell.h"

#include <windows.h>

#include <shellapi.h>

#include <cstring>

namespace plat {

namespace {
void copy_find_data(const WIN32_FIND_DATAA& in, FindDataA* out) {
    out->attributes = (in.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FIND_DIRECTORY : FIND_NORMAL;
    std::memcpy(out->name, in.cFileName, sizeof out->name);
    out->name[sizeof out->name - 1] = '\0';
}
} // namespace

const char* command_line_a() {
    return GetCommandLineA();
}

Handle find_first_file_a(const char* pattern, FindDataA* data) {
    if (pattern == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE;
    }
    WIN32_FIND_DATAA fd{};
    HANDLE h = FindFirstFileA(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) {
        return INVALID_HANDLE;
    }
    copy_find_data(fd, data);
    return h;
}

int find_next_file_a(Handle find, FindDataA* data) {
    WIN32_FIND_DATAA fd{};
    if (data == nullptr || !FindNextFileA(find, &fd)) {
        return 0;
    }
    copy_find_data(fd, data);
    return 1;
}

int find_close(Handle find) {
    return FindClose(find);
}

int message_box_a(const char* text, const char* caption, std::uint32_t type) {
    return MessageBoxA(nullptr, text, caption, type);
}

int shell_open_a(const char* file) {
    const INT_PTR r =
        reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, file, nullptr, nullptr, SW_SHOWNORMAL));
    if (r > 32) {
        return 1;
    }
    // The result itself tells why (the last error is not documented to be set): the platform's error
    // numbers up to 11, the shell's own above them.
    DWORD e;
    switch (r) {
    case 0:
        e = ERROR_OUTOFMEMORY;
        break;
    case SE_ERR_SHARE:
        e = ERROR_SHARING_VIOLATION;
        break;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
        e = ERROR_NO_ASSOCIATION;
        break;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
        e = ERROR_DDE_FAIL;
        break;
    case SE_ERR_DLLNOTFOUND:
        e = ERROR_DLL_NOT_FOUND;
        break;
    default: // file or path not found, access denied, no memory, a bad program file
        e = static_cast<DWORD>(r);
        break;
    }
    SetLastError(e);
    return 0;
}

} // namespace plat
