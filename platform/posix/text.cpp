/*
 * Converts text between bytes and wide characters for a small set of code pages, and builds UTF-8
 * strings from wide or 1251 names. Both converters first pass the caller's code page through
 * resolve(), then handle one character per step by one of three routes: the UTF-8 helpers, the C
 * library for the locale's own encoding, or a 128-entry table. They share a protocol in which a
 * destination length of 0 only measures, and a result of 0 means failure with the last error set.
 * Malformed or unmappable characters are substituted and do not fail the call.
 */
#include "platform/text.h"

#include <langinfo.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>

namespace plat {

namespace {

// Upper halves of the two single-byte code pages (0x80 to 0xFF). 0x98 is unassigned in 1251; the
// platform maps it to U+0098 and so do we.
constexpr char16_t kCp1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

// Entry i belongs to byte 0x80 + i. Decoding indexes the table and encoding searches it, so a
// moved entry changes both directions.
constexpr char16_t kCp866[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407,
    0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};

// Stands in for malformed input when decoding and for code points UTF-8 cannot carry when
// encoding. Neither table contains it, so converting it to a single-byte page gives '?'.
constexpr char32_t kReplacement = 0xFFFD;

// The current locale's own encoding, converted by the C library (neither the C locale nor UTF-8).
constexpr std::uint32_t kLocaleEncoding = 0xFFFFFFFFu;

// 0 for an unknown code page, else 866, 1251, 65001 or the locale's own encoding.
std::uint32_t resolve(std::uint32_t codePage) {
    switch (codePage) {
    case CP_LOCALE: {
        // Asked again on each call, so a later setlocale takes effect. "ANSI_X3.4-1968" is glibc's
        // codeset name for the C locale; treating it as UTF-8 keeps ASCII unchanged and lets other
        // characters through.
        const char* cs = nl_langinfo(CODESET);
        bool utf8 = cs == nullptr || std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "ANSI_X3.4-1968") == 0;
        return utf8 ? CP_UTF8 : kLocaleEncoding;
    }
    // The ANSI aliases are fixed to 1251 whatever the host locale is, and must agree with
    // ansi_code_page().
    case CP_ACP:
    case CP_THREAD_ACP:
    case CP_1251:
        return CP_1251;
    case CP_OEMCP:
    case CP_866:
        return CP_866;
    case CP_UTF8:
        return CP_UTF8;
    default:
        return 0;
    }
}

// Anything but 866 gets the 1251 table, so callers must have dealt with UTF-8 and the locale
// encoding first.
const char16_t* table_of(std::uint32_t cp) {
    return cp == CP_866 ? kCp866 : kCp1251;
}

// Decodes one UTF-8 sequence from s[0..n); sets `used` (at least 1). Malformed input yields U+FFFD for the
// longest ill-formed prefix, as the platform does.
char32_t decode_utf8(const unsigned char* s, std::size_t n, std::size_t& used) {
    // Read without a check, so n must be at least 1.
    unsigned char b = s[0];
    used = 1;
    if (b < 0x80) {
        return b;
    }
    std::size_t len;
    char32_t cp;
    char32_t min;
    // Lead bytes C0 and C1 could only begin overlong forms, so they fall through to the
    // replacement, as do stray continuation bytes and F5 to FF.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
        min = 0x10000;
    } else {
        return kReplacement;
    }
    for (std::size_t i = 1; i < len; ++i) {
        // The offending byte is left unconsumed because it may start the next character: for E2 82
        // 41 the loop stops at i = 2, reports 2 bytes used, and 'A' is decoded on the next call.
        if (i >= n || (s[i] & 0xC0) != 0x80) {
            used = i;
            return kReplacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    used = len;
    // The lead byte alone cannot rule these out: E0 80 AF yields 0x2F, below the three-byte
    // minimum 0x800; ED A0 80 yields the surrogate 0xD800; F4 90 80 80 yields 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return kReplacement;
    }
    return cp;
}

// Returns the number of bytes stored, 1 to 4, with no terminator. U+0416 takes the two-byte
// branch: 0xC0 | 0x10 and 0x80 | 0x16 give D0 96.
std::size_t encode_utf8(char32_t cp, unsigned char out[4]) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = kReplacement;
    }
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

// Inverse of the table lookup, by linear search: U+0410 is entry 64 of the 1251 table and becomes
// 0xC0, but entry 0 of the 866 table and becomes 0x80.
unsigned char to_single_byte(const char16_t* table, char32_t cp) {
    if (cp < 0x80) {
        return static_cast<unsigned char>(cp);
    }
    for (int i = 0; i < 128; ++i) {
        if (table[i] == cp) {
            return static_cast<unsigned char>(0x80 + i);
        }
    }
    return '?'; // the platform's default character
}

} // namespace

std::uint32_t ansi_code_page() {
    return CP_1251;
}
std::uint32_t oem_code_page() {
    return CP_866;
}

