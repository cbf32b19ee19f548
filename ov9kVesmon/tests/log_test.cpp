/*
 * Checks the session log through the files it leaves in the current folder, with the clock pinned
 * so that each file name can be predicted. The fixture installs the fixed clock before a test and
 * afterwards removes the file named for the pinned second; a test that makes files of other names
 * removes them itself. Most tests use logs of their own, while the printer test goes through the
 * program-wide log, which keeps its state from one test to the next. The pinned time is shared
 * too, so a test that moves it must put it back.
 */
#include "SessionLog.h"
#include "console_capture.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The 6 is the day of the week and does not show in a log's name: 2009, 3, 7, 14, 5, 9 give
// 2009_03_07_14_05_09.
plat::SystemTime g_Now{2009, 3, 6, 7, 14, 5, 9, 0};

void FixedClock(plat::SystemTime* utc, plat::SystemTime* local) {
    if (utc != nullptr) {
        *utc = g_Now;
    }
    if (local != nullptr) {
        *local = g_Now;
    }
}

// A file that cannot be opened reads as an empty string, so a check that some text is absent
// proves something only beside one that finds text.
std::string Slurp(const char* name) {
    std::ifstream in(name); // text mode: CR LF reads as "\n" on Windows
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Opening with "rb" never creates the file, so asking does not disturb the answer.
bool Exists(const char* name) {
    std::FILE* f = std::fopen(name, "rb");
    if (f != nullptr) {
        std::fclose(f);
    }
    return f != nullptr;
}

class SessionLogTest : public testing::Test {
protected:
    void SetUp() override { plat::set_clock_source(FixedClock); }
    void TearDown() override {
        plat::set_clock_source(nullptr);
        std::remove(kName);
    }
    static constexpr const char* kName = "Ov9k_VESMON_(2009_03_07_14_05_09).log";
};

TEST_F(SessionLogTest, LevelsNameAndEnd) {
    CSessionLog log;
    // No level is set yet, so lines of level 1 and 3 are both dropped and the log has neither file
    // nor name.
    log.Write(1, "info before any level");
    log.Write(3, "trace");
    EXPECT_FALSE(Exists(kName)) << "a run without errors creates no log";
    EXPECT_STREQ(log.pszFileName(), "");

    // At level 2 the lines of level 0 and 2 are kept and the one of level 3 is dropped.
    log.SetLevel(2);
    log.Write(0, "error line");
    log.WriteW(2, L"setup \u0436");
    log.Write(3, "trace dropped");
    EXPECT_STREQ(log.pszFileName(), kName);
    log.Close();
    log.Write(0, "after close");
    // A second Close must do no harm, even after a write that came too late.
    log.Close();

    std::string text = Slurp(kName);
    EXPECT_NE(text.find("  error line\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  setup "), std::string::npos) << text;
    EXPECT_EQ(text.find("trace"), std::string::npos) << text;
    EXPECT_EQ(text.find("after close"), std::string::npos) << "a closed log stays closed";
    EXPECT_EQ(text.find("info before"), std::string::npos);
}

TEST_F(SessionLogTest, NameTakesTimeOfFirstWrittenLine) {
    CSessionLog log;
    log.Write(1, "not written at level 0");
    // The minute moves from 5 to 7 between the dropped line and the first kept one; the name must
    // show 07.
    g_Now.wMinute = 7;
    log.Write(0, "first");
    EXPECT_STREQ(log.pszFileName(), "Ov9k_VESMON_(2009_03_07_14_07_09).log");
    log.Close();
    // The name can still be read after Close, and TearDown would not remove this file.
    std::remove(log.pszFileName());
    g_Now.wMinute = 5;
}

// Logs of one second, in one folder: a log left by an earlier run and two logs open at once (as two copies
// of the program have them). None is opened over another; each takes the next counter.
TEST_F(SessionLogTest, ALogOfTheSameSecondIsNeverOpenedOver) {
    const char* kSecond = "Ov9k_VESMON_(2009_03_07_14_05_09)_0002.log";
    const char* kThird = "Ov9k_VESMON_(2009_03_07_14_05_09)_0003.log";
    {
        std::ofstream earlier(kName, std::ios::binary);
        earlier << "earlier run\n";
    }
    CSessionLog a;
    CSessionLog b;
    // The order of the first writes decides the counters: a takes 0002, then b finds that taken
    // and gets 0003.
    a.Write(0, "first copy");
    b.Write(0, "second copy");
    a.Write(0, "first copy again");
    EXPECT_STREQ(a.pszFileName(), kSecond);
    EXPECT_STREQ(b.pszFileName(), kThird);
    a.Close();
    b.Close();

    EXPECT_EQ(Slurp(kName), "earlier run\n");
    const std::string first = Slurp(kSecond);
    const std::string second = Slurp(kThird);
    std::remove(kSecond);
    std::remove(kThird);
    EXPECT_NE(first.find("  first copy\n"), std::string::npos) << first;
    EXPECT_NE(first.find("  first copy again\n"), std::string::npos) << first;
    EXPECT_EQ(first.find("second copy"), std::string::npos) << first;
    EXPECT_NE(second.find("  second copy\n"), std::string::npos) << second;
    EXPECT_EQ(second.find("first copy"), std::string::npos) << second;
}

TEST_F(SessionLogTest, PrintersFormsAndCut) {
    SetLogLevel(1);
    vesmon_test::CaptureConsole();
    PrintMessage(L"plain %d", 1);
    PrintInfoMessage(L"info %s", L"x");
    PrintErrorMessage(L"no code", 0);
    // The number after the format is the system error code and the rest fill the format: 5 and 7
    // print "with code 7 System error: 5.", while a code of 0 adds no such ending.
    PrintErrorMessage(L"with code %d", 5, 7);
    PrintMessage(L"%s", std::wstring(1500, L'z').c_str());
    std::string out = vesmon_test::CapturedConsole();
    CloseLog();

    EXPECT_NE(out.find("plain 1\nInfo> info x\nError> no code\nError> with code 7 System error: 5.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(std::string(1024, 'z') + "\n"), std::string::npos) << "cut at 1024 characters";
    // With the check above, this pins the cut: 1024 characters are there, 1025 in a row are not.
    EXPECT_EQ(out.find(std::string(1025, 'z')), std::string::npos);

    // Earlier tests' errors may have opened the program's log already: read whatever file it named.
    std::string text = Slurp(g_SessionLog.pszFileName());
    std::remove(g_SessionLog.pszFileName());
    EXPECT_NE(text.find("  plain 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  Info> info x\n"), std::string::npos) << text;
    // In the file, unlike on the console, the error without a code is followed by an empty line.
    EXPECT_NE(text.find("  Error> no code\n\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  Error> with code 7 System error: 5.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  " + std::string(1024, 'z') + "\n"), std::string::npos);
    EXPECT_EQ(text.find(std::string(1025, 'z')), std::string::npos);
}

TEST_F(SessionLogTest, ErrorLinesReachTheFileAtOnceOtherLinesAtTheWriteOut) {
    CSessionLog log;
    log.SetLevel(1);
    log.Write(1, "info line");
    log.Flush();
    EXPECT_NE(Slurp(kName).find("  info line\n"), std::string::npos) << "written out while the log is open";
    log.Write(1, "second info line");
    // The error must also carry out the info line waiting before it, with no Flush or Close in
    // between.
    log.WriteW(0, L"Error> first error");
    std::string text = Slurp(kName);
    EXPECT_NE(text.find("  second info line\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  Error> first error\n"), std::string::npos) << "an error line is not held back";
    log.Write(0, "second error");
    EXPECT_NE(Slurp(kName).find("  second error\n"), std::string::npos);
    log.Close();
}

} // namespace
