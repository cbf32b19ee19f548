#include "SessionTimer.h"

#include <gtest/gtest.h>

namespace {

bool FiresWithin(CSessionTimer& timer, int polls) {
    for (int i = 0; i < polls; ++i) {
        if (timer.blWait(200)) {
            return true;
        }
    }
    return false;
}

TEST(SessionTimer, FiresOnceAfterArming) {
    CSessionTimer timer;
    EXPECT_FALSE(timer.blWait(1)) << "not armed";
    ASSERT_TRUE(timer.blArm(0));
    EXPECT_TRUE(timer.blWait(200));
    EXPECT_FALSE(timer.blWait(1)) << "auto reset";
    ASSERT_TRUE(timer.blArm(1));
    EXPECT_TRUE(FiresWithin(timer, 100)); // one second, with a generous safety net
}

TEST(SessionTimer, CancelAndRearm) {
    CSessionTimer timer;
    timer.blArm(0);
    timer.Cancel();
    EXPECT_FALSE(timer.blWait(1));
    timer.blArm(100000); // a long run ended early, then the next run arms anew
    EXPECT_FALSE(timer.blWait(1));
    timer.blArm(0);
    EXPECT_TRUE(timer.blWait(200));
}

TEST(SessionTimer, TwoTimersAreIndependent) {
    // What a second copy of the program would hold: its own timer, never fired by this one.
    CSessionTimer a, b;
    a.blArm(0);
    EXPECT_FALSE(b.blWait(1));
    EXPECT_TRUE(a.blWait(200));
}

} // namespace
