// The system layer: the serving side of a device (used by the driver's stand-in and by tests).
//
// A server listens on one device name, takes one client at a time (a second client is refused, so its open
// fails with 32), and receives that client's requests one by one. It answers each read, write or
// device-control request by its identifier, at once or later. A read or write that is not answered before
// the server's next dev_server_receive call is reported to the client as pending (the client's operation
// then returns 997 and completes when the answer comes); one answered before that completes at once.
//
// Linux: a SOCK_SEQPACKET socket NAME in $OV9K_DEVICE_DIR, by default $XDG_RUNTIME_DIR/ov9k or else
// /tmp/ov9k-<uid>, created with mode 0700 when absent; a stale socket is replaced; clients of another user
// are refused. Windows: the named pipe \\.\pipe\ov9k-<OV9K_DEVICE_DIR made safe>-NAME.
//
// One thread receives; answers may come from any thread; dev_server_wakeup from any thread.
#pragma once

#include "platform/core.h"
#include "platform/devproto.h"

namespace plat {

struct DevRequest {
    std::uint32_t op;     // devproto::OP_READ, OP_WRITE, OP_IOCTL or OP_CANCEL
    std::uint32_t id;     // answer with this; for OP_CANCEL the request that the client dropped
    std::uint32_t code;   // device-control code
    std::uint32_t length; // read: bytes wanted at most; device control: output size
    const void* data;     // write data or control input; valid until the next dev_server_receive or close
    std::uint32_t size;   // bytes at data
};

// Results of dev_server_receive.
constexpr std::uint32_t DEV_REQUEST = 0;          // *req holds the next request
constexpr std::uint32_t DEV_CONNECTED = 1;        // a client opened the device
constexpr std::uint32_t DEV_DISCONNECTED = 2;     // the client closed it or went away: its requests are void
constexpr std::uint32_t DEV_WAKEUP = 3;           // dev_server_wakeup was called
constexpr std::uint32_t DEV_TIMEOUT = 258;        // nothing within the time given
constexpr std::uint32_t DEV_FAILED = 0xFFFFFFFFu; // last_error tells why

// Starts serving the device `name` ("NAME" or "\\.\NAME"). INVALID_HANDLE on failure, last_error set
// (3 when a folder above the device folder is missing or is not a folder; 5 when the device folder is not a
// folder, belongs to another user or others may enter it; 206 when the folder is longer than
// dev_server_folder_max_a allows; 80 when something other than a socket has the device's name there; 183
// when another server is already listening on the name). close_handle stops serving, drops the client and
// removes the socket.
PLAT_API Handle dev_server_listen(const wchar_t* name);
PLAT_API Handle dev_server_listen_a(const char* name);

// The device folder that dev_server_listen serves in (Linux: $OV9K_DEVICE_DIR, made absolute against the
// current folder, or the per-user default;
// Windows: $OV9K_DEVICE_DIR, whose name the pipes carry), NUL-terminated in `out`. False with last_error set
// when it does not fit (122) or, on Windows, OV9K_DEVICE_DIR is not set (203).
PLAT_API bool dev_server_folder_a(char* out, std::size_t outSize);

// The longest device folder (bytes; Windows: OV9K_DEVICE_DIR's characters) in which the device `name` can be
// served: on Linux a socket's path is limited, so the folder may take what the name leaves of it.
PLAT_API std::size_t dev_server_folder_max_a(const char* name);

// Waits up to `milliseconds` (INFINITE allowed) for the next event: a client connecting or leaving, a
// request, or a wakeup. Accepting and refusing clients happens inside this call, so call it regularly.
PLAT_API std::uint32_t dev_server_receive(Handle server, DevRequest* req, std::uint32_t milliseconds);

// Answers request `id` of the current client: `status` 0 with `size` bytes (read data, control output;
// for a write pass the byte count taken in `size` and null data), or a platform error without data.
// 0 on success; 87 when the data is bigger than the request allows; 233 when no client is connected
// (an answer to a client that left is harmless); 1 when `id` is not an open request (answered or dropped).
PLAT_API std::uint32_t dev_server_answer(Handle server, std::uint32_t id, std::uint32_t status,
                                         const void* data, std::uint32_t size);

// Makes a dev_server_receive that is waiting (or the next one) return DEV_WAKEUP. Platform boolean.
PLAT_API int dev_server_wakeup(Handle server);

// 1 while a client is connected.
PLAT_API int dev_server_connected(Handle server);

// Drops the current client (its handle's pending and later operations fail with 109). Platform boolean.
PLAT_API int dev_server_disconnect(Handle server);

} // namespace plat
