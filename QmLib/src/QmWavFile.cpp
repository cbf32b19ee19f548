#include "QmLib/QmWavFile.h"

#include "platform/io.h"

#include <cstring>

namespace {

struct FormatRow {
    std::uint32_t tag;
    std::uint32_t bytesPerSec;
    std::uint32_t blockAlign;
    std::uint32_t bitsPerSample;
    std::uint32_t extensionSize;
    std::uint32_t samplesPerBlock;
    std::uint32_t codec;
    std::uint32_t unit;
    std::uint32_t factValue;
};

constexpr FormatRow kFormats[] = {
    {WAV_FORMAT_PCM, 16000, 2, 16, 0, 0, CODER_PCM, 320, 0},
    {WAV_FORMAT_ALAW, 8000, 1, 8, 0, 0, CODER_G711_ALAW, 160, 0},
    {WAV_FORMAT_MULAW, 8000, 1, 8, 0, 0, CODER_G711_MULAW, 160, 0},
    {WAV_FORMAT_GSM610, 1625, 65, 0, 2, 320, CODER_GSM_610, 130, 0x10400},
};

const FormatRow* row_of(std::uint32_t tag) {
    for (const FormatRow& r : kFormats) {
        if (r.tag == tag) {
            return &r;
        }
    }
    return nullptr;
}

constexpr std::uint32_t kHeaderSize = sizeof(TWavHeader);
constexpr std::uint32_t kRiffOverhead = kHeaderSize - 8; // what the RIFF size counts beyond the sound

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// What a header says of a file still being written: the sound runs to the end of the file. Readers take
// all bits set as "unknown, read on", so a capture cut off before its close stays readable.
constexpr std::uint32_t kOpenEnded = 0xFFFFFFFFu;

// The writer's file and, beside it, a second handle on the same file for the header: a failed write closes
// the first (its later writes then fail), while the header over the bytes already written must still be
// written at the close. Both are deleted as one array.
TFile* new_file() {
    return new TFile[2];
}
TFile& header_file(TFile* files) {
    return plat::valid(files[1].hFile) ? files[1] : files[0];
}

// Reads exactly `count` bytes: 0, the read's error, or 11 when the file ends first.
std::uint32_t read_exactly(TFile& file, void* buffer, std::uint32_t count) {
    std::uint32_t got = 0;
    std::uint32_t status = file.dwRead(buffer, count, &got);
    if (status != 0) {
        return status;
    }
    return got == count ? 0 : plat::err::BAD_FORMAT;
}

} // namespace

std::uint32_t dwWavBuildHeader(TWavHeader* header, std::uint32_t formatTag, std::uint32_t soundBytes) {
    const FormatRow* r = row_of(formatTag);
    if (r == nullptr || header == nullptr) {
        return plat::err::INVALID_PARAMETER;
    }
    TWavHeader h{};
    std::memcpy(h.szRiff, "RIFF", 4);
    h.dwRiffSize = soundBytes + kRiffOverhead;
    std::memcpy(h.szWave, "WAVE", 4);
    std::memcpy(h.szFmt, "fmt ", 4);
    h.dwFmtSize = 24;
    h.wFormatTag = static_cast<std::uint16_t>(r->tag);
    h.wChannels = 1;
    h.dwSamplesPerSec = 8000;
    h.dwAvgBytesPerSec = r->bytesPerSec;
    h.wBlockAlign = static_cast<std::uint16_t>(r->blockAlign);
    h.wBitsPerSample = static_cast<std::uint16_t>(r->bitsPerSample);
    h.wExtensionSize = static_cast<std::uint16_t>(r->extensionSize);
    h.wSamplesPerBlock = static_cast<std::uint16_t>(r->samplesPerBlock);
    h.dwCodec = r->codec;
    std::memcpy(h.szFact, "fact", 4);
    h.dwFactSize = 4;
    h.dwFactValue = r->factValue;
    std::memcpy(h.szData, "data", 4);
    h.dwDataSize = soundBytes - soundBytes % r->unit;
    *header = h;
    return 0;
}

