// Trace capture: the one capture handler built for the trace device, filtered to the chosen board.
#include "TraceCapture.h"

#include "SessionLog.h"
#include "SessionSettings.h"

#include "capture/CaptureRun.h"
#include "capture/TraceFormat.h"
#include "platform/text.h"
#include "platform/wstream.h"

#include <cstdarg>
#include <new>

namespace {

// A single-byte code page: one byte gives one wide character, so a byte count also bounds the
// characters written.
constexpr std::uint32_t TRACE_CODE_PAGE = 1251;

// Formats into a buffer of `count` characters, which must be at least 1. A text that does not fit
// is cut and ended in the last place.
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
    // With an explicit length the conversion adds no terminator, so the next line puts one behind
    // the characters received. A failed conversion gives an empty text.
    const int got = plat::multibyte_to_wide(TRACE_CODE_PAGE, text, int(length), out, int(count - 1));
    out[got > 0 ? std::size_t(got) : 0] = 0;
}

using capture::ReportArgs;
using capture::ReportId;

// The session log's two printers.
struct SessionReports {
    // The arguments go on through C varargs, so they must be plain values that match the format,
    // such as numbers and string pointers.
    template <class... Args> void PrintInfo(const wchar_t* format, Args... args) {
        PrintInfoMessage(format, args...);
    }
    // The status moves to the second place, where PrintErrorMessage expects the code; the format's
    // own arguments follow it.
    template <class... Args> void PrintError(const wchar_t* format, std::uint32_t status, Args... args) {
        PrintErrorMessage(format, status, args...);
    }
};

// The handler's reports: no "ERROR>" prefixes and no line ends of their own (the log adds them).
constexpr capture::ReportTable kReports = {{
    capture::ErrorText(ReportId::OpenFailed, L"Unable open the device '%s'.", ReportArgs::Device),
    capture::NoText(ReportId::VersionMain), // the version is never asked
    capture::NoText(ReportId::VersionSmall),
    capture::NoText(ReportId::VersionFailed),
    capture::InfoText(ReportId::Started, L"Logger handler on '%s' started successfully.", ReportArgs::Device),
    capture::InfoText(ReportId::Stopped, L"Logger handler on '%s' is stopped.", ReportArgs::Device),
    capture::ErrorText(ReportId::CreatePrintEvent, L"Create PRINT event error %d", ReportArgs::Status),
    capture::ErrorText(ReportId::CreateStopPrintEvent, L"Create STOP PRINT THREAD event error %d",
                       ReportArgs::Status),
    capture::ErrorText(ReportId::CreatePrintThread, L"Create handler PRINT THREAD error %d",
                       ReportArgs::Status),
    capture::ErrorText(ReportId::CreateReadEvent, L"Create READ event error %d", ReportArgs::Status),
    capture::ErrorText(ReportId::CreateStopReadEvent, L"Create STOP READ THREAD event error %d",
                       ReportArgs::Status),
    capture::ErrorText(ReportId::CreatePauseEvent, L"Create PAUSE event error %d", ReportArgs::Status),
    capture::ErrorText(ReportId::CreateResumeEvent, L"Create RESUME event error %d", ReportArgs::Status),
    capture::ErrorText(ReportId::CreateReadThread, L"Create handler READ THREAD error %d",
                       ReportArgs::Status),
    capture::BareErrorText(ReportId::ReadThreadTerminated, L"FIND YOUR ERROR!!! READ THREAD TERMINATED!!!"),
    capture::BareErrorText(ReportId::PrintThreadTerminated, L"FIND YOUR ERROR!!! PRINT THREAD TERMINATED!!!"),
    capture::InfoText(ReportId::Paused, L"dwLogHandlerReadThread> Read thread in pause.."),
    capture::InfoText(ReportId::Resumed, L"dwLogHandlerReadThread> Read thread has been resumed.."),
    capture::BareErrorText(ReportId::PoolOverflow, L" 'dwQueryRead' no empty buffer. Buffer pool overflow."),
    capture::InfoText(ReportId::UnknownEventState, L"'dwLogHandlerReadThread'. Unknown event state."),
    capture::ErrorText(ReportId::QueryReadGetParam,
                       L"'dwQueryRead' error call 'lpBufferPool->dwGetParam' for get _BUFFER_PARAM_SIZE_."),
    capture::ErrorText(ReportId::QueryReadStart, L"'dwQueryRead' error call 'ReadFile'."),
    capture::ErrorText(ReportId::DispatchGetResult,
                       L"'dwDispatchReadError' error call 'GetOverlappedResult'."),
    capture::ErrorText(ReportId::DispatchSetParam,
                       L"'dwDispatchReadError' error call 'lpBufferPool->dwSetParam'."),
    capture::ErrorText(ReportId::DispatchSetState,
                       L"'dwDispatchReadError' error call 'lpBufferPool->dwSetState'."),
    capture::BareErrorText(ReportId::DrainGetParam,
                           L" 'dwPrintBuffer' error call 'lpBufferPool->dwGetParam' for "
                           L"get '_BUFFER_PARAM_FILL_SIZE_' param."),
    capture::ErrorText(ReportId::WrongMagic, L" MESSAGE is invalid!"),
    capture::BareErrorText(
        ReportId::DrainSetState,
        L" 'dwPrintBuffer' error call 'lpBufferPool->dwSetState' for set '_EMPTY_BUFFER_' state."),
}};
// Checked while compiling, so a table that does not pass stops the build and does not show up as a
// wrong report during a run.
static_assert(capture::IsReportTable<wchar_t, false, true>(kReports));

} // namespace

