// ov9kDrvLogger: logs every command and receipt between host and boards, decoded into words.
#include "Printer.h"

#include "QmLib/QmLogger.h"
#include "capture/CaptureRun.h"
#include "capture/LogHandler.h"
#include "platform/console.h"
#include "platform/core.h"

#include <cstdio>

namespace {

CLogger g_Logger(L"OV9K-LOGGER", 1);

struct LoggerProgram {
    using Char = wchar_t;
    static constexpr std::uint32_t PoolCapacity = 128;
    static constexpr std::uint32_t BufferCount = 128;
    static constexpr std::uint32_t BufferSize = 8192;
    static constexpr std::uint32_t DeviceNameLength = 256;
    static constexpr std::uint32_t ReadStopWaitMs = 3000;
    static constexpr std::uint32_t PrintStopWaitMs = 5000;
    static constexpr std::uint32_t StopSleepMs = 0;
    static constexpr bool RejectEmptyReads = true;
    using ConsumerData = drvlogger::OutputColumns;
    struct FilterData {};
    using Handler = capture::CLogHandler<LoggerProgram>;

    static void Report(Handler& h, capture::ReportId id, std::uint32_t status) {
        using capture::ReportId;
        const wchar_t* device = h.pszDeviceName();
        const int st = static_cast<int>(status);
        switch (id) {
        case ReportId::OpenFailed:
            g_Logger.PrintError(L"Unable open the device '%s'.\n", status, device);
            break;
        case ReportId::VersionFailed:
            g_Logger.PrintError(L"Error call DeviceIoControl 'drvOv9kGetVersion' or 'drvOv9SmallGetVersion'.",
                                status);
            break;
        case ReportId::Started:
            g_Logger.PrintInfo(L"Logger handler on '%s' started successfully.\n", device);
            break;
        case ReportId::Stopped:
            g_Logger.PrintInfo(L"Logger handler on '%s' is stopped.\n", device);
            break;
        case ReportId::CreatePrintEvent:
            g_Logger.PrintError(L"Create PRINT event error %d\n", status, st);
            break;
        case ReportId::CreateStopPrintEvent:
            g_Logger.PrintError(L"Create STOP PRINT THREAD event error %d\n", status, st);
            break;
        case ReportId::CreatePrintThread:
            g_Logger.PrintError(L"Create handler PRINT THREAD error %d\n", status, st);
            break;
        case ReportId::CreateReadEvent:
            g_Logger.PrintError("Create READ event error %d\n", status, st);
            break;
        case ReportId::CreateStopReadEvent:
            g_Logger.PrintError("Create STOP READ THREAD event error %d\n", status, st);
            break;
        case ReportId::CreatePauseEvent:
            g_Logger.PrintError("Create PAUSE event error %d\n", status, st);
            break;
        case ReportId::CreateResumeEvent:
            g_Logger.PrintError("Create RESUME event error %d\n", status, st);
            break;
        case ReportId::CreateReadThread:
            g_Logger.PrintError("Create handler READ THREAD error %d\n", status, st);
            break;
        case ReportId::ReadThreadTerminated:
            g_Logger.PrintInfo("FIND YOUR ERROR!!! READ THREAD TERMINATED!!!\n");
            break;
        case ReportId::PrintThreadTerminated:
            g_Logger.PrintInfo(L"FIND YOUR ERROR!!! PRINT THREAD TERMINATED!!!\n");
            break;
        case ReportId::Paused:
            g_Logger.PrintInfo("dwLogHandlerReadThread> Read thread in pause..\n");
            break;
        case ReportId::Resumed:
            g_Logger.PrintInfo("dwLogHandlerReadThread> Read thread has been resumed..\n");
            break;
        case ReportId::PoolOverflow:
            g_Logger.PrintInfo("\n\nERROR> 'dwQueryRead' no empty buffer. Buffer pool overflow.\n\n");
            break;
        case ReportId::UnknownEventState:
            g_Logger.PrintInfo("ERROR> '_dwReadThreadRoutine'. Unknown event state.\n");
            break;
        case ReportId::QueryReadGetParam:
            g_Logger.PrintError("ERROR> 'dwQueryRead' error call '_lpBufferPool->dwGetParam' for get "
                                "_BUFFER_PARAM_SIZE_.\n",
                                status);
            break;
        case ReportId::DispatchGetResult:
            g_Logger.PrintError("ERROR> 'dwDispatchReadError' error call '_LogDevice.dwGetReadResult'.",
                                status);
            break;
        case ReportId::DispatchEmptyRead:
            g_Logger.PrintError("ERROR> 'dwDispatchReadError' error call '_LogDevice.dwGetReadResult'. Empty "
                                "data w/o Pending IO",
                                status);
            break;
        case ReportId::DispatchSetParam:
            g_Logger.PrintError("ERROR> 'dwDispatchReadError' error call '_lpBufferPool->dwSetParam'.",
                                status);
            break;
        case ReportId::DispatchSetState:
            g_Logger.PrintError("ERROR> 'dwDispatchReadError' error call '_lpBufferPool->dwSetState'.",
                                status);
            break;
        case ReportId::DrainGetParam:
            g_Logger.PrintInfo(L"ERROR> 'dwPrintBuffer' error call 'lpBufferPool->dwGetParam' for get "
                               L"'_BUFFER_PARAM_FILL_SIZE_' param.\n");
            break;
        case ReportId::DrainSetState:
            g_Logger.PrintInfo(L"ERROR> 'dwPrintBuffer' error call 'lpBufferPool->dwSetState' for set "
                               L"'_EMPTY_BUFFER_' state.");
            break;
        case ReportId::VersionMain:
        case ReportId::VersionSmall:
            break;
        }
    }

