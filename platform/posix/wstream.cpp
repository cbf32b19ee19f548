/*
 * Writes, reads and formats wide text on C streams, using UTF-8 or the current locale's encoding.
 * Output passes through WideEncoder, which put_wide() and append_wide_encoded() share so that both
 * produce the same bytes. Input is decoded one character at a time under the stream lock, and
 * malformed sequences turn into U+FFFD without ending the line. Formatting first rewrites the
 * platform's conversion letters, then lets the C library print, with a memory stream as the second
 * attempt when the direct one fails.
 */
#include "platform/wstream.h"

#include "wide.h"

#include <langinfo.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace plat {

namespace {

// UTF-8 for the C locale (whose codeset is ASCII) and for UTF-8 locales; else the locale's own encoding.
bool use_utf8() {
    const char* cs = nl_langinfo(CODESET);
    return cs == nullptr || std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "ANSI_X3.4-1968") == 0;
}

// Unlike the decoders here, which yield U+FFFD, an unencodable value is written as a plain '?'.
std::size_t encode_utf8(char32_t cp, char out[4]) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out[0] = '?';
        return 1;
    }
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// One wide character at a time, in the form put_wide writes: UTF-8 or the locale's encoding.
class WideEncoder {
public:
    // Writes the character's bytes (at most MB_LEN_MAX) to `out`; their count.
    std::size_t encode(wchar_t c, char* out) {
        if (utf8_) {
            return encode_utf8(static_cast<char32_t>(c), out);
        }
        const std::size_t n = std::wcrtomb(out, c, &state_);
        if (n == static_cast<std::size_t>(-1)) {
            // After a failed wcrtomb the conversion state is unspecified, so it is reset before
            // the next character uses it.
            state_ = std::mbstate_t{};
            out[0] = '?';
            return 1;
        }
        return n;
    }

private:
    // Chosen once per encoder, so one text keeps a single choice between UTF-8 and the locale
    // route.
    bool utf8_ = use_utf8();
    std::mbstate_t state_{};
};

// Reads one UTF-8 character from a locked stream; false at end of file or error before any byte.
bool read_utf8(std::FILE* f, wchar_t& out) {
    // The unlocked read relies on the caller holding the stream lock, as get_wide_line() does.
    int c = getc_unlocked(f);
    if (c == EOF) {
        return false;
    }
    std::size_t len;
    char32_t cp;
    char32_t min;
    if (c < 0x80) {
        out = static_cast<wchar_t>(c);
        return true;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        out = L'\uFFFD';
        return true;
    }
    for (std::size_t i = 1; i < len; ++i) {
        int next = getc_unlocked(f);
        if (next == EOF || (next & 0xC0) != 0x80) {
            if (next != EOF) {
                // One pushed-back byte is what the C library guarantees, and one is enough: E2
                // followed by 'A' gives U+FFFD now and 'A' on the next call.
                ungetc(next, f); // it starts the next character
            }
            out = L'\uFFFD';
            return true;
        }
        cp = (cp << 6) | static_cast<char32_t>(next & 0x3F);
    }
    // Rejects overlong forms, surrogates and values above 0x10FFFF after their bytes have been
    // consumed.
    out =
        (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ? L'\uFFFD' : static_cast<wchar_t>(cp);
    return true;
}

// One character in the locale's encoding.
bool read_locale(std::FILE* f, wchar_t& out) {
    std::mbstate_t state{};
    // Feeds mbrtowc single bytes, with the state holding the partial character, so nothing beyond
    // the current character is read. The bound stops a sequence that never completes.
    for (int i = 0; i < MB_LEN_MAX; ++i) {
        int c = getc_unlocked(f);
        if (c == EOF) {
            // The stream ended inside a character: report a replacement now, and the next call
            // meets the end of file.
            if (i > 0) {
                out = L'\uFFFD';
                return true;
            }
            return false;
        }
        char byte = static_cast<char>(c);
        std::size_t r = std::mbrtowc(&out, &byte, 1, &state);
        if (r == static_cast<std::size_t>(-2)) {
            continue;
        }
        if (r == static_cast<std::size_t>(-1)) {
            out = L'\uFFFD';
        }
        return true;
    }
    out = L'\uFFFD';
    return true;
}

// The platform's conversion letters for the C library's wide printf.
std::wstring translate_format(const wchar_t* format) {
    // Plain s and c take wide arguments on the platform but narrow ones in the C library, and S
    // and C are the reverse. So %s becomes %ls, %hs and %S become %s, and %I64d becomes %lld.
    std::wstring out;
    const wchar_t* p = format;
    while (*p != L'\0') {
        if (*p != L'%') {
            out.push_back(*p++);
            continue;
        }
        out.push_back(*p++);
        if (*p == L'%') {
            out.push_back(*p++);
            continue;
        }
        // The NUL test is needed because wcschr also finds the terminator of its search string,
        // which would carry p past the end of the format.
        while (*p != L'\0' && std::wcschr(L"-+ #0'", *p) != nullptr) {
            out.push_back(*p++);
        }
        while (*p == L'*' || (*p >= L'0' && *p <= L'9')) {
            out.push_back(*p++);
        }
        if (*p == L'.') {
            out.push_back(*p++);
            while (*p == L'*' || (*p >= L'0' && *p <= L'9')) {
                out.push_back(*p++);
            }
        }
        // Size prefix: remember h/l/w, pass the others on in the C library's spelling.
        wchar_t size = 0;
        // I64 and I32 must be tried before the bare I, which would otherwise match first and leave
        // the digits behind.
        if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
            out += L"ll";
            p += 3;
        } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
            p += 3;
        } else if (p[0] == L'I') {
            out += L"z";
            // Doubled prefixes are not matched below: in %hhd the first h is taken as the
            // conversion letter and the rest is copied as ordinary text, so the directive comes
            // out unchanged.
            p += 1;
        } else if (p[0] == L'h' && p[1] != L'h') {
            size = L'h';
            ++p;
        } else if ((p[0] == L'l' && p[1] != L'l') || p[0] == L'w') {
            size = L'l';
            ++p;
        }
        wchar_t conv = *p;
        if (conv == L'\0') {
            break;
        }
        ++p;
        bool wideArg;
        switch (conv) {
        case L's':
        case L'c':
            wideArg = size != L'h';
            out += wideArg ? L"l" : L"";
            out.push_back(conv);
            break;
        case L'S':
        case L'C':
            wideArg = size == L'l';
            out += wideArg ? L"l" : L"";
            out.push_back(conv == L'S' ? L's' : L'c');
            break;
        default:
            // Other conversions keep their h or l, and w is spelled l: %wd becomes %ld.
            if (size == L'h') {
                out.push_back(L'h');
            } else if (size == L'l') {
                out.push_back(L'l');
            }
            out.push_back(conv);
            break;
        }
    }
    return out;
}

} // namespace

