// The program's entry and its three modes.
#pragma once

#include <cstdint>

// Exit codes besides those of the modes' table: the run ended because the driver went away.
constexpr int EXIT_DEVICE_LOST = -5;
// A run lost capture data: a capture file could not be created, or a write to one failed.
constexpr int EXIT_CAPTURE_LOST = -3;
// The run was refused ("One command string"), or no line of the script ran ("Command File").
constexpr int EXIT_NOTHING_RAN = -7;

int VesmonMain(int argc, char** argv);

int dwRunQueryBoards();
int dwRunCommandFile();
int dwRunOneCommand(int argc, const wchar_t* const* argv);
int dwInitBoards();
void WaitEscOrTimer();
int OnConsoleCtrl(std::uint32_t event);
