// A capture console's run: what its ending counts from, and a step that would take the own ending.
#include "capture/CaptureRun.h"

#include <gtest/gtest.h>

namespace {

struct NoHandler {
    void Stop() {}
    bool blStoppedEarly() const { return false; }
};

// A stop that comes before the handler has started (the handler is installed first) ends a run that has no
// start time of its handler's: it counts from the run's making, never from the machine's.
TEST(CaptureRun, AnEndingBeforeTheStartCountsFromTheRunsMaking) {
    const std::uint32_t before = plat::tick_count();
    capture::CaptureRun<NoHandler> run;
    std::uint32_t elapsed = ~0u;
    run.End([&elapsed](std::uint32_t ms) { elapsed = ms; });
    EXPECT_LE(elapsed, plat::tick_count() - before);
}

// The own ending inside a step would wait for an event's handler that waits for the step's lock: the
// program says so and ends rather than hang.
TEST(CaptureRunDeathTest, TheOwnEndingInsideAStepEndsTheProgramAndSaysSo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            capture::CaptureRun<NoHandler> run;
            run.Step([] { plat::begin_own_ending(); });
        },
        "begin_own_ending: called inside a step");
}

TEST(CaptureRun, TheOwnEndingAfterAStepIsTaken) {
    capture::CaptureRun<NoHandler> run;
    bool stepped = false;
    run.Step([&stepped] { stepped = true; });
    plat::begin_own_ending();
    EXPECT_TRUE(stepped);
}

} // namespace
