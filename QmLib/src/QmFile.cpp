/*
 * Gives TFile (wide names) and TFileA (narrow names) the same blocking file operations through
 * shared helpers that work on the bare handle. The handle is the only state, and an invalid one
 * means closed. Opening is refused while a file is open, so Close must come before the next open.
 * A failed read or write closes the file itself, and later transfers then return INVALID_FUNCTION
 * until it is opened again.
 */
#include "QmLib/QmFile.h"

#include "platform/io.h"

namespace {

bool empty(const wchar_t* name) {
    return name == nullptr || name[0] == L'\0';
}
bool empty(const char* name) {
    return name == nullptr || name[0] == '\0';
}

// The two overloads let open_into choose the platform call by the character type of the name.
plat::Handle open(const wchar_t* name, std::uint32_t access, std::uint32_t share, std::uint32_t creation) {
    return plat::create_file(name, access, share, creation, plat::FILE_ATTRIBUTE_NORMAL);
}
plat::Handle open(const char* name, std::uint32_t access, std::uint32_t share, std::uint32_t creation) {
    return plat::create_file_a(name, access, share, creation, plat::FILE_ATTRIBUTE_NORMAL);
}

// The two forms share everything but the name type and their ways in.
template <class Char>
std::uint32_t open_into(plat::Handle& h, const Char* name, std::uint32_t access, std::uint32_t share,
                        std::uint32_t creation) {
    plat::Handle opened = open(name, access, share, creation);
    if (!plat::valid(opened)) {
        std::uint32_t e = plat::last_error();
        // 0 means success to the callers, so a failure without a platform code gets a substitute;
        // the other helpers do the same.
        return e != 0 ? e : plat::err::OPEN_FAILED;
    }
    h = opened;
    return 0;
}

// Takes the handle by reference to mark the owner's field closed, which makes a second Close or
// the destructor do nothing.
void close(plat::Handle& h) {
    if (plat::valid(h)) {
        plat::close_handle(h);
        h = plat::INVALID_HANDLE;
    }
}

// `done` may be null, and the local count then takes its place. At the end of the file a read
// succeeds with a count of 0, so readers must check the count as well as the status.
std::uint32_t transfer(plat::Handle& h, bool write, void* buffer, std::uint32_t count, std::uint32_t* done) {
    std::uint32_t local = 0;
    std::uint32_t* out = done != nullptr ? done : &local;
    *out = 0;
    if (!plat::valid(h)) {
        return plat::err::INVALID_FUNCTION;
    }
    int ok = write ? plat::write_file(h, buffer, count, out, nullptr)
                   : plat::read_file(h, buffer, count, out, nullptr);
    if (!ok) {
        // The error is fetched before the close, which could replace it.
        std::uint32_t e = plat::last_error();
        close(h);
        return e != 0 ? e : (write ? plat::err::WRITE_FAULT : plat::err::READ_FAULT);
    }
    return 0;
}

// The distance is a signed 32-bit value, so one call moves at most 2147483647 bytes forward.
std::uint32_t set_pointer(plat::Handle h, std::int32_t distance, std::uint32_t method) {
    std::int64_t pos = 0;
    if (!plat::set_file_pointer(h, distance, method, &pos)) {
        std::uint32_t e = plat::last_error();
        return e != 0 ? e : plat::err::SEEK;
    }
    return 0;
}

std::uint32_t get_pointer(plat::Handle h) {
    std::int64_t pos = 0;
    // Moving by 0 from the current place reports the position without changing it.
    if (!plat::set_file_pointer(h, 0, plat::FILE_CURRENT, &pos)) {
        return 0xFFFFFFFFu;
    }
    // Only the low 32 bits are returned: a position of 4 GiB + 10 comes back as 10.
    return static_cast<std::uint32_t>(pos);
}

std::uint32_t get_size(plat::Handle h) {
    std::uint64_t size = 0;
    if (!plat::get_file_size(h, &size)) {
        return 0xFFFFFFFFu;
    }
    // Cut to 32 bits as well, so a file of 5 GiB reports 1073741824.
    return static_cast<std::uint32_t>(size);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

TFile::TFile() : hFile(plat::INVALID_HANDLE) {}
TFile::~TFile() {
    Close();
}
TFile& TFile::operator=(const TFile& other) = default;

void TFile::Close() {
    close(hFile);
}

std::uint32_t TFile::dwCreate(const wchar_t* name) {
    if (empty(name)) {
        return plat::err::INVALID_NAME;
    }
    if (plat::valid(hFile)) {
        return plat::err::INVALID_FUNCTION;
    }
    // CREATE_ALWAYS empties an existing file of that name; others may open it for reading
    // meanwhile.
    return open_into(hFile, name, plat::GENERIC_READ | plat::GENERIC_WRITE, plat::FILE_SHARE_READ,
                     plat::CREATE_ALWAYS);
}

// Mode 1 is read and write, 2 read only, 3 write only; the numbers differ from those of
// CAsyncFile. Only mode 2 lets others open the file at the same time, and then just for reading.
// No mode creates a missing file.
std::uint32_t TFile::dwOpen(const wchar_t* name, std::uint32_t mode) {
    if (empty(name)) {
        return plat::err::INVALID_PARAMETER;
    }
    if (plat::valid(hFile)) {
        return plat::err::INVALID_FUNCTION;
    }
    switch (mode) {
    case 1:
        return open_into(hFile, name, plat::GENERIC_READ | plat::GENERIC_WRITE, 0, plat::OPEN_EXISTING);
    case 2:
        return open_into(hFile, name, plat::GENERIC_READ, plat::FILE_SHARE_READ, plat::OPEN_EXISTING);
    case 3:
        return open_into(hFile, name, plat::GENERIC_WRITE, 0, plat::OPEN_EXISTING);
    default:
        return plat::err::INVALID_PARAMETER;
    }
}

std::uint32_t TFile::dwWrite(const void* buffer, std::uint32_t count, std::uint32_t* written) {
    // The cast only fits the shared signature; the write branch does not change the buffer.
    return transfer(hFile, true, const_cast<void*>(buffer), count, written);
}
std::uint32_t TFile::dwRead(void* buffer, std::uint32_t count, std::uint32_t* read) {
    return transfer(hFile, false, buffer, count, read);
}
std::uint32_t TFile::dwSetPointer(std::int32_t distance, std::uint32_t method) {
    return set_pointer(hFile, distance, method);
}
std::uint32_t TFile::dwGetPointer() {
    return get_pointer(hFile);
}
std::uint32_t TFile::dwGetSize() {
    return get_size(hFile);
}

// ---------------------------------------------------------------------------------------------------------

TFileA::TFileA() : hFile(plat::INVALID_HANDLE) {}
TFileA::~TFileA() {
    Close();
}
TFileA& TFileA::operator=(const TFileA& other) = default;

void TFileA::Close() {
    close(hFile);
}

std::uint32_t TFileA::dwCreate(const char* name) {
    if (empty(name)) {
        // An empty name gives INVALID_PARAMETER here, where TFile::dwCreate gives INVALID_NAME.
        return plat::err::INVALID_PARAMETER;
    }
    if (plat::valid(hFile)) {
        return plat::err::INVALID_FUNCTION;
    }
    return open_into(hFile, name, plat::GENERIC_READ | plat::GENERIC_WRITE, plat::FILE_SHARE_READ,
                     plat::CREATE_ALWAYS);
}

std::uint32_t TFileA::dwOpen(const char* name) {
    if (empty(name)) {
        return plat::err::INVALID_PARAMETER;
    }
    if (plat::valid(hFile)) {
        return plat::err::INVALID_FUNCTION;
    }
    // There is no mode to choose: the file is opened for writing too, even for callers that only
    // read, so a file without write access fails to open.
    return open_into(hFile, name, plat::GENERIC_READ | plat::GENERIC_WRITE, plat::FILE_SHARE_READ,
                     plat::OPEN_EXISTING);
}

std::uint32_t TFileA::dwWrite(const void* buffer, std::uint32_t count, std::uint32_t* written) {
    return transfer(hFile, true, const_cast<void*>(buffer), count, written);
}
std::uint32_t TFileA::dwRead(void* buffer, std::uint32_t count, std::uint32_t* read) {
    return transfer(hFile, false, buffer, count, read);
}
std::uint32_t TFileA::dwSetPointer(std::int32_t distance, std::uint32_t method) {
    return set_pointer(hFile, distance, method);
}
std::uint32_t TFileA::dwGetPointer() {
    return get_pointer(hFile);
}
std::uint32_t TFileA::dwGetSize() {
    return get_size(hFile);
}
