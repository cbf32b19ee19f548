/*
 * Converts text between wide strings and bytes with plat::multibyte_to_wide and
 * plat::wide_to_multibyte, and checks code pages, UTF-8, the locale's encoding, unmappable and
 * malformed input, and errors. The helpers to_wide and to_bytes call twice: without a buffer to
 * learn the length, then with a buffer of just that length. A result of 0 signals failure, and
 * plat::last_error then tells the reason.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The length is passed explicitly, so no terminator is counted and n is the exact size of the
// result. If the first call returns 0, the second is left out and the string is empty.
std::wstring to_wide(std::uint32_t cp, const std::string& s) {
    int n = plat::multibyte_to_wide(cp, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    if (n > 0) {
        EXPECT_EQ(n, plat::multibyte_to_wide(cp, s.data(), static_cast<int>(s.size()), w.data(), n));
    }
    return w;
}

std::string to_bytes(std::uint32_t cp, const std::wstring& w) {
    int n = plat::wide_to_multibyte(cp, w.data(), static_cast<int>(w.size()), nullptr, 0);
    std::string s(static_cast<std::size_t>(n), '\0');
    if (n > 0) {
        EXPECT_EQ(n, plat::wide_to_multibyte(cp, w.data(), static_cast<int>(w.size()), s.data(), n));
    }
    return s;
}

} // namespace

TEST(CodePages, CyrillicRoundTripsThroughEachCodePage) {
    const std::wstring word = L"\u041F\u0440\u0438\u0432\u0435\u0442 \u0401\u0451"; // Privet Yo yo
    // The word has 9 characters: 9 bytes in each single-byte page, but 17 in UTF-8, where the 8
    // letters take two bytes each and the space one.
    struct Case {
        std::uint32_t cp;
        std::string bytes;
    } cases[] = {
        {plat::CP_1251, "\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8"},
        {plat::CP_866, "\x8F\xE0\xA8\xA2\xA5\xE2 \xF0\xF1"},
        {plat::CP_UTF8, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\x81\xD1\x91"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp);
        EXPECT_EQ(to_wide(c.cp, c.bytes), word);
        EXPECT_EQ(to_bytes(c.cp, word), c.bytes);
    }
}

TEST(CodePages, UnmappableCharacterBecomesQuestionMark) {
    // One wide character becomes one question mark, and its neighbours are kept.
    EXPECT_EQ(to_bytes(plat::CP_1251, L"a\u4E2Db"), "a?b");
    EXPECT_EQ(to_bytes(plat::CP_866, L"\u20AC"), "?");
}

TEST(CodePages, MalformedUtf8BecomesReplacementCharacter) {
    // C3 opens a two-byte sequence that the input cuts short, which gives one replacement
    // character.
    EXPECT_EQ(to_wide(plat::CP_UTF8, "a\xC3"), L"a\uFFFD");
    // FF cannot occur in UTF-8, and the b after it must survive. The literal is split because
    // "\xFFb" would be read as one longer hex escape.
    EXPECT_EQ(to_wide(plat::CP_UTF8, "\xFF"
                                     "b"),
              L"\uFFFD"
              L"b");
}

TEST(CodePages, SizesTerminatorsAndErrors) {
    // -1 counts and converts the terminating NUL.
    EXPECT_EQ(plat::multibyte_to_wide(plat::CP_UTF8, "ab", -1, nullptr, 0), 3);
    wchar_t small[2];
    // Three characters do not fit in a room of two: the call fails instead of returning a
    // shortened result.
    EXPECT_EQ(plat::multibyte_to_wide(plat::CP_UTF8, "abc", 3, small, 2), 0);
    EXPECT_EQ(plat::last_error(), plat::err::INSUFFICIENT_BUFFER);
    char out[4];
    EXPECT_EQ(plat::wide_to_multibyte(12345, L"a", 1, out, 4), 0);
    EXPECT_EQ(plat::last_error(), plat::err::INVALID_PARAMETER);
    // A length of 0 is an error, not an empty conversion, so the 0 returned here does not mean "no
    // characters".
    EXPECT_EQ(plat::multibyte_to_wide(plat::CP_UTF8, "a", 0, nullptr, 0), 0);
    EXPECT_EQ(plat::last_error(), plat::err::INVALID_PARAMETER);
}

#if !defined(_WIN32)
TEST(CodePages, LinuxUsesTheCyrillicCodePages) {
    EXPECT_EQ(plat::ansi_code_page(), 1251u);
    EXPECT_EQ(plat::oem_code_page(), 866u);
    // The bytes C0 and 80 both stand for U+0410, the first in code page 1251 and the second in
    // 866, so a swap of the two defaults would show.
    EXPECT_EQ(to_wide(plat::CP_ACP, "\xC0"), L"\u0410");
    EXPECT_EQ(to_wide(plat::CP_OEMCP, "\x80"), L"\u0410");
}
#endif

TEST(CodePages, LocaleEncodingOfTheRuntime) {
    // ASCII is the same in every locale's encoding.
    EXPECT_EQ(to_wide(plat::CP_LOCALE, "plain text"), L"plain text");
    EXPECT_EQ(to_bytes(plat::CP_LOCALE, L"plain text"), "plain text");
#if defined(_WIN32)
    // The C locale: bytes stand for themselves.
    EXPECT_EQ(to_wide(plat::CP_LOCALE, "\xE9"), L"\u00E9");
    // U+0416 has no single byte of its own here, so it becomes a question mark as in the code
    // pages above.
    EXPECT_EQ(to_bytes(plat::CP_LOCALE, L"\u0416"), "?");
#else
    // The C locale reads and writes UTF-8.
    EXPECT_EQ(to_wide(plat::CP_LOCALE, "\xD0\x96"), L"\u0416");
    EXPECT_EQ(to_bytes(plat::CP_LOCALE, L"\u0416"), "\xD0\x96");
#endif
}
