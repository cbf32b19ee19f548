#include "Modes.h"

#include "CommandLine.h"
#include "Commands.h"
#include "ScriptReader.h"
#include "SessionLog.h"
#include "SessionSettings.h"
#include "SessionTimer.h"
#include "TraceCapture.h"
#include "VesmonDevice.h"
#include "capture/CaptureRun.h"
#include "platform/conout.h"
#include "platform/console.h"
#include "platform/core.h"
#include "platform/filelimit.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t KEY_POLL_MS = 200;

// Held by the console control handler while it deletes the board device object and the trace capture: it
// never deletes an object the main thread is inside.
class CObjectsGuard {
public:
    CObjectsGuard() { g_Settings.csObjects.Enter(); }
    ~CObjectsGuard() { g_Settings.csObjects.Leave(); }
    CObjectsGuard(const CObjectsGuard&) = delete;
    CObjectsGuard& operator=(const CObjectsGuard&) = delete;
};

// A step of the main thread, around every call into the two objects: under the objects' lock, and never
// begun once a console event is ending the run. The main thread then stops where it is: whatever it would
// find (a device gone, a run that cannot start) is the event's doing, and the event ends the process.
class CRunStep {
public:
    CRunStep() {
        if (_iDepth > 0) { // within a step: the lock is held already
            g_Settings.csObjects.Enter();
            plat::step_entered();
        } else {
            capture::EnterStep([] { g_Settings.csObjects.Enter(); }, [] { g_Settings.csObjects.Leave(); });
        }
        ++_iDepth;
    }
    ~CRunStep() {
        --_iDepth;
        capture::LeaveStep([] { g_Settings.csObjects.Leave(); });
    }
    CRunStep(const CRunStep&) = delete;
    CRunStep& operator=(const CRunStep&) = delete;

private:
    static inline thread_local int _iDepth = 0;
};

void DeleteDevice() {
    CRunStep step;
    if (g_Settings.lpDevice.load() != nullptr) {
        DeleteVesmonDevice();
    }
}

void DeleteTrace() {
    CRunStep step;
    if (g_Settings.lpTraceCapture.load() != nullptr) {
        DeleteTraceCapture();
    }
}

void StartTrace() {
    CRunStep step;
    if (g_Settings.lpTraceCapture.load() == nullptr && g_Settings.lpDevice.load() != nullptr) {
        g_Settings.lpTraceCapture = CreateTraceCapture();
    }
}

void StopRun() {
    CRunStep step;
    if (g_Settings.lpDevice.load() != nullptr) {
        dwStopSession();
    }
}

// 0 or what dwStartSession gives; a device already torn down by the console control handler counts as
// a failed start.
int StartRun() {
    CRunStep step;
    if (g_Settings.lpDevice.load() == nullptr) {
        return -6;
    }
    return dwStartSession();
}

bool CheckLine() {
    CRunStep step;
    CVesmonDevice* device = g_Settings.lpDevice.load();
    if (device != nullptr &&
        device->blCheckLine(g_Settings.dwDeviceNumber, g_Settings.dwBoardHandle, g_Settings.dwLine)) {
        return true;
    }
    PrintErrorMessage(
        L" Incorrect Device number(\"%d\") or Line number(\"%d\") or Device is busy. Try /Q options.", 0,
        int(g_Settings.dwDeviceNumber), int(g_Settings.dwLine));
    return false;
}

bool CaptureDataLost() {
    CRunStep step;
    CVesmonDevice* device = g_Settings.lpDevice.load();
    return device != nullptr && device->blCaptureDataLost();
}

// After the run: the driver went away, the trace capture stopped recording before it was ended, or a run's
// stop left data that was read out of its capture file.
bool RunStoppedEarly() {
    return g_Settings.blDeviceLost.load() || g_Settings.blTraceStoppedEarly.load() ||
           g_Settings.blDispatchLeftData.load();
}

std::uint32_t SelectedHandle() {
    CRunStep step;
    CVesmonDevice* device = g_Settings.lpDevice.load();
    return device != nullptr ? device->dwGetSelectedHandle() : NO_BOARD_HANDLE;
}

} // namespace