TWavFile::TWavFile()
    : lpFile(nullptr), dwDataStart(0), dwWriting(0), dwDataSize(0), dwReadPos(0), dwType(0), dwSampleRate(0),
      dwChannels(0), dwFormatTag(0), dwBlockAlign(0), dwBytesPerSec(0), dwBitsAndExtension(0),
      dwSamplesPerBlock(0), dwCodec(0) {}

TWavFile::~TWavFile() {
    Close();
}

TWavFile& TWavFile::operator=(const TWavFile& other) = default;

namespace {

// The header's place after a writer's open, holding until the close a header that lets readers take the file
// to its end.
std::uint32_t start_writing(TWavFile& w, std::uint32_t formatTag) {
    // Without the spare handle the header goes through the file itself, as long as no write failed.
    w.lpFile[1].hFile = plat::duplicate_file_handle(w.lpFile->hFile);
    TWavHeader open{};
    dwWavBuildHeader(&open, formatTag, 0);
    open.dwRiffSize = kOpenEnded;
    open.dwDataSize = kOpenEnded;
    std::uint32_t written = 0;
    std::uint32_t status = w.lpFile->dwWrite(&open, kHeaderSize, &written);
    if (status == 0 && written != kHeaderSize) {
        status = plat::err::WRITE_FAULT;
    }
    if (status != 0) {
        w.Close();
        return status;
    }
    w.dwWriting = 1;
    w.dwType = formatTag;
    return 0;
}

} // namespace

std::uint32_t dwWavCreateOn(TWavFile& writer, plat::Handle file, std::uint32_t formatTag) {
    if (row_of(formatTag) == nullptr || !plat::valid(file) || writer.lpFile != nullptr) {
        if (plat::valid(file)) {
            plat::close_handle(file);
        }
        return writer.lpFile != nullptr ? plat::err::INVALID_FUNCTION : plat::err::INVALID_PARAMETER;
    }
    writer.lpFile = new_file();
    writer.dwDataSize = 0;
    writer.lpFile->hFile = file;
    return start_writing(writer, formatTag);
}

