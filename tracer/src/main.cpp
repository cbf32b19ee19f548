// ov9kTracer: prints the trace records of the boards' driver to the console and to a dated log file.
#include "TextLog.h"
#include "TracePrinter.h"

#include "capture/CaptureRun.h"
#include "capture/LogHandler.h"
#include "platform/console.h"
#include "platform/core.h"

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
    static constexpr bool RejectEmptyReads = false;
    struct ConsumerData {};
    struct FilterData {};
    using Handler = capture::CLogHandler<TracerProgram>;

    static void Report(Handler& h, capture::ReportId id, std::uint32_t status) {
        using capture::ReportId;
        const char* device = h.pszDeviceName();
        switch (id) {
        case ReportId::OpenFailed:
            g_Log.PrintError("Unable open the device '%s'.\n", status, device);
            break;
        case ReportId::VersionFailed:
            g_Log.PrintError("Error call DeviceIoControl 'drvOv9kGetVersion' or 'drvOv9SmallGetVersion'.",
                             status);
            break;
        case ReportId::Started:
            g_Log.PrintInfo("Logger handler on '%s' started successfully.\n", device);
            break;
        case ReportId::Stopped:
            g_Log.PrintInfo("Logger handler on '%s' is stopped.\n", device);
            break;
        case ReportId::CreatePrintEvent:
            g_Log.PrintError("Create PRINT event error %d\n", status, static_cast<int>(status));
            break;
        case ReportId::CreateStopPrintEvent:
            g_Log.PrintError("Create STOP PRINT THREAD event error %d\n", status, static_cast<int>(status));
            break;
        case ReportId::CreatePrintThread:
            g_Log.PrintError("Create handler PRINT THREAD error %d\n", status, static_cast<int>(status));
            break;
        case ReportId::CreateReadEvent:
            g_Log.PrintError("Create READ event error %d\n", status, static_cast<int>(status));
            break;
        case ReportId::CreateStopReadEvent:
            g_Log.PrintError("Create STOP READ THREAD event error %d\n", status, static_cast<int>(status));
            break;
        case ReportId::CreatePauseEvent:
            g_Log.PrintError("Create PAUSE event error %d\n", status, static_cast<int>(status));
            break;
        case ReportId::CreateResumeEvent:
            g_Log.PrintError("Create RESUME event error %d\n", status, static_cast<int>(status));
            break;
        case ReportId::CreateReadThread:
            g_Log.PrintError("Create handler READ THREAD error %d\n", status, static_cast<int>(status));
            break;
        case ReportId::ReadThreadTerminated:
            g_Log.PrintInfo("FIND YOUR ERROR!!! READ THREAD TERMINATED!!!\n");
            break;
        case ReportId::PrintThreadTerminated:
            g_Log.PrintInfo("FIND YOUR ERROR!!! PRINT THREAD TERMINATED!!!\n");
            break;
        case ReportId::Paused:
            g_Log.PrintInfo("dwLogHandlerReadThread> Read thread in pause..\n");
            break;
        case ReportId::Resumed:
            g_Log.PrintInfo("dwLogHandlerReadThread> Read thread has been resumed..\n");
            break;
        case ReportId::PoolOverflow:
            g_Log.PrintInfo("\n\nERROR> 'dwQueryRead' no empty buffer. Buffer pool overflow.\n\n");
            break;
        case ReportId::UnknownEventState:
            g_Log.PrintInfo("ERROR> 'dwLogHandlerReadThread'. Unknown event state.\n");
            break;
        case ReportId::QueryReadGetParam:
            g_Log.PrintError("ERROR> 'dwQueryRead' error call 'lpBufferPool->dwGetParam' for get "
                             "_BUFFER_PARAM_SIZE_.\n",
                             status);
            break;
        case ReportId::DispatchGetResult:
            g_Log.PrintError("ERROR> 'dwDispatchReadError' error call 'GetOverlappedResult'.", status);
            break;
        case ReportId::DispatchEmptyRead: // the tracer accepts empty reads
            break;
        case ReportId::DispatchSetParam:
            g_Log.PrintError("ERROR> 'dwDispatchReadError' error call 'lpBufferPool->dwSetParam'.", status);
            break;
        case ReportId::DispatchSetState:
            g_Log.PrintError("ERROR> 'dwDispatchReadError' error call 'lpBufferPool->dwSetState'.", status);
            break;
        case ReportId::DrainGetParam:
            g_Log.PrintInfo("ERROR> 'dwPrintBuffer' error call 'lpBufferPool->dwGetParam' for get "
                            "'_BUFFER_PARAM_FILL_SIZE_' param.\n");
            break;
        case ReportId::DrainSetState:
            g_Log.PrintInfo("ERROR> 'dwPrintBuffer' error call 'lpBufferPool->dwSetState' for set "
                            "'_EMPTY_BUFFER_' state.");
            break;
        case ReportId::VersionMain:
        case ReportId::VersionSmall:
            break;
        }
    }

    static void ReportVersion(Handler&, capture::ReportId id, const std::int32_t words[4]) {
        g_Log.PrintInfo(id == capture::ReportId::VersionMain
                            ? "Driver 'Orvel9k.sys' version is %d.%d.%d.%d\n"
                            : "Driver 'ov9small.sys' version is %d.%d.%d.%d\n",
                        words[0], words[1], words[2], words[3]);
    }

    static void OnMessage(Handler&, const unsigned char* message, std::uint32_t size) {
        char stamp[64];
        char record[tracer::TRACE_LINE_MAX];
        tracer::FormatTraceLine(message, size, stamp, sizeof stamp, record, sizeof record);
        g_Log.PrintText(stamp);
        g_Log.PrintText(record);
    }

    // A wrong magic ends the printing for the rest of the run; reading goes on until the pool is full.
    static std::uint32_t OnWrongMagic(Handler&) {
        g_Log.PrintError("ERROR> MESSAGE is invalid!\n", plat::err::INVALID_BLOCK);
        return plat::err::INVALID_BLOCK;
    }
};

capture::CaptureRun<TracerProgram::Handler> g_Run;

void FinishSession() {
    g_Run.End([](std::uint32_t elapsed) {
        g_Log.PrintInfo("Total processing time: %d.%d\n", static_cast<int>(elapsed / 1000),
                        static_cast<int>(elapsed % 1000));
        g_Log.Close();
        std::fflush(stdout);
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
    g_Log.PrintString("Orvel9 board toolkit. Orvel9k driver tracer v %d.%d.%d.%d\n", 1, 9, 1, 1);
    char date[16], time[16];
    tracer::FormatNow(date, sizeof date, time, sizeof time);
    g_Log.PrintString("\n\n*** Session at %s %s ***\n\n", date, time);

    if (!g_Run.Begin([](TracerProgram::Handler& h) {
            std::uint32_t status = h.dwStart("\\\\.\\ORVEL9K_TRACER");
            return status != 0 ? status : h.dwGetDriverVersion();
        })) {
        g_Log.Close();
        return 0;
    }
    std::fputs("Press ESC for exit...\n", stdout);
    std::fflush(stdout);

    capture::PollKeys([](int key) {
        if (key == 0x1B) {
            return false;
        }
        std::printf("Key:%04X\n", static_cast<unsigned>(key));
        std::fflush(stdout);
        return true;
    });
    FinishSession();
    return 0;
}
