// A thread routine written for the platform itself, as any Windows program writes one, runs as a CThread.
#include "QmLib/QmSync.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

struct Seen {
    DWORD threadId = 0;
    LPVOID param = nullptr;
};

DWORD WINAPI routine(LPVOID param) {
    auto* seen = static_cast<Seen*>(param);
    seen->threadId = GetCurrentThreadId();
    seen->param = param;
    return 0xC0DE;
}

} // namespace

TEST(CThread, RunsARoutineOfThePlatformsOwnForm) {
    Seen seen;
    CThread t;
    ASSERT_EQ(t.dwCreate(routine, &seen, 0), 0u);
    ASSERT_EQ(t.dwWaitForClose(60000), 0u);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t.hGetHandle(), &code));
    EXPECT_EQ(code, 0xC0DEu);
    EXPECT_EQ(seen.param, &seen);
    EXPECT_EQ(seen.threadId, t.dwGetID());
    t.Close();
}
