// The system layer: files, devices, overlapped I/O and device-control requests.
//
// Device names of the form \\.\NAME open a device of the boards' driver. On Linux that is the stand-in's
// Unix-domain socket NAME in $OV9K_DEVICE_DIR (default: a per-user folder only its owner may enter); on
// Windows the real driver, or the stand-in's named pipe when OV9K_DEVICE_DIR is set. The framed protocol
// both ends speak is in devproto.h.
#pragma once

#include "platform/core.h"

#include "platform/names_begin.h"

namespace plat {

// Access, sharing and creation, with the platform's values.
constexpr std::uint32_t GENERIC_READ = 0x80000000u;
constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;
constexpr std::uint32_t FILE_SHARE_READ = 0x1;
constexpr std::uint32_t FILE_SHARE_WRITE = 0x2;
constexpr std::uint32_t FILE_SHARE_DELETE = 0x4;
constexpr std::uint32_t CREATE_NEW = 1;
constexpr std::uint32_t CREATE_ALWAYS = 2;
constexpr std::uint32_t OPEN_EXISTING = 3;
constexpr std::uint32_t OPEN_ALWAYS = 4;
constexpr std::uint32_t TRUNCATE_EXISTING = 5;
constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr std::uint32_t FILE_FLAG_OVERLAPPED = 0x40000000u;
// Opens a link itself, not what it leads to (POSIX: a create with CREATE_NEW never follows one anyway).
constexpr std::uint32_t FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;

// The platform's overlapped-I/O record: two words of completion status (status, byte count), the file
// offset low and high, and the completion event. The words are pointer sized on 64-bit builds, as there.
struct Overlapped {
    std::uintptr_t Internal;     // completion status (997 while pending)
    std::uintptr_t InternalHigh; // bytes transferred
    std::uint32_t Offset;
    std::uint32_t OffsetHigh;
    Handle hEvent;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(Overlapped) == 20);
#else
static_assert(sizeof(Overlapped) == 32);
#endif

// Opens or creates a file or device. INVALID_HANDLE on failure, last_error set: a missing file or an
// unserved device is 2, access denied 5, a file or device already open without sharing 32.
PLAT_API Handle create_file(const wchar_t* name, std::uint32_t access, std::uint32_t share,
                            std::uint32_t creation, std::uint32_t flags);
// The 8-bit form: the name is in the ANSI code page (1251), converted to the file system's encoding.
PLAT_API Handle create_file_a(const char* name, std::uint32_t access, std::uint32_t share,
                              std::uint32_t creation, std::uint32_t flags);

// Reads and writes. With an Overlapped record on a handle opened with FILE_FLAG_OVERLAPPED: returns 1 when
// the operation completed at once (`transferred` set, the record's event set), else 0 with last_error 997
// while pending (the event is set on completion) or the failure. Without a record: synchronous.
PLAT_API int read_file(Handle h, void* buffer, std::uint32_t count, std::uint32_t* transferred,
                       Overlapped* ov);
PLAT_API int write_file(Handle h, const void* buffer, std::uint32_t count, std::uint32_t* transferred,
                        Overlapped* ov);
// Collects an overlapped result; with wait 0 and the operation still running: 0, last_error 996.
PLAT_API int get_overlapped_result(Handle h, Overlapped* ov, std::uint32_t* transferred, int wait);
// Cancels the I/O that the calling thread started on the handle (the operations end with 995).
PLAT_API int cancel_io(Handle h);
// Synchronous device-control request. Platform boolean; `returned` receives the output byte count.
PLAT_API int device_io_control(Handle h, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                               std::uint32_t outSize, std::uint32_t* returned);

// Plain file helpers.
constexpr std::uint32_t FILE_BEGIN = 0;
constexpr std::uint32_t FILE_CURRENT = 1;
constexpr std::uint32_t FILE_END = 2;
PLAT_API int set_file_pointer(Handle h, std::int64_t distance, std::uint32_t method, std::int64_t* newPos);
PLAT_API int get_file_size(Handle h, std::uint64_t* size);
PLAT_API int flush_file(Handle h);
PLAT_API int set_end_of_file(Handle h);
PLAT_API int delete_file(const wchar_t* name);
// A second handle on the same open file, sharing its position and its sharing rules: the file stays open
// until both are closed. INVALID_HANDLE on failure, last_error set.
PLAT_API Handle duplicate_file_handle(Handle h);
PLAT_API int delete_file_a(const char* name);

} // namespace plat

#include "platform/names_end.h"
