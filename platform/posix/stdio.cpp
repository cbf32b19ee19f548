#include "platform/stdio.h"
#include "platform/newfile.h"

#include "errors.h"
#include "names.h"
#include "share.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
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

bool same_letters(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) {
            return false;
        }
    }
    return true;
}

// The part after a comma: "ccs=" and an encoding the runtime knows, spaces allowed around.
bool encoding_part(const std::string& mode, std::size_t at) {
    auto skip = [&mode](std::size_t i) {
        while (i < mode.size() && mode[i] == ' ') {
            ++i;
        }
        return i;
    };
    at = skip(at);
    if (mode.compare(at, 3, "ccs") != 0) {
        return false;
    }
    at = skip(at + 3);
    if (at >= mode.size() || mode[at] != '=') {
        return false;
    }
    at = skip(at + 1);
    std::size_t end = at;
    while (end < mode.size() && mode[end] != ' ') {
        ++end;
    }
    const std::string name = mode.substr(at, end - at);
    if (!same_letters(name, "UTF-8") && !same_letters(name, "UTF-16LE") && !same_letters(name, "UNICODE")) {
        return false;
    }
    return skip(end) == mode.size();
}

// The runtime's modes: r, w or a, then any of +, b or t, and the letters the platform's runtime adds (c or
// n, S or R, T, D, N: caching and handle hints) with at most one ",ccs=" encoding. Those hints and the
// encoding mean nothing here and are accepted unchanged; anything else is refused, as the runtime does.
bool parse_mode(const std::string& mode, OpenMode& m) {
    if (mode.empty()) {
        return false;
    }
    char kind = mode[0];
    bool plus = false;
    // Each pair is one choice: b or t, c or n, S or R; T, D and N stand alone.
    std::string taken;
    auto take = [&taken](const char* group) {
        for (const char* g = group; *g != '\0'; ++g) {
            if (taken.find(*g) != std::string::npos) {
                return false;
            }
        }
        taken += group;
        return true;
    };
    for (std::size_t i = 1; i < mode.size(); ++i) {
        char c = mode[i];
        bool ok = false;
        switch (c) {
        case '+':
            ok = take("+");
            plus = true;
            break;
        case 'b':
        case 't':
            ok = take("bt");
            break;
        case 'c':
        case 'n':
            ok = take("cn");
            break;
        case 'S':
        case 'R':
            ok = take("SR");
            break;
        case 'T':
        case 'D':
        case 'N': {
            const char one[] = {c, '\0'};
            ok = take(one);
            break;
        }
        case ',':
            if (!encoding_part(mode, i + 1)) {
                return false;
            }
            i = mode.size();
            ok = true;
            break;
        default:
            break;
        }
        if (!ok) {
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

// A "w" mode on a file that this open makes: O_EXCL refuses any name that exists, a link among them (also
// one that leads nowhere), so nothing is opened over and nothing is written through a link.
std::FILE* open_new_stream(const std::string& path, const std::string& mode) {
    OpenMode m;
    if (!parse_mode(mode, m) || mode[0] != 'w') {
        return fail(EINVAL, err::INVALID_PARAMETER);
    }
    if (path.empty()) {
        return fail(ENOENT, err::PATH_NOT_FOUND);
    }
    const int fd = ::open(path.c_str(), (m.flags & ~O_TRUNC) | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        int e = errno;
        return fail(e, posix::map_errno(e));
    }
    // Marks the open for the sharing rules of later opens; a new file has no earlier one to refuse it.
    posix::share_acquire(fd, m.read, m.write, true, true);
    std::FILE* f = ::fdopen(fd, m.fdmode);
    if (f == nullptr) {
        int e = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return fail(e, posix::map_errno(e));
    }
    return f;
}

// A mode is ASCII; anything else is refused rather than narrowed into another mode.
bool narrow_mode(const wchar_t* mode, std::string& out) {
    for (const wchar_t* p = mode; *p != L'\0'; ++p) {
        if (*p > 0x7F) {
            return false;
        }
        out.push_back(static_cast<char>(*p));
    }
    return true;
}

} // namespace

std::FILE* wfsopen_new(const wchar_t* name, const wchar_t* mode) {
    if (name == nullptr || mode == nullptr) {
        return fail(EINVAL, err::INVALID_PARAMETER);
    }
    std::string narrowMode;
    if (!narrow_mode(mode, narrowMode)) {
        return fail(EINVAL, err::INVALID_PARAMETER);
    }
    return open_new_stream(posix::utf8_from_wide(name), narrowMode);
}

std::FILE* fsopen_new(const char* ansiName, const char* mode) {
    if (ansiName == nullptr || mode == nullptr) {
        return fail(EINVAL, err::INVALID_PARAMETER);
    }
    return open_new_stream(posix::utf8_from_ansi(ansiName), mode);
}

std::FILE* wfsopen(const wchar_t* name, const wchar_t* mode, int shflag) {
    if (name == nullptr || mode == nullptr) {
        return fail(EINVAL, err::INVALID_PARAMETER);
    }
    std::string narrowMode;
    if (!narrow_mode(mode, narrowMode)) {
        return fail(EINVAL, err::INVALID_PARAMETER);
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
