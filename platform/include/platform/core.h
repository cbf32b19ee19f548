// The system layer: the one place that knows the operating system.
//
// A small Win32-shaped API: opaque handles, events, waits, threads, critical sections, global memory,
// tick count, sleep and the last error. posix/ and win32/ implement this same header. Code above the layer
// includes no operating-system header.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#if defined(OV9K_PLATFORM_BUILD)
#define PLAT_API __declspec(dllexport)
#else
#define PLAT_API __declspec(dllimport)
#endif
#define OV9K_EXPORT __declspec(dllexport)
#define OV9K_IMPORT __declspec(dllimport)
#else
#define PLAT_API __attribute__((visibility("default")))
#define OV9K_EXPORT __attribute__((visibility("default")))
#define OV9K_IMPORT
#endif

#include "platform/names_begin.h"

namespace plat {

// ---------------------------------------------------------------------------------------------------------
// Handles. On Win32 these are the system's own handles; on POSIX they point at objects of the layer.

using Handle = void*;
inline Handle const INVALID_HANDLE = reinterpret_cast<Handle>(~std::uintptr_t(0));
inline bool valid(Handle h) {
    return h != nullptr && h != INVALID_HANDLE;
}

// Closes any handle the layer gave out (event, thread, file, device, timer, mutex). Platform boolean.
PLAT_API int close_handle(Handle h);

// ---------------------------------------------------------------------------------------------------------
// Errors: the platform's error numbers. On POSIX the layer maps system errors onto these numbers.

namespace err {
constexpr std::uint32_t SUCCESS = 0;
constexpr std::uint32_t INVALID_FUNCTION = 1;
constexpr std::uint32_t FILE_NOT_FOUND = 2;
constexpr std::uint32_t PATH_NOT_FOUND = 3;
constexpr std::uint32_t TOO_MANY_OPEN_FILES = 4;
constexpr std::uint32_t ACCESS_DENIED = 5;
constexpr std::uint32_t INVALID_HANDLE = 6;
constexpr std::uint32_t NOT_ENOUGH_MEMORY = 8;
constexpr std::uint32_t INVALID_BLOCK = 9;
constexpr std::uint32_t BAD_FORMAT = 11;
constexpr std::uint32_t INVALID_DATA = 13;
constexpr std::uint32_t OUTOFMEMORY = 14;
constexpr std::uint32_t NOT_READY = 21;
constexpr std::uint32_t SEEK = 25;
constexpr std::uint32_t WRITE_FAULT = 29;
constexpr std::uint32_t READ_FAULT = 30;
constexpr std::uint32_t GEN_FAILURE = 31;
constexpr std::uint32_t SHARING_VIOLATION = 32;
constexpr std::uint32_t HANDLE_EOF = 38;
constexpr std::uint32_t NOT_SUPPORTED = 50;
constexpr std::uint32_t FILE_EXISTS = 80;
constexpr std::uint32_t INVALID_PARAMETER = 87;
constexpr std::uint32_t BROKEN_PIPE = 109;
constexpr std::uint32_t OPEN_FAILED = 110;
constexpr std::uint32_t BUFFER_OVERFLOW = 111;
constexpr std::uint32_t DISK_FULL = 112;
constexpr std::uint32_t INSUFFICIENT_BUFFER = 122;
constexpr std::uint32_t INVALID_NAME = 123;
constexpr std::uint32_t NEGATIVE_SEEK = 131;
constexpr std::uint32_t BUSY = 170;
constexpr std::uint32_t ALREADY_EXISTS = 183;
constexpr std::uint32_t FILENAME_EXCED_RANGE = 206;
constexpr std::uint32_t FILE_TOO_LARGE = 223;
constexpr std::uint32_t BAD_PIPE = 230;
constexpr std::uint32_t PIPE_BUSY = 231;
constexpr std::uint32_t NO_DATA = 232;
constexpr std::uint32_t PIPE_NOT_CONNECTED = 233;
constexpr std::uint32_t MORE_DATA = 234;
constexpr std::uint32_t WAIT_TIMEOUT = 258;
constexpr std::uint32_t NO_MORE_ITEMS = 259;
constexpr std::uint32_t INVALID_ADDRESS = 487;
constexpr std::uint32_t PIPE_CONNECTED = 535;
constexpr std::uint32_t OPERATION_ABORTED = 995;
constexpr std::uint32_t IO_INCOMPLETE = 996;
constexpr std::uint32_t IO_PENDING = 997;
constexpr std::uint32_t NOACCESS = 998;
constexpr std::uint32_t INVALID_THREAD_ID = 1444;
constexpr std::uint32_t TIMEOUT = 1460;
constexpr std::uint32_t DEVICE_NOT_CONNECTED = 1167;
constexpr std::uint32_t NOT_FOUND = 1168;
constexpr std::uint32_t NOT_ENOUGH_QUOTA = 1816; // a thread's message queue is full
constexpr std::uint32_t DEVICE_NOT_AVAILABLE = 4319;
constexpr std::uint32_t DEVICE_NOT_OPEN = 4317; // the library's "device not open"
} // namespace err

PLAT_API std::uint32_t last_error();
PLAT_API void set_last_error(std::uint32_t code);

// ---------------------------------------------------------------------------------------------------------
// Waits.

constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;
constexpr std::uint32_t WAIT_OBJECT_0 = 0;
constexpr std::uint32_t WAIT_TIMEOUT = 258;
constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFFu;
constexpr std::uint32_t MAXIMUM_WAIT_OBJECTS = 64;

// Waits on an event, a thread (signalled when it has ended) or a waitable timer.
PLAT_API std::uint32_t wait_one(Handle h, std::uint32_t milliseconds);
// Waits on 1 to 64 handles: for any (result 0 + index of the first signalled in the order given) or all.
// 258 on time-out; 0xFFFFFFFF on failure (an empty set, too many handles, an invalid handle).
PLAT_API std::uint32_t wait_many(std::uint32_t count, const Handle* handles, int waitAll,
                                 std::uint32_t milliseconds);

// ---------------------------------------------------------------------------------------------------------
// Events (unnamed).

PLAT_API Handle create_event(int manualReset, int initialState); // nullptr on failure, last_error set
PLAT_API int set_event(Handle h);
PLAT_API int reset_event(Handle h);

// ---------------------------------------------------------------------------------------------------------
// Threads: the platform's start form (one pointer argument, 32-bit exit code). On Windows that is the form
// the system itself calls, DWORD and __stdcall (which only i686 honours), so a routine written for the
// platform passes as it is; a thread routine is declared `plat::ThreadResult PLAT_THREAD_CALL name(void*)`.

#if defined(_WIN32)
#define PLAT_THREAD_CALL __stdcall
using ThreadResult = unsigned long;
#else
#define PLAT_THREAD_CALL
using ThreadResult = std::uint32_t;
#endif
static_assert(sizeof(ThreadResult) == 4);
using ThreadProc = ThreadResult(PLAT_THREAD_CALL*)(void* arg);
constexpr std::uint32_t CREATE_SUSPENDED = 0x4;
constexpr std::uint32_t STILL_ACTIVE = 259;

// Starts a thread; nullptr on failure. `threadId` receives the identifier when not null.
PLAT_API Handle create_thread(ThreadProc proc, void* arg, std::uint32_t creationFlags,
                              std::uint32_t* threadId);
PLAT_API std::uint32_t resume_thread(Handle thread); // previous suspend count, 0xFFFFFFFF on failure
// Win32: TerminateThread. POSIX: the thread is cancelled at its next wait of this layer (or sleep), then
// detached; the process never ends for it; the call waits up to 5 s for the thread to get there (a thread
// blocked in the layer ends at once). Either way the handle becomes signalled with `exitCode` once the
// thread is gone. Platform boolean.
PLAT_API int terminate_thread(Handle thread, std::uint32_t exitCode);
PLAT_API int get_exit_code_thread(Handle thread, std::uint32_t* exitCode); // STILL_ACTIVE while running
PLAT_API std::uint32_t current_thread_id();

// Thread messages (a queue per thread, made on the thread's first message call, as on the platform).
// Posting to a thread without a queue (unknown, ended, or not yet asking for messages) fails with 1444.
constexpr std::uint32_t WM_QUIT = 0x0012;
constexpr std::uint32_t WM_USER = 0x0400;
struct ThreadMessage {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};
PLAT_API int post_thread_message(std::uint32_t threadId, std::uint32_t message, std::uintptr_t wParam,
                                 std::intptr_t lParam);
// Takes the next message of the calling thread's queue without waiting. Platform boolean (0: none).
PLAT_API int peek_thread_message(ThreadMessage* msg);
// Waits for the next message of the calling thread's queue. 0 after a WM_QUIT (0x0012), 1 otherwise.
PLAT_API int get_thread_message(ThreadMessage* msg);

// ---------------------------------------------------------------------------------------------------------
// Critical sections: re-entrant. The record is opaque storage with the size and alignment of the platform's
// own section on Windows (40 bytes at 8 on x86_64, 24 at 4 on i686), room for the layer's on POSIX; the
// object's address is the address handed to the platform.

#if defined(_WIN32)
struct CriticalSection {
    alignas(void*) unsigned char storage[sizeof(void*) == 8 ? 40 : 24];
};
static_assert(sizeof(CriticalSection) == (sizeof(void*) == 8 ? 40 : 24));
static_assert(alignof(CriticalSection) == alignof(void*));
#else
struct CriticalSection {
    alignas(8) unsigned char storage[64];
};
#endif
PLAT_API void initialize_critical_section(CriticalSection* cs);
PLAT_API void delete_critical_section(CriticalSection* cs);
PLAT_API void enter_critical_section(CriticalSection* cs);
PLAT_API void leave_critical_section(CriticalSection* cs);

// ---------------------------------------------------------------------------------------------------------
// Global memory, tick count, sleep.

constexpr std::uint32_t GMEM_FIXED = 0x0000;
constexpr std::uint32_t GMEM_ZEROINIT = 0x0040;
constexpr std::uint32_t GPTR = GMEM_FIXED | GMEM_ZEROINIT;

PLAT_API void* global_alloc(std::uint32_t flags, std::size_t bytes); // nullptr on failure, last_error set
PLAT_API void global_free(void* p);

PLAT_API std::uint32_t tick_count(); // milliseconds, wraps at 2^32
PLAT_API std::uint64_t tick_count64();
PLAT_API void sleep_ms(std::uint32_t milliseconds);

// Environment lookup: false when the variable is not set.
PLAT_API bool get_env(const char* name, char* out, std::size_t outSize);

} // namespace plat

#include "platform/names_end.h"
