// ov9kTracer: prints the trace records of the boards' driver to the console and to a dated log file.
#include "TextLog.h"
#include "TracePrinter.h"

#include "capture/CaptureRun.h"
#include "capture/LogHandler.h"
#include "capture/TotalTime.h"
#include "platform/conout.h"
#include "platform/console.h"
#include "platform/core.h"
#include "platform/filelimit.h"

#include <cstdio>

namespace {

CTextLog g_Log("ov9k-tracer", 1);

struct TracerProgram {
    using Char = char;
    static constexpr std::uint32_t PoolCapacity = 32;
    static constexpr std::uint32_t BufferCount = 32;
    static constexpr std::uint32_t BufferSize = 131072;
    static constexpr std::uint32_t DeviceNameLength = 260;
    static constexpr std::uint32_t ReadStopWaitMs = 3000;
    static constexpr std::uint32_t PrintStopWaitMs = 5000;
    static constexpr std::uint32_t StopSleepMs = 0;
    struct ConsumerData {};
    struct FilterData {};
    using Handler = capture::CLogHandler<TracerProgram>;

    static void Report(Handler& h, capture::ReportId id, std::uint32_t status);
    static void ReportVersion(Handler& h, capture::ReportId id, const std::int32_t words[4]);

    static void OnMessage(Handler&, const unsigned char* message, std::uint32_t size) {
        // The stamp and the record in one write: a line of another thread never falls between them.
        char text[tracer::TRACE_TEXT_MAX];
        g_Log.PrintText(text, tracer::FormatTraceText(message, size, text));
    }
};

using capture::ReportArgs;
using capture::ReportId;

// The handler's reports, all through the undated log.
constexpr capture::ReportTable kReports = {{
    capture::ErrorText(ReportId::OpenFailed, "Unable open the device '%s'.\n", ReportArgs::Device),
    capture::InfoText(ReportId::VersionMain, "Driver 'Orvel9k.sys' version is %d.%d.%d.%d\n",
                      ReportArgs::Version),
    capture::InfoText(ReportId::VersionSmall, "Driver 'ov9small.sys' version is %d.%d.%d.%d\n",
                      ReportArgs::Version),
    capture::ErrorText(ReportId::VersionFailed,
                       "Error call DeviceIoControl 'drvOv9kGetVersion' or 'drvOv9SmallGetVersion'."),
    capture::InfoText(ReportId::Started, "Logger handler on '%s' started successfully.\n",
                      ReportArgs::Device),
    capture::InfoText(ReportId::Stopped, "Logger handler on '%s' is stopped.\n", ReportArgs::Device),
    capture::ErrorText(ReportId::CreatePrintEvent, "Create PRINT event error %d\n", ReportArgs::Status),
    capture::ErrorText(ReportId::CreateStopPrintEvent, "Create STOP PRINT THREAD event error %d\n",
                       ReportArgs::Status),
    capture::ErrorText(ReportId::CreatePrintThread, "Create handler PRINT THREAD error %d\n",
                       ReportArgs::Status),
    capture::ErrorText(ReportId::CreateReadEvent, "Create READ event error %d\n", ReportArgs::Status),
    capture::ErrorText(ReportId::CreateStopReadEvent, "Create STOP READ THREAD event error %d\n",
                       ReportArgs::Status),
    capture::ErrorText(ReportId::CreatePauseEvent, "Create PAUSE event error %d\n", ReportArgs::Status),
    capture::ErrorText(ReportId::CreateResumeEvent, "Create RESUME event error %d\n", ReportArgs::Status),
    capture::ErrorText(ReportId::CreateReadThread, "Create handler READ THREAD error %d\n",
                       ReportArgs::Status),
    capture::InfoText(ReportId::ReadThreadTerminated, "FIND YOUR ERROR!!! READ THREAD TERMINATED!!!\n"),
    capture::InfoText(ReportId::PrintThreadTerminated, "FIND YOUR ERROR!!! PRINT THREAD TERMINATED!!!\n"),
    capture::InfoText(ReportId::Paused, "dwLogHandlerReadThread> Read thread in pause..\n"),
    capture::InfoText(ReportId::Resumed, "dwLogHandlerReadThread> Read thread has been resumed..\n"),
    capture::InfoText(ReportId::PoolOverflow,
                      "\n\nERROR> 'dwQueryRead' no empty buffer. Buffer pool overflow.\n\n"),
    capture::InfoText(ReportId::UnknownEventState, "ERROR> 'dwLogHandlerReadThread'. Unknown event state.\n"),
    capture::ErrorText(
        ReportId::QueryReadGetParam,
        "ERROR> 'dwQueryRead' error call 'lpBufferPool->dwGetParam' for get _BUFFER_PARAM_SIZE_.\n"),
    capture::ErrorText(ReportId::QueryReadStart, "ERROR> 'dwQueryRead' error call 'ReadFile'."),
    capture::ErrorText(ReportId::DispatchGetResult,
                       "ERROR> 'dwDispatchReadError' error call 'GetOverlappedResult'."),
    capture::ErrorText(ReportId::DispatchSetParam,
                       "ERROR> 'dwDispatchReadError' error call 'lpBufferPool->dwSetParam'."),
    capture::ErrorText(ReportId::DispatchSetState,
                       "ERROR> 'dwDispatchReadError' error call 'lpBufferPool->dwSetState'."),
    capture::InfoText(ReportId::DrainGetParam,
                      "ERROR> 'dwPrintBuffer' error call 'lpBufferPool->dwGetParam' for "
                      "get '_BUFFER_PARAM_FILL_SIZE_' param.\n"),
    capture::ErrorText(ReportId::WrongMagic, "ERROR> MESSAGE is invalid!\n"),
    capture::InfoText(ReportId::DrainSetState,
                      "ERROR> 'dwPrintBuffer' error call 'lpBufferPool->dwSetState' for "
                      "set '_EMPTY_BUFFER_' state."),
}};
static_assert(capture::IsReportTable<char, true, false>(kReports));

void TracerProgram::Report(Handler& h, ReportId id, std::uint32_t status) {
    capture::PrintReport(kReports, g_Log, id, h.pszDeviceName(), status);
}

void TracerProgram::ReportVersion(Handler& h, ReportId id, const std::int32_t words[4]) {
    capture::PrintReport(kReports, g_Log, id, h.pszDeviceName(), 0, words);
}

capture::CaptureRun<TracerProgram::Handler> g_Run;

void FinishSession() {
    g_Run.End([](std::uint32_t elapsed) {
        char total[capture::TOTAL_TIME_MAX];
        capture::FormatTotalTime(elapsed, total);
        g_Log.PrintInfo("%s\n", total);
        g_Log.Close();
    });
}

int OnConsoleCtrl(std::uint32_t) {
    FinishSession();
    return 0; // not handled: the default handling ends the process
}

} // namespace

