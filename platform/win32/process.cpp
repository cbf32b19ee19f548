// Child processes, environment, private folders (Win32).
#include "platform/process.h"
#include "ansi.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace plat {

namespace {

// Empty when the text does not convert.
std::wstring widen(const char* s) {
    std::wstring w;
    win32::wide_from_ansi(s, w);
    return w;
}

// One argument as CommandLineToArgvW and the C runtime read it back.
void append_quoted(std::wstring& cmd, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        cmd += arg;
        return;
    }
    cmd += L'"';
    for (std::size_t i = 0;; ++i) {
        std::size_t slashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++slashes;
        }
        if (i == arg.size()) {
            cmd.append(slashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            cmd.append(slashes * 2 + 1, L'\\');
        } else {
            cmd.append(slashes, L'\\');
        }
        cmd += arg[i];
    }
    cmd += L'"';
}

// The job that every child joins: the system closes its one handle when this process ends, however it
// ends, and then ends the children with it. Null when the platform gives none.
HANDLE children_job() {
    static HANDLE job = [] {
        HANDLE j = CreateJobObjectW(nullptr, nullptr);
        if (j != nullptr) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            if (!SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
                CloseHandle(j);
                j = nullptr;
            }
        }
        return j;
    }();
    return job;
}

// `pipeOut`: standard output and error go to this handle (inheritable) instead of `outputPath`.
Handle start_process(const char* const* argv, const char* outputPath, const char* inputPath, HANDLE pipeOut,
                     bool ownConsoleGroup) {
    if (argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE;
    }
    std::wstring cmd;
    for (std::size_t i = 0; argv[i] != nullptr; ++i) {
        if (i) {
            cmd += L' ';
        }
        append_quoted(cmd, widen(argv[i]));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    HANDLE out = INVALID_HANDLE_VALUE;
    HANDLE in = INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (outputPath != nullptr || inputPath != nullptr || pipeOut != nullptr) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    if (outputPath != nullptr) {
        out = CreateFileW(widen(outputPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) {
            return INVALID_HANDLE;
        }
        si.hStdOutput = out;
        si.hStdError = out;
    }
    if (pipeOut != nullptr) {
        si.hStdOutput = pipeOut;
        si.hStdError = pipeOut;
    }
    if (inputPath != nullptr) {
        in = CreateFileW(widen(inputPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (in == INVALID_HANDLE_VALUE) {
            DWORD e = GetLastError();
            if (out != INVALID_HANDLE_VALUE) {
                CloseHandle(out);
            }
            SetLastError(e);
            return INVALID_HANDLE;
        }
        si.hStdInput = in;
    }
    PROCESS_INFORMATION pi{};
    BOOL ok = FALSE;
    DWORD error = 0;
    // Under load Wine now and then loses a child while starting it and reports
    // ERROR_INTERNAL_ERROR; the program has not run yet, so starting it again is safe.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ok = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE,
                            CREATE_SUSPENDED | (ownConsoleGroup ? CREATE_NEW_PROCESS_GROUP : 0u), nullptr,
                            nullptr, &si, &pi);
        error = GetLastError();
        if (ok || error != ERROR_INTERNAL_ERROR) {
            break;
        }
        Sleep(50);
    }
    if (out != INVALID_HANDLE_VALUE) {
        CloseHandle(out);
    }
    if (in != INVALID_HANDLE_VALUE) {
        CloseHandle(in);
    }
    if (!ok) {
        SetLastError(error);
        return INVALID_HANDLE;
    }
    // Joined before it runs a line of its own; where the platform refuses, it runs unbound.
    if (HANDLE job = children_job()) {
        AssignProcessToJobObject(job, pi.hProcess);
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

} // namespace

Handle create_process_a(const char* const* argv, const char* outputPath, const char* inputPath,
                        bool ownConsoleGroup) {
    return start_process(argv, outputPath, inputPath, nullptr, ownConsoleGroup);
}

Handle create_process_piped_a(const char* const* argv, Handle* reader, const char* inputPath) {
    if (reader == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE;
    }
    *reader = INVALID_HANDLE;
    // Only the writing end is inherited: a child holding the reading end would keep the pipe read.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
        return INVALID_HANDLE;
    }
    if (!SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0)) {
        const DWORD e = GetLastError();
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        SetLastError(e);
        return INVALID_HANDLE;
    }
    Handle p = start_process(argv, nullptr, inputPath, writeEnd, false);
    const DWORD e = GetLastError();
    CloseHandle(writeEnd); // the child's copy is the only one left
    if (!valid(p)) {
        CloseHandle(readEnd);
        SetLastError(e);
        return INVALID_HANDLE;
    }
    *reader = readEnd;
    return p;
}

std::uint32_t wait_process(Handle process, std::uint32_t milliseconds, std::uint32_t* exitCode) {
    DWORD r = WaitForSingleObject(process, milliseconds);
    if (r == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (!GetExitCodeProcess(process, &code)) {
            return WAIT_FAILED;
        }
        if (exitCode) {
            *exitCode = code;
        }
        return WAIT_OBJECT_0;
    }
    return r == WAIT_TIMEOUT ? 258u : 0xFFFFFFFFu; // the layer's values (windows.h hides their names)
}

bool process_cpu_time(Handle process, std::uint64_t* microseconds) {
    FILETIME created, exited, kernel, user;
    if (microseconds == nullptr || WaitForSingleObject(process, 0) != WAIT_OBJECT_0 ||
        !GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return false;
    }
    auto ticks = [](const FILETIME& t) { return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    *microseconds = (ticks(kernel) + ticks(user)) / 10; // 100 ns units
    return true;
}

namespace {

// An ended process is told apart here rather than by the call's failure, whichever the platform reports.
bool ended(Handle process) {
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
        return false;
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return true;
}

} // namespace

int terminate_process(Handle process) {
    if (ended(process)) {
        return 0;
    }
    return TerminateProcess(process, 1) ? 1 : 0;
}

int kill_process(Handle process) {
    return terminate_process(process);
}

namespace {

// Windows sends Ctrl+Break to a console process group, and no Ctrl+C: for a group the call succeeds and
// nothing arrives. Wine is the other way round: it sends no Ctrl+Break at all (the call fails), and sends
// Ctrl+C to the group, where a program of the layer takes it.
bool ctrl_c_reaches_a_group() {
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

} // namespace

int send_stop_event(Handle process) {
    if (ended(process)) {
        return 0;
    }
    const DWORD id = GetProcessId(process);
    if (id == 0) {
        return 0;
    }
    // The child heads its own group, so the event reaches it and its own children only.
    if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id)) {
        return 1;
    }
    const DWORD e = GetLastError();
    if (ctrl_c_reaches_a_group() && GenerateConsoleCtrlEvent(CTRL_C_EVENT, id)) {
        return 1;
    }
    SetLastError(e);
    return 0;
}

bool set_env(const char* name, const char* value) {
    // Both the runtime's copy (getenv) and the process's block (children) change.
    if (_putenv_s(name, value ? value : "") != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return SetEnvironmentVariableA(name, value) != 0;
}

std::uint32_t current_process_id() {
    return GetCurrentProcessId();
}

bool create_private_directory_a(const char* prefix, char* out, std::size_t outSize) {
    char tmp[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof tmp, tmp);
    if (n == 0 || n > MAX_PATH) {
        return false;
    }
    static LONG counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char path[MAX_PATH * 2];
        std::snprintf(path, sizeof path, "%s%s-%lu-%lu-%ld", tmp, prefix ? prefix : "ov9k",
                      GetCurrentProcessId(), GetTickCount(), InterlockedIncrement(&counter));
        // The folder inherits the temporary folder's access, which on Windows is the user's own.
        if (CreateDirectoryA(path, nullptr)) {
            if (std::strlen(path) + 1 > outSize) {
                RemoveDirectoryA(path);
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return false;
            }
            std::memcpy(out, path, std::strlen(path) + 1);
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return false;
}

int remove_directory_a(const char* path) {
    return RemoveDirectoryA(path) ? 1 : 0;
}

} // namespace plat
