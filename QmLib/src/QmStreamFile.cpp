/*
 * Wraps one C stdio stream, together with the name it was opened under, behind calls that mostly
 * answer with platform error codes, 0 meaning success. The stream pointer alone decides whether an
 * object is open: u32Open sets it, Close clears it, and the calls that use the stream test it
 * first. The open, the block transfers and the 8-bit formatting check or copy caller memory under
 * platform guards before stdio sees it. Both formatting calls build their text in memory and write
 * it afterwards, the wide one through u32PutString, the 8-bit one straight through fwrite.
 */
#include "QmLib/QmStreamFile.h"

#include "platform/core.h"
#include "platform/guard.h"
#include "platform/stdio.h"
#include "platform/wstream.h"

#include <climits>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Longest name accepted, in characters; the one place left over is for the terminator.
constexpr std::size_t kMaxName = QM_STREAM_NAME_SIZE - 1;

// Copies a caller's string under the guard, so that a bad pointer faults here and not inside the runtime.
struct CopyString {
    const wchar_t* source;
    std::wstring* target;
};

// Runs inside guarded_call. The length scan and the copy both touch the caller's memory, so a
// fault in either comes back to u32Open as a non-zero status.
void copy_string(void* context) {
    auto* c = static_cast<CopyString*>(context);
    std::size_t n = std::wcslen(c->source);
    c->target->assign(c->source, n);
}

// 8-bit formatting into our own memory first: a fault then leaves no stream locked or half written.
struct Format {
    const char* format;
    std::va_list* args;
    char* small;
    std::size_t smallSize;
    int length;
};

// Stores what vsnprintf returns: the full length without the terminator, even when the output was
// cut to smallSize, or a negative value when formatting failed.
void measure(void* context) {
    auto* f = static_cast<Format*>(context);
    // vsnprintf uses up the list it is given. Working on a copy lets u32Printf run this twice over
    // the same arguments.
    std::va_list copy;
    va_copy(copy, *f->args);
    f->length = std::vsnprintf(f->small, f->smallSize, f->format, copy);
    va_end(copy);
}

} // namespace

TStreamFile::TStreamFile() : lpStream(nullptr), szFileName{} {}
TStreamFile::~TStreamFile() {
    Close();
}
TStreamFile& TStreamFile::operator=(const TStreamFile& other) = default;

// A repeated call does nothing, so the destructor may follow an explicit Close. The name goes with
// the stream: a closed object reports an empty one.
void TStreamFile::Close() {
    if (lpStream != nullptr) {
        std::fclose(lpStream);
        lpStream = nullptr;
        szFileName[0] = L'\0';
    }
}

void TStreamFile::Flush() {
    if (lpStream != nullptr) {
        std::fflush(lpStream);
    }
}

void TStreamFile::Rewind() {
    if (lpStream != nullptr) {
        std::rewind(lpStream);
    }
}

