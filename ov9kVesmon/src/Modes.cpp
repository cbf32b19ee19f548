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

// Every call into the board device object or the trace capture runs under this guard, so the console
// control handler (which takes the same lock to delete them) never deletes an object in use.
class CObjectsGuard {
public:
    CObjectsGuard() { g_Settings.csObjects.Enter(); }
    ~CObjectsGuard() { g_Settings.csObjects.Leave(); }
    CObjectsGuard(const CObjectsGuard&) = delete;
    CObjectsGuard& operator=(const CObjectsGuard&) = delete;
};

void DeleteDevice() {
    CObjectsGuard guard;
    if (g_Settings.lpDevice.load() != nullptr) {
        DeleteVesmonDevice();
    }
}

void DeleteTrace() {
    CObjectsGuard guard;
    if (g_Settings.lpTraceCapture.load() != nullptr) {
        DeleteTraceCapture();
    }
}

void StartTrace() {
    CObjectsGuard guard;
    if (g_Settings.lpTraceCapture.load() == nullptr && g_Settings.lpDevice.load() != nullptr) {
        g_Settings.lpTraceCapture = CreateTraceCapture();
    }
}

void StopRun() {
    CObjectsGuard guard;
    if (g_Settings.lpDevice.load() != nullptr) {
        dwStopSession();
    }
}

// 0 or what dwStartSession gives; a device already torn down by the console control handler counts as
// a failed start.
int StartRun() {
    CObjectsGuard guard;
    if (g_Settings.lpDevice.load() == nullptr) {
        return -6;
    }
    return dwStartSession();
}

bool CheckLine() {
    CObjectsGuard guard;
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
    CObjectsGuard guard;
    CVesmonDevice* device = g_Settings.lpDevice.load();
    return device != nullptr && device->blCaptureDataLost();
}

std::uint32_t SelectedHandle() {
    CObjectsGuard guard;
    CVesmonDevice* device = g_Settings.lpDevice.load();
    return device != nullptr ? device->dwGetSelectedHandle() : NO_BOARD_HANDLE;
}

} // namespace

void WaitEscOrTimer() {
    // Everything up to here reaches the file before the prompt shows: a run killed in its first second,
    // before the key loop's first write-out, still leaves its start in the log.
    FlushLog();
    PrintInfoMessage(L"Press ESC for exit...");
    if (g_Settings.dwRunTime != 0) {
        g_SessionTimer.blArm(g_Settings.dwRunTime);
    }
    capture::CLogWriteOut writeOut;
    for (;;) {
        if (g_SessionTimer.blWait(KEY_POLL_MS)) {
            return;
        }
        writeOut.Turn(FlushLog);
        if (g_Settings.blDeviceLost.load()) {
            return;
        }
        if (plat::kbhit() == 0) {
            continue;
        }
        int key = plat::getch();
        if (key < 0) {
            continue; // input closed
        }
        if (key == 0) {
            plat::getch(); // second code of a two-code key
            continue;
        }
        if (key == 27) {
            PrintInfoMessage(L"User pressed ESC.\n");
            return;
        }
        std::printf("Key:%04X\n", static_cast<unsigned>(key));
        std::fflush(stdout);
    }
}

int dwInitBoards() {
    CObjectsGuard guard;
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
        CObjectsGuard guard;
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
    WaitEscOrTimer();
    return 0;
}

int dwRunOneCommand(int argc, const wchar_t* const* argv) {
    ParseCommandOptions(argc, argv, g_Settings);
    if (!blValidateCommand(g_Settings)) {
        PrintErrorMessage(L" Incorrect command string. Exit.", 0);
        return -1;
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
    WaitEscOrTimer();
    StopRun();
    const bool lost = g_Settings.blDeviceLost.load();
    const bool dataLost = CaptureDataLost();
    DeleteDevice();
    DeleteTrace();
    return lost ? EXIT_DEVICE_LOST : dataLost ? EXIT_CAPTURE_LOST : 0;
}

int dwRunCommandFile() {
    CScriptReader script;
    // A script that cannot be read runs nothing: the boards are left alone.
    const std::uint32_t opened = script.dwOpen(g_Settings.szScriptPath);
    if (opened != 0) {
        PrintErrorMessage(L" Script file was not opened. Exit.", opened);
        return -1;
    }
    if (dwInitBoards() != 0) {
        DeleteDevice();
        script.Close();
        return 1;
    }
    g_Settings.dwBoardHandle = SelectedHandle();
    StartTrace();
    int result = 0;
    bool ran = false;
    while (char* line = script.pszGetNextLine()) {
        ParseScriptLine(line, g_Settings);
        if (!blValidateCommand(g_Settings)) {
            PrintErrorMessage(L" Incorrect command string. String ignored.", 0);
            continue;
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
            result = EXIT_DEVICE_LOST;
            break;
        }
    }
    // Refused lines were reported as they came; a script with at least one run ends as that run did.
    if (result == 0) {
        result = !ran ? EXIT_NOTHING_RAN : CaptureDataLost() ? EXIT_CAPTURE_LOST : 0;
    }
    DeleteDevice();
    DeleteTrace();
    script.Close();
    return result;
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
    PrintMessage(L"Orvel9 board toolkit. Orvel9k VESMON util v 1.2.1.0");
    int result = 0;
    switch (iParseCommandLine(argc, wargv, g_Settings)) {
    case MODE_QUERY:
        PrintInfoMessage(L"Query Boards");
        result = dwRunQueryBoards();
        break;
    case MODE_COMMAND_FILE:
        PrintInfoMessage(L"Command File");
        result = dwRunCommandFile();
        break;
    case MODE_ONE_COMMAND:
        PrintInfoMessage(L"One command string");
        result = dwRunOneCommand(argc, wargv);
        break;
    default:
        PrintErrorMessage(L"Error parsing command line.", 0);
        PrintUsage(argc > 0 ? wargv[0] : L"");
        result = -1;
        break;
    }
    std::fflush(stdout);
    return result;
}
