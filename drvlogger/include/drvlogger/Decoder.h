// Turns one command or receipt of the monitor device into words: the decoded column of the driver logger.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drvlogger {

// The 16 DTMF digits, indexed by the DTMF receipt code.
extern const char DtmfDigitTable[17];

// The decoded form of one monitor message (`size` bytes at `message`, as the buffer walk hands it over).
// `out` receives a NUL-terminated wide text of at most `capacity` - 1 characters; an empty text means the
// message has no decoded form. A field that lies past the message's size prints as "?".
void DecodeBoardMessage(const unsigned char* message, std::uint32_t size, wchar_t* out, std::size_t capacity);

} // namespace drvlogger
