// ov9kDrvLogger: logs every command and receipt between host and boards, decoded into words.
#include "Printer.h"

#include "QmLib/QmLogger.h"
#include "capture/CaptureRun.h"
#include "capture/LogHandler.h"
#include "capture/TotalTime.h"
#include "platform/conout.h"
#include "platform/console.h"
#include "platform/core.h"
#include "platform/filelimit.h"

#include <cstdio>

namespace {

// Console only until main makes its log file.
CLogger g_Logger(L"OV9K-LOGGER", 0);

struct LoggerProgram {
    using Char = wchar_t;
    static constexpr std::uint32_t PoolCapacity = 128;
    static constexpr std::uint32_t BufferCount = 128;
    static constexpr std::uint32_t BufferSize = 8192;
    static constexpr std::uint32_t DeviceNameLength = 256;
    static constexpr std::uint32_t ReadStopWaitMs = 3000;
    static constexpr std::uint32_t PrintStopWaitMs = 5000;
    static constexpr std::uint32_t StopSleepMs = 0;
    using ConsumerData = drvlogger::OutputColumns;
    struct FilterData {};
    using Handler = capture::CLogHandler<LoggerProgram>;

    static void Report(Handler& h, capture::ReportId id, std::uint32_t status);
    static void ReportVersion(Handler& h, capture::ReportId id, const std::int32_t words[4]);

    static void OnMessage(Handler& h, const unsigned char* message, std::uint32_t size) {
        drvlogger::PrintMessage(g_Logger, h.Consumer(), message, size);
    }
};

using capture::ReportArgs;
using capture::ReportId;

// The handler's reports: the start-up and print-thread lines in wide texts, the read thread's in 8-bit ones
// (whose error form also prints the platform's text for the status).
constexpr capture::ReportTable kReports = {{
    capture::ErrorText(ReportId::OpenFailed, L"Unable open the device '%s'.\n", ReportArgs::Device),
    capture::InfoText(ReportId::VersionMain, L"Driver 'Orvel9k.sys' version is %d.%d.%d.%d\n",
                      ReportArgs::Version),
    capture::InfoText(ReportId::VersionSmall, L"Driver 'ov9small.sys' version is %d.%d.%d.%d\n",
                      ReportArgs::Version),
    capture::ErrorText(ReportId::VersionFailed,
                       L"Error call DeviceIoControl 'drvOv9kGetVersion' or 'drvOv9SmallGetVersion'."),
    capture::InfoText(ReportId::Started, L"Logger handler on '%s' started successfully.\n",
                      ReportArgs::Device),
    capture::InfoText(ReportId::Stopped, L"Logger handler on '%s' is stopped.\n", ReportArgs::Device),
    capture::ErrorText(ReportId::CreatePrintEvent, L"Create PRINT event error %d\n", ReportArgs::Status),
    capture::ErrorText(ReportId::CreateStopPrintEvent, L"Create STOP PRINT THREAD event error %d\n",
                       ReportArgs::Status),
    capture::ErrorText(ReportId::CreatePrintThread, L"Create handler PRINT THREAD error %d\n",
                       ReportArgs::Status),
    capture::ErrorText(ReportId::CreateReadEvent, "Create READ event error %d\n", ReportArgs::Status),
    capture::ErrorText(ReportId::CreateStopReadEvent, "Create STOP READ THREAD event error %d\n",
                       ReportArgs::Status),
    capture::ErrorText(ReportId::CreatePauseEvent, "Create PAUSE event error %d\n", ReportArgs::Status),
    capture::ErrorText(ReportId::CreateResumeEvent, "Create RESUME event error %d\n", ReportArgs::Status),
    capture::ErrorText(ReportId::CreateReadThread, "Create handler READ THREAD error %d\n",
                       ReportArgs::Status),
    capture::InfoText(ReportId::ReadThreadTerminated, "FIND YOUR ERROR!!! READ THREAD TERMINATED!!!\n"),
    capture::InfoText(ReportId::PrintThreadTerminated, L"FIND YOUR ERROR!!! PRINT THREAD TERMINATED!!!\n"),
    capture::InfoText(ReportId::Paused, "dwLogHandlerReadThread> Read thread in pause..\n"),
    capture::InfoText(ReportId::Resumed, "dwLogHandlerReadThread> Read thread has been resumed..\n"),
    capture::InfoText(ReportId::PoolOverflow,
                      "\n\nERROR> 'dwQueryRead' no empty buffer. Buffer pool overflow.\n\n"),
    capture::InfoText(ReportId::UnknownEventState, "ERROR> '_dwReadThreadRoutine'. Unknown event state.\n"),
    capture::ErrorText(
        ReportId::QueryReadGetParam,
        "ERROR> 'dwQueryRead' error call '_lpBufferPool->dwGetParam' for get _BUFFER_PARAM_SIZE_.\n"),
    capture::ErrorText(ReportId::QueryReadStart, "ERROR> 'dwQueryRead' error call '_LogDevice.dwRead'."),
    capture::ErrorText(ReportId::DispatchGetResult,
                       "ERROR> 'dwDispatchReadError' error call '_LogDevice.dwGetReadResult'."),
    capture::ErrorText(ReportId::DispatchSetParam,
                       "ERROR> 'dwDispatchReadError' error call '_lpBufferPool->dwSetParam'."),
    capture::ErrorText(ReportId::DispatchSetState,
                       "ERROR> 'dwDispatchReadError' error call '_lpBufferPool->dwSetState'."),
    capture::InfoText(ReportId::DrainGetParam,
                      L"ERROR> 'dwPrintBuffer' error call 'lpBufferPool->dwGetParam' for "
                      L"get '_BUFFER_PARAM_FILL_SIZE_' param.\n"),
    capture::InfoText(ReportId::WrongMagic, L"ERROR STATE MESSAGE!!!\n"),
    capture::InfoText(ReportId::DrainSetState,
                      L"ERROR> 'dwPrintBuffer' error call 'lpBufferPool->dwSetState' for "
                      L"set '_EMPTY_BUFFER_' state."),
}};
static_assert(capture::IsReportTable<wchar_t>(kReports));

void LoggerProgram::Report(Handler& h, ReportId id, std::uint32_t status) {
    capture::PrintReport(kReports, g_Logger, id, h.pszDeviceName(), status);
}

void LoggerProgram::ReportVersion(Handler& h, ReportId id, const std::int32_t words[4]) {
    capture::PrintReport(kReports, g_Logger, id, h.pszDeviceName(), 0, words);
}

capture::CaptureRun<LoggerProgram::Handler> g_Run;

// Set at the ending when a write of the log failed (every text is written out at once, so the stream's
// error mark holds any failure).
bool g_blWriteFailed = false;

void FinishSession() {
    g_Run.End([](std::uint32_t elapsed) {
        wchar_t total[capture::TOTAL_TIME_MAX];
        capture::FormatTotalTime(elapsed, total);
        g_Logger.PrintInfo(L"%s\n", total);
        g_blWriteFailed = g_Logger.lpLogFile != nullptr && std::ferror(g_Logger.lpLogFile) != 0;
        g_Logger.Close();
    });
}

int OnConsoleCtrl(std::uint32_t) {
    FinishSession();
    return 0; // not handled: the default handling ends the process
}

} // namespace

