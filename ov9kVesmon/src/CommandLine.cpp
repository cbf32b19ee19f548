/*
 * Turns the program's arguments, or one line of a command file, into the SessionSettings that a
 * capture run reads. iParseCommandLine goes first and settles the mode, the paths, the log level
 * and the device number. ParseCommandOptions or ParseScriptLine then resets the fields of a single
 * run and hands the tokens one by one to ParseOption, which only records what it sees.
 * blValidateCommand comes last, since it resolves conflicting flags and fills in the default run
 * time.
 */
#include "CommandLine.h"

#include "SessionLog.h"
#include "platform/core.h"
#include "platform/text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// Compares at most count characters, case-sensitively, and ignores what follows: /QUERY passes as
// /Q. The comparison ends at the terminator of a shorter token, so nothing past it is read.
bool StartsWith(const wchar_t* text, const wchar_t* prefix, std::size_t count) {
    return std::wcsncmp(text, prefix, count) == 0;
}

// A decimal number read as the Windows runtime's wide integer conversion reads it, whose long has 32 bits:
// a value beyond the 32-bit range saturates. Where long has 64 bits, /L:4294967297 would otherwise wrap to
// line 1 instead of being refused.
std::int32_t Number(const wchar_t* text) {
    const long long value = std::wcstoll(text, nullptr, 10);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(value);
}

// The number at `offset`; a token shorter than the offset gives 0 instead of reading past its end.
std::int32_t NumberAt(const wchar_t* token, std::size_t offset) {
    // An offset equal to the length is allowed: it points at the terminator, which reads as 0. The
    // token /HDAC has 5 characters, so offset 6 is caught here.
    if (std::wcslen(token) < offset) {
        return 0;
    }
    return Number(token + offset);
}

// Wide path -> 8-bit in the path code page -> read back as 1251. A path that does not fit is not taken
// (a cut path would name another file): the field stays empty.
void RecodePath(const wchar_t* source, wchar_t* out) {
    // The bytes are made in one code page and read in another, so under 866 letters outside ASCII
    // change: Cyrillic U+0410 becomes byte 0x80, which 1251 reads as U+0402. ASCII paths come
    // through unchanged.
    out[0] = 0;
    char narrow[SETTINGS_PATH_LENGTH];
    if (plat::wide_to_multibyte(GetPathCodePage(), source, -1, narrow, SETTINGS_PATH_LENGTH) == 0) {
        return;
    }
    if (plat::multibyte_to_wide(plat::CP_1251, narrow, -1, out, SETTINGS_PATH_LENGTH) == 0) {
        out[0] = 0;
    }
}

// Gives each run the same starting values, so no option carries over from the script line before.
// Paths, device number, log level and board handle are left alone. A run time of 0 means not
// given; blValidateCommand replaces it.
void ResetRun(SessionSettings& s) {
    s.dwFlags = 0;
    s.dwRunTime = 0;
    s.bGAIN = 3;
    s.bHDAC = 255;
    s.bLDAC = 0;
    s.bTLPH = 0;
    s.dwLine = 0;
    s.dwStartTick = 0;
    s.dwElapsed = 0;
}

} // namespace

std::uint32_t GetPathCodePage() {
    // No buffer is passed: only the presence of the variable matters, not its value.
    return plat::get_env("Ov9kCodePage", nullptr, 0) ? plat::CP_1251 : plat::CP_866;
}

void LocaleToWide(const char* text, wchar_t* out, int count) {
    if (count <= 0) {
        return;
    }
    std::size_t n = std::mbstowcs(out, text, std::size_t(count - 1));
    // One byte that the locale cannot convert fails the whole call, so the text is redone from its
    // start, one character for each byte. The cast through unsigned char keeps 0xE0 as 0x00E0
    // instead of extending its sign.
    if (n == static_cast<std::size_t>(-1)) {
        n = 0;
        for (; text[n] != 0 && n < std::size_t(count - 1); ++n) {
            out[n] = static_cast<wchar_t>(static_cast<unsigned char>(text[n]));
        }
    }
    // mbstowcs adds no terminator when it fills its limit: with a count of 4, "abcdef" gives three
    // characters and the zero goes to index 3.
    out[n < std::size_t(count) ? n : std::size_t(count - 1)] = 0;
}

