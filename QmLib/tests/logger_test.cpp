/*
 * Drives CLogger with a fixed clock and compares the whole text of the log file with an expected
 * string. The fixture sets the clock before a logger exists, because the file name comes from the
 * local start time while each prefix comes from UTC. Loggers that write a file live in an inner
 * block, so they are destroyed before log_text opens, reads and removes the log. The cases cover
 * the file switch, the wide and 8-bit error forms, buffer printing and the cutting of long text.
 */
#include "QmLib/QmLogger.h"

#include "platform/clock.h"
#include "platform/errtext.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// 15 November 2011, 10:42:29.042 local, 07:42:29.042 UTC.
const plat::SystemTime kUtc{2011, 11, 2, 15, 7, 42, 29, 42};
// The third field is the day of the week, 2 for Tuesday. The three hours between the two times
// show which clock a piece of output used.
const plat::SystemTime kLocal{2011, 11, 2, 15, 10, 42, 29, 42};

#if !defined(_WIN32)
// The first of these variables that is set and not empty decides, in the order of precedence POSIX
// gives them. None set means the C locale.
bool c_locale_environment() {
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') {
            return v[0] == 'C' || std::string(v) == "POSIX";
        }
    }
    return true;
}
#endif

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::set_clock_source([](plat::SystemTime* utc, plat::SystemTime* local) {
            *utc = kUtc;
            *local = kLocal;
        });
    }
    // Takes the fixed clock out again so that it does not reach tests outside this fixture.
    void TearDown() override { plat::set_clock_source(nullptr); }

    // The log's text, read back in text mode (so CR LF reads as "\n" on Windows).
    static std::string log_text(const std::string& base, bool remove = true) {
        std::string name = base + "-[2011-11-15][10-42-29].TXT";
        std::string s;
        if (std::FILE* f = std::fopen(name.c_str(), "r")) {
            int c;
            while ((c = std::fgetc(f)) != EOF) {
                s.push_back(static_cast<char>(c));
            }
            std::fclose(f);
            if (remove) {
                std::remove(name.c_str());
            }
        } else {
            // Tells a log that was not created from one that is empty.
            s = "<no file>";
        }
        return s;
    }

    // Built with the platform's own formatters, so the expected text follows the date and time
    // format of the machine. The milliseconds are the fixed 42, padded to three digits.
    static std::string prefix() {
        char date[64];
        char time[64];
        plat::get_date_format_a(&kUtc, date, 64);
        plat::get_time_format_a(&kUtc, time, 64);
        return std::string("[") + date + "][" + time + ".042]";
    }
};

} // namespace

TEST_F(LoggerTest, FileIsNamedFromTheLocalStartAndLinesCarryTheUtcPrefix) {
#if !defined(_WIN32)
    if (c_locale_environment()) {
        EXPECT_EQ(prefix(), "[11/15/11][07:42:29.042]"); // the C locale's formats, fully known
    }
#endif
    {
        CLogger log(L"qmlog_name", 1);
        ASSERT_NE(log.lpLogFile, nullptr);
        log.PrintInfo(L"hello %d\n", 5);
        // PrintInfo adds the prefix but no newline, and PrintString adds neither, so the two calls
        // make one line.
        log.PrintInfo(L"no newline ");
        log.PrintString(L"%s\n", L"continues");
    }
    EXPECT_EQ(log_text("qmlog_name"),
              prefix() + " Info> hello 5\n" + prefix() + " Info> no newline continues\n");
}

TEST_F(LoggerTest, ConsoleOnlyMakesNoFile) {
    CLogger log(L"qmlog_console", 0);
    EXPECT_EQ(log.lpLogFile, nullptr);
    log.PrintInfo(L"console only\n");
    EXPECT_EQ(log_text("qmlog_console"), "<no file>");
}

TEST_F(LoggerTest, ErrorLinesInBothForms) {
    {
        CLogger log(L"qmlog_error", 1);
        log.PrintError(L"open '%s' failed", 5, L"x.bin");
        log.PrintError("open '%s' failed", 5, "y.bin");
    }
    // The wording of the system message depends on the machine, so it is fetched at run time and
    // converted to the OEM code page to match the log. If there is none, the expected text keeps
    // only the two newlines.
    wchar_t wide[1024];
    char system[1024] = "";
    if (plat::error_text(5, wide, 1024) > 0) {
        plat::wide_to_multibyte(plat::CP_OEMCP, wide, -1, system, 1024);
    }
    std::string systemText = system;
    // The wide form gives one prefixed line. The 8-bit form first writes a block without prefix,
    // with "error:" and the system text, and then the prefixed line with "error=".
    EXPECT_EQ(log_text("qmlog_error"), prefix() + " Error> open 'x.bin' failed System error= 5.\n" +
                                           "Error> open 'y.bin' failed System error: 5.\n" + systemText +
                                           "\n\n" + prefix() +
                                           " Error> open 'y.bin' failed System error= 5.\n");
}

TEST_F(LoggerTest, TextBuffersLongTextsAndEightBitLines) {
    {
        CLogger log(L"qmlog_buffer", 1);
        // An array and not a literal, because PrintTextBuffer writes into the text it is given.
        // What follows the last newline is printed without one, so "|three" continues the line of
        // "two".
        wchar_t two[] = L"one\ntwo";
        log.PrintTextBuffer(two);
        EXPECT_STREQ(two, L"one"); // the newline became a terminator
        wchar_t ending[] = L"|three\n";
        log.PrintTextBuffer(ending);
        wchar_t empty[] = L"";
        log.PrintTextBuffer(empty);
        char narrow[] = "four\nfive\n";
        log.PrintTextBuffer(narrow);
        // Each 1500-character text is cut to 1023, in both forms. The newline goes in a call of
        // its own so that it is not lost with the cut part.
        std::wstring big(1500, L'z');
        log.PrintString(L"%s", big.c_str());
        log.PrintString("\n");
        std::string bigNarrow(1500, 'y');
        log.PrintString("%s", bigNarrow.c_str());
        log.PrintInfo("eight %s\n", "bit");
    }
    EXPECT_EQ(log_text("qmlog_buffer"), "one\ntwo|three\nfour\nfive\n" + std::string(1023, 'z') + "\n" +
                                            std::string(1023, 'y') + prefix() + " Info> eight bit\n");
}
