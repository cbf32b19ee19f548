#include "FaxEncoder.h"

#include "FaxCodes.h"
#include "FaxDecoder.h"
#include "FaxPage.h"
#include "platform/io.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tolv {

void TFaxEncoder::Reset() {
    m_width = kPageWidth;
    m_bitPosition = 0;
    m_lineBits = 0;
    m_colour = 0;
    m_runLength = 0;
}

void TFaxEncoder::BuildDcs(std::uint8_t octets[4]) const {
    octets[0] = 0x00;
    octets[1] = m_params->dwFineMode != 0 ? 0x22 : 0x20;
    octets[2] = m_width == kPageWidth ? 0x13 : 0x00;
    octets[3] = 0x00;
}

std::uint32_t TFaxEncoder::dwOpenOutput() {
    m_output.Close();
    std::uint32_t status = m_output.dwOpen(m_params->szFaxFile);
    if (status == plat::err::FILE_NOT_FOUND) {
        return m_output.dwCreate(m_params->szFaxFile);
    }
    if (status != 0) {
        return status;
    }
    return m_output.dwSetPointer(0, plat::FILE_END);
}

std::uint32_t TFaxEncoder::dwWrite(const void* bytes, std::uint32_t count) {
    std::uint32_t written = 0;
    std::uint32_t status = m_output.dwWrite(bytes, count, &written);
    if (status != 0) {
        return status;
    }
    return written < count ? plat::err::WRITE_FAULT : 0;
}

void TFaxEncoder::PutBits(std::uint32_t entry) {
    std::uint32_t length = code_length(entry);
    for (std::uint32_t i = 0; i < length; ++i) {
        if (entry & (0x80000000u >> i)) {
            std::uint32_t at = m_bitPosition + i;
            m_buffer[at >> 3] |= static_cast<std::uint8_t>(1u << (at & 7));
        }
    }
    m_bitPosition += length;
    m_lineBits += length;
}

// PutBits with the code already in stream order: one OR of up to three bytes.
inline void TFaxEncoder::PutStream(std::uint32_t code) {
    const std::uint32_t length = code >> 24;
    const std::uint32_t shifted = (code & 0xFFFFFF) << (m_bitPosition & 7);
    std::uint8_t* at = m_buffer + (m_bitPosition >> 3);
    at[0] |= static_cast<std::uint8_t>(shifted);
    at[1] |= static_cast<std::uint8_t>(shifted >> 8);
    at[2] |= static_cast<std::uint8_t>(shifted >> 16);
    m_bitPosition += length;
    m_lineBits += length;
}

void TFaxEncoder::PutRun(std::uint32_t colour, std::uint32_t n) {
    const std::uint32_t* codes = code_tables().stream[colour];
    if (n >= 64) {
        while (n >= 2624) {
            PutStream(codes[63 + 2560 / 64]);
            n -= 2560;
        }
        PutStream(codes[63 + n / 64]);
        n %= 64;
    }
    PutStream(codes[n]);
}

void TFaxEncoder::PutWhite(std::uint32_t n) {
    PutRun(0, n);
}
void TFaxEncoder::PutBlack(std::uint32_t n) {
    PutRun(1, n);
}

void TFaxEncoder::EndOfLine() {
    if (m_lineBits < kMinLineBits) {
        m_bitPosition += kMinLineBits - m_lineBits;
    }
    m_bitPosition += 11;
    m_buffer[m_bitPosition >> 3] |= static_cast<std::uint8_t>(1u << (m_bitPosition & 7));
    m_bitPosition += 1;
    m_lineBits = 0;
}

std::uint32_t TFaxEncoder::PutRtc() {
    for (std::uint32_t i = 0; i < kRtcEols; ++i) {
        m_bitPosition += 11;
        m_buffer[m_bitPosition >> 3] |= static_cast<std::uint8_t>(1u << (m_bitPosition & 7));
        m_bitPosition += 1;
    }
    return (m_bitPosition + 7) / 8;
}