// Returns 0 once the stream has accepted the bytes, or -1 on a null argument or short write. The
// stream is not flushed here.
int put_wide(std::FILE* f, const wchar_t* text) {
    if (f == nullptr || text == nullptr) {
        return -1;
    }
    WideEncoder encoder;
    char buf[1024];
    std::size_t used = 0;
    bool ok = true;
    flockfile(f); // one text, one piece
    for (const wchar_t* p = text; *p != L'\0' && ok; ++p) {
        // Flushes while a whole character still fits: with an MB_LEN_MAX of 16, that is once more
        // than 1008 bytes are used.
        if (used + MB_LEN_MAX > sizeof buf) {
            ok = fwrite_unlocked(buf, 1, used, f) == used;
            used = 0;
        }
        used += encoder.encode(*p, buf + used);
    }
    if (ok && used > 0) {
        ok = fwrite_unlocked(buf, 1, used, f) == used;
    }
    funlockfile(f);
    return ok ? 0 : -1;
}

namespace posix {

// Both the text and its terminator are required; a null pointer is not checked for.
void append_wide_encoded(std::string& out, const wchar_t* text) {
    WideEncoder encoder;
    char one[MB_LEN_MAX];
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        // The encoder fills the buffer while the arguments are evaluated, before append reads it.
        out.append(one, encoder.encode(*p, one));
    }
}

} // namespace posix

// Keeps the newline and leaves the rest of a long line in the stream: with count 4, "abcd\n" is
// returned as "abc" and then "d\n".
wchar_t* get_wide_line(wchar_t* buf, int count, std::FILE* f) {
    if (buf == nullptr || f == nullptr || count <= 0) {
        return nullptr;
    }
    bool utf8 = use_utf8();
    int n = 0;
    flockfile(f);
    while (n < count - 1) {
        wchar_t c;
        if (!(utf8 ? read_utf8(f, c) : read_locale(f, c))) {
            break;
        }
        buf[n++] = c;
        if (c == L'\n') {
            break;
        }
    }
    funlockfile(f);
    // Nothing read means end of file or an error, and buf is left untouched. With count 1 there is
    // no room to read, so the result is an empty string.
    if (n == 0 && count > 1) {
        return nullptr;
    }
    buf[n] = L'\0';
    return buf;
}

// Returns the characters stored without the NUL, or -1 on failure. A cut text counts as success,
// so the result does not reveal the cut.
int format_wide(wchar_t* buf, std::size_t count, const wchar_t* format, std::va_list args) {
    if (buf == nullptr || count == 0) {
        return -1;
    }
    buf[0] = L'\0';
    if (format == nullptr) {
        return -1;
    }
    std::wstring fmt = translate_format(format);
    {
        // Most texts fit: formatted in place, without the memory stream a cut text needs.
        std::va_list copy;
        // Printing consumes a va_list, and args may be needed again for the second attempt.
        va_copy(copy, args);
        const int r = std::vswprintf(buf, count, fmt.c_str(), copy);
        va_end(copy);
        if (r >= 0) {
            return r;
        }
        // A failed attempt may leave partial text behind; clearing it keeps buf empty if the
        // second attempt fails too.
        buf[0] = L'\0';
    }
    wchar_t* text = nullptr;
    std::size_t size = 0;
    std::FILE* mem = open_wmemstream(&text, &size);
    if (mem == nullptr) {
        return -1;
    }
    std::va_list copy;
    va_copy(copy, args);
    int r = std::vfwprintf(mem, fmt.c_str(), copy);
    va_end(copy);
    // Closing flushes the stream, which is what makes text and size final; they must not be read
    // earlier.
    std::fclose(mem);
    int result = -1;
    if (r >= 0 && text != nullptr) {
        // Leaves room for the NUL: six characters with count 4 are cut to three, and 3 is
        // returned.
        std::size_t n = size < count - 1 ? size : count - 1;
        std::wmemcpy(buf, text, n);
        buf[n] = L'\0';
        result = static_cast<int>(n);
    }
    // The memory stream's buffer belongs to the caller after fclose, so it is released whether or
    // not printing succeeded.
    std::free(text);
    return result;
}

} // namespace plat
