/*
 * Runs argument lists and script lines through the parsers and checks the settings, the returned
 * mode and the console text they leave. iParseCommandLine picks the mode and takes the paths,
 * device number and log level; ParseCommandOptions and ParseScriptLine take a run's flags and
 * numbers; blValidateCommand settles which command is left. Table rows start from fresh settings,
 * in places filled with stale values so that a missing reset shows. The code page variable and the
 * log level live outside the settings and can carry over from one test to the next.
 */
#include "CommandLine.h"
#include "SessionLog.h"
#include "SessionSettings.h"
#include "console_capture.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds the argc and argv pair. The pointers in ptrs lead into the strings of text, so text must
// not change after construction, and a copied Args would still point into the original. No null
// pointer ends the list, so a parser has to go by argc.
struct Args {
    explicit Args(std::vector<std::wstring> list) : text(std::move(list)) {
        for (auto& s : text) {
            ptrs.push_back(s.c_str());
        }
    }
    int argc() const { return int(ptrs.size()); }
    const wchar_t* const* argv() const { return ptrs.data(); }
    std::vector<std::wstring> text;
    std::vector<const wchar_t*> ptrs;
};

struct ModeCase {
    std::vector<std::wstring> args;
    int mode;
};

// An empty command line is a query, but an explicit /Q also needs /BIN:. Without /Q both /BIN: and
// /INI: are required, and /SCRIPT: then turns one command into a command file. Names are
// case-sensitive: /bin: does not count as a firmware path.
TEST(CommandLine, ModeByArguments) {
    const ModeCase cases[] = {
        {{L"ov9kVesmon"}, MODE_QUERY},
        {{L"ov9kVesmon", L"/Q"}, MODE_ERROR},
        {{L"ov9kVesmon", L"/Q", L"/BIN:fw.bin"}, MODE_QUERY},
        {{L"ov9kVesmon", L"/BIN:fw.bin", L"/Q", L"/INI:x.ini"}, MODE_QUERY},
        {{L"ov9kVesmon", L"/BIN:fw.bin"}, MODE_ERROR},
        {{L"ov9kVesmon", L"/BIN:fw.bin", L"/INI:x.ini"}, MODE_ONE_COMMAND},
        {{L"ov9kVesmon", L"/BIN:fw.bin", L"/INI:x.ini", L"/SCRIPT:s.txt"}, MODE_COMMAND_FILE},
        {{L"ov9kVesmon", L"/INI:x.ini", L"/SCRIPT:s.txt"}, MODE_ERROR},
        {{L"ov9kVesmon", L"/bin:fw.bin", L"/INI:x.ini"}, MODE_ERROR},
    };
    for (const auto& c : cases) {
        SessionSettings s;
        Args a(c.args);
        EXPECT_EQ(iParseCommandLine(a.argc(), a.argv(), s), c.mode) << a.text.size();
    }
}

TEST(CommandLine, PathsDeviceAndLogLevel) {
    // Any value selects 1251, which the Cyrillic path below depends on. The variable stays set for
    // the process until a test clears it.
    plat::set_env("Ov9kCodePage", "1");
    SessionSettings s;
    // A stale number, so the check for 0 proves a reset and not just a default.
    s.dwDeviceNumber = 5;
    Args a({L"x", L"/BIN:dir/fw.bin", L"/INI:\u0436.ini", L"/SCRIPT:s.txt", L"/LOG:7"});
    EXPECT_EQ(iParseCommandLine(a.argc(), a.argv(), s), MODE_COMMAND_FILE);
    EXPECT_STREQ(s.szFirmwarePath, L"dir/fw.bin");
    EXPECT_STREQ(s.szLineSetupPath, L"\u0436.ini"); // 1251 round trip keeps Cyrillic
    EXPECT_STREQ(s.szScriptPath, "s.txt");
    EXPECT_EQ(s.dwDeviceNumber, 0u) << "no /DEV: resets the device number";
    EXPECT_EQ(s.bLogLevel, 0) << "/LOG:7 is ignored";

    // A second parse into the same settings. Without /INI: the mode is an error, yet the device
    // number and log level are still taken, and the blank after /DEV: is skipped.
    Args b({L"x", L"/BIN:a", L"/DEV: 2", L"/LOG:2"});
    EXPECT_EQ(iParseCommandLine(b.argc(), b.argv(), s), MODE_ERROR);
    EXPECT_EQ(s.dwDeviceNumber, 2u);
    EXPECT_EQ(s.bLogLevel, 2);
    // The level is held outside s, so it goes back to 0 for the tests that follow.
    SetLogLevel(0);
}

