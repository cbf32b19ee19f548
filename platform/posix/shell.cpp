// Command line, file search, message box and the default opener (POSIX).
#include "platform/shell.h"
#include "platform/text.h"

#include "child.h"
#include "errors.h"
#include "names.h"
#include "object.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Serves Windows-like shell calls with POSIX means: one command line rebuilt from /proc, folder
// searches by wildcard, messages on stderr and files opened through xdg-open. Strings from callers
// are converted from the ANSI code page to UTF-8 before the system sees them, and names and
// arguments read from the system go back through ansi_from_utf8. A search reads the whole folder
// at its start and keeps the hits in a registered object; later calls step through that list until
// find_close gives up the handle.
extern char** environ;

namespace plat {

namespace {

// Goes through UTF-16-style wide text, asking for the length first and converting on a second
// call. Lengths are passed explicitly, so no terminator is counted. Text that cannot be converted
// comes back unchanged, not as an error.
std::string ansi_from_utf8(const std::string& s) {
    if (s.empty()) {
        return s;
    }
    int n = multibyte_to_wide(CP_UTF8, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) {
        return s;
    }
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    multibyte_to_wide(CP_UTF8, s.data(), static_cast<int>(s.size()), w.data(), n);
    int m = wide_to_multibyte(CP_ACP, w.data(), n, nullptr, 0);
    if (m <= 0) {
        return s;
    }
    std::string out(static_cast<std::size_t>(m), '\0');
    wide_to_multibyte(CP_ACP, w.data(), n, out.data(), m);
    return out;
}

// Empty if /proc/self/cmdline cannot be opened.
std::string build_command_line() {
    std::string raw;
    if (std::FILE* in = std::fopen("/proc/self/cmdline", "rb")) {
        char buf[4096];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
            raw.append(buf, n);
        }
        std::fclose(in);
    }
    std::vector<std::string> args;
    std::size_t start = 0;
    // Each argument ends in a zero byte, so two in a row yield an empty argument, which is kept.
    // The bytes of "app", "a b" and "c" become "app" "a b" c, with quotes around the first two
    // only.
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos) {
            end = raw.size();
        }
        args.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = ansi_from_utf8(args[i]);
        if (i > 0) {
            line += ' ';
        }
        if (i == 0 || arg.empty() || arg.find_first_of(" \t") != std::string::npos) {
            line += '"' + arg + '"';
        } else {
            line += arg;
        }
    }
    return line;
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Windows-style wildcard match: '*' any run, '?' any one character, ASCII case ignored.
bool matches(const char* p, const char* s) {
    // Only the latest star is remembered: on a mismatch it swallows one more character and
    // matching restarts behind it. With *.txt and a.b.txt, the try at the first dot fails on b,
    // and the star grows to cover a.b.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*s != '\0') {
        if (*p == '*') {
            star = p++;
            resume = s;
        } else if (*p == '?' || (*p != '\0' && lower(*p) == lower(*s))) {
            ++p;
            ++s;
        } else if (star != nullptr) {
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run, so a* accepts a.
    while (*p == '*') {
        ++p;
    }
    return *p == '\0';
}

struct Find : posix::Object {
    Find() : Object(posix::Kind::Other) {}
    std::vector<FindDataA> found;
    // Index of the entry that the next find_next_file_a call hands out.
    std::size_t next = 0;
};

} // namespace

const char* command_line_a() {
    // Built on the first call and kept, so the returned pointer stays valid for later callers.
    static const std::string line = build_command_line();
    return line.c_str();
}

