// Entry of the window test programs.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {
// Without a window manager Wine waits up to two seconds for every managed window that is hidden or
// destroyed. The test windows are left unmanaged, a setting of this program alone, which Wine reads when the
// process starts: the first run sets it and runs the tests again in a new process.
bool unmanagedWindowsSet() {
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
        return true; // not under Wine's registry: nothing to do
    ::RegSetValueExW(handle, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"N"), 2 * sizeof(wchar_t));
    ::RegCloseKey(handle);
    return false;
}

bool underWine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

int rerun() {
    STARTUPINFOW start = {};
    start.cb = sizeof(start);
    PROCESS_INFORMATION process = {};
    std::wstring command = ::GetCommandLineW();
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                          &process))
        return -1;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    return static_cast<int>(code);
}
} // namespace

int main(int argc, char** argv) {
    if (underWine() && !unmanagedWindowsSet())
        return rerun();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
