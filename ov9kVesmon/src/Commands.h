// A capture run on the settings' board and line: its start and stop commands and the device's threads.
#pragma once

#include <cstdint>

// 0, or -6 when the run's threads could not be started (the board device object is then gone).
std::int32_t dwStartSession();
void dwStopSession();

// The parser's name of a line-setup error code ("Unknown error." for others).
const wchar_t* LineSetupErrorName(int code);