std::uint32_t TStreamFile::u32Open(const wchar_t* name, const wchar_t* mode) {
    if (name == nullptr || mode == nullptr) {
        return plat::err::INVALID_PARAMETER;
    }
    std::wstring nameCopy;
    std::wstring modeCopy;
    CopyString n{name, &nameCopy};
    CopyString m{mode, &modeCopy};
    // From here on only the copies are used, so the checks and the open see the same text.
    if (plat::guarded_call(copy_string, &n) != 0 || plat::guarded_call(copy_string, &m) != 0) {
        return plat::err::INVALID_ADDRESS;
    }
    if (nameCopy.empty() || modeCopy.empty()) {
        return plat::err::INVALID_PARAMETER;
    }
    // An object already open refuses a second open and keeps its stream and name.
    if (lpStream != nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    if (nameCopy.size() > kMaxName) {
        return plat::err::FILENAME_EXCED_RANGE; // the name could not be remembered whole
    }
    std::FILE* f = plat::wfsopen(nameCopy.c_str(), modeCopy.c_str(), plat::SH_DENYNO);
    if (f == nullptr) {
        return plat::err::OPEN_FAILED;
    }
    // Members change only after the open succeeded, so a failed open leaves the object closed and
    // ready for another try. The size check above guarantees room for the name and its terminator.
    lpStream = f;
    std::wmemcpy(szFileName, nameCopy.c_str(), nameCopy.size() + 1);
    return 0;
}

const wchar_t* TStreamFile::pszGetFileName() {
    return szFileName;
}

// A short write still returns 0; the caller has to compare written with count.
std::uint32_t TStreamFile::u32Write(const void* buffer, std::uint32_t count, std::uint32_t* written) {
    if (buffer == nullptr || count == 0 || written == nullptr) {
        return plat::err::INVALID_PARAMETER;
    }
    if (lpStream == nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    if (!plat::memory_readable(buffer, count) || !plat::memory_writable(written, sizeof *written)) {
        return plat::err::INVALID_ADDRESS;
    }
    *written = static_cast<std::uint32_t>(std::fwrite(buffer, 1, count, lpStream));
    return 0;
}

// Returns 0 for a short read too, including one that gets nothing at the end of the file; u32IsEof
// then tells whether the end was reached.
std::uint32_t TStreamFile::u32Read(void* buffer, std::uint32_t count, std::uint32_t* read) {
    if (buffer == nullptr || count == 0 || read == nullptr) {
        return plat::err::INVALID_PARAMETER;
    }
    if (lpStream == nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    if (!plat::memory_writable(buffer, count) || !plat::memory_writable(read, sizeof *read)) {
        return plat::err::INVALID_ADDRESS;
    }
    *read = static_cast<std::uint32_t>(std::fread(buffer, 1, count, lpStream));
    return 0;
}

std::uint32_t TStreamFile::u32SetPointer(std::int64_t offset, std::uint32_t origin) {
    if (lpStream == nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    // Only the low 32 bits move, taken as a signed value.
    auto distance = static_cast<std::int32_t>(static_cast<std::uint32_t>(offset));
    // The origin goes to fseek unchanged: 0, 1 and 2 for start, current position and end. With the
    // distance cut as above, an offset of 0xFFFFFFFF moves by -1 and 0x100000000 by 0.
    if (origin > 2 || std::fseek(lpStream, distance, static_cast<int>(origin)) != 0) {
        return plat::err::SEEK;
    }
    return 0;
}

std::int64_t TStreamFile::i64GetPointer() {
    if (lpStream == nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    long pos = std::ftell(lpStream);
    // Sign extension keeps ftell's failure value, so -1 stays -1 in the wider type.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(pos));
}

std::uint64_t TStreamFile::u64GetSize() {
    if (lpStream == nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    // The size is found by seeking to the end, so the position is saved here and restored below. A
    // successful seek also clears the end-of-file flag that u32IsEof reads.
    long here = std::ftell(lpStream);
    if (std::fseek(lpStream, 0, SEEK_END) != 0) {
        return 0;
    }
    long end = std::ftell(lpStream);
    if (here >= 0) {
        std::fseek(lpStream, here, SEEK_SET);
    }
    return end < 0 ? 0 : static_cast<std::uint64_t>(static_cast<std::uint32_t>(end));
}

// The flag is set by a read that runs into the end, not by reaching it: after reading exactly the
// last byte this is still 0.
std::uint32_t TStreamFile::u32IsEof() {
    if (lpStream == nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    return std::feof(lpStream) != 0 ? 1u : 0u;
}

std::uint32_t TStreamFile::u32GetString(wchar_t* buffer, std::uint32_t count) {
    if (lpStream == nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    if (buffer == nullptr || count == 0) {
        return plat::err::INVALID_PARAMETER;
    }
    // The line reader takes an int, so a larger count is held at INT_MAX instead of turning
    // negative.
    int n = count > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
    if (plat::get_wide_line(buffer, n, lpStream) == nullptr) {
        // The end-of-file flag separates a file that is used up from a read that failed.
        return std::feof(lpStream) != 0 ? plat::err::HANDLE_EOF : plat::err::READ_FAULT;
    }
    return 0;
}

std::uint32_t TStreamFile::u32PutString(const wchar_t* text) {
    if (lpStream == nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    if (text == nullptr) {
        return plat::err::INVALID_PARAMETER;
    }
    return plat::put_wide(lpStream, text) < 0 ? plat::err::WRITE_FAULT : 0;
}

std::uint32_t TStreamFile::u32Printf(const wchar_t* format, ...) {
    if (lpStream == nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    if (format == nullptr) {
        return plat::err::INVALID_PARAMETER;
    }
    wchar_t text[1024];
    std::va_list args;
    va_start(args, format);
    plat::format_wide(text, 1024, format, args);
    va_end(args);
    return u32PutString(text);
}

std::uint32_t TStreamFile::u32Printf(const char* format, ...) {
    if (lpStream == nullptr) {
        return plat::err::INVALID_FUNCTION;
    }
    if (format == nullptr) {
        return plat::err::INVALID_PARAMETER;
    }
    char small[1024];
    std::va_list args;
    va_start(args, format);
    Format f{format, &args, small, sizeof small, -1};
    // The first pass formats and measures at once; text of up to 1023 characters is already
    // complete in small.
    std::uint32_t status = plat::guarded_call(measure, &f);
    // The terminator needs a place too, so a length of exactly 1024 already takes the second pass.
    if (status == 0 && f.length >= static_cast<int>(sizeof small)) {
        // Longer than the first buffer: once more into one of the full size.
        std::string big(static_cast<std::size_t>(f.length) + 1, '\0');
        // For a length of 1500 the buffer holds 1501 bytes, and only the 1500 before the
        // terminator are written.
        Format again{format, &args, big.data(), big.size(), -1};
        status = plat::guarded_call(measure, &again);
        if (status == 0 && again.length >= 0) {
            std::fwrite(big.data(), 1, static_cast<std::size_t>(again.length), lpStream);
        }
    } else if (status == 0 && f.length > 0) {
        std::fwrite(small, 1, static_cast<std::size_t>(f.length), lpStream);
    }
    va_end(args);
    return status;
}
