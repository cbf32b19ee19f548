// Wine's settings of a test program alone.
#pragma once

#include <windows.h>

#include <string>

namespace qmwtest {

inline bool underWine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Without a window manager Wine waits up to two seconds for every managed window that is hidden or
// destroyed. A program's windows are left unmanaged by a setting of that program alone, which Wine reads when
// a process of it starts. True when it was set already, or where the setting cannot be made.
inline bool setUnmanagedWindows() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring exe(path);
    exe = exe.substr(exe.find_last_of(L"\\/") + 1);
    std::wstring key = L"Software\\Wine\\AppDefaults\\" + exe + L"\\X11 Driver";
    wchar_t value[4] = {};
    DWORD size = sizeof(value);
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"Managed", RRF_RT_REG_SZ, nullptr, value, &size) ==
            ERROR_SUCCESS &&
        value[0] == L'N')
        return true;
    HKEY handle = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle,
                          nullptr) != ERROR_SUCCESS)
        return true;
    ::RegSetValueExW(handle, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"N"), 2 * sizeof(wchar_t));
    ::RegCloseKey(handle);
    return false;
}

} // namespace qmwtest