std::uint32_t TWavFile::dwCreate(const wchar_t* name, std::uint32_t formatTag) {
    if (row_of(formatTag) == nullptr) {
        return plat::err::INVALID_PARAMETER;
    }
    if (lpFile != nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    lpFile = new_file();
    dwDataSize = 0;
    std::uint32_t status = lpFile->dwCreate(name);
    if (status != 0) {
        Close();
        return status;
    }
    return start_writing(*this, formatTag);
}

std::uint32_t TWavFile::dwWrite(const void* buffer, std::uint32_t count, std::uint32_t* written) {
    std::uint32_t local = 0;
    std::uint32_t* out = written != nullptr ? written : &local;
    *out = 0;
    if (lpFile == nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    // The RIFF size must still count every byte.
    if (count > 0xFFFFFFFFu - kRiffOverhead - dwDataSize) {
        return plat::err::WRITE_FAULT;
    }
    // A write that fails part way has still put its first bytes into the file: the header counts them.
    std::uint32_t status = lpFile->dwWrite(buffer, count, out);
    dwDataSize += *out;
    return status;
}

void TWavFile::_SetHeader() {
    const FormatRow* r = row_of(dwType);
    if (r == nullptr || lpFile == nullptr) {
        return;
    }
    dwFormatTag = r->tag;
    dwBytesPerSec = r->bytesPerSec;
    dwBlockAlign = r->blockAlign;
    dwBitsAndExtension = r->bitsPerSample | (r->extensionSize << 16);
    dwSamplesPerBlock = r->samplesPerBlock;
    dwCodec = r->codec;
    TWavHeader header{};
    dwWavBuildHeader(&header, dwType, dwDataSize);
    dwDataSize = 0;
    // Failures here are not reported: the sound is in the file either way.
    TFile& file = header_file(lpFile);
    file.dwSetPointer(0, plat::FILE_BEGIN);
    std::uint32_t written = 0;
    file.dwWrite(&header, kHeaderSize, &written);
}

void TWavFile::Close() {
    if (dwWriting != 0) {
        _SetHeader();
        dwWriting = 0;
    }
    if (lpFile != nullptr) {
        delete[] lpFile;
        lpFile = nullptr;
    }
    dwSampleRate = 0;
    dwChannels = 0;
    dwFormatTag = 0;
    dwBlockAlign = 0;
}

std::uint32_t TWavFile::dwOpen(const wchar_t* name) {
    if (lpFile != nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    dwWriting = 0;
    lpFile = new_file();
    std::uint32_t status = lpFile->dwOpen(name, 2);
    if (status != 0) {
        Close();
        return status;
    }
    auto fail = [this](std::uint32_t s) {
        Close();
        return s;
    };
    const std::uint64_t fileSize = lpFile->dwGetSize();
    unsigned char head[34];
    if ((status = read_exactly(*lpFile, head, sizeof head)) != 0) {
        return fail(status);
    }
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0 ||
        std::memcmp(head + 12, "fmt ", 4) != 0) {
        return fail(plat::err::BAD_FORMAT);
    }
    const std::uint32_t fmtSize = le32(head + 16);
    // The fields kept end with the block alignment: a chunk that holds it is enough.
    if (fmtSize < 14) {
        return fail(plat::err::BAD_FORMAT); // the fields just read would not be the format's
    }
    dwChannels = le16(head + 22);
    dwSampleRate = le32(head + 24);
    dwFormatTag = le16(head + 20);
    dwBlockAlign = le16(head + 32);

    // The first chunk after the format chunk, whatever the format chunk's size; then chunk by chunk to
    // "data", each skipped by exactly its size. Nothing is read or sought past the end of the file.
    std::uint64_t pos = 20 + std::uint64_t(fmtSize);
    for (;;) {
        if (pos + 8 > fileSize) {
            return fail(plat::err::BAD_FORMAT);
        }
        if ((status = lpFile->dwSetPointer(static_cast<std::int32_t>(pos), plat::FILE_BEGIN)) != 0) {
            return fail(status);
        }
        unsigned char chunk[8];
        if ((status = read_exactly(*lpFile, chunk, sizeof chunk)) != 0) {
            return fail(status);
        }
        const std::uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            dwDataStart = static_cast<std::uint32_t>(pos + 8);
            dwDataSize = size;
            break;
        }
        pos += 8 + std::uint64_t(size);
    }
    dwReadPos = 0;
    // A file cut short (or still open-ended) hands out the sound it holds, in whole units as any other.
    const std::uint64_t present = fileSize - dwDataStart;
    if (dwDataSize > present) {
        dwDataSize = static_cast<std::uint32_t>(present);
    }
    if (const FormatRow* r = row_of(dwFormatTag)) {
        dwCodec = r->codec;
        dwDataSize -= dwDataSize % r->unit;
    } else {
        dwCodec = 0; // no coder of ours is known for other formats
    }
    return 0;
}

std::uint32_t TWavFile::dwRead(void* buffer, std::uint32_t count, std::uint32_t* read) {
    std::uint32_t local = 0;
    std::uint32_t* out = read != nullptr ? read : &local;
    *out = 0;
    if (lpFile == nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    if (dwReadPos >= dwDataSize) {
        return 0;
    }
    // The file position moves by what was read; what lies past the data's whole units is not handed out.
    std::uint32_t got = 0;
    std::uint32_t status = lpFile->dwRead(buffer, count, &got);
    if (status != 0) {
        return status;
    }
    const std::uint32_t left = dwDataSize - dwReadPos;
    *out = got < left ? got : left;
    dwReadPos += *out;
    return 0;
}

std::uint32_t TWavFile::dwSetDataPointer(std::int32_t offset) {
    if (lpFile == nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    std::uint32_t status = lpFile->dwSetPointer(
        static_cast<std::int32_t>(dwDataStart + static_cast<std::uint32_t>(offset)), plat::FILE_BEGIN);
    dwReadPos = static_cast<std::uint32_t>(offset);
    return status;
}

std::uint32_t TWavFile::dwGetDataPointer() {
    if (lpFile == nullptr) {
        return 0xFFFFFFFFu;
    }
    return lpFile->dwGetPointer() - dwDataStart;
}

std::uint32_t TWavFile::dwRewind() {
    return dwSetDataPointer(0);
}

std::uint32_t TWavFile::dwGetDataSize() {
    return dwDataSize;
}
