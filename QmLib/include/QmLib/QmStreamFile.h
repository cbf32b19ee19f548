// A file on the runtime's buffered streams that remembers its name. Its open, byte transfers and 8-bit
// formatted output report a processor fault (a bad pointer) as 487 instead of ending the process.
#pragma once

#include "QmLib/QmExport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr std::uint32_t QM_STREAM_NAME_SIZE = 256;

class QMLIB_API TStreamFile {
public:
    TStreamFile();
    ~TStreamFile();
    TStreamFile& operator=(const TStreamFile& other); // member-wise: both then refer to one stream

    void Close();
    void Flush();
    void Rewind();
    // 87 for an empty name or mode, 1 when open, 110 when the file cannot be opened, 206 for a name longer
    // than 255 characters, 487 on a fault.
    std::uint32_t u32Open(const wchar_t* name, const wchar_t* mode);
    const wchar_t* pszGetFileName();
    std::uint32_t u32Write(const void* buffer, std::uint32_t count, std::uint32_t* written);
    std::uint32_t u32Read(void* buffer, std::uint32_t count, std::uint32_t* read);
    std::uint32_t u32SetPointer(std::int64_t offset, std::uint32_t origin); // 25 when the move fails
    std::int64_t i64GetPointer();
    std::uint64_t u64GetSize();
    std::uint32_t u32IsEof();
    // One line of at most count-1 wide characters: 38 at the end of the file, 30 for another failure.
    std::uint32_t u32GetString(wchar_t* buffer, std::uint32_t count);
    std::uint32_t u32PutString(const wchar_t* text);     // 29 on failure
    std::uint32_t u32Printf(const wchar_t* format, ...); // at most 1023 characters
    std::uint32_t u32Printf(const char* format, ...);    // straight to the stream; 487 on a fault

    std::FILE* lpStream;
    wchar_t szFileName[QM_STREAM_NAME_SIZE];
};

static_assert(offsetof(TStreamFile, lpStream) == 0);
static_assert(offsetof(TStreamFile, szFileName) == sizeof(void*));
static_assert(sizeof(TStreamFile) == sizeof(void*) + QM_STREAM_NAME_SIZE * sizeof(wchar_t));
