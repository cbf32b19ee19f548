// The framed protocol between a device handle of this layer and the process that serves the device (the
// driver's stand-in). Linux carries it over a Unix-domain SOCK_SEQPACKET socket, Windows over a message-mode
// named pipe; either way one protocol message is one transport message, so no framing beyond the headers.
//
// Client to server: a RequestHeader, then the request's bytes (write data, device-control input).
// Server to client: a ReplyHeader, then the reply's bytes (read data, device-control output).
//
// Every request carries an identifier chosen by the client; the server answers by that identifier, in any
// order, so that a device-control request can be answered while a read is still pending.
//
//   OP_READ    length = bytes wanted at most. Answer: status 0 and 0..length bytes of whole messages; or
//              first status IO_PENDING without bytes ("accepted, later") and the data answer later.
//   OP_WRITE   the bytes follow the header. Answer: status 0, info = bytes taken (or IO_PENDING first).
//   OP_IOCTL   code = control code, length = output size, input bytes follow. Answer: status 0 or a platform
//              error, with at most `length` output bytes; info = output byte count.
//   OP_CANCEL  id = the request to drop. No answer; an answer to a dropped request is ignored by the client.
//
// On connecting, the server sends one ReplyHeader with id HELLO_ID before anything else: status 0 when the
// client is taken, SHARING_VIOLATION (32) when another client holds the device, ACCESS_DENIED (5) for a
// foreign user; info carries VERSION.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::devproto {

constexpr std::uint32_t VERSION = 1;

constexpr std::uint32_t OP_READ = 1;
constexpr std::uint32_t OP_WRITE = 2;
constexpr std::uint32_t OP_IOCTL = 3;
constexpr std::uint32_t OP_CANCEL = 4;

constexpr std::uint32_t HELLO_ID = 0; // request identifiers start at 1

// The largest payload of one message (read data, write data, control input or output). A read that asks
// for more is sent as a read of MAX_PAYLOAD bytes.
constexpr std::uint32_t MAX_PAYLOAD = 128 * 1024;

struct RequestHeader {
    std::uint32_t op;
    std::uint32_t id;
    std::uint32_t code;   // device-control code; 0 otherwise
    std::uint32_t length; // read: bytes wanted at most; device control: output size; otherwise 0
};
static_assert(sizeof(RequestHeader) == 16);
static_assert(offsetof(RequestHeader, length) == 12);

struct ReplyHeader {
    std::uint32_t id;
    std::uint32_t status; // 0, IO_PENDING (997) for "accepted, answered later", or a platform error
    std::uint32_t info;   // bytes transferred (read, write, device control); VERSION in the hello
    std::uint32_t reserved;
};
static_assert(sizeof(ReplyHeader) == 16);
static_assert(offsetof(ReplyHeader, info) == 8);

constexpr std::uint32_t MAX_MESSAGE = MAX_PAYLOAD + 16;

} // namespace plat::devproto
