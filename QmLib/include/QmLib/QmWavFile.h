// Mono 8000 Hz WAV files in the boards' four sound formats, each written under the same 64-byte header
// whose format chunk ends in the boards' coder number.
#pragma once

#include "QmLib/QmExport.h"
#include "QmLib/QmFile.h"

#include <cstddef>
#include <cstdint>

// The boards' voice coders; also the values of TWavHeader::dwCodec.
enum CoderType : std::uint32_t {
    CODER_GSM = 1,
    CODER_G711_MULAW = 2,
    CODER_G711_ALAW = 3,
    CODER_PCM = 4,
    CODER_GSM_610 = 5,
    CODER_G729 = 6,
    CODER_G723_MPMLQ = 7,
    CODER_G723_ACELP = 8,
    CODER_FAX_RECEIVER = 17,
    CODER_FAX_SENDER = 18,
};

// Format tags the writer knows.
constexpr std::uint32_t WAV_FORMAT_PCM = 1;
constexpr std::uint32_t WAV_FORMAT_ALAW = 6;
constexpr std::uint32_t WAV_FORMAT_MULAW = 7;
constexpr std::uint32_t WAV_FORMAT_GSM610 = 0x31;

// The header at the start of every file the writer makes. Little-endian.
struct TWavHeader {
    char szRiff[4];           // "RIFF"
    std::uint32_t dwRiffSize; // sound bytes written + 56
    char szWave[4];           // "WAVE"
    char szFmt[4];            // "fmt "
    std::uint32_t dwFmtSize;  // 24
    std::uint16_t wFormatTag;
    std::uint16_t wChannels;       // 1
    std::uint32_t dwSamplesPerSec; // 8000
    std::uint32_t dwAvgBytesPerSec;
    std::uint16_t wBlockAlign;
    std::uint16_t wBitsPerSample;
    std::uint16_t wExtensionSize;
    std::uint16_t wSamplesPerBlock;
    std::uint32_t dwCodec;    // CoderType
    char szFact[4];           // "fact"
    std::uint32_t dwFactSize; // 4
    std::uint32_t dwFactValue;
    char szData[4];           // "data"
    std::uint32_t dwDataSize; // sound bytes written, rounded down to whole units
};

static_assert(sizeof(TWavHeader) == 64);
static_assert(offsetof(TWavHeader, dwRiffSize) == 4 && offsetof(TWavHeader, szWave) == 8);
static_assert(offsetof(TWavHeader, szFmt) == 12 && offsetof(TWavHeader, dwFmtSize) == 16);
static_assert(offsetof(TWavHeader, wFormatTag) == 20 && offsetof(TWavHeader, wChannels) == 22);
static_assert(offsetof(TWavHeader, dwSamplesPerSec) == 24 && offsetof(TWavHeader, dwAvgBytesPerSec) == 28);
static_assert(offsetof(TWavHeader, wBlockAlign) == 32 && offsetof(TWavHeader, wBitsPerSample) == 34);
static_assert(offsetof(TWavHeader, wExtensionSize) == 36 && offsetof(TWavHeader, wSamplesPerBlock) == 38);
static_assert(offsetof(TWavHeader, dwCodec) == 40 && offsetof(TWavHeader, szFact) == 44);
static_assert(offsetof(TWavHeader, dwFactSize) == 48 && offsetof(TWavHeader, dwFactValue) == 52);
static_assert(offsetof(TWavHeader, szData) == 56 && offsetof(TWavHeader, dwDataSize) == 60);

#if defined(QMLIB_BUILD) || defined(QMLIB_STATIC)
// Fills the header the writer puts over a file of `soundBytes` bytes of the format. 87 for a format tag
// other than the four above (the header is then left as it was), else 0. For writers of their own (the
// line-monitor utility's capture files) that must match this one byte for byte; where the classes are
// built in, as the library exports only its classes.
std::uint32_t dwWavBuildHeader(TWavHeader* header, std::uint32_t formatTag, std::uint32_t soundBytes);
#endif

class QMLIB_API TWavFile {
public:
    TWavFile();
    ~TWavFile();
    TWavFile& operator=(const TWavFile& other); // member-wise: only one of the two may be closed

    // Writer: 87 for an unknown format tag, 1 when open. Until the close the file starts with a header whose
    // sizes are all bits set (the sound runs to the end of the file).
    std::uint32_t dwCreate(const wchar_t* name, std::uint32_t formatTag);
    std::uint32_t dwWrite(const void* buffer, std::uint32_t count, std::uint32_t* written);
    // A writer's header is written here.
    void Close();
    // Reader: 1 when open, 11 for a file without the expected layout. A data chunk that declares more than
    // the file holds gives the whole units it holds.
    std::uint32_t dwOpen(const wchar_t* name);
    // Hands out no byte past the data's end, though the file position moves by all that the file gave.
    std::uint32_t dwRead(void* buffer, std::uint32_t count, std::uint32_t* read);
    std::uint32_t dwSetDataPointer(std::int32_t offset);
    std::uint32_t dwGetDataPointer();
    std::uint32_t dwRewind();
    std::uint32_t dwGetDataSize();

    TFile* lpFile; // a writer's lpFile[1] is a second handle on the file, kept for the header
    std::uint32_t dwDataStart;
    std::uint32_t dwWriting;
    std::uint32_t dwDataSize;
    std::uint32_t dwReadPos;
    std::uint32_t dwType;
    std::uint32_t dwSampleRate;
    std::uint32_t dwChannels;
    std::uint32_t dwFormatTag;
    std::uint32_t dwBlockAlign;
    std::uint32_t dwBytesPerSec;
    std::uint32_t dwBitsAndExtension;
    std::uint32_t dwSamplesPerBlock;
    std::uint32_t dwCodec;

private:
    void _SetHeader();
};

#if defined(QMLIB_BUILD) || defined(QMLIB_STATIC)
// `writer.dwCreate` on a file the caller has created already, opened for reading and writing (a new file of
// its own: nothing can take its name between the create and the writes). The writer owns the handle from
// here on, also when this fails. Where the classes are built in, as dwWavBuildHeader.
std::uint32_t dwWavCreateOn(TWavFile& writer, plat::Handle file, std::uint32_t formatTag);
#endif

static_assert(offsetof(TWavFile, lpFile) == 0);
static_assert(offsetof(TWavFile, dwDataStart) == sizeof(void*));
static_assert(offsetof(TWavFile, dwCodec) == sizeof(void*) + 12 * 4);
static_assert(sizeof(TWavFile) == (sizeof(void*) == 8 ? 64 : 56));
