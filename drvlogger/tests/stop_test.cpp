// ov9kDrvLogger stopped right after every line of a run against the stand-in: SIGTERM, SIGINT, its output's
// reader going away. The E1 traffic's records are one line each.
#include "stop_strikes.h"

#include <gtest/gtest.h>

TEST(DrvLoggerStops, AtEveryLineTheRunEndsWhole) {
    stopstrikes::Program p;
    p.name = "ov9kDrvLogger";
    p.argv = {OV9K_DRVLOGGER_EXE};
    p.sim = {"--e1-traffic", "--traffic-interval", "100"};
    p.alike = stopstrikes::StampedRecord;
    p.escAfter = "Info> Press ESC for exit...";
    p.escAfterAlike = 1;
    p.logPrefix = "OV9K-LOGGER-[";
    p.logSuffix = ".TXT";
    p.totalAtEveryEnd = true;
    p.lastLineRepeats = 10;
    stopstrikes::StrikeEveryLine(p);
}
