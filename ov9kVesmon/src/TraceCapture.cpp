// Trace capture: the one capture handler built for the trace device, filtered to the chosen board.
#include "TraceCapture.h"

#include "SessionLog.h"
#include "SessionSettings.h"

#include "capture/TraceFormat.h"
#include "platform/text.h"
#include "platform/wstream.h"

#include <cstdarg>
#include <new>

namespace {

constexpr std::uint32_t TRACE_CODE_PAGE = 1251;

void Format(wchar_t* out, std::size_t count, const wchar_t* format, ...) {
    std::va_list args;
    va_start(args, format);
    if (plat::format_wide(out, count, format, args) < 0) {
        out[count - 1] = 0;
    }
    va_end(args);
}

// Converts at most `count - 1` bytes; always terminated.
void ToWide(const char* text, std::size_t length, wchar_t* out, std::size_t count) {
    out[0] = 0;
    if (text == nullptr || length == 0) {
        return;
    }
    if (length > count - 1) {
        length = count - 1;
    }
    const int got = plat::multibyte_to_wide(TRACE_CODE_PAGE, text, int(length), out, int(count - 1));
    out[got > 0 ? std::size_t(got) : 0] = 0;
}

} // namespace

void VesmonTraceProgram::Report(Handler& h, capture::ReportId id, std::uint32_t status) {
    using capture::ReportId;
    const wchar_t* device = h.pszDeviceName();
    const int code = int(status);
    switch (id) {
    case ReportId::OpenFailed:
        PrintErrorMessage(L"Unable open the device '%s'.", status, device);
        break;
    case ReportId::Started:
        PrintInfoMessage(L"Logger handler on '%s' started successfully.", device);
        break;
    case ReportId::Stopped:
        PrintInfoMessage(L"Logger handler on '%s' is stopped.", device);
        break;
    case ReportId::CreatePrintEvent:
        PrintErrorMessage(L"Create PRINT event error %d", status, code);
        break;
    case ReportId::CreateStopPrintEvent:
        PrintErrorMessage(L"Create STOP PRINT THREAD event error %d", status, code);
        break;
    case ReportId::CreatePrintThread:
        PrintErrorMessage(L"Create handler PRINT THREAD error %d", status, code);
        break;
    case ReportId::CreateReadEvent:
        PrintErrorMessage(L"Create READ event error %d", status, code);
        break;
    case ReportId::CreateStopReadEvent:
        PrintErrorMessage(L"Create STOP READ THREAD event error %d", status, code);
        break;
    case ReportId::CreatePauseEvent:
        PrintErrorMessage(L"Create PAUSE event error %d", status, code);
        break;
    case ReportId::CreateResumeEvent:
        PrintErrorMessage(L"Create RESUME event error %d", status, code);
        break;
    case ReportId::CreateReadThread:
        PrintErrorMessage(L"Create handler READ THREAD error %d", status, code);
        break;
    case ReportId::ReadThreadTerminated:
        PrintErrorMessage(L"FIND YOUR ERROR!!! READ THREAD TERMINATED!!!", 0);
        break;
    case ReportId::PrintThreadTerminated:
        PrintErrorMessage(L"FIND YOUR ERROR!!! PRINT THREAD TERMINATED!!!", 0);
        break;
    case ReportId::Paused:
        PrintInfoMessage(L"dwLogHandlerReadThread> Read thread in pause..");
        break;
    case ReportId::Resumed:
        PrintInfoMessage(L"dwLogHandlerReadThread> Read thread has been resumed..");
        break;
    case ReportId::PoolOverflow:
        PrintErrorMessage(L" 'dwQueryRead' no empty buffer. Buffer pool overflow.", 0);
        break;
    case ReportId::UnknownEventState:
        PrintInfoMessage(L"'dwLogHandlerReadThread'. Unknown event state.");
        break;
    case ReportId::QueryReadGetParam:
        PrintErrorMessage(L"'dwQueryRead' error call 'lpBufferPool->dwGetParam' for get _BUFFER_PARAM_SIZE_.",
                          status);
        break;
    case ReportId::DispatchGetResult:
        PrintErrorMessage(L"'dwDispatchReadError' error call 'GetOverlappedResult'.", status);
        break;
    case ReportId::DispatchSetParam:
        PrintErrorMessage(L"'dwDispatchReadError' error call 'lpBufferPool->dwSetParam'.", status);
        break;
    case ReportId::DispatchSetState:
        PrintErrorMessage(L"'dwDispatchReadError' error call 'lpBufferPool->dwSetState'.", status);
        break;
    case ReportId::DrainGetParam:
        PrintErrorMessage(L" 'dwPrintBuffer' error call 'lpBufferPool->dwGetParam' for get "
                          L"'_BUFFER_PARAM_FILL_SIZE_' param.",
                          0);
        break;
    case ReportId::DrainSetState:
        PrintErrorMessage(
            L" 'dwPrintBuffer' error call 'lpBufferPool->dwSetState' for set '_EMPTY_BUFFER_' state.", 0);
        break;
    case ReportId::VersionMain:
    case ReportId::VersionSmall:
    case ReportId::VersionFailed:
    case ReportId::DispatchEmptyRead: // empty reads are accepted; the version is never asked
        break;
    }
}