void WaitEscOrTimer(bool blEndsProgram) {
    {
        // Everything up to here reaches the file before the prompt shows: a run killed in its first second,
        // before the key loop's first write-out, still leaves its start in the log.
        CRunStep step;
        FlushLog();
        PrintInfoMessage(L"Press ESC for exit...");
    }
    if (g_Settings.dwRunTime != 0) {
        g_SessionTimer.blArm(g_Settings.dwRunTime);
    }
    // The wait that ends the program begins its own ending before anything more is written; another ends
    // only the run, as a step.
    auto ended = [blEndsProgram](const wchar_t* text) {
        if (blEndsProgram) {
            plat::begin_own_ending();
        }
        if (text != nullptr) {
            CRunStep step;
            PrintInfoMessage(text);
        }
    };
    capture::CLogWriteOut writeOut;
    for (;;) {
        if (g_SessionTimer.blWait(KEY_POLL_MS)) {
            ended(nullptr);
            return;
        }
        // A turn is a step; the ending comes after it, as the program's own ending waits for an event's
        // handler, which takes the step's lock.
        enum class Turn { Goes, DeviceLost, Esc } turn = Turn::Goes;
        {
            CRunStep step;
            writeOut.Turn(FlushLog);
            if (g_Settings.blDeviceLost.load()) {
                turn = Turn::DeviceLost;
            } else if (plat::kbhit() != 0) {
                const int key = plat::getch(); // below 0: input closed
                if (key == 0) {
                    plat::getch(); // second code of a two-code key
                } else if (key == 27) {
                    turn = Turn::Esc;
                } else if (key > 0) {
                    plat::console_printf(plat::CONSOLE_OUT, "Key:%04X\n", static_cast<unsigned>(key));
                }
            }
        }
        if (turn != Turn::Goes) {
            ended(turn == Turn::Esc ? L"User pressed ESC.\n" : nullptr);
            return;
        }
    }
}

int dwInitBoards() {
    CRunStep step;
    CVesmonDevice* device = CreateVesmonDevice();
    if (device == nullptr) {
        return -2;
    }
    g_Settings.lpDevice = device;
    device->SetFirmwarePath(g_Settings.szFirmwarePath);
    if (device->dwEnumerateBoards(true, g_Settings.dwDeviceNumber) != 0) {
        return -4;
    }
    device->PrintDevicesInfo();
    if (device->dwStartBoards() != 0) {
        return -8;
    }
    if (device->dwApplyLineSetup(g_Settings.dwDeviceNumber, g_Settings.szLineSetupPath) != 0) {
        return -9;
    }
    return 0;
}

int dwRunQueryBoards() {
    {
        CRunStep step;
        CVesmonDevice* device = CreateVesmonDevice();
        if (device == nullptr) {
            return -2;
        }
        g_Settings.lpDevice = device;
        device->SetFirmwarePath(g_Settings.szFirmwarePath);
        if (device->dwEnumerateBoards(false, g_Settings.dwDeviceNumber) != 0) {
            DeleteVesmonDevice();
            return -4;
        }
        device->PrintDevicesInfo();
        DeleteVesmonDevice();
    }
    g_Settings.dwRunTime = 0;
    WaitEscOrTimer(true);
    return 0;
}

int dwRunOneCommand(int argc, const wchar_t* const* argv) {
    {
        CRunStep step; // the options' reports
        ParseCommandOptions(argc, argv, g_Settings);
        if (!blValidateCommand(g_Settings)) {
            PrintErrorMessage(L" Incorrect command string. Exit.", 0);
            return -1;
        }
    }
    if (dwInitBoards() != 0) {
        DeleteDevice();
        return 1;
    }
    g_Settings.dwBoardHandle = SelectedHandle();
    if (!CheckLine()) {
        DeleteDevice();
        return EXIT_NOTHING_RAN;
    }
    StartTrace();
    int status = StartRun();
    if (status != 0) {
        DeleteTrace();
        DeleteDevice();
        return status;
    }
    WaitEscOrTimer(true);
    StopRun();
    const bool dataLost = CaptureDataLost();
    DeleteDevice();
    DeleteTrace();
    return capture::RunExitCode(RunStoppedEarly(), dataLost);
}

