/*
 * Pins two field offsets of plat::Overlapped (16 and 24 with 8-byte pointers) and the false result
 * for an unset variable.
 */
#include "platform/io.h"

#include <gtest/gtest.h>

#include <cstddef>

TEST(PlatformLayout, OverlappedRecordMatchesThePlatform) {
    EXPECT_EQ(offsetof(plat::Overlapped, Offset), 2 * sizeof(void*));
    EXPECT_EQ(offsetof(plat::Overlapped, hEvent), 2 * sizeof(void*) + 8);
}

TEST(PlatformEnv, MissingVariableIsReported) {
    char buf[8] = "x";
    EXPECT_FALSE(plat::get_env("OV9K_SURELY_NOT_SET_ANYWHERE", buf, sizeof buf));
}
