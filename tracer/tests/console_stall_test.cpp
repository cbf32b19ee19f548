// ov9kTracer with a console that nobody reads, stopped mid-run by SIGTERM, SIGINT, a hang-up or ESC; and a
// reader that comes late.
#include "console_stall.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using consolestall::kStampLength;

const char kLogPrefix[] = "ov9k-tracer-[";
const char kLogSuffix[] = ".TXT";
// The log's start holds its header and first records: how far a running log is looked at.
constexpr std::size_t kHeadBytes = std::size_t(64) << 10;
// A round of the stand-in's trace traffic: one record of each of six kinds, numbered one by one.
constexpr std::uint64_t kRoundRecords = 6;

bool Recording(const fs::path& folder) {
    const auto logs = consolestall::FilesNamed(folder, kLogPrefix, kLogSuffix);
    if (logs.size() != 1) {
        return false;
    }
    for (const std::string& line : consolestall::Lines(consolestall::WholeLines(logs[0], kHeadBytes))) {
        if (consolestall::StampedRecord(line)) {
            return true;
        }
    }
    return false;
}

// A whole record of the traffic: "<stamp><level>:...:<name>(<number>):<text> (simulated, round <round>)".
bool ParseRecord(const std::string& line, std::uint64_t& number, std::uint64_t& round) {
    const std::string tail = " (simulated, round ";
    const std::size_t open = line.find('(', kStampLength);
    const std::size_t close = open == std::string::npos ? open : line.find("):", open);
    const std::size_t roundAt = line.rfind(tail);
    if (close == std::string::npos || close == open + 1 || roundAt == std::string::npos || roundAt < close ||
        line.back() != ')') {
        return false;
    }
    auto digits = [&line](std::size_t from, std::size_t to, std::uint64_t& value) {
        value = 0;
        for (std::size_t i = from; i < to; ++i) {
            if (line[i] < '0' || line[i] > '9' || value > 0xFFFFFFFFu) {
                return false;
            }
            value = value * 10 + std::uint64_t(line[i] - '0');
        }
        return from < to;
    };
    return digits(open + 1, close, number) && digits(roundAt + tail.size(), line.size() - 1, round);
}

// The log whole: every record that was read, complete and in the traffic's order from the first on, then
// the handler's stop and the total last.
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
    if (n < 2 || lines[n - 2] != "Info> Logger handler on '\\\\.\\ORVEL9K_TRACER' is stopped." ||
        !consolestall::TotalTimeLine(lines[n - 1])) {
        faults.push_back("the log does not end with the handler's stop and the total: \"" +
                         (n >= 2 ? lines[n - 2] + "\", \"" + lines[n - 1] : text) + "\"");
    }
    // The banner and the session's header come first; then the program's own lines are "Info> " lines.
    std::uint64_t records = 0;
    bool own = false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& line = lines[i];
        if (line.rfind("Info> ", 0) == 0) {
            own = true;
            i += consolestall::PoolOverflowLines(lines, i);
            continue;
        }
        if (!consolestall::StampedRecord(line)) {
            if (own) {
                faults.push_back("log line " + std::to_string(i + 1) + " is no whole record: \"" + line +
                                 "\"");
                break;
            }
            continue;
        }
        std::uint64_t number = 0, round = 0;
        if (!ParseRecord(line, number, round)) {
            faults.push_back("log line " + std::to_string(i + 1) + " is no whole record: \"" + line + "\"");
            break;
        }
        // The stand-in numbers its records from 1 in 16 bits.
        if (number != (records + 1) % 65536 || round != records / kRoundRecords + 1) {
            faults.push_back("log line " + std::to_string(i + 1) + " holds record " + std::to_string(number) +
                             " of round " + std::to_string(round) + " where record " +
                             std::to_string((records + 1) % 65536) + " of round " +
                             std::to_string(records / kRoundRecords + 1) + " comes: \"" + line + "\"");
            break;
        }
        ++records;
    }
    if (records == 0) {
        faults.push_back("the log holds no record");
    }
    return faults;
}

consolestall::Program Tracer() {
    consolestall::Program p;
    p.name = "ov9kTracer";
    p.argv = {OV9K_TRACER_EXE};
    p.sim = {"--trace-traffic", "--traffic-interval", "1"};
    p.recording = Recording;
    p.checkFiles = CheckFiles;
    p.logPrefix = kLogPrefix;
    p.logSuffix = kLogSuffix;
    p.consoleOnly = {"Press ESC for exit..."};
    return p;
}

TEST(TracerUnreadConsole, EveryStopEndsTheRunWhole) {
    consolestall::EveryStopEndsTheRunWhole(Tracer());
}

TEST(TracerUnreadConsole, ASlowReaderGetsEveryLine) {
    consolestall::ASlowReaderGetsEveryLine(Tracer());
}

} // namespace
