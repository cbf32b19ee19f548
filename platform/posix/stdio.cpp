#include "platform/stdio.h"

#include "errors.h"
#include "names.h"
#include "share.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace plat {

namespace {

struct OpenMode {
    int flags = 0;
    bool read = false;
    bool write = false;
    bool truncate = false;
    const char* fdmode = nullptr;
};

// The runtime's modes: r, w or a, then any of +, b and t. Anything else is refused, as the runtime does.
bool parse_mode(const std::string& mode, OpenMode& m) {
    if (mode.empty()) {
        return false;
    }
    char kind = mode[0];
    bool plus = false;
    bool binary = false;
    bool text = false;
    for (std::size_t i = 1; i < mode.size(); ++i) {
        char c = mode[i];
        if (c == '+' && !plus) {
            plus = true;
        } else if (c == 'b' && !binary && !text) {
            binary = true;
        } else if (c == 't' && !binary && !text) {
            text = true;
        } else {
            return false;
        }
    }
    switch (kind) {
    case 'r':
        m.flags = plus ? O_RDWR : O_RDONLY;
        m.read = true;
        m.write = plus;
        m.fdmode = plus ? "r+" : "r";
        break;
    case 'w':
        m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT;
        m.read = plus;
        m.write = true;
        m.truncate = true;
        m.fdmode = plus ? "w+" : "w";
        break;
    case 'a':
        m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        m.read = plus;
        m.write = true;
        m.fdmode = plus ? "a+" : "a";
        break;
    default:
        return false;
    }
    return true;
}

std::FILE* fail(int e, std::uint32_t code) {
    errno = e;
    set_last_error(code);
    return nullptr;
}

std::FILE* open_stream(const std::string& path, const std::string& mode, int shflag) {
    OpenMode m;
    if (!parse_mode(mode, m)) {
        return fail(EINVAL, err::INVALID_PARAMETER);
    }
    bool shareRead;
    bool shareWrite;
    switch (shflag) {
    case SH_DENYRW:
        shareRead = false;
        shareWrite = false;
        break;
    case SH_DENYWR:
        shareRead = true;
        shareWrite = false;
        break;
    case SH_DENYRD:
        shareRead = false;
        shareWrite = true;
        break;
    case SH_DENYNO:
        shareRead = true;
        shareWrite = true;
        break;
    default:
        return fail(EINVAL, err::INVALID_PARAMETER);
    }
    if (path.empty()) {
        return fail(ENOENT, err::PATH_NOT_FOUND);
    }
    // No O_TRUNC here: a file that another open denies writing must keep its contents.
    int fd = ::open(path.c_str(), m.flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        int e = errno;
        return fail(e, posix::map_errno(e));
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail(EACCES, err::ACCESS_DENIED);
    }
    if (S_ISREG(st.st_mode) && !posix::share_acquire(fd, m.read, m.write, shareRead, shareWrite)) {
        ::close(fd);
        return fail(EACCES, err::SHARING_VIOLATION);
    }
    if (m.truncate && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        int e = errno;
        ::close(fd);
        return fail(e, posix::map_errno(e));
    }
    std::FILE* f = ::fdopen(fd, m.fdmode);
    if (f == nullptr) {
        int e = errno;
        ::close(fd);
        return fail(e, posix::map_errno(e));
    }
    return f;
}

} // namespace

std::FILE* wfsopen(const wchar_t* name, const wchar_t* mode, int shflag) {
    if (name == nullptr || mode == nullptr) {
        return fail(EINVAL, err::INVALID_PARAMETER);
    }
    std::string narrowMode;
    for (const wchar_t* p = mode; *p != L'\0'; ++p) {
        if (*p > 0x7F) {
            return fail(EINVAL, err::INVALID_PARAMETER);
        }
        narrowMode.push_back(static_cast<char>(*p));
    }
    return open_stream(posix::utf8_from_wide(name), narrowMode, shflag);
}

std::FILE* fsopen(const char* ansiName, const char* mode, int shflag) {
    if (ansiName == nullptr || mode == nullptr) {
        return fail(EINVAL, err::INVALID_PARAMETER);
    }
    return open_stream(posix::utf8_from_ansi(ansiName), mode, shflag);
}

} // namespace plat