// Returns the count of wide characters, including the NUL only when the source range contains it;
// an explicit srcLen gets no terminator added.
int multibyte_to_wide(std::uint32_t codePage, const char* src, int srcLen, wchar_t* dst, int dstLen) {
    std::uint32_t cp = resolve(codePage);
    // Empty input is refused, so a successful call returns at least 1 and 0 stays unambiguous as
    // the error result.
    if (cp == 0 || src == nullptr || srcLen == 0 || srcLen < -1 || dstLen < 0 ||
        (dstLen > 0 && dst == nullptr)) {
        set_last_error(err::INVALID_PARAMETER);
        return 0;
    }
    std::size_t n = 0;
    if (srcLen == -1) {
        while (src[n] != '\0') {
            ++n;
        }
        ++n; // the NUL travels too
    } else {
        n = static_cast<std::size_t>(srcLen);
    }
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < n) {
        char32_t c;
        if (cp == CP_UTF8) {
            std::size_t used = 1;
            c = decode_utf8(s + i, n - i, used);
            i += used;
        } else if (cp == kLocaleEncoding) {
            // A fresh state for each character, so a failed conversion cannot affect the next one.
            std::mbstate_t state{};
            wchar_t w = 0;
            std::size_t r = std::mbrtowc(&w, src + i, n - i, &state);
            // mbrtowc returns 0 for a NUL; without this the index would stand still and the loop
            // would not end.
            if (r == 0) {
                r = 1; // a NUL byte
            } else if (r == static_cast<std::size_t>(-1) || r == static_cast<std::size_t>(-2)) {
                w = static_cast<wchar_t>(kReplacement);
                r = 1;
            }
            c = static_cast<char32_t>(w);
            i += r;
        } else {
            c = s[i] < 0x80 ? s[i] : table_of(cp)[s[i] - 0x80];
            ++i;
        }
        if (dstLen > 0) {
            // Characters stored before the overflow stay in dst, although the call reports
            // failure.
            if (written >= static_cast<std::size_t>(dstLen)) {
                set_last_error(err::INSUFFICIENT_BUFFER);
                return 0;
            }
            dst[written] = static_cast<wchar_t>(c);
        }
        ++written;
    }
    return static_cast<int>(written);
}

// Mirror of multibyte_to_wide(), with the same argument rules and measuring mode; the result
// counts bytes.
int wide_to_multibyte(std::uint32_t codePage, const wchar_t* src, int srcLen, char* dst, int dstLen) {
    std::uint32_t cp = resolve(codePage);
    if (cp == 0 || src == nullptr || srcLen == 0 || srcLen < -1 || dstLen < 0 ||
        (dstLen > 0 && dst == nullptr)) {
        set_last_error(err::INVALID_PARAMETER);
        return 0;
    }
    std::size_t n = 0;
    if (srcLen == -1) {
        while (src[n] != L'\0') {
            ++n;
        }
        ++n;
    } else {
        n = static_cast<std::size_t>(srcLen);
    }
    std::size_t written = 0;
    for (std::size_t i = 0; i < n; ++i) {
        auto c = static_cast<char32_t>(src[i]);
        // Large enough for either encoder: four bytes for UTF-8, MB_LEN_MAX for wcrtomb.
        unsigned char bytes[MB_LEN_MAX > 4 ? MB_LEN_MAX : 4];
        std::size_t len;
        if (cp == CP_UTF8) {
            len = encode_utf8(c, bytes);
        } else if (cp == kLocaleEncoding) {
            std::mbstate_t state{};
            len = std::wcrtomb(reinterpret_cast<char*>(bytes), src[i], &state);
            if (len == static_cast<std::size_t>(-1)) {
                bytes[0] = '?';
                len = 1;
            }
        } else {
            bytes[0] = to_single_byte(table_of(cp), c);
            len = 1;
        }
        if (dstLen > 0) {
            // Tested before copying, so a character is not split: with 2 of 4 bytes used, a
            // three-byte character fails the call and leaves dst[2] and dst[3] untouched.
            if (written + len > static_cast<std::size_t>(dstLen)) {
                set_last_error(err::INSUFFICIENT_BUFFER);
                return 0;
            }
            for (std::size_t k = 0; k < len; ++k) {
                dst[written + k] = static_cast<char>(bytes[k]);
            }
        }
        written += len;
    }
    return static_cast<int>(written);
}

} // namespace plat

#include "names.h"

namespace plat::posix {

// A null name and an empty one both give an empty string. Surrogates and values above 0x10FFFF
// become U+FFFD, so distinct invalid names can come out equal.
std::string utf8_from_wide(const wchar_t* name) {
    std::string out;
    if (name == nullptr) {
        return out;
    }
    for (; *name != L'\0'; ++name) {
        unsigned char bytes[4];
        std::size_t len = encode_utf8(static_cast<char32_t>(*name), bytes);
        out.append(reinterpret_cast<const char*>(bytes), len);
    }
    return out;
}

std::string utf8_from_ansi(const char* name) {
    std::string out;
    if (name == nullptr) {
        return out;
    }
    // Read as unsigned, since a negative char would pass the ASCII test and miss the table.
    for (const auto* s = reinterpret_cast<const unsigned char*>(name); *s != 0; ++s) {
        unsigned char bytes[4];
        std::size_t len = encode_utf8(*s < 0x80 ? *s : kCp1251[*s - 0x80], bytes);
        out.append(reinterpret_cast<const char*>(bytes), len);
    }
    return out;
}

} // namespace plat::posix
