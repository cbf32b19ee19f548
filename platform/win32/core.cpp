// Win32: handles, errors, waits, events, critical sections, global memory, tick count and sleep.
#include "platform/core.h"
#include "io_win32.h"

#include <windows.h>

namespace plat {

static_assert(sizeof(Handle) == sizeof(HANDLE));
// The layer's section is exactly the platform's record.
static_assert(sizeof(CRITICAL_SECTION) == sizeof(CriticalSection));
static_assert(alignof(CRITICAL_SECTION) == alignof(CriticalSection));
// The layer's constants carry the platform's values; <windows.h> defines the same names as macros, so they
// are compared as numbers here.
static_assert(INFINITE == 0xFFFFFFFFu && WAIT_TIMEOUT == 258 && WAIT_FAILED == 0xFFFFFFFFu);
static_assert(GMEM_ZEROINIT == 0x0040 && GMEM_FIXED == 0 && MAXIMUM_WAIT_OBJECTS == 64);

int close_handle(Handle h) {
    if (win32::close_emulated(h)) { // a device handle served over a named pipe
        return 1;
    }
    return CloseHandle(h) ? 1 : 0;
}

std::uint32_t last_error() {
    return GetLastError();
}
void set_last_error(std::uint32_t code) {
    SetLastError(code);
}

std::uint32_t wait_one(Handle h, std::uint32_t milliseconds) {
    return WaitForSingleObject(h, milliseconds);
}

std::uint32_t wait_many(std::uint32_t count, const Handle* handles, int waitAll, std::uint32_t milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) { // the platform's own limit
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return WaitForMultipleObjects(count, handles, waitAll ? TRUE : FALSE, milliseconds);
}

Handle create_event(int manualReset, int initialState) {
    return CreateEventW(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, nullptr);
}
int set_event(Handle h) {
    return SetEvent(h) ? 1 : 0;
}
int reset_event(Handle h) {
    return ResetEvent(h) ? 1 : 0;
}

static CRITICAL_SECTION* section(CriticalSection* cs) {
    return reinterpret_cast<CRITICAL_SECTION*>(cs);
}

void initialize_critical_section(CriticalSection* cs) {
    InitializeCriticalSection(section(cs));
}
void delete_critical_section(CriticalSection* cs) {
    DeleteCriticalSection(section(cs));
}
void enter_critical_section(CriticalSection* cs) {
    EnterCriticalSection(section(cs));
}
void leave_critical_section(CriticalSection* cs) {
    LeaveCriticalSection(section(cs));
}

void* global_alloc(std::uint32_t flags, std::size_t bytes) {
    return GlobalAlloc(flags, bytes);
}
void global_free(void* p) {
    if (p != nullptr) {
        GlobalFree(p);
    }
}

std::uint32_t tick_count() {
    return GetTickCount();
}
std::uint64_t tick_count64() {
    return GetTickCount64();
}
void sleep_ms(std::uint32_t milliseconds) {
    Sleep(milliseconds);
}

} // namespace plat
