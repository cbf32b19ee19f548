// Entry of the window test programs.
#include "wine_settings.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {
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
    // The test windows are left unmanaged: the first run sets it and runs the tests again in a new process.
    if (qmwtest::underWine() && !qmwtest::setUnmanagedWindows())
        return rerun();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
