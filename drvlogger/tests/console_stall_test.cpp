// ov9kDrvLogger with a console that nobody reads, stopped mid-run by SIGTERM, SIGINT, a hang-up or ESC.
#include "console_stall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using consolestall::kStampLength;

const char kLogPrefix[] = "OV9K-LOGGER-[";
const char kLogSuffix[] = ".TXT";
// The longest cycle of the traffic looked for, in log lines.
constexpr std::size_t kMaxCycle = 200;

// Recording, and long enough to show the traffic's cycle twice over.
bool Recording(const fs::path& folder) {
    const auto logs = consolestall::FilesNamed(folder, kLogPrefix, kLogSuffix);
    if (logs.size() != 1) {
        return false;
    }
    std::size_t records = 0;
    for (const std::string& line : consolestall::Lines(consolestall::WholeLines(logs[0]))) {
        records += consolestall::StampedRecord(line) ? 1 : 0;
    }
    return records >= 2 * kMaxCycle;
}

// The program's own lines carry the logger's date and time in brackets: "[12/17/26][15:28:29.009] Info> ...".
bool OwnLine(const std::string& line) {
    return line.size() > 1 && line[0] == '[' && line.find("] ") != std::string::npos;
}
std::string OwnText(const std::string& line) {
    return line.substr(line.find("] ") + 2);
}

struct RecordLine {
    std::string text; // without the record's date and time
    bool first;       // the first line of a record
    std::size_t at;   // its line in the log, from 1
};

// The log whole: the records of the traffic, complete and in its order without a gap, then the handler's
// stop and the total last. The stand-in's analogue traffic numbers nothing, but it repeats itself (line,
// digit and report come round again), so every record line is the one a cycle before it.
std::vector<std::string> CheckFiles(const fs::path& folder, bool) {
    const auto logs = consolestall::FilesNamed(folder, kLogPrefix, kLogSuffix);
    if (logs.size() != 1) {
        return {std::to_string(logs.size()) + " logs, where the program writes one"};
    }
    const std::string text = consolestall::ReadFile(logs[0]);
    const std::vector<std::string> lines = consolestall::Lines(text);
    std::vector<std::string> faults;
    if (text.empty() || text.back() != '\n') {
        faults.push_back("the log's last line has no end");
    }
    const std::size_t n = lines.size();
    if (n < 2 || !OwnLine(lines[n - 2]) ||
        OwnText(lines[n - 2]) != "Info> Logger handler on '\\\\.\\ORVEL9K_MONITOR' is stopped." ||
        !OwnLine(lines[n - 1]) || !consolestall::TotalTimeLine(lines[n - 1], lines[n - 1].find("] ") + 2)) {
        faults.push_back("the log does not end with the handler's stop and the total: \"" +
                         (n >= 2 ? lines[n - 2] + "\", \"" + lines[n - 1] : text) + "\"");
    }
    // The banner and the session's header, up to the blank line after "*** Session at ... ***".
    std::size_t i = 0;
    while (i < n && lines[i].rfind("*** Session at ", 0) != 0) {
        ++i;
    }
    std::vector<RecordLine> records;
    for (i += 2; i < n; ++i) {
        if (OwnLine(lines[i])) {
            continue;
        }
        const bool first = consolestall::StampedRecord(lines[i]);
        records.push_back({first ? lines[i].substr(kStampLength) : lines[i], first, i + 1});
    }
    if (records.empty() || !records[0].first) {
        faults.push_back("the log holds no record after its header");
        return faults;
    }
    // The cycle: the shortest that the first lines repeat.
    std::size_t cycle = 0;
    const std::size_t window = std::min(records.size(), 4 * kMaxCycle);
    for (std::size_t c = 1; c <= kMaxCycle && 2 * c <= window && cycle == 0; ++c) {
        bool repeats = true;
        for (std::size_t k = c; k < window && repeats; ++k) {
            repeats = records[k].text == records[k - c].text && records[k].first == records[k - c].first;
        }
        cycle = repeats ? c : 0;
    }
    if (cycle == 0) {
        faults.push_back("the log's " + std::to_string(records.size()) +
                         " record lines do not show the traffic's cycle");
        return faults;
    }
    for (std::size_t k = cycle; k < records.size(); ++k) {
        if (records[k].text != records[k - cycle].text || records[k].first != records[k - cycle].first) {
            faults.push_back("log line " + std::to_string(records[k].at) + " \"" + lines[records[k].at - 1] +
                             "\" where the traffic's cycle brings \"" + records[k - cycle].text +
                             "\": a record lost, repeated or cut");
            return faults;
        }
    }
    // The last record whole: the line the cycle brings next begins a record.
    if (!records[records.size() - cycle].first) {
        faults.push_back("the last record is cut: \"" + records.back().text + "\" is followed by \"" +
                         records[records.size() - cycle].text + "\" in the traffic");
    }
    return faults;
}

TEST(DrvLoggerUnreadConsole, EveryStopEndsTheRunWhole) {
    consolestall::Program p;
    p.name = "ov9kDrvLogger";
    p.argv = {OV9K_DRVLOGGER_EXE};
    p.sim = {"--analog-traffic", "--traffic-interval", "1"};
    p.recording = Recording;
    p.checkFiles = CheckFiles;
    consolestall::EveryStopEndsTheRunWhole(p);
}

} // namespace
