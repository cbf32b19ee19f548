// One page of a DCS fax file from one 1-bit BMP image: the DCS header and preamble, then every (fine) or
// every second (standard) row of the 1728 x 2444 page in T.4 one-dimensional coding, then the
// return-to-control sequence.
#pragma once

#include "QmLib/QmFile.h"
#include "TOLV/TOLV.h"

#include <cstdint>

namespace tolv {

constexpr std::uint8_t kDcsMarker[4] = {'*', 'D', 'C', 'S'};
constexpr std::uint8_t kPreamble[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80};
constexpr std::uint32_t kPageHeaderBytes = 24;
constexpr std::uint32_t kMinLineBits = 384;
constexpr std::uint32_t kBitBufferBytes = 65536;
constexpr std::uint32_t kFlushThreshold = 0xC000;
constexpr std::uint32_t kRtcEols = 8;

class TFaxEncoder {
public:
    explicit TFaxEncoder(TFaxParams* params) : m_params(params) {}
    TFaxEncoder(const TFaxEncoder&) = delete;
    TFaxEncoder& operator=(const TFaxEncoder&) = delete;

    std::uint32_t dwEncodePage();

    void BuildDcs(std::uint8_t octets[4]) const;
    void Reset();
    std::uint32_t dwOpenOutput();
    std::uint32_t dwWrite(const void* bytes, std::uint32_t count);
    void PutBits(std::uint32_t entry);
    void PutWhite(std::uint32_t n);
    void PutBlack(std::uint32_t n);
    void EndOfLine();
    std::uint32_t PutRtc();
    std::uint32_t dwFlush();

    // Codes one row of 1728 pixels in DIB bit order (a 0 bit is black), EOL included, flushing as it goes.
    std::uint32_t dwCodeRow(const std::uint8_t* row);

    std::uint32_t dwGetBitPosition() const { return m_bitPosition; }
    std::uint32_t dwGetLineBits() const { return m_lineBits; }
    const std::uint8_t* pGetBuffer() const { return m_buffer; }

private:
    void PutRun(std::uint32_t colour, std::uint32_t n);
    void PutStream(std::uint32_t code);

    std::uint32_t m_bitPosition = 0;
    std::uint32_t m_width = 0;
    std::uint32_t m_lineBits = 0;
    std::uint32_t m_colour = 0;
    std::uint32_t m_runLength = 0;
    TFaxParams* m_params;
    std::uint8_t m_buffer[kBitBufferBytes] = {};
    TFileA m_output;
};

} // namespace tolv
