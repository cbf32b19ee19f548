// Walking the messages of one filled read buffer: the one piece of code every reader uses.
//
// Whole messages only: a message is handed over only when its magic is right, its size is at least the
// device's header and it lies entirely inside the filled bytes. The first message that fails any of these
// ends the walk (nothing after it is looked at), and nothing is ever read beyond `fill`.
#pragma once

#include "capture/records.h"

#include <cstdint>
#include <type_traits>
#include <utility>

namespace ov9k {

enum class WalkEnd {
    Complete,   // every byte of the fill was a whole message
    WrongMagic, // a message with a magic other than DRIVER_MESSAGE_MAGIC
    TooShort,   // a size below the header, or fewer bytes left than a frame
    PastFill,   // a message whose size reaches beyond the filled bytes
    Stopped,    // the handler asked to stop
};

struct WalkResult {
    WalkEnd end;
    std::uint32_t offset;   // where the walk ended (fill when complete)
    std::uint32_t messages; // messages handed to the handler
};

// How the next message follows: right behind (LogMessageHeader devices) or at size rounded up to 4
// (VesmonMessage).
enum class Spacing { Exact, Round4 };

// The handler gets (const std::uint8_t* message, std::uint32_t size) and returns void, or bool (false
// stops the walk). `minSize` is the device's header size (44 trace/monitor, 32 line monitor; at least 8).
template <class Handler>
WalkResult walk_messages(const void* buffer, std::uint32_t fill, std::uint32_t minSize, Spacing spacing,
                         Handler&& handler) {
    if (minSize < sizeof(MessageFrame)) {
        minSize = sizeof(MessageFrame);
    }
    const auto* base = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t pos = 0;
    std::uint32_t count = 0;
    while (pos < fill) {
        const std::uint32_t remaining = fill - pos;
        if (remaining < sizeof(MessageFrame)) {
            return {WalkEnd::TooShort, pos, count};
        }
        const std::uint32_t size = load_u32(base + pos);
        if (load_u32(base + pos + 4) != DRIVER_MESSAGE_MAGIC) {
            return {WalkEnd::WrongMagic, pos, count};
        }
        if (size < minSize) {
            return {WalkEnd::TooShort, pos, count};
        }
        if (size > remaining) {
            return {WalkEnd::PastFill, pos, count};
        }
        ++count;
        if constexpr (std::is_same_v<decltype(handler(base + pos, size)), bool>) {
            if (!handler(base + pos, size)) {
                return {WalkEnd::Stopped, pos, count};
            }
        } else {
            handler(base + pos, size);
        }
        const std::uint64_t step = spacing == Spacing::Round4 ? vesmon_spacing(size) : size;
        if (step >= remaining) {
            break; // the last message; its rounding may reach past the fill
        }
        pos += std::uint32_t(step);
    }
    return {WalkEnd::Complete, fill, count};
}

// Trace and monitor devices: LogMessageHeader messages, no rounding.
template <class Handler> WalkResult walk_log_messages(const void* buffer, std::uint32_t fill, Handler&& h) {
    return walk_messages(buffer, fill, LOG_MESSAGE_HEADER_SIZE, Spacing::Exact, std::forward<Handler>(h));
}

// Line-monitor device: VesmonMessages spaced at size rounded up to 4.
template <class Handler>
WalkResult walk_vesmon_messages(const void* buffer, std::uint32_t fill, Handler&& h) {
    return walk_messages(buffer, fill, VESMON_HEADER_SIZE, Spacing::Round4, std::forward<Handler>(h));
}

} // namespace ov9k
