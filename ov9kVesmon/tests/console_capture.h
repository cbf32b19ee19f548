// What the printers wrote to the console while a test looks. The layer writes console text out on a thread
// of its own, so the test waits until it is written before it redirects or reads back standard output.
#pragma once

#include "platform/conout.h"

#include <gtest/gtest.h>

#include <string>

namespace vesmon_test {

constexpr std::uint32_t kConsoleWaitMs = 60000;

inline void CaptureConsole() {
    plat::console_flush(kConsoleWaitMs);
    testing::internal::CaptureStdout();
}

inline std::string CapturedConsole() {
    plat::console_flush(kConsoleWaitMs);
    return testing::internal::GetCapturedStdout();
}

} // namespace vesmon_test
