// Files on POSIX: CreateFile-shaped opens with the platform's creation, access and sharing rules, and
// reads and writes that complete at once (also when overlapped: a regular file never leaves one pending).
#include "errors.h"
#include "io_posix.h"
#include "names.h"
#include "share.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

namespace plat {
namespace posix {

namespace {

// Owns one descriptor, with -1 meaning closed. Closing the handle releases it at once, even if
// another thread still holds the object; a call that loads fd after that gets EBADF, which maps to
// INVALID_HANDLE.
struct File : Object {
    File(int f, bool r, bool w) : Object(Kind::File), fd(f), canRead(r), canWrite(w) {}
    ~File() override { release(); }
    void on_close() override { release(); }
    void release() {
        // The exchange hands the descriptor to one caller only, so on_close followed by the
        // destructor closes it once and can't hit a number that has since been reused.
        int f = fd.exchange(-1);
        if (f >= 0) {
            ::close(f);
        }
    }
    std::atomic<int> fd;
    const bool canRead;
    const bool canWrite;
};

std::uint32_t fail_errno() {
    return set_last_error_from_errno();
}

std::uint32_t fail(std::uint32_t code) {
    set_last_error(code);
    return code;
}

// The file system spells the platform's separator as '/'.
std::string file_path(std::string name) {
    for (char& c : name) {
        if (c == '\\') {
            c = '/';
        }
    }
    return name;
}

// Tells a missing folder from a missing file. A name without a slash lies in the current directory
// and passes; "/x" is checked against "/", since the part before its slash is empty; "a/b" is
// checked against "a".
bool parent_exists(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return true;
    }
    std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT covers both a missing file and a missing folder, which the platform reports separately.
// The errno value comes in as a parameter because the stat in parent_exists may overwrite errno.
std::uint32_t open_error(int e, const std::string& path) {
    if (e == ENOENT && !parent_exists(path)) {
        return fail(err::PATH_NOT_FOUND);
    }
    set_last_error(map_errno(e));
    return last_error();
}

// Works in a fixed order: check arguments, get a descriptor, reject directories, claim the sharing
// mode, truncate, then register the handle. Truncating any earlier would destroy data in a file
// that the sharing rules refuse to this caller.
Handle open_file(const std::string& utf8Name, std::uint32_t access, std::uint32_t share,
                 std::uint32_t creation) {
    const bool read = (access & (GENERIC_READ | 0x10000000u | 0x1u)) != 0;   // GENERIC_ALL, FILE_READ_DATA
    const bool write = (access & (GENERIC_WRITE | 0x10000000u | 0x2u)) != 0; // GENERIC_ALL, FILE_WRITE_DATA
    if (creation < CREATE_NEW || creation > TRUNCATE_EXISTING || (creation == TRUNCATE_EXISTING && !write)) {
        fail(err::INVALID_PARAMETER);
        return INVALID_HANDLE;
    }
    if (utf8Name.empty()) {
        fail(err::PATH_NOT_FOUND);
        return INVALID_HANDLE;
    }
    const std::string path = file_path(utf8Name);
    // An open that asks for neither access still needs a mode, so it gets O_RDONLY; canRead stays
    // false and file_read refuses it. O_CLOEXEC keeps the descriptor out of programs started by
    // exec.
    int flags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);

