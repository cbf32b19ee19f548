/*
 * Opens real files in the current folder through plat::fsopen and plat::wfsopen and checks what
 * the modes do to old content, which mode strings are accepted, how sharing limits later opens and
 * how names beyond ASCII are mapped. Content is written with the standard stream calls and mostly
 * read back through read_all, after the writer has closed. The sharing test keeps a stream open on
 * purpose while it tries others. plat::last_error is read straight after the failed open it
 * explains.
 */
#include "platform/stdio.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Reads in binary, so that a "\r\n" made by text mode stays visible. A fatal assertion cannot be
// used in a function that returns a value, hence the check for null; a failed open gives an empty
// string.
std::string read_all(const wchar_t* name) {
    std::FILE* f = plat::wfsopen(name, L"rb", plat::SH_DENYNO);
    EXPECT_NE(f, nullptr);
    std::string s;
    if (f != nullptr) {
        char buf[256];
        std::size_t n;
        // A read may fill only part of the buffer, so just the n bytes received are appended; 0
        // ends the loop at the end of the file or on an error.
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            s.append(buf, n);
        }
        std::fclose(f);
    }
    return s;
}

} // namespace

TEST(Streams, WriteModesTruncateAppendAndText) {
    const wchar_t* name = L"stdio_test_modes.txt";
    std::FILE* f = plat::wfsopen(name, L"w", plat::SH_DENYNO);
    ASSERT_NE(f, nullptr);
    std::fputs("old content\n", f);
    std::fclose(f);

    // The new text is shorter than the old, so any remainder of "old content" would show in the
    // comparison below.
    f = plat::wfsopen(name, L"wt", plat::SH_DENYWR);
    ASSERT_NE(f, nullptr);
    std::fputs("a\n", f);
    std::fclose(f);
    f = plat::wfsopen(name, L"a", plat::SH_DENYWR);
    ASSERT_NE(f, nullptr);
    std::fputs("b", f);
    std::fclose(f);
#if defined(_WIN32)
    EXPECT_EQ(read_all(name), "a\r\nb");
#else
    EXPECT_EQ(read_all(name), "a\nb");
#endif

    // "r+" keeps the content and starts at offset 0, so X replaces the first byte.
    f = plat::wfsopen(name, L"r+b", plat::SH_DENYNO);
    ASSERT_NE(f, nullptr);
    std::fputc('X', f);
    std::fclose(f);
    EXPECT_EQ(read_all(name)[0], 'X');
    std::remove("stdio_test_modes.txt");
}

TEST(Streams, MissingFileAndBadModeFail) {
    EXPECT_EQ(plat::wfsopen(L"stdio_test_surely_missing.txt", L"r", plat::SH_DENYNO), nullptr);
    EXPECT_EQ(plat::last_error(), plat::err::FILE_NOT_FOUND);
    EXPECT_EQ(plat::fsopen("stdio_test_bad_mode.txt", "q", plat::SH_DENYNO), nullptr);
    // The file was never made, which shows that the bad mode was refused before anything was
    // created.
    EXPECT_EQ(std::fopen("stdio_test_bad_mode.txt", "r"), nullptr);
}

TEST(Streams, HintLettersAndEncodingOfTheWindowsRuntimeAreAccepted) {
    const wchar_t* name = L"stdio_test_hints.txt";
    // Each of these modes starts with w, so the file need not exist beforehand, and what is tested
    // is whether the rest of the string is accepted.
    for (const wchar_t* mode : {L"wtc", L"w+bn", L"wS", L"wR", L"wT", L"wN", L"w+tcSTN", L"wt, ccs=UTF-8",
                                L"w,ccs=unicode", L"wt,ccs=UTF-16LE"}) {
        SCOPED_TRACE(testing::Message() << mode);
        std::FILE* f = plat::wfsopen(name, mode, plat::SH_DENYNO);
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        std::remove("stdio_test_hints.txt");
    }
    // The runtime's own rules still hold: a letter it does not know, or an encoding it does not know.
#if !defined(_WIN32)
    for (const char* mode : {"wq", "w,", "wt,ccs=UTF-7", "wt,ccs=UTF-8,", "wcn", "wSR"}) {
        // The refused strings are close to good ones: c and n, or S and R, pass separately above
        // but not together, and UTF-8 passes without the trailing comma.
        SCOPED_TRACE(mode);
        EXPECT_EQ(plat::fsopen("stdio_test_hints.txt", mode, plat::SH_DENYNO), nullptr);
        EXPECT_EQ(plat::last_error(), plat::err::INVALID_PARAMETER);
    }
    EXPECT_EQ(std::fopen("stdio_test_hints.txt", "r"), nullptr) << "a refused mode creates nothing";
#endif
}

