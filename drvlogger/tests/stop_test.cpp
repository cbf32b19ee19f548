// ov9kDrvLogger stopped right after every line of a run against the stand-in: SIGTERM, SIGINT, its output's
// reader going away. The E1 traffic's records are one line each.
#include "stop_strikes.h"

#include <gtest/gtest.h>

TEST(DrvLoggerStops, AtEveryLineTheRunEndsWhole) {
    stopstrikes::Program p =
        stopstrikes::CaptureConsole(OV9K_DRVLOGGER_EXE, {"--e1-traffic", "--traffic-interval", "100"},
                                    "Info> Press ESC for exit...", "OV9K-LOGGER-[");
    p.lastLineRepeats = 25;
    stopstrikes::StrikeEveryLine(p);
}
