// ov9kTracer stopped right after every line of a run against the stand-in: SIGTERM, SIGINT, its output's
// reader going away.
#include "stop_strikes.h"

#include <gtest/gtest.h>

TEST(TracerStops, AtEveryLineTheRunEndsWhole) {
    stopstrikes::Program p =
        stopstrikes::CaptureConsole(OV9K_TRACER_EXE, {"--trace-traffic", "--traffic-interval", "100"},
                                    "Press ESC for exit...", "ov9k-tracer-[");
    p.consoleOnly = {"Press ESC for exit..."};
    p.lastLineRepeats = 25;
    stopstrikes::StrikeEveryLine(p);
}
