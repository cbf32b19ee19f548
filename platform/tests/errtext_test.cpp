#include "platform/errtext.h"

#include <gtest/gtest.h>

#include <string>

TEST(ErrorText, KnownNumbersHaveThePlatformsWords) {
    wchar_t wide[256];
    char ansi[256];
    int n = plat::error_text(plat::err::FILE_NOT_FOUND, wide, 256);
    ASSERT_GT(n, 0);
    ASSERT_GT(plat::error_text_a(plat::err::ACCESS_DENIED, ansi, 256), 0);
    EXPECT_EQ(ansi[std::string(ansi).size() - 1], '\n'); // the platform's texts end in a line break
#if !defined(_WIN32)
    // Our own texts, worded as the platform's (the system's own are whatever its language gives).
    EXPECT_STREQ(wide, L"The system cannot find the file specified.\n");
    EXPECT_STREQ(ansi, "Access is denied.\n");
#endif
}

TEST(ErrorText, UnknownNumberAndSmallBufferGiveNothing) {
    wchar_t wide[4];
    EXPECT_EQ(plat::error_text(0x2FFFFFFFu, wide, 256 / 64), 0);
    EXPECT_EQ(plat::error_text(plat::err::ACCESS_DENIED, wide, 4), 0);
}