struct FirstPassNumberCase {
    const wchar_t* arg;
    std::uint32_t device;
    int logLevel;
};

// 4294967297 is 2^32 + 1: wrapping would choose device 1, saturating gives 0x7FFFFFFF. The field
// is unsigned, so the lowest negative number shows as 0x80000000. A saturated log number is no
// accepted level and leaves 0.
TEST(CommandLine, FirstPassNumbersSaturateAt32Bits) {
    const FirstPassNumberCase cases[] = {
        {L"/DEV:4294967297", 0x7FFFFFFF, 0},
        {L"/DEV:-4294967295", 0x80000000, 0},
        {L"/DEV:2147483647", 0x7FFFFFFF, 0},
        {L"/LOG:4294967298", 0, 0},  // would be 2 if it wrapped
        {L"/LOG:-4294967293", 0, 0}, // would be 3 if it wrapped
        {L"/LOG:3", 0, 3},
    };
    for (const auto& c : cases) {
        SessionSettings s;
        Args a({L"x", L"/BIN:a", L"/INI:b", c.arg});
        EXPECT_EQ(iParseCommandLine(a.argc(), a.argv(), s), MODE_ONE_COMMAND) << c.arg;
        EXPECT_EQ(s.dwDeviceNumber, c.device) << c.arg;
        EXPECT_EQ(s.bLogLevel, c.logLevel) << c.arg;
        SetLogLevel(0);
    }
}

TEST(CommandLine, PathCodePage) {
    plat::set_env("Ov9kCodePage", "any");
    EXPECT_EQ(GetPathCodePage(), 1251u);
    // A null value removes the variable, and the code page falls back to 866.
    plat::set_env("Ov9kCodePage", nullptr);
    EXPECT_EQ(GetPathCodePage(), 866u);
    // Without the variable a Cyrillic path goes through 866 and is read back as 1251: it changes.
    SessionSettings s;
    // The letter is byte 0xA6 in 866, which 1251 reads as a broken bar: the path changes but is
    // not empty.
    Args a({L"x", L"/BIN:\u0436", L"/INI:a"});
    iParseCommandLine(a.argc(), a.argv(), s);
    EXPECT_STRNE(s.szFirmwarePath, L"\u0436");
    EXPECT_NE(s.szFirmwarePath[0], 0);
}

// The option still counts as given, so the mode is not an error, but the path is left empty
// instead of being cut to fit.
TEST(CommandLine, OverlongPathIsNotTaken) {
    SessionSettings s;
    std::wstring path = L"/BIN:" + std::wstring(600, L'a');
    Args a({L"x", path, L"/INI:b"});
    EXPECT_EQ(iParseCommandLine(a.argc(), a.argv(), s), MODE_ONE_COMMAND);
    EXPECT_EQ(s.szFirmwarePath[0], 0);
}

struct OptionCase {
    std::vector<std::wstring> tokens;
    std::uint32_t flags;
    std::uint32_t line;
    std::uint32_t runTime;
    // Low eight bits of the parsed number: 300 becomes 44 and -1 becomes 255. LDAC comes first
    // here, although the rows name /HDAC first.
    int ldac, hdac, gain, tlph;
};

