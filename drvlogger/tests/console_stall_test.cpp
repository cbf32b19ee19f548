// ov9kDrvLogger with a console that nobody reads, stopped mid-run by SIGTERM, SIGINT, a hang-up or ESC.
#include "console_stall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using consolestall::kStampLength;

const char kLogPrefix[] = "OV9K-LOGGER-[";
const char kLogSuffix[] = ".TXT";
// The longest cycle of the traffic looked for, in log lines.
constexpr std::size_t kMaxCycle = 200;

// The log's start holds its header and the first cycles of records: how far a running log is looked at.
constexpr std::size_t kHeadBytes = std::size_t(1) << 20;
// Recording, and long enough to show the traffic's cycle twice over.
bool Recording(const fs::path& folder) {
    const auto logs = consolestall::FilesNamed(folder, kLogPrefix, kLogSuffix);
    if (logs.size() != 1) {
        return false;
    }
    std::size_t records = 0;
    for (const std::string& line : consolestall::Lines(consolestall::WholeLines(logs[0], kHeadBytes))) {
        records += consolestall::StampedRecord(line) ? 1 : 0;
    }
    return records >= 2 * kMaxCycle;
}

// The program's own reports begin with the logger's date and time in brackets, "[12/17/26][15:28:29.009] ",
// and each is written as one text; one of another thread may fall between the texts of a record of several
// lines.
const char kOwnStamp[] = "[##/##/##][##:##:##.###] ";
constexpr std::size_t kOwnStampLength = sizeof kOwnStamp - 1;

bool OwnStampAt(const std::string& text, std::size_t at) {
    if (text.size() < at + kOwnStampLength) {
        return false;
    }
    for (std::size_t i = 0; i < kOwnStampLength; ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[at + i])) != 0;
        if (kOwnStamp[i] == '#' ? !digit : text[at + i] != kOwnStamp[i]) {
            return false;
        }
    }
    return true;
}

// The log without the program's own reports: the records alone.
std::string RecordsAlone(const std::string& text) {
    const std::string overflow = std::string("Info> ") + consolestall::kPoolOverflowReport;
    std::string records;
    for (std::size_t i = 0; i < text.size();) {
        if (!OwnStampAt(text, i)) {
            records += text[i++];
            continue;
        }
        const std::size_t body = i + kOwnStampLength;
        const std::size_t end = text.compare(body, overflow.size(), overflow) == 0
                                    ? body + overflow.size() - 1
                                    : text.find('\n', body);
        i = end == std::string::npos ? text.size() : end + 1;
    }
    return records;
}

struct RecordLine {
    std::string text; // without the record's date and time
    bool first;       // the first line of a record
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
    if (n < 2 || !OwnStampAt(lines[n - 2], 0) ||
        lines[n - 2].substr(kOwnStampLength) !=
            "Info> Logger handler on '\\\\.\\ORVEL9K_MONITOR' is stopped." ||
        !OwnStampAt(lines[n - 1], 0) || !consolestall::TotalTimeLine(lines[n - 1], kOwnStampLength)) {
        faults.push_back("the log does not end with the handler's stop and the total: \"" +
                         (n >= 2 ? lines[n - 2] + "\", \"" + lines[n - 1] : text) + "\"");
    }
    // After the banner and the session's header, up to the blank line after "*** Session at ... ***".
    const std::vector<std::string> alone = consolestall::Lines(RecordsAlone(text));
    std::size_t i = 0;
    while (i < alone.size() && alone[i].rfind("*** Session at ", 0) != 0) {
        ++i;
    }
    std::vector<RecordLine> records;
    for (i += 2; i < alone.size(); ++i) {
        const bool first = consolestall::StampedRecord(alone[i]);
        records.push_back({first ? alone[i].substr(kStampLength) : alone[i], first});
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
            faults.push_back("record line " + std::to_string(k + 1) + " \"" + records[k].text +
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
