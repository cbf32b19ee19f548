// A file or device opened for overlapped input and output. Completion is signalled through a CEvent that
// the caller owns and hands over; device-control requests run synchronously on the same handle.
#pragma once

#include "QmLib/QmExport.h"
#include "QmLib/QmSync.h"

#include "platform/io.h"

#include <cstddef>
#include <cstdint>

class QMLIB_API CAsyncFile {
public:
    CAsyncFile();
    ~CAsyncFile();
    CAsyncFile& operator=(const CAsyncFile& other); // member-wise: both then refer to one handle

    // Mode 1 read, 2 write, 3 read and write; any other 87. 1 when open. Existing files and devices only,
    // not shared, overlapped.
    std::uint32_t dwCreate(const wchar_t* name, std::uint32_t mode);
#if defined(QMLIB_STATIC)
    // The 8-bit form (a name in the ANSI code page) is the tracer's: it is built in, never exported.
    std::uint32_t dwCreate(const char* name, std::uint32_t mode);
#endif
    void Close();
    plat::Handle hGetHandle();
    int blCancelIo();
    std::uint32_t dwIoctl(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                          std::uint32_t outSize);
    std::uint32_t dwSetReadEvent(CEvent* event);
    std::uint32_t dwSetWriteEvent(CEvent* event);
    std::uint32_t dwRead(void* buffer, std::uint32_t count);
    std::uint32_t dwGetReadResult(int wait);
    std::uint32_t dwWrite(const void* buffer, std::uint32_t count);

    plat::Handle hFile;
    CEvent* lpReadEvent;
    plat::Overlapped ovRead;
    CEvent* lpWriteEvent;
    plat::Overlapped ovWrite;
    std::uint32_t dwIoctlBytes;
    std::uint32_t dwBytesRead;
    std::uint32_t dwReadError;
    std::uint32_t dwBytesWritten;
    std::uint32_t dwWriteError;

private:
    std::uint32_t _dwCheckEvent(CEvent* event);
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(CAsyncFile, lpReadEvent) == 4 && offsetof(CAsyncFile, ovRead) == 8);
static_assert(offsetof(CAsyncFile, lpWriteEvent) == 28 && offsetof(CAsyncFile, ovWrite) == 32);
static_assert(offsetof(CAsyncFile, dwIoctlBytes) == 52 && offsetof(CAsyncFile, dwBytesRead) == 56);
static_assert(offsetof(CAsyncFile, dwWriteError) == 68 && sizeof(CAsyncFile) == 72);
#else
static_assert(offsetof(CAsyncFile, lpReadEvent) == 8 && offsetof(CAsyncFile, ovRead) == 16);
static_assert(offsetof(CAsyncFile, lpWriteEvent) == 48 && offsetof(CAsyncFile, ovWrite) == 56);
static_assert(offsetof(CAsyncFile, dwIoctlBytes) == 88 && offsetof(CAsyncFile, dwBytesRead) == 92);
static_assert(offsetof(CAsyncFile, dwWriteError) == 104 && sizeof(CAsyncFile) == 112);
#endif
