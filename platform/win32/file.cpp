// Win32 files and devices: the system's own calls, except for devices served by the stand-in while
// OV9K_DEVICE_DIR is set (io_win32.h).
#include "ansi.h"
#include "io_win32.h"

#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace plat {

// The functions below cast Overlapped pointers to OVERLAPPED pointers, so a difference in layout
// has to stop the build.
static_assert(sizeof(Overlapped) == sizeof(OVERLAPPED));
static_assert(offsetof(Overlapped, Offset) == offsetof(OVERLAPPED, Offset));
static_assert(offsetof(Overlapped, hEvent) == offsetof(OVERLAPPED, hEvent));
// Access, share, creation and flag values go to CreateFileW unchanged and must have the system's
// numbers.
static_assert(GENERIC_READ == 0x80000000u && FILE_SHARE_DELETE == 4 && TRUNCATE_EXISTING == 5);
static_assert(FILE_FLAG_OVERLAPPED == 0x40000000u && FILE_END == 2);

namespace win32 {

namespace {
// Leads from a handle to the object behind it, for both the serving and the device side; m guards
// the map, not the objects.
struct Table {
    std::mutex m;
    std::unordered_map<HANDLE, std::shared_ptr<Emulated>> objects;
};
Table& table() {
    // Built at first use, so the order in which other files' static objects are set up doesn't
    // matter.
    static Table t;
    return t;
}
} // namespace

void register_emulated(HANDLE h, std::shared_ptr<Emulated> object) {
    std::lock_guard<std::mutex> lock(table().m);
    // Replaces an entry under the same value, since the system may give out a closed handle's
    // value again.
    table().objects[h] = std::move(object);
}

std::shared_ptr<Emulated> find_emulated(HANDLE h, Emulated::Kind kind) {
    std::lock_guard<std::mutex> lock(table().m);
    auto it = table().objects.find(h);
    // A handle of the other kind counts as unknown, which is what makes the callers' casts to the
    // concrete type hold.
    if (it == table().objects.end() || it->second->kind != kind) {
        return nullptr;
    }
    return it->second;
}

bool close_emulated(HANDLE h) {
    std::shared_ptr<Emulated> object;
    {
        std::lock_guard<std::mutex> lock(table().m);
        auto it = table().objects.find(h);
        if (it == table().objects.end()) {
            return false;
        }
        // Taken out of the table under the lock but shut after it is released: shut() may wait for
        // I/O to end and would hold up every other lookup. False means that the handle is not in
        // the table and nothing was closed.
        object = std::move(it->second);
        table().objects.erase(it);
    }
    object->shut();
    return true;
}

// Accepts \\.\Foo and gives Foo. It refuses \\.\pipe\x, which names a real pipe, and names with a
// further backslash such as \\.\C:\dir. The name must not be null, and device may be changed even
// when the result is false.
bool split_device_name(const wchar_t* name, std::wstring& device) {
    std::wstring n(name);
    if (n.size() < 4 || n.compare(0, 4, L"\\\\.\\") != 0) {
        return false;
    }
    device = n.substr(4);
    if (device.empty() || _wcsnicmp(device.c_str(), L"pipe\\", 5) == 0 ||
        device.find(L'\\') != std::wstring::npos) {
        return false;
    }
    return true;
}

std::wstring device_pipe_name(const std::wstring& device) {
    wchar_t dir[kDeviceDirMax + 1];
    DWORD n = GetEnvironmentVariableW(L"OV9K_DEVICE_DIR", dir, kDeviceDirMax + 1);
    if (n == 0 || n > kDeviceDirMax) {
        return std::wstring();
    }
    std::wstring safe;
    for (DWORD i = 0; i < n; ++i) {
        wchar_t c = dir[i];
        // Backslashes can't stand in the last part of a pipe name. The folder C:\Temp\dev becomes
        // C__Temp_dev, and device Foo gets \\.\pipe\ov9k-C__Temp_dev-Foo. Server and client both
        // build the name here, so a change affects both sides alike.
        bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
        safe.push_back(plain ? c : L'_');
    }
    // Pipe names are limited to 256 characters. The end of the path is kept, as it tells folders
    // apart better than the start: of 200 characters the first 40 go.
    if (safe.size() > 160) {
        safe = safe.substr(safe.size() - 160);
    }
    return L"\\\\.\\pipe\\ov9k-" + safe + L"-" + device;
}

} // namespace win32

namespace {
// Null for an ordinary handle, which then goes to the system's own call.
std::shared_ptr<win32::Emulated> device_of(Handle h) {
    return win32::find_emulated(static_cast<HANDLE>(h), win32::Emulated::Kind::Device);
}
} // namespace

Handle create_file(const wchar_t* name, std::uint32_t access, std::uint32_t share, std::uint32_t creation,
                   std::uint32_t flags) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE;
    }
    std::wstring device;
    if (win32::split_device_name(name, device)) {
        std::wstring pipe = win32::device_pipe_name(device);
        // Without a pipe name, the device name falls through to CreateFileW and opens the system's
        // own device.
        if (!pipe.empty()) {
            // A device can only be opened, not created or truncated.
            if (creation != OPEN_EXISTING) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return INVALID_HANDLE;
            }
            // GENERIC_ALL asks for both directions, so it counts in each test.
            return win32::open_device(pipe, (access & (GENERIC_READ | GENERIC_ALL)) != 0,
                                      (access & (GENERIC_WRITE | GENERIC_ALL)) != 0);
        }
    }
    HANDLE h = CreateFileW(name, access, share, nullptr, creation, flags, nullptr);
    return h == INVALID_HANDLE_VALUE ? INVALID_HANDLE : h;
}

