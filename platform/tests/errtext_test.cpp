#include "platform/errtext.h"

#include <gtest/gtest.h>

#include <string>

TEST(ErrorText, KnownNumbersHaveThePlatformsWords) {
    wchar_t wide[256];
    char ansi[256];
    int n = plat::error_text(plat::err::FILE_NOT_FOUND, wide, 256);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::wstring(wide).rfind(L"The system cannot find the file specified.", 0), 0u);
    ASSERT_GT(plat::error_text_a(plat::err::ACCESS_DENIED, ansi, 256), 0);
    EXPECT_EQ(std::string(ansi).rfind("Access is denied.", 0), 0u);
    EXPECT_EQ(ansi[std::string(ansi).size() - 1], '\n');
}

TEST(ErrorText, UnknownNumberAndSmallBufferGiveNothing) {
    wchar_t wide[4];
    EXPECT_EQ(plat::error_text(0x2FFFFFFFu, wide, 256 / 64), 0);
    EXPECT_EQ(plat::error_text(plat::err::ACCESS_DENIED, wide, 4), 0);
}
