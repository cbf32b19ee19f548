/*
 * Compares exact results of wide formatting and of wide text streams. The formatting cases go
 * through fmt, which hands plat::format_wide a buffer of a chosen size. The stream cases write a
 * scratch file in the current directory, check its raw bytes with file_bytes, then reopen it and
 * read it line by line. They remove the file as their last step, so a case stopped by an ASSERT
 * leaves it behind.
 */
#include "platform/stdio.h"
#include "platform/wstream.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// The buffer starts full of L'#', so a result that was never written cannot pass for an empty
// string. A negative return becomes L"<refused>".
std::wstring fmt(std::size_t count, const wchar_t* format, ...) {
    std::wstring buf(count, L'#');
    va_list args;
    va_start(args, format);
    int n = plat::format_wide(buf.data(), count, format, args);
    va_end(args);
    return n < 0 ? L"<refused>" : std::wstring(buf.c_str());
}

std::string file_bytes(const char* name) {
    std::FILE* f = std::fopen(name, "rb");
    std::string s;
    if (f != nullptr) {
        // An int, so that the byte 0xFF, which the UTF-8 case writes, stays distinct from EOF.
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            s.push_back(static_cast<char>(c));
        }
        std::fclose(f);
    }
    return s;
}

} // namespace

TEST(WideFormat, PlatformConversionLetters) {
    EXPECT_EQ(fmt(64, L"%s|%S|%c|%C", L"wide", "narrow", L'w', 'n'), L"wide|narrow|w|n");
    EXPECT_EQ(fmt(64, L"%ls|%hs|%-5d|%05.1f|%%", L"l", "h", 42, 2.7), L"l|h|42   |002.7|%");
    EXPECT_EQ(fmt(64, L"%I64d %u %x", static_cast<long long>(-5000000000LL), 7u, 255u), L"-5000000000 7 ff");
}

TEST(WideFormat, LongResultIsCut) {
    std::wstring big(2000, L'x');
    std::wstring out = fmt(1024, L"%s", big.c_str());
    EXPECT_EQ(out.size(), 1023u);
    // Four slots hold "abc" and its terminator exactly; "abcd" loses its last letter.
    EXPECT_EQ(fmt(4, L"abc"), L"abc");
    EXPECT_EQ(fmt(4, L"abcd"), L"abc");
}

TEST(WideStreams, WideAndNarrowMixOnOneStreamAndReadBack) {
    const char* name = "wstream_test.txt";
    std::FILE* f = plat::fsopen(name, "wt", plat::SH_DENYWR);
    ASSERT_NE(f, nullptr);
    std::fputs("narrow ", f);
    EXPECT_GE(plat::put_wide(f, L"wide\n"), 0);
    std::fputs("again\n", f);
    EXPECT_GE(plat::put_wide(f, L"last"), 0);
    std::fclose(f);
#if defined(_WIN32)
    EXPECT_EQ(file_bytes(name), "narrow wide\r\nagain\r\nlast");
#else
    EXPECT_EQ(file_bytes(name), "narrow wide\nagain\nlast");
#endif

    f = plat::fsopen(name, "rt", plat::SH_DENYNO);
    ASSERT_NE(f, nullptr);
    wchar_t line[64];
    ASSERT_NE(plat::get_wide_line(line, 64, f), nullptr);
    EXPECT_STREQ(line, L"narrow wide\n");
    ASSERT_NE(plat::get_wide_line(line, 4, f), nullptr); // at most count-1 characters
    EXPECT_STREQ(line, L"aga");
    // The short read took "aga", so the rest of that line is still there.
    ASSERT_NE(plat::get_wide_line(line, 64, f), nullptr);
    EXPECT_STREQ(line, L"in\n");
    ASSERT_NE(plat::get_wide_line(line, 64, f), nullptr);
    EXPECT_STREQ(line, L"last");
    // The unterminated last line counted as a line; only the call after it meets the end.
    EXPECT_EQ(plat::get_wide_line(line, 64, f), nullptr);
    EXPECT_NE(std::feof(f), 0);
    std::fclose(f);
    std::remove(name);
}

#if !defined(_WIN32)
TEST(WideStreams, CLocaleWritesAndReadsUtf8) {
    const char* name = "wstream_test_utf8.txt";
    std::FILE* f = plat::fsopen(name, "wb", plat::SH_DENYNO);
    ASSERT_NE(f, nullptr);
    EXPECT_GE(plat::put_wide(f, L"\u0416\u20AC\n"), 0);
    std::fputs("\xFFz\n", f); // a stray byte reads as U+FFFD
    std::fclose(f);
    EXPECT_EQ(file_bytes(name), "\xD0\x96\xE2\x82\xAC\n\xFFz\n");
    f = plat::fsopen(name, "rb", plat::SH_DENYNO);
    ASSERT_NE(f, nullptr);
    wchar_t line[16];
    ASSERT_NE(plat::get_wide_line(line, 16, f), nullptr);
    EXPECT_STREQ(line, L"\u0416\u20AC\n");
    ASSERT_NE(plat::get_wide_line(line, 16, f), nullptr);
    EXPECT_STREQ(line, L"\uFFFDz\n");
    std::fclose(f);
    std::remove(name);
}
#endif
