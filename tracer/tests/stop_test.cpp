// ov9kTracer stopped right after every line of a run against the stand-in: SIGTERM, SIGINT, its output's
// reader going away.
#include "stop_strikes.h"

#include <gtest/gtest.h>

TEST(TracerStops, AtEveryLineTheRunEndsWhole) {
    stopstrikes::Program p;
    p.name = "ov9kTracer";
    p.argv = {OV9K_TRACER_EXE};
    p.sim = {"--trace-traffic", "--traffic-interval", "100"};
    p.alike = stopstrikes::StampedRecord;
    p.escAfter = "Press ESC for exit...";
    p.escAfterAlike = 1;
    p.logPrefix = "ov9k-tracer-[";
    p.logSuffix = ".TXT";
    p.consoleOnly = {"Press ESC for exit..."};
    p.totalAtEveryEnd = true;
    p.lastLineRepeats = 10;
    stopstrikes::StrikeEveryLine(p);
}
