// ov9kVesmon stopped right after every line of each mode against the stand-in: SIGTERM, SIGINT, its output's
// reader going away.
#include "stop_strikes.h"
#include "vesmon_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The boards' receipts, printed by the dispatch thread as they come.
bool Receipt(const std::string& line) {
    return (line.size() > 4 && line.compare(0, 4, "Line") == 0 && line[4] >= '0' && line[4] <= '9') ||
           line.rfind("    Cfg", 0) == 0;
}

struct Mode {
    const char* test;
    const char* name;
    std::vector<std::string> args;
    const char* script; // the capture-command script, or none
    const char* esc;    // the line ESC follows, or none: the run time ends the mode
};

const Mode kModes[] = {
    {"QueryBoards",
     "ov9kVesmon, Query Boards",
     {"/Q", "/BIN:firmware.bin", "/LOG:1"},
     nullptr,
     "Info> Press ESC for exit..."},
    {"OneCommandStream",
     "ov9kVesmon, One command string with /SR",
     {"/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1", "/SR", "/T:1", "/LOG:1"},
     nullptr,
     nullptr},
    {"OneCommandOscillogram",
     "ov9kVesmon, One command string with /O",
     {"/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1", "/O", "/T:1", "/LOG:1"},
     nullptr,
     nullptr},
    {"CommandFile",
     "ov9kVesmon, Command File of three lines",
     {"/BIN:firmware.bin", "/INI:line-setup.ini", "/SCRIPT:script.txt", "/LOG:1"},
     "/L:1 /SR /T:1\n/L:1 /O /T:1\n/L:1 /SR /T:1\n",
     nullptr},
};

class VesmonStops : public ::testing::TestWithParam<const Mode*> {};

TEST_P(VesmonStops, AtEveryLineTheRunEndsWhole) {
    const Mode& mode = *GetParam();
    stopstrikes::Program p;
    p.name = mode.name;
    p.argv = {OV9K_VESMON_EXE};
    p.argv.insert(p.argv.end(), mode.args.begin(), mode.args.end());
    p.sim = {"--board", vesmon_run::kFree};
    p.copies = {OV9K_SAMPLES_DIR "/firmware.bin", OV9K_SAMPLES_DIR "/line-setup.ini"};
    if (mode.script != nullptr) {
        p.written = {{"script.txt", mode.script}};
    }
    p.alike = Receipt;
    if (mode.esc != nullptr) {
        p.escAfter = mode.esc;
    }
    p.logPrefix = "Ov9k_VESMON_(";
    p.logSuffix = ".log";
    p.logStamped = true;
    // Printed before the command line sets the log's level.
    p.consoleOnly = {"Orvel9 board toolkit. Orvel9k VESMON util v 1.2.1.0"};
    stopstrikes::StrikeEveryLine(p);
}

std::vector<const Mode*> Modes() {
    std::vector<const Mode*> all;
    for (const Mode& m : kModes) {
        all.push_back(&m);
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Modes, VesmonStops, ::testing::ValuesIn(Modes()),
                         [](const ::testing::TestParamInfo<const Mode*>& param) {
                             return param.param->test;
                         });

} // namespace
