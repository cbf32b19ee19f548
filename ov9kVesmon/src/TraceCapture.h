// The driver's trace records about the chosen board, written to the session log at level 3.
#pragma once

#include "capture/LogHandler.h"

#include <cstdint>

struct VesmonTraceProgram {
    using Char = wchar_t;
    static constexpr std::uint32_t PoolCapacity = 32;
    static constexpr std::uint32_t BufferCount = 32;
    static constexpr std::uint32_t BufferSize = 131072;
    static constexpr std::uint32_t DeviceNameLength = 260;
    static constexpr std::uint32_t ReadStopWaitMs = 5000;
    static constexpr std::uint32_t PrintStopWaitMs = 5000;
    static constexpr std::uint32_t StopSleepMs = 20;
    struct ConsumerData {};
    struct FilterData {
        std::uint32_t boardHandle = 0xFFFFFFFFu; // records of this board only
    };
    using Handler = capture::CLogHandler<VesmonTraceProgram>;

    static void Report(Handler& h, capture::ReportId id, std::uint32_t status);
    static void ReportVersion(Handler&, capture::ReportId, const std::int32_t[4]) {}
    static void OnMessage(Handler& h, const unsigned char* message, std::uint32_t size);
};

class CTraceCapture : public VesmonTraceProgram::Handler {
public:
    // Keeps the filter, then opens the trace device and starts the threads.
    std::uint32_t dwStart(std::uint32_t boardHandle);
};

constexpr int TRACE_LINE_LENGTH = 1024;

// One trace message (`size` bytes from its header) as the log's trace line; the line is cut to fit `count`.
void FormatTraceRecord(const unsigned char* message, std::uint32_t size, wchar_t* line, std::size_t count);
// Formats one trace message and logs it at level 3.
void PrintTraceRecord(const unsigned char* message, std::uint32_t size);

// Allocates a handler and starts it on the settings' board handle; null (after the reports) on failure.
CTraceCapture* CreateTraceCapture();
// Deletes the handler in the settings, if any, and clears the pointer.
void DeleteTraceCapture();