    // Opened first without creating or truncating, so that a sharing violation changes nothing.
    int fd = -1;
    bool existed = true;
    // A file can appear or vanish between the plain open and the exclusive create. Losing that
    // race gives EEXIST and another round, where the plain open should find the file; after eight
    // lost rounds the open gives up with a sharing violation.
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        if (creation == CREATE_NEW) {
            fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
            existed = false;
            if (fd < 0) {
                open_error(errno, path);
                return INVALID_HANDLE;
            }
            break;
        }
        fd = ::open(path.c_str(), flags);
        if (fd >= 0) {
            // Needed after a lost race, because the failed create of the round before left existed
            // false.
            existed = true;
            break;
        }
        if (errno != ENOENT || creation == OPEN_EXISTING || creation == TRUNCATE_EXISTING) {
            open_error(errno, path);
            return INVALID_HANDLE;
        }
        // O_EXCL makes success prove that this call created the file, which the truncation step
        // and the final last error depend on.
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        existed = false;
        if (fd < 0 && errno != EEXIST) {
            open_error(errno, path);
            return INVALID_HANDLE;
        }
    }
    if (fd < 0) {
        fail(err::SHARING_VIOLATION);
        return INVALID_HANDLE;
    }
    struct stat st {};
    // Examines the descriptor instead of the path, so the answers hold for the file actually
    // opened even if the name now leads elsewhere.
    if (::fstat(fd, &st) != 0) {
        // The error is recorded before the close, which could change errno.
        fail_errno();
        ::close(fd);
        return INVALID_HANDLE;
    }
    // A read-only open of a directory succeeds on POSIX, so it has to be refused here. A write
    // open has already failed with EISDIR, which maps to the same ACCESS_DENIED.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        fail(err::ACCESS_DENIED);
        return INVALID_HANDLE;
    }
    // Sharing rules apply to regular files only; other file types, such as a terminal or a FIFO,
    // skip the claim.
    if (S_ISREG(st.st_mode) &&
        !share_acquire(fd, read, write, (share & FILE_SHARE_READ) != 0, (share & FILE_SHARE_WRITE) != 0)) {
        ::close(fd);
        fail(err::SHARING_VIOLATION);
        return INVALID_HANDLE;
    }
    // A file created by this call is already empty, so only one that existed before is cut to zero
    // length.
    if (existed && (creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING) && S_ISREG(st.st_mode) &&
        ::ftruncate(fd, 0) != 0) {
        fail_errno();
        ::close(fd);
        return INVALID_HANDLE;
    }
    Handle h = register_object(std::make_shared<File>(fd, read, write));
    if (!valid(h)) {
        ::close(fd);
        return INVALID_HANDLE;
    }
    // The last error carries information on success too: with CREATE_ALWAYS and OPEN_ALWAYS it
    // tells the caller whether the file was there before. It is set last so that no earlier step
    // can overwrite it.
    set_last_error(existed && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS) ? err::ALREADY_EXISTS
                                                                                     : err::SUCCESS);
    return h;
}

// Splits device names from file names. A device can't be created or truncated, so only
// OPEN_EXISTING is accepted for one, and the sharing mode is not passed on.
Handle open_any(const std::string& utf8Name, std::uint32_t access, std::uint32_t share,
                std::uint32_t creation) {
    std::string device;
    if (split_device_name(utf8Name, device)) {
        if (creation != OPEN_EXISTING) {
            fail(err::FILE_NOT_FOUND);
            return INVALID_HANDLE;
        }
        const bool read = (access & (GENERIC_READ | 0x10000000u)) != 0;
        const bool write = (access & (GENERIC_WRITE | 0x10000000u)) != 0;
        return open_device(device, read, write);
    }
    return open_file(utf8Name, access, share, creation);
}

// The byte count is written before the status, and the release store keeps that order for a thread
// that polls Internal with acquire. The event is set only for status 0; a failure is reported by
// the call itself.
void complete_at_once(Overlapped* ov, std::uint32_t status, std::uint32_t bytes) {
    ov->InternalHigh = bytes;
    std::atomic_ref<std::uintptr_t>(ov->Internal).store(status, std::memory_order_release);
    if (status == 0 && valid(ov->hEvent)) {
        set_event(ov->hEvent);
    }
}

// Joins the two halves in unsigned 64-bit arithmetic: OffsetHigh 1 and Offset 16 give 4294967296 +
// 16 = 4294967312.
std::int64_t ov_offset(const Overlapped* ov) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(ov->OffsetHigh) << 32) | ov->Offset);
}

