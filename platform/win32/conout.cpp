// Console output on Windows: a console gets the text itself (WriteConsoleW), a file or pipe the bytes the
// runtime's text mode would write; both through the stream's own handle, never the runtime's stream, whose
// lock a writer blocked in the console would keep from the runtime's last flush at exit.
#include "../common/conout_os.h"

#include <windows.h>

#include <climits>
#include <cwchar>

namespace plat::conout_os {

namespace {

HANDLE handle_of(int stream) {
    return GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// Looked at once a stream: whether its handle is a console.
bool is_console(int stream) {
    static const bool console[2] = {
        [] {
            DWORD mode;
            return GetConsoleMode(handle_of(1), &mode) != 0;
        }(),
        [] {
            DWORD mode;
            return GetConsoleMode(handle_of(2), &mode) != 0;
        }(),
    };
    return console[stream == 1 ? 0 : 1];
}

void append_units(const wchar_t* text, std::size_t count, std::string& out) {
    out.append(reinterpret_cast<const char*>(text), count * sizeof(wchar_t));
}

// Text mode: "\n" as CR LF.
void append_text_mode(const char* text, std::size_t length, std::string& out) {
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            out += '\r';
        }
        out += text[i];
    }
}

} // namespace

void append_bytes(int stream, const char* text, std::size_t length, std::string& out) {
    if (!is_console(stream)) {
        append_text_mode(text, length, out);
        return;
    }
    // The console shows the bytes in its output code page: converted here, so that one call writes both
    // forms in the order they came.
    const UINT cp = GetConsoleOutputCP();
    while (length > 0) {
        const int piece = length > 4096 ? 4096 : int(length);
        wchar_t wide[4096];
        const int n = MultiByteToWideChar(cp, 0, text, piece, wide, 4096);
        append_units(wide, n > 0 ? std::size_t(n) : 0, out);
        text += piece;
        length -= std::size_t(piece);
    }
}

void append_wide(int stream, const wchar_t* text, std::string& out) {
    if (is_console(stream)) {
        append_units(text, std::wcslen(text), out);
        return;
    }
    // As the runtime's wide output converts it: the current locale's code page, '?' where it has no form.
    std::mbstate_t state{};
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        char bytes[MB_LEN_MAX];
        std::size_t n = std::wcrtomb(bytes, *p, &state);
        if (n == static_cast<std::size_t>(-1)) {
            state = std::mbstate_t{};
            bytes[0] = '?';
            n = 1;
        }
        append_text_mode(bytes, n, out);
    }
}

bool write_out(int stream, const std::string& data) {
    HANDLE h = handle_of(stream);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        return false;
    }
    if (is_console(stream)) {
        const auto* p = reinterpret_cast<const wchar_t*>(data.data());
        std::size_t n = data.size() / sizeof(wchar_t);
        while (n > 0) {
            const DWORD chunk = n > 16384 ? 16384 : DWORD(n);
            DWORD written = 0;
            if (!WriteConsoleW(h, p, chunk, &written, nullptr) || written == 0) {
                return false;
            }
            p += written;
            n -= written;
        }
        return true;
    }
    const char* p = data.data();
    std::size_t n = data.size();
    while (n > 0) {
        const DWORD chunk = n > (1u << 20) ? (1u << 20) : DWORD(n);
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        p += written;
        n -= written;
    }
    return true;
}

void abandon(int) {
    // Nothing of the program writes the runtime's streams: its exit has nothing to wait for there.
}

namespace {

struct Writer {
    void (*run)(int);
    int stream;
};
HANDLE g_writers[2] = {nullptr, nullptr};

DWORD WINAPI writer_main(void* arg) {
    const Writer w = *static_cast<Writer*>(arg);
    delete static_cast<Writer*>(arg);
    w.run(w.stream);
    return 0;
}

} // namespace

// A thread of the system's own, not the runtime's: nothing of the runtime waits for it at exit.
bool start_thread(void (*run)(int), int stream) {
    auto* w = new Writer{run, stream};
    HANDLE h = CreateThread(nullptr, 0, writer_main, w, 0, nullptr);
    if (h == nullptr) {
        delete w;
        return false;
    }
    g_writers[stream == 1 ? 0 : 1] = h;
    return true;
}

bool writer_gone(int stream) {
    HANDLE h = g_writers[stream == 1 ? 0 : 1];
    return h != nullptr && WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
}

bool hold_active() {
    return false;
}

bool hold_write(int, const std::string&, bool) {
    return false;
}

bool hold_waiting() {
    return false;
}

void hold_ending_changed() {}

void hold_settle() {}

} // namespace plat::conout_os