// The empty first row holds the defaults that other rows keep for options they lack. Options match
// by prefix: /DEV:1 also sets FLAG_D, and /O:tl is enough for 0x80 while /O:t is not. In the last
// row numbers saturate before they are cut to a byte, so 4294967340 ends as 255 where wrapping
// would give 44.
TEST(CommandLine, Options) {
    const OptionCase cases[] = {
        {{}, 0, 0, 0, 0, 255, 3, 0},
        {{L"/L:3", L"/SR", L"/T:5"}, FLAG_STREAM_RAW, 3, 5, 0, 255, 3, 0},
        {{L"/O"}, FLAG_OSC, 0, 0, 0, 255, 3, 0},
        {{L"/O:tlph"}, FLAG_OSC, 0, 0, 0, 255, 3, 0x80},
        {{L"/O:tl"}, FLAG_OSC, 0, 0, 0, 255, 3, 0x80},
        {{L"/O:t"}, FLAG_OSC, 0, 0, 0, 255, 3, 0},
        {{L"/HDAC:300", L"/LDAC:-1", L"/GAIN:259"}, 0, 0, 0, 255, 44, 3, 0},
        {{L"/HDAC", L"/GAIN"}, 0, 0, 0, 0, 0, 0, 0}, // no number, and nothing read past the token
        {{L"/M", L"/SP", L"/B1", L"/B2", L"/D"}, 0x7A, 0, 0, 0, 255, 3, 0},
        {{L"/DEV:1", L"/LOG:3", L"/BIN:x", L"/INI:y", L"/SCRIPT:z", L"/Q"}, FLAG_D, 0, 0, 0, 255, 3, 0},
        {{L"/l:2", L"/sr", L"bogus"}, 0, 0, 0, 0, 255, 3, 0},
        {{L"/L:x", L"/T: 12"}, 0, 0, 12, 0, 255, 3, 0},
        // Numbers saturate at the 32-bit range instead of wrapping, on every platform.
        {{L"/L:4294967297", L"/SR"}, FLAG_STREAM_RAW, 0x7FFFFFFF, 0, 0, 255, 3, 0},
        {{L"/L:2147483647"}, 0, 0x7FFFFFFF, 0, 0, 255, 3, 0},
        {{L"/L:-2147483648"}, 0, 0x80000000, 0, 0, 255, 3, 0},
        {{L"/L:-2147483649"}, 0, 0x80000000, 0, 0, 255, 3, 0},
        {{L"/L:-4294967295"}, 0, 0x80000000, 0, 0, 255, 3, 0},
        {{L"/T:99999999999999999999999"}, 0, 0, 0x7FFFFFFF, 0, 255, 3, 0},
        {{L"/HDAC:4294967340", L"/LDAC:-4294967041", L"/GAIN:4294967299"}, 0, 0, 0, 0, 255, 255, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::wstring> args{L"ov9kVesmon"};
        args.insert(args.end(), c.tokens.begin(), c.tokens.end());
        Args a(args);
        SessionSettings s;
        s.dwFlags = 0xFFFF; // reset by the parse
        // An old handle must not survive either: the parse puts back NO_BOARD_HANDLE.
        s.dwBoardHandle = 7;
        ParseCommandOptions(a.argc(), a.argv(), s);
        SCOPED_TRACE(c.tokens.empty() ? L"" : c.tokens[0].c_str());
        EXPECT_EQ(s.dwFlags, c.flags);
        EXPECT_EQ(s.dwLine, c.line);
        EXPECT_EQ(s.dwRunTime, c.runTime);
        EXPECT_EQ(s.bLDAC, c.ldac);
        EXPECT_EQ(s.bHDAC, c.hdac);
        EXPECT_EQ(s.bGAIN, c.gain);
        EXPECT_EQ(s.bTLPH, c.tlph);
        EXPECT_EQ(s.dwBoardHandle, NO_BOARD_HANDLE);
    }
}

struct ValidateCase {
    std::uint32_t flags;
    int gain;
    std::uint32_t runTime;
    bool ok;
    std::uint32_t flagsAfter;
    std::uint32_t runTimeAfter;
    const char* output;
};

// An oscillogram wins over both streams and raw wins over packed; the losing flags are cleared, so
// one command is left. Packed alone is refused without a message. Run time 0 becomes the default
// for an accepted command and stays 0 when there is no command.
TEST(CommandLine, Validation) {
    const ValidateCase cases[] = {
        {0, 3, 0, false, 0, 0, "Error>  Have not command.\n"},
        {FLAG_MONITOR | FLAG_D, 3, 0, false, FLAG_MONITOR | FLAG_D, 0, "Error>  Have not command.\n"},
        {FLAG_STREAM_RAW, 3, 0, true, FLAG_STREAM_RAW, DEFAULT_RUN_SECONDS, ""},
        {FLAG_STREAM_RAW, 3, 300, true, FLAG_STREAM_RAW, 300, ""},
        {FLAG_OSC | FLAG_STREAM_RAW | FLAG_STREAM_PCK, 3, 1, true, FLAG_OSC, 1,
         "Warning>Have more then one command. Get oscillogram.\n"},
        {FLAG_STREAM_RAW | FLAG_STREAM_PCK, 0, 1, true, FLAG_STREAM_RAW, 1,
         "Warning>Have two command. Get SR.\n"},
        {FLAG_STREAM_PCK, 3, 1, false, FLAG_STREAM_PCK, 1, ""},
        {FLAG_OSC, 4, 1, false, FLAG_OSC, 1, "Gain must be (0-3)\n"},
    };
    for (const auto& c : cases) {
        SessionSettings s;
        s.dwFlags = c.flags;
        s.bGAIN = static_cast<std::uint8_t>(c.gain);
        s.dwRunTime = c.runTime;
        vesmon_test::CaptureConsole();
        bool ok = blValidateCommand(s);
        std::string out = vesmon_test::CapturedConsole();
        EXPECT_EQ(ok, c.ok) << c.flags;
        EXPECT_EQ(s.dwFlags, c.flagsAfter) << c.flags;
        EXPECT_EQ(s.dwRunTime, c.runTimeAfter) << c.flags;
        EXPECT_EQ(out, c.output) << c.flags;
    }
}

struct ScriptLineCase {
    const char* line;
    std::uint32_t flags;
    std::uint32_t line_no;
    std::uint32_t runTime;
};

// The first word is parsed like the rest, since a script line has no program name in front: the
// first row takes its line number from it. Unknown words are passed over.
TEST(CommandLine, ScriptLine) {
    const ScriptLineCase cases[] = {
        {"/L:1 /SR /T:10", FLAG_STREAM_RAW, 1, 10},
        {"   /L:2    /O  ", FLAG_OSC, 2, 0},
        {"/L:2\t/O", 0, 2, 0}, // only the space separates: one "/L:" token
        {"x /SR y", FLAG_STREAM_RAW, 0, 0},
        {"/Q", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SessionSettings s;
        s.dwBoardHandle = 9;
        s.dwDeviceNumber = 1;
        // Flags of an earlier line must not carry over: the empty line has to bring 0xFF down to
        // 0.
        s.dwFlags = 0xFF;
        vesmon_test::CaptureConsole();
        ParseScriptLine(c.line, s);
        std::string out = vesmon_test::CapturedConsole();
        // The line is echoed as given, with its leading blanks, and an empty line is echoed too.
        EXPECT_EQ(out, std::string("Info> Command Line: ") + c.line + "\n");
        EXPECT_EQ(s.dwFlags, c.flags) << c.line;
        EXPECT_EQ(s.dwLine, c.line_no) << c.line;
        EXPECT_EQ(s.dwRunTime, c.runTime) << c.line;
        EXPECT_EQ(s.dwBoardHandle, 9u) << "the script keeps the chosen board";
        EXPECT_EQ(s.dwDeviceNumber, 1u);
    }
}

TEST(CommandLine, Usage) {
    vesmon_test::CaptureConsole();
    // The folders in front of the program name must not appear in the usage line.
    PrintUsage(L"C:\\tools\\ov9kVesmon.exe");
    std::string out = vesmon_test::CapturedConsole();
    EXPECT_EQ(out.substr(0, out.find('\n')), "Usage: ov9kVesmon.exe <[/Q>] [/H:N] [/L:N]");
    int lines = 0;
    for (char ch : out) {
        lines += ch == '\n';
    }
    // Counts line ends, so adding or dropping a help line changes this number.
    EXPECT_EQ(lines, 20);
    EXPECT_NE(out.find("\n    /GAIN  - Set GAIN\n"), std::string::npos);
}

} // namespace