// With arguments present, /BIN: is needed for any mode but MODE_ERROR, and /INI: as well unless /Q
// is given. /Q wins over /SCRIPT:. Without arguments the settings are left untouched.
int iParseCommandLine(int argc, const wchar_t* const* argv, SessionSettings& settings) {
    if (argc <= 1) {
        return MODE_QUERY;
    }
    bool query = false, script = false, firmware = false, setup = false, device = false;
    for (int i = 1; i < argc; ++i) {
        const wchar_t* arg = argv[i];
        if (StartsWith(arg, L"/Q", 2)) {
            query = true;
        }
        if (StartsWith(arg, L"/SCRIPT:", 8)) {
            // These flags record that the key was given, not that its path converted, so the mode
            // can be chosen while the path field is empty.
            script = true;
            if (plat::wide_to_multibyte(GetPathCodePage(), arg + 8, -1, settings.szScriptPath,
                                        SETTINGS_PATH_LENGTH) == 0) {
                settings.szScriptPath[0] = 0;
            }
        }
        if (StartsWith(arg, L"/BIN:", 5)) {
            firmware = true;
            RecodePath(arg + 5, settings.szFirmwarePath);
        }
        if (StartsWith(arg, L"/INI:", 5)) {
            setup = true;
            RecodePath(arg + 5, settings.szLineSetupPath);
        }
        if (StartsWith(arg, L"/LOG:", 5)) {
            const std::int32_t level = Number(arg + 5);
            // A level outside 0 to 3 is dropped and the earlier one stays in force.
            if (level >= 0 && level <= 3) {
                settings.bLogLevel = static_cast<std::uint8_t>(level);
                SetLogLevel(int(level));
            }
        }
        if (StartsWith(arg, L"/DEV:", 5)) {
            device = true;
            // A negative number turns into a very large unsigned one, which dwApplyLineSetup
            // treats as a device without a board.
            settings.dwDeviceNumber = static_cast<std::uint32_t>(Number(arg + 5));
        }
    }
    if (!device) {
        settings.dwDeviceNumber = 0;
    }
    if (!firmware) {
        return MODE_ERROR;
    }
    if (query) {
        return MODE_QUERY;
    }
    if (!setup) {
        return MODE_ERROR;
    }
    return script ? MODE_COMMAND_FILE : MODE_ONE_COMMAND;
}

// Flags are only added here, never weighed against each other, so the order of the tokens does not
// matter for them. For a value given twice the last one stays.
void ParseOption(const wchar_t* token, SessionSettings& s) {
    if (StartsWith(token, L"/L:", 3)) {
        s.dwLine = static_cast<std::uint32_t>(NumberAt(token, 3));
    } else if (StartsWith(token, L"/O", 2)) {
        s.dwFlags |= FLAG_OSC;
        if (StartsWith(token + 2, L":tlph", 3)) {
            s.bTLPH = 0x80;
        }
    } else if (StartsWith(token, L"/T:", 3)) {
        s.dwRunTime = static_cast<std::uint32_t>(NumberAt(token, 3));
    } else if (StartsWith(token, L"/HDAC:", 5)) {
        // The cast keeps the low eight bits: /HDAC:300 gives 44.
        s.bHDAC = static_cast<std::uint8_t>(NumberAt(token, 6));
    } else if (StartsWith(token, L"/LDAC:", 5)) {
        s.bLDAC = static_cast<std::uint8_t>(NumberAt(token, 6));
    } else if (StartsWith(token, L"/GAIN:", 5)) {
        s.bGAIN = static_cast<std::uint8_t>(NumberAt(token, 6));
    } else if (StartsWith(token, L"/M", 2)) {
        s.dwFlags |= FLAG_MONITOR;
    } else if (StartsWith(token, L"/SR", 3)) {
        s.dwFlags |= FLAG_STREAM_RAW;
    } else if (StartsWith(token, L"/SP", 3)) {
        s.dwFlags |= FLAG_STREAM_PCK;
    } else if (StartsWith(token, L"/B1", 3)) {
        s.dwFlags |= FLAG_B1;
    } else if (StartsWith(token, L"/B2", 3)) {
        s.dwFlags |= FLAG_B2;
    } else if (StartsWith(token, L"/D", 2)) {
        s.dwFlags |= FLAG_D;
    }
}

void ParseCommandOptions(int argc, const wchar_t* const* argv, SessionSettings& s) {
    ResetRun(s);
    // A handle from an earlier use must not survive; the board has to be selected before the run
    // starts. ParseScriptLine leaves the handle alone, so one selection serves all lines of a
    // script.
    s.dwBoardHandle = NO_BOARD_HANDLE;
    for (int i = 1; i < argc; ++i) {
        ParseOption(argv[i], s);
    }
    PrintInfoMessage(L"Flag 0x%X", s.dwFlags);
}