int main() {
    plat::ignore_file_size_signal();
    if (plat::set_console_ctrl_handler(OnConsoleCtrl, 1) == 0) {
        plat::console_write("\nERROR: Could not set control handler\n");
        return capture::EXIT_NO_CONTROL_HANDLER;
    }
    // Steps of the run: once a console event is ending it, nothing more is written here.
    g_Run.Step([] {
        g_Log.PrintString("Orvel9 board toolkit. Orvel9k driver tracer v %d.%d.%d.%d\n", 1, 9, 1, 1);
        char date[16], time[16];
        tracer::FormatNow(date, sizeof date, time, sizeof time);
        g_Log.PrintString("\n\n*** Session at %s %s ***\n\n", date, time);
        if (g_Log.dwCreateStatus != 0) {
            g_Log.PrintError("Can`t create the log file.", g_Log.dwCreateStatus);
        }
    });

    if (!g_Run.Begin([](TracerProgram::Handler& h) {
            std::uint32_t status = h.dwStart("\\\\.\\ORVEL9K_TRACER");
            return status != 0 ? status : h.dwGetDriverVersion();
        })) {
        // Reported as it failed; a console event that came first ends the run as it ends every run.
        plat::begin_own_ending();
        g_Run.End([](std::uint32_t) { g_Log.Close(); });
        return capture::EXIT_START_FAILED;
    }
    // Everything up to here reaches the file before the prompt shows: a tracer killed in its first second,
    // before the key loop's first write-out, still leaves its start in the log. A step of the run, as every
    // write-out: a console event may be ending the run meanwhile.
    g_Run.Step([] {
        g_Log.Flush();
        plat::console_write("Press ESC for exit...\n");
    });

    // The log is written out about once a second, under the run's lock so that the ending's close cannot
    // meet it; a killed tracer then loses at most the last second of lines.
    capture::CLogWriteOut writeOut;
    capture::PollKeys(
        [](int key) {
            if (key == 0x1B) {
                return false;
            }
            g_Run.Step(
                [key] { plat::console_printf(plat::CONSOLE_OUT, "Key:%04X\n", static_cast<unsigned>(key)); });
            return true;
        },
        [&writeOut] {
            writeOut.Turn([] { g_Run.WithHandler([](TracerProgram::Handler&) { g_Log.Flush(); }); });
        });
    FinishSession();
    const bool linesLost = g_Log.blLinesLost();
    if (linesLost && g_Log.blWriteFailed) {
        plat::console_write("Error> Can`t write to the log file.\n");
    }
    // The reading stopped before ESC: reported as it failed, and what came after it was never recorded.
    return capture::RunExitCode(g_Run.blStoppedEarly(), linesLost);
}