// Joins the table, the log printers and the handler's device name. The printer object holds no
// data, so a new one for each report costs nothing.
void VesmonTraceProgram::Report(Handler& h, ReportId id, std::uint32_t status) {
    SessionReports log;
    capture::PrintReport(kReports, log, id, h.pszDeviceName(), status);
}

void VesmonTraceProgram::OnMessage(Handler& h, const unsigned char* message, std::uint32_t size) {
    const auto header = ov9k::load_record<ov9k::LogMessageHeader>(message, size);
    // Records of other boards are dropped without a report. The handle compared here is the one
    // dwStart stored.
    if (header.boardHandle == h.Filter().boardHandle) {
        PrintTraceRecord(message, size);
    }
}

std::uint32_t CTraceCapture::dwStart(std::uint32_t boardHandle) {
    // Stored before the base class starts its threads, because OnMessage compares records with it
    // and takes no lock to do so.
    Filter().boardHandle = boardHandle;
    // The class name is needed: this class's own dwStart hides the one it inherits.
    return VesmonTraceProgram::Handler::dwStart(L"\\\\.\\ORVEL9K_TRACER");
}

// Splits the message into fields, turns the narrow texts into wide ones and joins them all in one
// line. The line has no line end, as the log adds it.
void FormatTraceRecord(const unsigned char* message, std::uint32_t size, wchar_t* line, std::size_t count) {
    const capture::TraceFields f = capture::ReadTraceFields(message, size);
    // Preset, so that both hold a printable character before TraceOrigin is given their addresses.
    char c1 = '?';
    char c2 = '?';
    capture::TraceOrigin(f.tag, &c1, &c2);
    std::uint32_t ms = 0;
    std::uint32_t us = 0;
    capture::TraceBoardTime(f.ticks, &ms, &us);
    wchar_t level[8];
    wchar_t context[8];
    // ToWide goes by the length given and does not stop at a zero, so the level and context texts
    // must have five readable bytes, or be null. Five characters and the terminator fit the eight
    // places.
    ToWide(capture::TraceLevelText(f.level), 5, level, 8);
    // The cast keeps the low eight bits of the tag: 0x1234 selects the text for 0x34.
    ToWide(capture::TraceContextText(std::uint8_t(f.tag)), 5, context, 8);
    wchar_t name[ov9k::TRACE_NAME_SIZE + 1];
    ToWide(f.name, f.nameLength, name, ov9k::TRACE_NAME_SIZE + 1);
    // A text over 1023 bytes is cut here. The fields put in front of it take room too, so Format
    // can cut the finished line again.
    wchar_t text[TRACE_LINE_LENGTH];
    ToWide(f.text, f.textLength, text, TRACE_LINE_LENGTH);
    // The padding keeps the columns aligned: ms 1234 and us 56 print as 000001234.056, a number 7
    // as (007), and a short name is filled with blanks on its left up to 16 characters.
    Format(line, count, L"BIN %s:%c,%c:%s:%09u.%03u:%16s(%03u):%s", level, wchar_t(c1), wchar_t(c2), context,
           ms, us, name, unsigned(f.number), text);
}

// The level is tested inside WriteLogW, after the formatting, so a record costs its formatting
// even when the log level keeps it out of the file. The buffer is on the stack, so threads do not
// share it.
void PrintTraceRecord(const unsigned char* message, std::uint32_t size) {
    wchar_t line[TRACE_LINE_LENGTH];
    FormatTraceRecord(message, size, line, TRACE_LINE_LENGTH);
    WriteLogW(LOG_LEVEL_TRACE, line);
}

// The caller owns the result and has to put it in g_Settings.lpTraceCapture, the place where
// DeleteTraceCapture looks. The settings' board handle must be set before the call, as it becomes
// the filter.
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
    // The exchange leaves null behind, so a second call finds no handler to end. The flag is set
    // before the lock is left: whoever enters next sees the pointer gone and the outcome recorded.
    if (capture::EndHandler(g_Settings.lpTraceCapture.exchange(nullptr))) {
        g_Settings.blTraceStoppedEarly = true;
    }
    g_Settings.csObjects.Leave();
}
