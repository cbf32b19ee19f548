// The counter of new files' names, over the exclusive creates of each platform.
#include "platform/newfile.h"

#include "platform/io.h"

#include <string>

namespace plat {

namespace {

// The fixed width keeps names in number order when sorted as text: 42 gives "_0042". Digits above
// the thousands are dropped, so 10042 would give that same text.
template <class Char> std::basic_string<Char> counter_text(unsigned n) {
    std::basic_string<Char> text(1, Char('_'));
    const char digits[] = {char('0' + n / 1000 % 10), char('0' + n / 100 % 10), char('0' + n / 10 % 10),
                           char('0' + n % 10)};
    for (char d : digits) {
        text.push_back(Char(d));
    }
    return text;
}

// `create(name)` makes the file: true when made, false with last_error set.
template <class Char, class Create>
std::uint32_t claim(const Char* stem, const Char* extension, unsigned from, unsigned* counter, Char* name,
                    std::size_t nameCount, Create&& create) {
    // Checked before the first create, so a refused call makes no file and leaves the counter and
    // the name as they were.
    if (stem == nullptr || extension == nullptr || counter == nullptr || name == nullptr || nameCount == 0) {
        set_last_error(err::INVALID_PARAMETER);
        return err::INVALID_PARAMETER;
    }
    // A `from` of 0 counts as 1; one above the maximum skips the loop and ends as FILE_EXISTS with
    // no create tried.
    for (unsigned n = from < 1 ? 1 : from; n <= NEW_FILE_COUNTER_MAX; ++n) {
        std::basic_string<Char> candidate(stem);
        // Number 1 is the bare name: stem "log" and extension ".txt" give "log.txt", then
        // "log_0002.txt".
        if (n > 1) {
            candidate += counter_text<Char>(n);
        }
        candidate += extension;
        // The terminating zero needs room too: "log_0002.txt" has 12 characters and needs a
        // nameCount of 13. Tested before the create, or a file could be made whose name the caller
        // never gets.
        if (candidate.size() >= nameCount) {
            set_last_error(err::FILENAME_EXCED_RANGE);
            return err::FILENAME_EXCED_RANGE;
        }
        if (create(candidate.c_str())) {
            candidate.copy(name, candidate.size());
            name[candidate.size()] = Char(0);
            *counter = n;
            // Earlier tries in this loop may have left FILE_EXISTS as the last error.
            set_last_error(err::SUCCESS);
            return 0;
        }
        const std::uint32_t status = last_error();
        // Only a taken name leads to the next number; another failure ends the search at once, its
        // error still set, with the counter and the name unchanged.
        if (status != err::FILE_EXISTS) {
            return status;
        }
    }
    *counter = NEW_FILE_COUNTER_MAX;
    set_last_error(err::FILE_EXISTS);
    return err::FILE_EXISTS;
}

} // namespace

std::uint32_t create_new_stream(const wchar_t* stem, const wchar_t* extension, const wchar_t* mode,
                                unsigned from, std::FILE** stream, unsigned* counter, wchar_t* name,
                                std::size_t nameCount) {
    if (stream == nullptr) {
        set_last_error(err::INVALID_PARAMETER);
        return err::INVALID_PARAMETER;
    }
    *stream = nullptr;
    // The lambda stores each try's result in the caller's pointer, so after a failed search the
    // stream is null.
    return claim(stem, extension, from, counter, name, nameCount, [&](const wchar_t* candidate) {
        *stream = wfsopen_new(candidate, mode);
        return *stream != nullptr;
    });
}

std::uint32_t create_new_stream_a(const char* stem, const char* extension, const char* mode, unsigned from,
                                  std::FILE** stream, unsigned* counter, char* name, std::size_t nameCount) {
    if (stream == nullptr) {
        set_last_error(err::INVALID_PARAMETER);
        return err::INVALID_PARAMETER;
    }
    *stream = nullptr;
    return claim(stem, extension, from, counter, name, nameCount, [&](const char* candidate) {
        *stream = fsopen_new(candidate, mode);
        return *stream != nullptr;
    });
}

std::uint32_t create_new_file(const wchar_t* stem, const wchar_t* extension, unsigned from, Handle* file,
                              unsigned* counter, wchar_t* name, std::size_t nameCount) {
    if (file == nullptr) {
        set_last_error(err::INVALID_PARAMETER);
        return err::INVALID_PARAMETER;
    }
    *file = INVALID_HANDLE;
    // The caller's handle passes valid() only after a create that succeeded, also when claim
    // returns before its first try.
    return claim(stem, extension, from, counter, name, nameCount, [&](const wchar_t* candidate) {
        // Not through a link: CREATE_NEW alone would let a link that leads nowhere make its target.
        *file = create_file(candidate, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
        return valid(*file);
    });
}

} // namespace plat