void VesmonTraceProgram::OnMessage(Handler& h, const unsigned char* message, std::uint32_t size) {
    const auto header = ov9k::load_record<ov9k::LogMessageHeader>(message, size);
    if (header.boardHandle == h.Filter().boardHandle) {
        PrintTraceRecord(message, size);
    }
}

// Printing ends for the rest of the run: the buffer stays filled and the print thread ends.
std::uint32_t VesmonTraceProgram::OnWrongMagic(Handler&) {
    PrintErrorMessage(L" MESSAGE is invalid!", plat::err::INVALID_BLOCK);
    return plat::err::INVALID_BLOCK;
}

std::uint32_t CTraceCapture::dwStart(std::uint32_t boardHandle) {
    Filter().boardHandle = boardHandle;
    return VesmonTraceProgram::Handler::dwStart(L"\\\\.\\ORVEL9K_TRACER");
}

void FormatTraceRecord(const unsigned char* message, std::uint32_t size, wchar_t* line, std::size_t count) {
    const capture::TraceFields f = capture::ReadTraceFields(message, size);
    char c1 = '?';
    char c2 = '?';
    capture::TraceOrigin(f.tag, &c1, &c2);
    std::uint32_t ms = 0;
    std::uint32_t us = 0;
    capture::TraceBoardTime(f.ticks, &ms, &us);
    wchar_t level[8];
    wchar_t context[8];
    ToWide(capture::TraceLevelText(f.level), 5, level, 8);
    ToWide(capture::TraceContextText(std::uint8_t(f.tag)), 5, context, 8);
    wchar_t name[ov9k::TRACE_NAME_SIZE + 1];
    ToWide(f.name, f.nameLength, name, ov9k::TRACE_NAME_SIZE + 1);
    wchar_t text[TRACE_LINE_LENGTH];
    ToWide(f.text, f.textLength, text, TRACE_LINE_LENGTH);
    Format(line, count, L"BIN %s:%c,%c:%s:%09u.%03u:%16s(%03u):%s", level, wchar_t(c1), wchar_t(c2), context,
           ms, us, name, unsigned(f.number), text);
}

void PrintTraceRecord(const unsigned char* message, std::uint32_t size) {
    wchar_t line[TRACE_LINE_LENGTH];
    FormatTraceRecord(message, size, line, TRACE_LINE_LENGTH);
    WriteLogW(LOG_LEVEL_TRACE, line);
}

CTraceCapture* CreateTraceCapture() {
    auto* handler = new (std::nothrow) CTraceCapture();
    if (handler == nullptr) {
        return nullptr;
    }
    if (handler->dwStart(g_Settings.dwBoardHandle) != 0) {
        delete handler;
        return nullptr;
    }
    return handler;
}

void DeleteTraceCapture() {
    g_Settings.csObjects.Enter();
    CTraceCapture* handler = g_Settings.lpTraceCapture.exchange(nullptr);
    delete handler;
    g_Settings.csObjects.Leave();
}