int dwRunCommandFile() {
    CScriptReader script;
    {
        // A script that cannot be read runs nothing: the boards are left alone.
        CRunStep step;
        const std::uint32_t opened = script.dwOpen(g_Settings.szScriptPath);
        if (opened != 0) {
            PrintErrorMessage(L" Script file was not opened. Exit.", opened);
            return -1;
        }
    }
    if (dwInitBoards() != 0) {
        DeleteDevice();
        script.Close();
        return 1;
    }
    g_Settings.dwBoardHandle = SelectedHandle();
    StartTrace();
    bool ran = false;
    while (char* line = script.pszGetNextLine()) {
        {
            CRunStep step; // the line's reports
            ParseScriptLine(line, g_Settings);
            if (!blValidateCommand(g_Settings)) {
                PrintErrorMessage(L" Incorrect command string. String ignored.", 0);
                continue;
            }
        }
        if (!CheckLine()) {
            continue;
        }
        int status = StartRun();
        if (status != 0) {
            DeleteTrace();
            DeleteDevice();
            script.Close();
            return status;
        }
        ran = true;
        WaitEscOrTimer();
        StopRun();
        if (g_Settings.blDeviceLost.load()) {
            break;
        }
    }
    plat::begin_own_ending();
    // Refused lines were reported as they came; a script with at least one run ends as its runs did.
    const bool dataLost = CaptureDataLost();
    DeleteDevice();
    DeleteTrace();
    script.Close();
    return ran ? capture::RunExitCode(RunStoppedEarly(), dataLost) : EXIT_NOTHING_RAN;
}

// Runs on a thread of its own. Takes the objects' lock, so it waits for a run step in progress on the main
// thread and then deletes what is left; the main thread afterwards finds the pointers cleared.
int OnConsoleCtrl(std::uint32_t) {
    {
        CObjectsGuard guard;
        if (g_Settings.lpTraceCapture.load() != nullptr) {
            DeleteTraceCapture();
        }
        if (g_Settings.lpDevice.load() != nullptr) {
            DeleteVesmonDevice();
        }
    }
    plat::sleep_ms(100);
    CloseLog();
    plat::sleep_ms(100);
    std::fflush(nullptr);
    return 0;
}

int VesmonMain(int argc, char** argv) {
    plat::ignore_file_size_signal(); // a capture file past the limit is reported and keeps its header
    std::setlocale(LC_ALL, "");
    std::vector<std::vector<wchar_t>> storage;
    std::vector<const wchar_t*> args;
    for (int i = 0; i < argc; ++i) {
        storage.emplace_back(std::strlen(argv[i]) + 1);
        LocaleToWide(argv[i], storage.back().data(), int(storage.back().size()));
    }
    for (auto& arg : storage) {
        args.push_back(arg.data());
    }
    const wchar_t* const* wargv = args.data();

    if (plat::set_console_ctrl_handler(OnConsoleCtrl, 1) == 0) {
        PrintErrorMessage(L"'SetConsoleCtrlHandler' call error.", plat::last_error());
        return -1;
    }
    // Each report a step: once a console event is ending the program, nothing more is written here.
    auto report = [](auto print) {
        CRunStep step;
        print();
    };
    report([] { PrintMessage(L"Orvel9 board toolkit. Orvel9k VESMON util v 1.2.1.0"); });
    int result = 0;
    int mode = 0;
    report([&mode, argc, wargv] { mode = iParseCommandLine(argc, wargv, g_Settings); });
    switch (mode) {
    case MODE_QUERY:
        report([] { PrintInfoMessage(L"Query Boards"); });
        result = dwRunQueryBoards();
        break;
    case MODE_COMMAND_FILE:
        report([] { PrintInfoMessage(L"Command File"); });
        result = dwRunCommandFile();
        break;
    case MODE_ONE_COMMAND:
        report([] { PrintInfoMessage(L"One command string"); });
        result = dwRunOneCommand(argc, wargv);
        break;
    default:
        report([wargv, argc] {
            PrintErrorMessage(L"Error parsing command line.", 0);
            PrintUsage(argc > 0 ? wargv[0] : L"");
        });
        result = -1;
        break;
    }
    return result;
}