int main() {
    plat::ignore_file_size_signal();
    // The log file is made here, where the reason a create failed can still be read.
    std::uint32_t logStatus = 0;
    {
        CLogger made(L"OV9K-LOGGER", 1);
        logStatus = made.lpLogFile == nullptr ? plat::last_error() : 0;
        g_Logger = made;
        made.lpLogFile = nullptr; // g_Logger has it now
    }
    if (plat::set_console_ctrl_handler(OnConsoleCtrl, 1) == 0) {
        plat::console_write("\nERROR: Could not set control handler\n");
        return capture::EXIT_NO_CONTROL_HANDLER;
    }
    // Steps of the run: once a console event is ending it, nothing more is written here.
    bool noLog = false;
    g_Run.Step([&noLog, logStatus] {
        g_Logger.PrintString(L"Orvel9 board toolkit. Orvel9k driver logger v%s\n", L"1.17.8.1");
        wchar_t date[16], time[16];
        drvlogger::FormatNow(date, 16, time, 16);
        g_Logger.PrintString(L"\n*** Session at %s %s ***\n\n", date, time);
        noLog = g_Logger.lpLogFile == nullptr;
        if (noLog) {
            g_Logger.PrintError("Can`t create the log file.", logStatus);
        }
    });

    if (!g_Run.Begin([](LoggerProgram::Handler& h) {
            std::uint32_t status = h.dwStart(L"\\\\.\\ORVEL9K_MONITOR");
            return status != 0 ? status : h.dwGetDriverVersion();
        })) {
        // Reported as it failed; a console event that came first ends the run as it ends every run.
        plat::begin_own_ending();
        g_Run.End([](std::uint32_t) { g_Logger.Close(); });
        return capture::EXIT_START_FAILED;
    }
    g_Run.Step([] { g_Logger.PrintInfo(L"Press ESC for exit...\n"); });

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
    if (g_blWriteFailed) {
        plat::console_write("Error> Can`t write to the log file.\n");
    }
    // The reading stopped before ESC: reported as it failed, and what came after it was never recorded.
    return capture::RunExitCode(g_Run.blStoppedEarly(), noLog || g_blWriteFailed);
}