    static void ReportVersion(Handler&, capture::ReportId id, const std::int32_t words[4]) {
        g_Logger.PrintInfo(id == capture::ReportId::VersionMain
                               ? L"Driver 'Orvel9k.sys' version is %d.%d.%d.%d\n"
                               : L"Driver 'ov9small.sys' version is %d.%d.%d.%d\n",
                           words[0], words[1], words[2], words[3]);
    }

    static void OnMessage(Handler& h, const unsigned char* message, std::uint32_t size) {
        drvlogger::PrintMessage(g_Logger, h.Consumer(), message, size);
    }

    // A wrong magic drops the rest of that buffer; capturing goes on.
    static std::uint32_t OnWrongMagic(Handler&) {
        g_Logger.PrintInfo(L"ERROR STATE MESSAGE!!!\n");
        return 0;
    }
};

capture::CaptureRun<LoggerProgram::Handler> g_Run;

void FinishSession() {
    g_Run.End([](std::uint32_t elapsed) {
        g_Logger.PrintInfo(L"Total processing time: %d.%d\n", static_cast<int>(elapsed / 1000),
                           static_cast<int>(elapsed % 1000));
        g_Logger.Close();
    });
}

int OnConsoleCtrl(std::uint32_t) {
    FinishSession();
    return 0; // not handled: the default handling ends the process
}

} // namespace

int main() {
    if (plat::set_console_ctrl_handler(OnConsoleCtrl, 1) == 0) {
        std::fputs("\nERROR: Could not set control handler\n", stdout);
        return 0;
    }
    g_Logger.PrintString(L"Orvel9 board toolkit. Orvel9k driver logger v%s\n", L"1.17.8.1");
    wchar_t date[16], time[16];
    drvlogger::FormatNow(date, 16, time, 16);
    g_Logger.PrintString(L"\n*** Session at %s %s ***\n\n", date, time);

    if (!g_Run.Begin([](LoggerProgram::Handler& h) {
            std::uint32_t status = h.dwStart(L"\\\\.\\ORVEL9K_MONITOR");
            return status != 0 ? status : h.dwGetDriverVersion();
        })) {
        return 0;
    }
    g_Logger.PrintInfo(L"Press ESC for exit...\n");

    bool paused = false;
    capture::PollKeys([&paused](int key) {
        if (key == 0x1B) {
            return false;
        }
        if (key == 0x20) {
            g_Run.WithHandler([&paused](LoggerProgram::Handler& h) {
                paused ? h.Resume() : h.Pause();
                paused = !paused;
            });
        }
        return true;
    });
    FinishSession();
    return 0;
}