Handle create_file_a(const char* name, std::uint32_t access, std::uint32_t share, std::uint32_t creation,
                     std::uint32_t flags) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE;
    }
    std::wstring wide;
    if (!win32::wide_from_ansi(name, wide)) {
        return INVALID_HANDLE;
    }
    return create_file(wide.c_str(), access, share, creation, flags);
}

int read_file(Handle h, void* buffer, std::uint32_t count, std::uint32_t* transferred, Overlapped* ov) {
    if (transferred != nullptr) {
        *transferred = 0;
    }
    if (auto d = device_of(h)) {
        return win32::device_read(*d, buffer, count, transferred, ov);
    }
    // DWORD and std::uint32_t are different types here, so the count passes through a local, which
    // also lets transferred be null. For an overlapped read still pending, the real count comes
    // from get_overlapped_result().
    DWORD n = 0;
    BOOL ok = ReadFile(h, buffer, count, &n, reinterpret_cast<OVERLAPPED*>(ov));
    if (transferred != nullptr) {
        *transferred = n;
    }
    return ok ? 1 : 0;
}

int write_file(Handle h, const void* buffer, std::uint32_t count, std::uint32_t* transferred,
               Overlapped* ov) {
    if (transferred != nullptr) {
        *transferred = 0;
    }
    if (auto d = device_of(h)) {
        return win32::device_write(*d, buffer, count, transferred, ov);
    }
    DWORD n = 0;
    BOOL ok = WriteFile(h, buffer, count, &n, reinterpret_cast<OVERLAPPED*>(ov));
    if (transferred != nullptr) {
        *transferred = n;
    }
    return ok ? 1 : 0;
}

int get_overlapped_result(Handle h, Overlapped* ov, std::uint32_t* transferred, int wait) {
    // Tested before the lookup, so both paths can rely on a structure being there.
    if (ov == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (auto d = device_of(h)) {
        return win32::device_overlapped_result(*d, ov, transferred, wait);
    }
    DWORD n = 0;
    BOOL ok = GetOverlappedResult(h, reinterpret_cast<OVERLAPPED*>(ov), &n, wait ? TRUE : FALSE);
    if (transferred != nullptr) {
        *transferred = n;
    }
    return ok ? 1 : 0;
}

int cancel_io(Handle h) {
    if (auto d = device_of(h)) {
        return win32::device_cancel(*d);
    }
    // CancelIo reaches only operations that the calling thread started on this handle.
    return CancelIo(h) ? 1 : 0;
}

int device_io_control(Handle h, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                      std::uint32_t outSize, std::uint32_t* returned) {
    if (returned != nullptr) {
        *returned = 0;
    }
    if (auto d = device_of(h)) {
        return win32::device_control(*d, code, in, inSize, out, outSize, returned);
    }
    DWORD n = 0;
    // The input is only read, but the system's parameter is not const. With no OVERLAPPED passed,
    // the call is meant for handles opened without FILE_FLAG_OVERLAPPED.
    BOOL ok = DeviceIoControl(h, code, const_cast<void*>(in), inSize, out, outSize, &n, nullptr);
    if (returned != nullptr) {
        *returned = n;
    }
    return ok ? 1 : 0;
}

int set_file_pointer(Handle h, std::int64_t distance, std::uint32_t method, std::int64_t* newPos) {
    LARGE_INTEGER d;
    d.QuadPart = distance;
    LARGE_INTEGER p{};
    // The distance is signed, so it can move back from the current position or the end. newPos is
    // left alone on failure.
    if (!SetFilePointerEx(h, d, &p, method)) {
        return 0;
    }
    if (newPos != nullptr) {
        *newPos = p.QuadPart;
    }
    return 1;
}

int get_file_size(Handle h, std::uint64_t* size) {
    LARGE_INTEGER s{};
    if (!GetFileSizeEx(h, &s)) {
        return 0;
    }
    if (size != nullptr) {
        *size = static_cast<std::uint64_t>(s.QuadPart);
    }
    return 1;
}

int flush_file(Handle h) {
    return FlushFileBuffers(h) ? 1 : 0;
}
Handle duplicate_file_handle(Handle h) {
    // All bits set is also the process's own pseudo-handle, which DuplicateHandle would take.
    if (!valid(h)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE;
    }
    HANDLE self = GetCurrentProcess();
    HANDLE d = INVALID_HANDLE_VALUE;
    // The copy refers to the same open file: both handles share one file position, and each must
    // be closed.
    if (!DuplicateHandle(self, h, self, &d, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return INVALID_HANDLE;
    }
    return d;
}
int set_end_of_file(Handle h) {
    // Cuts or extends the file at the current position, so set_file_pointer() has to come first.
    return SetEndOfFile(h) ? 1 : 0;
}
int delete_file(const wchar_t* name) {
    return DeleteFileW(name) ? 1 : 0;
}
int delete_file_a(const char* name) {
    return DeleteFileA(name) ? 1 : 0;
}

} // namespace plat