// Repeats short reads until count is reached or the file ends. With 30 bytes left and 100 asked
// for, the first pass gets 30, the second gets 0, and the call succeeds with 30. A plain read at
// the end succeeds with 0 bytes.
int file_read(File& f, void* buffer, std::uint32_t count, std::uint32_t* transferred, Overlapped* ov) {
    if (!f.canRead) {
        fail(err::ACCESS_DENIED);
        return 0;
    }
    if (buffer == nullptr && count > 0) {
        fail(err::NOACCESS);
        return 0;
    }
    const int fd = f.fd.load();
    std::uint32_t done = 0;
    // Without an Overlapped the offset is -1, which selects read at the descriptor's own position.
    // With one, pread uses the given offset and leaves that position alone.
    std::int64_t offset = ov != nullptr ? ov_offset(ov) : -1;
    while (done < count) {
        ssize_t n = offset >= 0 ? ::pread(fd, static_cast<char*>(buffer) + done, count - done, offset + done)
                                : ::read(fd, static_cast<char*>(buffer) + done, count - done);
        if (n < 0) {
            // A signal interrupted the call before it moved any data, so the same request is
            // simply repeated.
            if (errno == EINTR) {
                continue;
            }
            std::uint32_t e = fail_errno();
            if (ov != nullptr) {
                complete_at_once(ov, e, done);
            }
            return 0;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::uint32_t>(n);
    }
    if (transferred != nullptr) {
        *transferred = done;
    }
    if (ov != nullptr) {
        // An overlapped read at or past the end fails with 38, as on the platform.
        if (done == 0 && count > 0) {
            complete_at_once(ov, err::HANDLE_EOF, 0);
            fail(err::HANDLE_EOF);
            return 0;
        }
        complete_at_once(ov, 0, done);
    }
    return 1;
}

// Mirrors file_read, but a failure also reports what was already stored: if 60 of 100 bytes are
// written and the disk then fills up, the call fails with DISK_FULL and transferred is 60.
int file_write(File& f, const void* buffer, std::uint32_t count, std::uint32_t* transferred, Overlapped* ov) {
    if (!f.canWrite) {
        fail(err::ACCESS_DENIED);
        return 0;
    }
    if (buffer == nullptr && count > 0) {
        fail(err::NOACCESS);
        return 0;
    }
    const int fd = f.fd.load();
    std::uint32_t done = 0;
    std::int64_t offset = ov != nullptr ? ov_offset(ov) : -1;
    while (done < count) {
        ssize_t n = offset >= 0
                        ? ::pwrite(fd, static_cast<const char*>(buffer) + done, count - done, offset + done)
                        : ::write(fd, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::uint32_t e = fail_errno();
            if (transferred != nullptr) {
                *transferred = done;
            }
            if (ov != nullptr) {
                complete_at_once(ov, e, done);
            }
            return 0;
        }
        done += static_cast<std::uint32_t>(n);
    }
    if (transferred != nullptr) {
        *transferred = done;
    }
    if (ov != nullptr) {
        complete_at_once(ov, 0, done);
    }
    return 1;
}

std::shared_ptr<File> file_of(Handle h) {
    return lookup_as<File>(h, Kind::File);
}

} // namespace

} // namespace posix

using posix::fail;

// The flags are ignored; for a file, the Overlapped passed to each read or write decides whether
// that operation uses an offset of its own.
Handle create_file(const wchar_t* name, std::uint32_t access, std::uint32_t share, std::uint32_t creation,
                   std::uint32_t /*flags*/) {
    if (name == nullptr) {
        fail(err::INVALID_PARAMETER);
        return INVALID_HANDLE;
    }
    return posix::open_any(posix::utf8_from_wide(name), access, share, creation);
}

Handle create_file_a(const char* name, std::uint32_t access, std::uint32_t share, std::uint32_t creation,
                     std::uint32_t /*flags*/) {
    if (name == nullptr) {
        fail(err::INVALID_PARAMETER);
        return INVALID_HANDLE;
    }
    return posix::open_any(posix::utf8_from_ansi(name), access, share, creation);
}