TEST(Streams, SharingIsEnforcedWhileOpen) {
    const wchar_t* name = L"stdio_test_share.txt";
    std::FILE* writer = plat::wfsopen(name, L"w", plat::SH_DENYWR);
    ASSERT_NE(writer, nullptr);
    std::fputs("kept", writer);
    // Puts "kept" into the file now, so that a truncating open could not go unnoticed when the
    // content is read after the close.
    std::fflush(writer);

    // Others may read but not write, and a "w" open must not truncate what the writer holds.
    std::FILE* reader = plat::wfsopen(name, L"r", plat::SH_DENYNO);
    ASSERT_NE(reader, nullptr);
    std::fclose(reader);
    // This open itself denies nothing; the refusal comes from the share mode of the writer that is
    // still open.
    EXPECT_EQ(plat::wfsopen(name, L"w", plat::SH_DENYNO), nullptr);
    EXPECT_EQ(plat::last_error(), plat::err::SHARING_VIOLATION);
    std::fclose(writer);
    EXPECT_EQ(read_all(name), "kept");

    // Once closed, an exclusive open succeeds and then keeps everyone else out.
    std::FILE* exclusive = plat::wfsopen(name, L"r+b", plat::SH_DENYRW);
    ASSERT_NE(exclusive, nullptr);
    // Here even reading is refused, which SH_DENYWR above allowed.
    EXPECT_EQ(plat::wfsopen(name, L"r", plat::SH_DENYNO), nullptr);
    EXPECT_EQ(plat::last_error(), plat::err::SHARING_VIOLATION);
    std::fclose(exclusive);
    std::remove("stdio_test_share.txt");
}

TEST(Streams, NamesBeyondAsciiWorkInBothForms) {
    const wchar_t* wide = L"stdio_test_\u0444\u0430\u0439\u043B.txt"; // "fail" in Cyrillic
    char ansi[64];
    ASSERT_GT(plat::wide_to_multibyte(plat::CP_ACP, wide, -1, ansi, sizeof ansi), 0);
    std::wstring back(64, L'\0');
    plat::multibyte_to_wide(plat::CP_ACP, ansi, -1, back.data(), 64);
    // A code page without these letters cannot bring them back, so a changed round trip means that
    // the narrow name would denote another file.
    if (std::wcscmp(back.c_str(), wide) != 0) {
        GTEST_SKIP() << "the ANSI code page here has no Cyrillic";
    }
    std::FILE* f = plat::fsopen(ansi, "wb", plat::SH_DENYNO);
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    // Written under the narrow name and read under the wide one: both forms must lead to the same
    // file.
    EXPECT_EQ(read_all(wide), "x");
    std::FILE* again = plat::wfsopen(wide, L"r", plat::SH_DENYNO);
    ASSERT_NE(again, nullptr);
    std::fclose(again);
#if !defined(_WIN32)
    // The file system sees UTF-8.
    std::FILE* utf8 = std::fopen("stdio_test_\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt", "r");
    // Plain fopen passes its bytes on unchanged, so finding the file by its UTF-8 name shows that
    // the narrow name was converted on the way.
    ASSERT_NE(utf8, nullptr);
    std::fclose(utf8);
    std::remove("stdio_test_\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt");
#else
    std::remove(ansi);
#endif
}
