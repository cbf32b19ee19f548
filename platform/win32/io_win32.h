// Win32 implementation detail: device handles served by the stand-in over named pipes.
//
// Such a handle is the client's (or the server's) pipe handle itself; the layer keeps its state in a table
// keyed by the handle, and close_handle lets the table release it first.
#pragma once

#include "platform/io.h"

#include <windows.h>

#include <memory>
#include <string>

namespace plat::win32 {

struct Emulated {
    enum class Kind { Device, Server };
    explicit Emulated(Kind k) : kind(k) {}
    virtual ~Emulated() = default;
    Emulated(const Emulated&) = delete;
    Emulated& operator=(const Emulated&) = delete;
    // Stops the object's I/O and closes its pipe handle.
    virtual void shut() = 0;
    const Kind kind;
};

void register_emulated(HANDLE h, std::shared_ptr<Emulated> object);
std::shared_ptr<Emulated> find_emulated(HANDLE h, Emulated::Kind kind);
// close_handle's first step: true (and the handle closed) when `h` is one of these handles.
bool close_emulated(HANDLE h);

// The longest OV9K_DEVICE_DIR (characters) that names the pipes.
constexpr unsigned long kDeviceDirMax = 1023;
// The pipe that stands for device NAME while OV9K_DEVICE_DIR is set; empty when it is not set or longer.
std::wstring device_pipe_name(const std::wstring& device);
// A name of the form \\.\NAME, other than \\.\pipe\...: true and NAME in `device`.
bool split_device_name(const wchar_t* name, std::wstring& device);

HANDLE open_device(const std::wstring& pipe, bool read, bool write);
int device_read(Emulated& dev, void* buffer, std::uint32_t count, std::uint32_t* transferred, Overlapped* ov);
int device_write(Emulated& dev, const void* buffer, std::uint32_t count, std::uint32_t* transferred,
                 Overlapped* ov);
int device_control(Emulated& dev, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                   std::uint32_t outSize, std::uint32_t* returned);
int device_overlapped_result(Emulated& dev, Overlapped* ov, std::uint32_t* transferred, int wait);
int device_cancel(Emulated& dev);

} // namespace plat::win32
