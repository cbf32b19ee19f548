// The program's entry and its three modes.
#pragma once

#include "capture/CaptureRun.h"

#include <cstdint>

// Exit codes besides those of the modes' table, as the capture consoles' for the same endings. A run stopped
// recording before it was ended: the driver went away, or the trace capture stopped early.
constexpr int EXIT_DEVICE_LOST = capture::EXIT_STOPPED_EARLY;
// A run lost capture data: a capture file could not be created, or a write to one failed.
constexpr int EXIT_CAPTURE_LOST = capture::EXIT_LINES_LOST;
// The run was refused ("One command string"), or no line of the script ran ("Command File").
constexpr int EXIT_NOTHING_RAN = -7;

int VesmonMain(int argc, char** argv);

int dwRunQueryBoards();
int dwRunCommandFile();
int dwRunOneCommand(int argc, const wchar_t* const* argv);
int dwInitBoards();
// `blEndsProgram`: the wait is the mode's last, and its end begins the program's own ending.
void WaitEscOrTimer(bool blEndsProgram = false);
int OnConsoleCtrl(std::uint32_t event);
