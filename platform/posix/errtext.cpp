/*
 * Turns an error number into the platform's wording for it, written to a caller's buffer as wide
 * or 8-bit characters. Both public functions run the same template, which looks the number up in
 * one constant table and copies the text with a line feed and a terminator. A return of 0 means
 * failure, with the reason in the thread's last error; on success the last error is left as it
 * was.
 */
#include "platform/errtext.h"

#include <cstring>

namespace plat {

namespace {

struct Text {
    std::uint32_t code;
    const char* text;
};

// The numbers this layer and the programs produce, worded as the platform words them.
constexpr Text kTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {9, "The storage control block address is invalid."},
    {11, "An attempt was made to load a program with an incorrect format."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {21, "The device is not ready."},
    {25, "The drive cannot locate a specific area or track on the disk."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {110, "The system cannot open the device or file specified."},
    {111, "The file name is too long."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {131, "An attempt was made to move the file pointer before the beginning of the file."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {223, "The file size exceeds the limit allowed and cannot be saved."},
    {230, "The pipe state is invalid."},
    {231, "All pipe instances are busy."},
    {232, "The pipe is being closed."},
    {233, "No process is on the other end of the pipe."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {487, "Attempt to access invalid address."},
    {535, "There is a process on other end of the pipe."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {996, "Overlapped I/O event is not in a signaled state."},
    {997, "Overlapped I/O operation is in progress."},
    {998, "Invalid access to memory location."},
    {1167, "The device is not connected."},
    {1168, "Element not found."},
    {1444, "The thread identifier is invalid."},
    {1460, "This operation returned because the timeout period expired."},
    {4317, "The operation identifier is not valid."},
    {4319, "The device is not ready for use."},
};

constexpr std::uint32_t kMessageNotFound = 317; // ERROR_MR_MID_NOT_FOUND

// Scans the table from the start, so entries need no particular order and the first match would
// win if a code were listed twice. An unknown code gives nullptr.
const char* find(std::uint32_t code) {
    for (const Text& t : kTexts) {
        if (t.code == code) {
            return t.text;
        }
    }
    return nullptr;
}

// Returns the characters written without the terminator. For code 5 the text has 17 characters, so
// count must be at least 19 and the result is 18.
template <class Char> int copy_text(std::uint32_t code, Char* out, int count) {
    const char* text = find(code);
    if (text == nullptr) {
        set_last_error(kMessageNotFound);
        return 0;
    }
    std::size_t n = std::strlen(text);
    // The test for a negative count comes before the cast, which would turn -1 into a huge size
    // and let it pass. The whole message must fit: a short buffer is left untouched rather than
    // given a cut text.
    if (out == nullptr || count < 0 || static_cast<std::size_t>(count) < n + 2) {
        set_last_error(err::INSUFFICIENT_BUFFER);
        return 0;
    }
    // Widening character by character works only while the table stays ASCII; other text would
    // need a real conversion for wchar_t.
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<Char>(text[i]); // all ASCII
    }
    out[n] = static_cast<Char>('\n');
    out[n + 1] = static_cast<Char>(0);
    return static_cast<int>(n + 1);
}

} // namespace

int error_text(std::uint32_t code, wchar_t* out, int count) {
    return copy_text(code, out, count);
}
int error_text_a(std::uint32_t code, char* out, int count) {
    return copy_text(code, out, count);
}

} // namespace plat