int read_file(Handle h, void* buffer, std::uint32_t count, std::uint32_t* transferred, Overlapped* ov) {
    // Cleared before anything can fail, so a refused call doesn't leave a stale count with the
    // caller.
    if (transferred != nullptr) {
        *transferred = 0;
    }
    // The shared pointer keeps the object alive through the call even if another thread closes the
    // handle. On failure lookup has already set the last error.
    auto o = posix::lookup(h);
    if (!o) {
        return 0;
    }
    if (o->kind == posix::Kind::File) {
        // The kind test above is what makes this static_cast valid.
        return posix::file_read(static_cast<posix::File&>(*o), buffer, count, transferred, ov);
    }
    if (o->kind == posix::Kind::Device) {
        return posix::device_read(*o, buffer, count, transferred, ov);
    }
    fail(err::INVALID_HANDLE);
    return 0;
}

int write_file(Handle h, const void* buffer, std::uint32_t count, std::uint32_t* transferred,
               Overlapped* ov) {
    if (transferred != nullptr) {
        *transferred = 0;
    }
    auto o = posix::lookup(h);
    if (!o) {
        return 0;
    }
    if (o->kind == posix::Kind::File) {
        return posix::file_write(static_cast<posix::File&>(*o), buffer, count, transferred, ov);
    }
    if (o->kind == posix::Kind::Device) {
        return posix::device_write(*o, buffer, count, transferred, ov);
    }
    fail(err::INVALID_HANDLE);
    return 0;
}

// For a file, wait has no effect: the status and byte count left by complete_at_once are read
// back, and a stored failure becomes the last error again.
int get_overlapped_result(Handle h, Overlapped* ov, std::uint32_t* transferred, int wait) {
    if (ov == nullptr) {
        fail(err::INVALID_PARAMETER);
        return 0;
    }
    auto o = posix::lookup(h);
    if (!o) {
        return 0;
    }
    if (o->kind == posix::Kind::Device) {
        return posix::device_overlapped_result(*o, ov, transferred, wait);
    }
    if (o->kind != posix::Kind::File) {
        fail(err::INVALID_HANDLE);
        return 0;
    }
    // File operations have always completed.
    auto status = static_cast<std::uint32_t>(std::atomic_ref<std::uintptr_t>(ov->Internal).load());
    if (transferred != nullptr) {
        *transferred = static_cast<std::uint32_t>(ov->InternalHigh);
    }
    if (status != 0) {
        fail(status);
        return 0;
    }
    return 1;
}

int cancel_io(Handle h) {
    auto o = posix::lookup(h);
    if (!o) {
        return 0;
    }
    if (o->kind == posix::Kind::Device) {
        return posix::device_cancel(*o);
    }
    if (o->kind != posix::Kind::File) {
        fail(err::INVALID_HANDLE);
        return 0;
    }
    // File operations are finished when their call returns, so there is nothing to cancel and
    // success is the right answer.
    return 1;
}

int device_io_control(Handle h, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                      std::uint32_t outSize, std::uint32_t* returned) {
    if (returned != nullptr) {
        *returned = 0;
    }
    auto o = posix::lookup(h);
    if (!o) {
        return 0;
    }
    if (o->kind == posix::Kind::Device) {
        return posix::device_control(*o, code, in, inSize, out, outSize, returned);
    }
    fail(o->kind == posix::Kind::File ? err::INVALID_FUNCTION : err::INVALID_HANDLE);
    return 0;
}