void ParseScriptLine(const char* line, SessionSettings& s) {
    ResetRun(s);
    wchar_t wide[PRINT_TEXT_LENGTH];
    LocaleToWide(line, wide, PRINT_TEXT_LENGTH);
    PrintInfoMessage(L"Command Line: %s", wide);
    const char* p = line;
    while (*p != 0) {
        while (*p == ' ') {
            ++p;
        }
        const char* start = p;
        while (*p != 0 && *p != ' ') {
            ++p;
        }
        std::size_t length = std::size_t(p - start);
        // Skips the empty token after trailing spaces and any single character. "/L:2  /SR " gives
        // /L:2, /SR and one empty token.
        if (length > 1) {
            char token[SETTINGS_PATH_LENGTH + 1];
            // An overlong token is cut to fit the buffer. p already stands behind the whole token,
            // so the cut part is not taken for another option.
            if (length > SETTINGS_PATH_LENGTH) {
                length = SETTINGS_PATH_LENGTH;
            }
            std::memcpy(token, start, length);
            token[length] = 0;
            wchar_t wideToken[SETTINGS_PATH_LENGTH + 1];
            LocaleToWide(token, wideToken, SETTINGS_PATH_LENGTH + 1);
            ParseOption(wideToken, s);
        }
    }
}

// Changes the settings as well as checking them. /M, /B1, /B2 and /D do not count as a command:
// one of the recording flags must be set.
bool blValidateCommand(SessionSettings& s) {
    const std::uint32_t records = FLAG_OSC | FLAG_STREAM_RAW | FLAG_STREAM_PCK;
    if ((s.dwFlags & records) == 0) {
        PrintErrorMessage(L" Have not command.", 0);
        return false;
    }
    // The oscillogram wins over both streams, and the raw stream over the packets. After this at
    // most one recording flag is left.
    if ((s.dwFlags & FLAG_OSC) != 0 && (s.dwFlags & (FLAG_STREAM_RAW | FLAG_STREAM_PCK)) != 0) {
        PrintMessage(L"Warning>Have more then one command. Get oscillogram.");
        s.dwFlags &= ~(FLAG_STREAM_RAW | FLAG_STREAM_PCK);
    } else if ((s.dwFlags & FLAG_STREAM_RAW) != 0 && (s.dwFlags & FLAG_STREAM_PCK) != 0) {
        PrintMessage(L"Warning>Have two command. Get SR.");
        s.dwFlags &= ~FLAG_STREAM_PCK;
    }
    if ((s.dwFlags & FLAG_STREAM_PCK) != 0) {
        return false;
    }
    if (s.bGAIN > 3) {
        PrintMessage(L"Gain must be (0-3)");
        return false;
    }
    if (s.dwRunTime == 0) {
        s.dwRunTime = DEFAULT_RUN_SECONDS;
    }
    return true;
}

// Each separator moves the name behind it, so C:\tools\a.exe is shown as a.exe.
void PrintUsage(const wchar_t* firstArgument) {
    const wchar_t* name = firstArgument != nullptr ? firstArgument : L"";
    // The platform's separators: a backslash, and on Linux also the slash.
    for (const wchar_t* p = name; *p != 0; ++p) {
        if (*p == L'\\' || *p == L'/') {
            name = p + 1;
        }
    }
    PrintMessage(L"Usage: %s <[/Q>] [/H:N] [/L:N]", name);
    PrintMessage(L"/Q or <no command line keys> -  query driver for installed boards");
    PrintMessage(L"       Show initialized boards and VESMON lines. Another keys are will be ignore");
    PrintMessage(L"/SCRIPT:N  - N script file path and name");
    PrintMessage(L"/BIN:N     - N bin file path and name");
    PrintMessage(L"/INI:N     - N ini file path and name");
    PrintMessage(L"/DEV:N     - N Number device by driver for VESMON operation (0 - by default)");
    PrintMessage(L"/L:N       - N line number for VESMON operation  (0 - by default)");
    PrintMessage(L"/T:N       - Save N seconds");
    PrintMessage(L"/LOG:N     - N Log level (0-3)");
    PrintMessage(L"/M         - Monitor ON");
    PrintMessage(L"/D         - Get D-channel");
    PrintMessage(L"/B1        - Get B1-channel");
    PrintMessage(L"/B2        - Get B2-channel");
    PrintMessage(L"/SR        - Get stream (RAW)");
    PrintMessage(L"/SP        - Get stream (KSTP-packets)");
    PrintMessage(L"/O:[tlph]  - Get oscillogram from line (tlph param - for 4-ware)");
    PrintMessage(L"    /HDAC  - Set HDAC");
    PrintMessage(L"    /LDAC  - Set LHDAC");
    PrintMessage(L"    /GAIN  - Set GAIN");
}
