// Win32: threads and thread messages.
#include "platform/core.h"

#include <windows.h>

#include <type_traits>

namespace plat {

// These values cross the layer untranslated, so they must equal the system's own.
static_assert(CREATE_SUSPENDED == 0x4 && STILL_ACTIVE == 259 && WM_QUIT == 0x0012 && WM_USER == 0x0400);

// The layer's routines are the platform's own: the system calls them without a go-between.
static_assert(std::is_same_v<ThreadProc, LPTHREAD_START_ROUTINE>);

// Failure gives null, not INVALID_HANDLE. With CREATE_SUSPENDED the routine does not start until
// resume_thread is called.
Handle create_thread(ThreadProc proc, void* arg, std::uint32_t creationFlags, std::uint32_t* threadId) {
    if (proc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, proc, arg, creationFlags, &id);
    if (h != nullptr && threadId != nullptr) {
        *threadId = id;
    }
    return h;
}

// Gives the suspend count from before the call, or 0xFFFFFFFF on failure.
std::uint32_t resume_thread(Handle thread) {
    return ResumeThread(thread);
}
int terminate_thread(Handle thread, std::uint32_t exitCode) {
    return TerminateThread(thread, exitCode) ? 1 : 0;
}

// A running thread reports 259 (STILL_ACTIVE), so a routine that returns 259 itself cannot be told
// from one still running.
int get_exit_code_thread(Handle thread, std::uint32_t* exitCode) {
    DWORD code = 0;
    if (!GetExitCodeThread(thread, &code)) {
        return 0;
    }
    if (exitCode != nullptr) {
        *exitCode = code;
    }
    return 1;
}

std::uint32_t current_thread_id() {
    return GetCurrentThreadId();
}

// Fails while the target thread has no message queue; a thread gets one at its first call to a
// message function.
int post_thread_message(std::uint32_t threadId, std::uint32_t message, std::uintptr_t wParam,
                        std::intptr_t lParam) {
    return PostThreadMessageW(threadId, message, wParam, lParam) ? 1 : 0;
}

static void copy(const MSG& m, ThreadMessage* msg) {
    if (msg != nullptr) {
        msg->message = m.message;
        msg->wParam = m.wParam;
        msg->lParam = m.lParam;
    }
}

// Never waits. The message leaves the queue even when msg is null, and WM_QUIT counts as a message
// here, giving 1.
int peek_thread_message(ThreadMessage* msg) {
    MSG m{};
    if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        return 0;
    }
    copy(m, msg);
    return 1;
}

// Waits for a message. Both WM_QUIT and an error give 0, but only WM_QUIT fills msg.
int get_thread_message(ThreadMessage* msg) {
    MSG m{};
    BOOL r = GetMessageW(&m, nullptr, 0, 0);
    if (r == -1) {
        return 0;
    }
    copy(m, msg);
    return r != 0 ? 1 : 0;
}

} // namespace plat
