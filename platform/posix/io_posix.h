// POSIX implementation detail: files and device handles shared by the I/O sources.
#pragma once

#include "object.h"
#include "platform/io.h"

#include <string>

namespace plat::posix {

// A name of the form \\.\NAME (wide or UTF-8 already): true and NAME in `device`.
bool split_device_name(const std::string& utf8Name, std::string& device);

// The device folder: $OV9K_DEVICE_DIR, else $XDG_RUNTIME_DIR/ov9k, else /tmp/ov9k-<uid>. `isDefault` tells
// whether it came from the environment variable.
std::string device_dir(bool* isDefault);

// Opens the device NAME as a client. INVALID_HANDLE on failure with last_error set.
Handle open_device(const std::string& name, bool read, bool write);

// Device-handle operations (the handle's object is a Device).
int device_read(Object& dev, void* buffer, std::uint32_t count, std::uint32_t* transferred, Overlapped* ov);
int device_write(Object& dev, const void* buffer, std::uint32_t count, std::uint32_t* transferred,
                 Overlapped* ov);
int device_control(Object& dev, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                   std::uint32_t outSize, std::uint32_t* returned);
int device_overlapped_result(Object& dev, Overlapped* ov, std::uint32_t* transferred, int wait);
int device_cancel(Object& dev);

} // namespace plat::posix