// Turns each method into an absolute position before moving, so a refused move leaves the file
// position where it was. A target past the end is accepted; the file doesn't grow until something
// is written there.
int set_file_pointer(Handle h, std::int64_t distance, std::uint32_t method, std::int64_t* newPos) {
    auto f = posix::file_of(h);
    if (!f) {
        return 0;
    }
    const int fd = f->fd.load();
    std::int64_t base = 0;
    if (method == FILE_CURRENT) {
        base = ::lseek(fd, 0, SEEK_CUR);
    } else if (method == FILE_END) {
        struct stat st {};
        base = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    } else if (method != FILE_BEGIN) {
        fail(err::INVALID_PARAMETER);
        return 0;
    }
    if (base < 0) {
        posix::fail_errno();
        return 0;
    }
    // Checked without adding first, since the sum could overflow. From base 10, a distance of -11
    // fails because 10 < 11, while -10 lands on 0.
    if ((distance < 0 && base < -distance) || (distance > 0 && base > INT64_MAX - distance)) {
        fail(distance < 0 ? err::NEGATIVE_SEEK : err::INVALID_PARAMETER);
        return 0;
    }
    off_t pos = ::lseek(fd, static_cast<off_t>(base + distance), SEEK_SET);
    if (pos < 0) {
        posix::fail_errno();
        return 0;
    }
    if (newPos != nullptr) {
        *newPos = pos;
    }
    return 1;
}

int get_file_size(Handle h, std::uint64_t* size) {
    auto f = posix::file_of(h);
    if (!f) {
        return 0;
    }
    struct stat st {};
    if (::fstat(f->fd.load(), &st) != 0) {
        posix::fail_errno();
        return 0;
    }
    if (size != nullptr) {
        *size = static_cast<std::uint64_t>(st.st_size);
    }
    return 1;
}

int flush_file(Handle h) {
    auto f = posix::file_of(h);
    if (!f) {
        return 0;
    }
    if (!f->canWrite) {
        fail(err::ACCESS_DENIED);
        return 0;
    }
    // fdatasync gives EINVAL for descriptors that can't be synchronised, such as pipes; that
    // counts as success because there is nothing to flush.
    if (::fdatasync(f->fd.load()) != 0 && errno != EINVAL) {
        posix::fail_errno();
        return 0;
    }
    return 1;
}

// The copy has its own descriptor, so either handle can be closed without closing the other. The
// access flags are copied because the duplicate keeps the original's open mode.
Handle duplicate_file_handle(Handle h) {
    auto f = posix::file_of(h);
    if (!f) {
        return INVALID_HANDLE;
    }
    // One open file description: position and sharing locks are the original's.
    int fd = ::fcntl(f->fd.load(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        posix::fail_errno();
        return INVALID_HANDLE;
    }
    Handle d = posix::register_object(std::make_shared<posix::File>(fd, f->canRead, f->canWrite));
    if (!valid(d)) {
        ::close(fd);
        return INVALID_HANDLE;
    }
    return d;
}

// Cuts the file at the current position, or extends it with zero bytes if the position lies past
// the end.
int set_end_of_file(Handle h) {
    auto f = posix::file_of(h);
    if (!f) {
        return 0;
    }
    if (!f->canWrite) {
        fail(err::ACCESS_DENIED);
        return 0;
    }
    const int fd = f->fd.load();
    off_t pos = ::lseek(fd, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(fd, pos) != 0) {
        posix::fail_errno();
        return 0;
    }
    return 1;
}

namespace {
int delete_utf8(const std::string& utf8Name) {
    std::string device;
    if (utf8Name.empty() || posix::split_device_name(utf8Name, device)) {
        fail(utf8Name.empty() ? err::PATH_NOT_FOUND : err::ACCESS_DENIED);
        return 0;
    }
    const std::string path = posix::file_path(utf8Name);
    struct stat st {};
    // lstat doesn't follow links, so a link to a directory is not taken for the directory and
    // unlink removes just the link. If lstat fails, unlink is still tried and supplies the error.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        fail(err::ACCESS_DENIED);
        return 0;
    }
    if (::unlink(path.c_str()) != 0) {
        posix::open_error(errno, path);
        return 0;
    }
    return 1;
}
} // namespace

int delete_file(const wchar_t* name) {
    if (name == nullptr) {
        fail(err::INVALID_PARAMETER);
        return 0;
    }
    return delete_utf8(posix::utf8_from_wide(name));
}

int delete_file_a(const char* name) {
    if (name == nullptr) {
        fail(err::INVALID_PARAMETER);
        return 0;
    }
    return delete_utf8(posix::utf8_from_ansi(name));
}

} // namespace plat