Handle find_first_file_a(const char* pattern, FindDataA* data) {
    if (pattern == nullptr || data == nullptr || pattern[0] == '\0') {
        set_last_error(err::INVALID_PARAMETER);
        return INVALID_HANDLE;
    }
    std::string path = posix::utf8_from_ansi(pattern);
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string wanted = ansi_from_utf8(slash == std::string::npos ? path : path.substr(slash + 1));
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        set_last_error(errno == ENOENT || errno == ENOTDIR ? err::PATH_NOT_FOUND : posix::map_errno(errno));
        return INVALID_HANDLE;
    }
    auto find = std::make_shared<Find>();
    while (dirent* entry = readdir(dir)) {
        std::string name = ansi_from_utf8(entry->d_name);
        // A name as long as the field is skipped too, since its terminator would not fit.
        if (name.size() >= sizeof(FindDataA::name) || !matches(wanted.c_str(), name.c_str())) {
            continue;
        }
        FindDataA item{};
        struct stat st {};
        // Uses the raw entry name, because the converted one may not name the file on disk. stat
        // follows links, so a link to a folder counts as a folder; an entry that stat fails on is
        // listed as normal.
        std::string full = folder + "/" + entry->d_name;
        bool isDir = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        item.attributes = isDir ? FIND_DIRECTORY : FIND_NORMAL;
        std::memcpy(item.name, name.c_str(), name.size() + 1);
        find->found.push_back(item);
    }
    closedir(dir);
    if (find->found.empty()) {
        set_last_error(err::FILE_NOT_FOUND);
        return INVALID_HANDLE;
    }
    *data = find->found[0];
    // Entry 0 has just been handed out.
    find->next = 1;
    return posix::register_object(find);
}

int find_next_file_a(Handle h, FindDataA* data) {
    auto o = posix::lookup_as<Find>(h, posix::Kind::Other);
    if (!o || dynamic_cast<Find*>(o.get()) == nullptr || data == nullptr) {
        set_last_error(err::INVALID_HANDLE);
        return 0;
    }
    if (o->next >= o->found.size()) {
        set_last_error(FIND_NO_MORE_FILES);
        return 0;
    }
    *data = o->found[o->next++];
    return 1;
}

int find_close(Handle h) {
    auto o = posix::lookup_as<Find>(h, posix::Kind::Other);
    if (!o || dynamic_cast<Find*>(o.get()) == nullptr) {
        set_last_error(err::INVALID_HANDLE);
        return 0;
    }
    return close_handle(h);
}

// Does not wait for an answer: it reports OK as soon as the line is written. A null caption with
// the text "x" prints "Error: x".
int message_box_a(const char* text, const char* caption, std::uint32_t) {
    std::string line = posix::utf8_from_ansi(caption != nullptr ? caption : "Error");
    line += ": ";
    line += posix::utf8_from_ansi(text != nullptr ? text : "");
    if (line.empty() || line.back() != '\n') {
        line += '\n';
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return MSGBOX_IDOK;
}

int shell_open_a(const char* file) {
    if (file == nullptr || file[0] == '\0') {
        set_last_error(err::INVALID_PARAMETER);
        return 0;
    }
    std::string target = posix::utf8_from_ansi(file);
    char opener[] = "xdg-open";
    char* argv[] = {opener, target.data(), nullptr};
    // A short-lived middle process starts the opener and ends at once, so the opener belongs to init and
    // nobody has to wait for it; the middle process's exit code says whether the start worked.
    pid_t middle = fork();
    if (middle < 0) {
        posix::set_last_error_from_errno();
        return 0;
    }
    if (middle == 0) {
        // The opener starts as any program of the layer does: not with what this process ignores.
        posix_spawnattr_t attr;
        posix::init_child_spawn_attr(&attr);
        pid_t child = 0;
        // posix_spawnp returns the error number itself instead of setting errno.
        int rc = posix_spawnp(&child, opener, nullptr, &attr, argv, environ);
        // _exit leaves out exit handlers and stdio flushing, which would write output buffered by
        // the parent a second time.
        _exit(rc == 0 ? 0 : rc == ENOENT ? 2 : 1);
    }
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // A middle process ended by a signal counts as a general failure.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (code != 0) {
        set_last_error(code == 2 ? err::FILE_NOT_FOUND : err::GEN_FAILURE);
        return 0;
    }
    // Success means that the opener was started, not that it could open the target.
    return 1;
}

} // namespace plat
