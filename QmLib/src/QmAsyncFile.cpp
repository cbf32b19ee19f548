/*
 * Opens an existing file or device for overlapped I/O and starts reads and writes that may finish
 * after the call returns. A caller opens first, then registers an event for each direction it
 * uses, since a transfer is refused without one. Reading and writing have separate OVERLAPPED
 * blocks and events, so one of each can be in flight together, but a second read must wait until
 * the first is done with its block. A pending read is collected through dwGetReadResult.
 */
#include "QmLib/QmAsyncFile.h"

#include <cstring>

namespace {

// 0 doubles as the mark of an unknown mode, which both forms of dwCreate turn into
// INVALID_PARAMETER before they reach the platform.
std::uint32_t access_of(std::uint32_t mode) {
    switch (mode) {
    case 1:
        return plat::GENERIC_READ;
    case 2:
        return plat::GENERIC_WRITE;
    case 3:
        return plat::GENERIC_READ | plat::GENERIC_WRITE;
    default:
        return 0;
    }
}

// The handle of a successful open, or the open's error (the handle stays invalid).
std::uint32_t opened(plat::Handle h, plat::Handle& hFile) {
    if (!plat::valid(h)) {
        std::uint32_t e = plat::last_error();
        return e != 0 ? e : plat::err::OPEN_FAILED;
    }
    hFile = h;
    return 0;
}

} // namespace

CAsyncFile::CAsyncFile()
    : hFile(plat::INVALID_HANDLE), lpReadEvent(nullptr), ovRead{}, lpWriteEvent(nullptr), ovWrite{},
      dwIoctlBytes(0), dwBytesRead(0), dwReadError(0), dwBytesWritten(0), dwWriteError(0) {}

CAsyncFile::~CAsyncFile() {
    Close();
}

CAsyncFile& CAsyncFile::operator=(const CAsyncFile& other) = default;

std::uint32_t CAsyncFile::dwCreate(const wchar_t* name, std::uint32_t mode) {
    if (plat::valid(hFile)) {
        return plat::err::INVALID_FUNCTION;
    }
    const std::uint32_t access = access_of(mode);
    if (access == 0) {
        return plat::err::INVALID_PARAMETER;
    }
    // Share mode 0 keeps the file exclusive while it is open, and OPEN_EXISTING means a missing
    // file is an error, not a new file.
    return opened(plat::create_file(name, access, 0, plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED), hFile);
}

#if defined(QMLIB_STATIC)
std::uint32_t CAsyncFile::dwCreate(const char* name, std::uint32_t mode) {
    if (plat::valid(hFile)) {
        return plat::err::INVALID_FUNCTION;
    }
    const std::uint32_t access = access_of(mode);
    if (access == 0) {
        return plat::err::INVALID_PARAMETER;
    }
    return opened(plat::create_file_a(name, access, 0, plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED),
                  hFile);
}
#endif

void CAsyncFile::Close() {
    if (plat::valid(hFile)) {
        plat::close_handle(hFile);
        hFile = plat::INVALID_HANDLE;
    }
}

plat::Handle CAsyncFile::hGetHandle() {
    return hFile;
}

int CAsyncFile::blCancelIo() {
    return plat::cancel_io(hFile);
}

std::uint32_t CAsyncFile::dwIoctl(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                                  std::uint32_t outSize) {
    std::uint32_t returned = 0;
    int ok = plat::device_io_control(hFile, code, in, inSize, out, outSize, &returned);
    // Stored on failure too, so the field does not keep the count of an earlier call.
    dwIoctlBytes = returned;
    return ok != 0 ? 0 : plat::last_error();
}

// Runs at registration and again before each transfer, because the event may have been closed in
// between.
std::uint32_t CAsyncFile::_dwCheckEvent(CEvent* event) {
    if (event == nullptr || !plat::valid(event->hGetHandle())) {
        return plat::err::INVALID_PARAMETER;
    }
    return 0;
}

std::uint32_t CAsyncFile::dwSetReadEvent(CEvent* event) {
    std::uint32_t status = _dwCheckEvent(event);
    if (status == 0) {
        // Only the pointer is kept, so the CEvent must outlive its use here; a refused event
        // leaves the earlier one registered.
        lpReadEvent = event;
    }
    return status;
}

std::uint32_t CAsyncFile::dwSetWriteEvent(CEvent* event) {
    std::uint32_t status = _dwCheckEvent(event);
    if (status == 0) {
        lpWriteEvent = event;
    }
    return status;
}

std::uint32_t CAsyncFile::dwRead(void* buffer, std::uint32_t count) {
    if (_dwCheckEvent(lpReadEvent) != 0) {
        return plat::err::INVALID_PARAMETER;
    }
    std::memset(&ovRead, 0, sizeof ovRead);
    lpReadEvent->Reset();
    ovRead.hEvent = lpReadEvent->hGetHandle();
    dwReadError = 0;
    dwBytesRead = 0;
    if (plat::read_file(hFile, buffer, count, &dwBytesRead, &ovRead) != 0) {
        // A read that finishes at once signals the event as well, so a caller can wait on it in
        // either case.
        lpReadEvent->Set();
        return 0;
    }
    dwReadError = plat::last_error();
    // A pending read counts as started and returns 0, while dwReadError keeps IO_PENDING as the
    // mark dwGetReadResult looks for. The buffer must stay valid until the read completes.
    return dwReadError == plat::err::IO_PENDING ? 0 : dwReadError;
}

std::uint32_t CAsyncFile::dwGetReadResult(int wait) {
    // A read that finished at once has its count in dwBytesRead already.
    if (dwReadError != plat::err::IO_PENDING) {
        return 0;
    }
    std::uint32_t bytes = 0;
    // With `wait` 0 a read still running comes back as an error and dwBytesRead is left alone, so
    // the caller can ask again.
    if (plat::get_overlapped_result(hFile, &ovRead, &bytes, wait) == 0) {
        return plat::last_error();
    }
    dwBytesRead = bytes;
    return 0;
}

std::uint32_t CAsyncFile::dwWrite(const void* buffer, std::uint32_t count) {
    if (_dwCheckEvent(lpWriteEvent) != 0) {
        return plat::err::INVALID_PARAMETER;
    }
    std::memset(&ovWrite, 0, sizeof ovWrite);
    lpWriteEvent->Reset();
    ovWrite.hEvent = lpWriteEvent->hGetHandle();
    std::uint32_t written = 0;
    if (plat::write_file(hFile, buffer, count, &written, &ovWrite) != 0) {
        dwBytesWritten = written;
        lpWriteEvent->Set();
        return 0;
    }
    dwWriteError = plat::last_error();
    // 0 means finished or under way; the buffer must stay valid until the event is signalled.
    return dwWriteError == plat::err::IO_PENDING ? 0 : dwWriteError;
}