std::uint32_t TFaxEncoder::dwFlush() {
    std::uint32_t whole = m_bitPosition / 8;
    if (whole <= kFlushThreshold) {
        return 0;
    }
    std::uint32_t status = dwWrite(m_buffer, whole);
    if (status != 0) {
        return status;
    }
    std::uint32_t used = (m_bitPosition + 7) / 8;
    m_buffer[0] = m_buffer[whole];
    std::memset(m_buffer + 1, 0, used > 1 ? used - 1 : 0);
    m_bitPosition %= 8;
    return 0;
}

namespace {

// The first column at or after x whose pixel is not of `colour` (0 white, 1 black), or the row's end. The row
// is padded so that eight bytes can be read from any of its bytes.
inline std::uint32_t run_end(const std::uint8_t* row, std::uint32_t x, std::uint32_t colour) {
    while (x < kPageWidth) {
        std::uint64_t word = 0;
        for (int i = 0; i < 8; ++i) {
            word = (word << 8) | row[(x >> 3) + i];
        }
        if (colour != 0) {
            word = ~word; // black pixels are 0 bits
        }
        const std::uint32_t skip = x & 7;
        word <<= skip;
        const std::uint32_t avail = 64 - skip;
        const std::uint32_t same =
            std::min<std::uint32_t>(static_cast<std::uint32_t>(std::countl_one(word)), avail);
        x += same;
        if (same < avail) {
            break;
        }
    }
    return std::min(x, kPageWidth);
}

} // namespace

std::uint32_t TFaxEncoder::dwCodeRow(const std::uint8_t* row) {
    // Runs are measured a word at a time; the codes written are those of the pixel-by-pixel rule: runs
    // alternate from white, a line that starts black starts with a white run of 0.
    std::uint8_t padded[kPageRowBytes + 8];
    std::memcpy(padded, row, kPageRowBytes);
    std::memset(padded + kPageRowBytes, 0, 8);
    std::uint32_t x = 0;
    for (;;) {
        const std::uint32_t end = run_end(padded, x, m_colour);
        m_runLength += end - x;
        x = end;
        if (x >= kPageWidth) {
            break;
        }
        PutRun(m_colour, m_runLength);
        std::uint32_t status = dwFlush();
        if (status != 0) {
            return status;
        }
        m_runLength = 0;
        m_colour ^= 1;
    }
    PutRun(m_colour, m_runLength);
    EndOfLine();
    std::uint32_t status = dwFlush();
    m_runLength = 0;
    m_colour = 0;
    return status;
}

std::uint32_t TFaxEncoder::dwEncodePage() {
    if (m_params == nullptr) {
        return plat::err::INVALID_PARAMETER;
    }
    // A name without its terminator inside the block is refused rather than read past the block.
    if (bounded_length(m_params->szFaxFile, kNameBytes) >= kNameBytes ||
        bounded_length(m_params->szBmpFile, kNameBytes) >= kNameBytes) {
        return plat::err::FILENAME_EXCED_RANGE;
    }
    TFaxPage page;
    std::uint32_t status = page.dwLoadBmp(kPageWidth, kPageHeight, m_params->szBmpFile, m_params->dwStretch);
    if (status != 0) {
        return status;
    }
    Reset();
    std::uint8_t octets[4];
    BuildDcs(octets);
    status = dwOpenOutput();
    if (status != 0) {
        return status;
    }
    if ((status = dwWrite(kDcsMarker, sizeof kDcsMarker)) != 0 || (status = dwWrite(octets, 4)) != 0 ||
        (status = dwWrite(kPreamble, sizeof kPreamble)) != 0) {
        return status;
    }
    std::memset(m_buffer, 0, sizeof m_buffer);

    // The page's pixels are already one block in DIB form: its rows are walked in place.
    const std::uint32_t step = m_params->dwFineMode != 0 ? 1 : 2;
    for (std::uint32_t j = 0; j < kPageHeight; j += step) {
        if ((status = dwCodeRow(page.pGetRow(j))) != 0) {
            return status;
        }
    }
    std::uint32_t bytes = PutRtc();
    return dwWrite(m_buffer, bytes);
}

} // namespace tolv
