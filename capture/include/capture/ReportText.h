// The capture pipeline's reports and how a program words them: one row per ReportId, in its order, and the
// one printer that puts a row through the program's log.
//
// The log is any object with PrintInfo(text, ...) and PrintError(text, status, ...) for the text kinds its
// table uses (8-bit, wide or both).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace capture {

// Every report the pipeline makes.
enum class ReportId {
    OpenFailed,            // error: the device did not open
    VersionMain,           // info: drvOv9kGetVersion answered
    VersionSmall,          // info: drvOv9SmallGetVersion answered
    VersionFailed,         // error: neither version request answered
    Started,               // info
    Stopped,               // info
    CreatePrintEvent,      // error
    CreateStopPrintEvent,  // error
    CreatePrintThread,     // error
    CreateReadEvent,       // error
    CreateStopReadEvent,   // error
    CreatePauseEvent,      // error
    CreateResumeEvent,     // error
    CreateReadThread,      // error
    ReadThreadTerminated,  // the read thread had to be terminated at stop
    PrintThreadTerminated, // the print thread had to be terminated at stop
    Paused,                // read thread
    Resumed,               // read thread
    PoolOverflow,          // read thread, about once a second while the pool is full
    UnknownEventState,     // read thread
    QueryReadGetParam,     // error, read thread
    QueryReadStart,        // error, read thread: the next read could not be issued
    DispatchGetResult,     // error, read thread
    DispatchSetParam,      // error, read thread
    DispatchSetState,      // error, read thread
    DrainGetParam,         // print thread
    WrongMagic,            // print thread, status 9: the rest of that buffer is dropped
    DrainSetState,         // print thread
};
constexpr std::size_t REPORT_COUNT = static_cast<std::size_t>(ReportId::DrainSetState) + 1;

enum class ReportForm : std::uint8_t {
    Silent,    // not printed
    Info,      // PrintInfo(text, arguments)
    Error,     // PrintError(text, status, arguments)
    BareError, // PrintError(text, 0, arguments): an error line that shows no status
};

// What the text's placeholders take.
enum class ReportArgs : std::uint8_t {
    None,
    Device,  // the device name
    Status,  // the status once more, for a "%d"
    Version, // the four version parts
};

struct ReportText {
    ReportId id;
    ReportForm form;
    ReportArgs args;
    const char* text;        // an 8-bit text, or
    const wchar_t* wideText; // a wide one
};
using ReportTable = std::array<ReportText, REPORT_COUNT>;

constexpr ReportText InfoText(ReportId id, const char* text, ReportArgs args = ReportArgs::None) {
    return {id, ReportForm::Info, args, text, nullptr};
}
constexpr ReportText InfoText(ReportId id, const wchar_t* text, ReportArgs args = ReportArgs::None) {
    return {id, ReportForm::Info, args, nullptr, text};
}
constexpr ReportText ErrorText(ReportId id, const char* text, ReportArgs args = ReportArgs::None) {
    return {id, ReportForm::Error, args, text, nullptr};
}
constexpr ReportText ErrorText(ReportId id, const wchar_t* text, ReportArgs args = ReportArgs::None) {
    return {id, ReportForm::Error, args, nullptr, text};
}
constexpr ReportText BareErrorText(ReportId id, const char* text) {
    return {id, ReportForm::BareError, ReportArgs::None, text, nullptr};
}
constexpr ReportText BareErrorText(ReportId id, const wchar_t* text) {
    return {id, ReportForm::BareError, ReportArgs::None, nullptr, text};
}
constexpr ReportText NoText(ReportId id) {
    return {id, ReportForm::Silent, ReportArgs::None, nullptr, nullptr};
}

// A table a program can print with a device name of `DeviceChar` through a log of 8-bit texts (`Narrow`),
// wide ones (`Wide`) or both: every row at its id's place, a printed row with exactly one text of a kind the
// log takes, a silent one with none, and the device name only in texts of its own kind.
template <class DeviceChar, bool Narrow = true, bool Wide = true>
constexpr bool IsReportTable(const ReportTable& table) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        const ReportText& row = table[i];
        const int texts = (row.text != nullptr ? 1 : 0) + (row.wideText != nullptr ? 1 : 0);
        if (static_cast<std::size_t>(row.id) != i || texts != (row.form == ReportForm::Silent ? 0 : 1)) {
            return false;
        }
        if ((row.text != nullptr && !Narrow) || (row.wideText != nullptr && !Wide)) {
            return false;
        }
        const bool wide = row.wideText != nullptr;
        if (row.args == ReportArgs::Device && wide != (sizeof(DeviceChar) == sizeof(wchar_t))) {
            return false;
        }
    }
    return true;
}

namespace detail {

template <class Log, class Text, class DeviceChar>
void EmitReport(Log& log, const ReportText& row, const Text* text, const DeviceChar* device,
                std::uint32_t status, const std::int32_t* version) {
    auto print = [&](auto... args) {
        switch (row.form) {
        case ReportForm::Info:
            log.PrintInfo(text, args...);
            break;
        case ReportForm::Error:
            log.PrintError(text, status, args...);
            break;
        case ReportForm::BareError:
            log.PrintError(text, std::uint32_t{0}, args...);
            break;
        case ReportForm::Silent:
            break;
        }
    };
    switch (row.args) {
    case ReportArgs::None:
        print();
        break;
    case ReportArgs::Device:
        print(device);
        break;
    case ReportArgs::Status:
        print(static_cast<int>(status));
        break;
    case ReportArgs::Version:
        if (version != nullptr) {
            print(version[0], version[1], version[2], version[3]);
        }
        break;
    }
}

} // namespace detail

// Prints report `id` of `table` through `log`; `version` holds the four parts for the version reports.
template <class Log, class DeviceChar>
void PrintReport(const ReportTable& table, Log& log, ReportId id, const DeviceChar* device,
                 std::uint32_t status, const std::int32_t* version = nullptr) {
    const ReportText& row = table[static_cast<std::size_t>(id)];
    if constexpr (requires(Log & l, const char* t) { l.PrintInfo(t); }) {
        if (row.text != nullptr) {
            detail::EmitReport(log, row, row.text, device, status, version);
        }
    }
    if constexpr (requires(Log & l, const wchar_t* t) { l.PrintInfo(t); }) {
        if (row.wideText != nullptr) {
            detail::EmitReport(log, row, row.wideText, device, status, version);
        }
    }
}

} // namespace capture
