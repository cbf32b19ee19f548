// ov9kVesmon recording a line's raw stream (/SR, no run time) with a console that nobody reads, stopped
// mid-run by SIGTERM, SIGINT, a hang-up or ESC.
#include "console_stall.h"
#include "vesmon_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char kLogPrefix[] = "Ov9k_VESMON_(";
const char kLogSuffix[] = ".log";
const char kCapturePrefix[] = "L1-[";
const char kCaptureSuffix[] = ".vsx";
constexpr std::uint64_t kHeaderBytes = 64;
// A closed capture's data counts whole 20 ms units of the stream's 16-bit samples at 8000 Hz.
constexpr std::uint64_t kUnitBytes = 320;

// The session log's start holds the run's start: how far a running log is looked at.
constexpr std::size_t kHeadBytes = std::size_t(64) << 10;
// Each line of the session log begins with its date and time: "12/17/26 15:28:29  ".
std::string LogText(const std::string& line) {
    const std::size_t text = line.find("  ");
    return text == std::string::npos ? line : line.substr(text + 2);
}

bool Recording(const fs::path& folder) {
    const auto logs = consolestall::FilesNamed(folder, kLogPrefix, kLogSuffix);
    const auto captures = consolestall::FilesNamed(folder, kCapturePrefix, kCaptureSuffix);
    if (logs.size() != 1 || captures.size() != 1) {
        return false;
    }
    std::error_code ec;
    const auto size = fs::file_size(captures[0], ec);
    if (ec || size <= kHeaderBytes) {
        return false;
    }
    for (const std::string& line : consolestall::Lines(consolestall::WholeLines(logs[0], kHeadBytes))) {
        if (LogText(line) == "Line1 debug> Stream RAW ON") {
            return true;
        }
    }
    return false;
}

std::uint32_t U32(const std::string& bytes, std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

// The capture closed and valid, the session log closed with both handlers' stops.
std::vector<std::string> CheckFiles(const fs::path& folder, bool) {
    std::vector<std::string> faults;
    const auto captures = consolestall::FilesNamed(folder, kCapturePrefix, kCaptureSuffix);
    if (captures.size() != 1) {
        faults.push_back(std::to_string(captures.size()) + " captures, where the run writes one");
    }
    for (const fs::path& capture : captures) {
        const std::string bytes = consolestall::ReadFile(capture);
        const std::string name = capture.filename().string();
        if (bytes.size() < kHeaderBytes || bytes.compare(0, 4, "RIFF") != 0 ||
            bytes.compare(8, 8, "WAVEfmt ") != 0 || bytes.compare(56, 4, "data") != 0) {
            faults.push_back("capture " + name + " (" + std::to_string(bytes.size()) +
                             " bytes) has no WAV header");
            continue;
        }
        const std::uint64_t sound = bytes.size() - kHeaderBytes;
        if (U32(bytes, 4) != bytes.size() - 8 || U32(bytes, 60) != sound - sound % kUnitBytes) {
            faults.push_back("capture " + name + " (" + std::to_string(bytes.size()) +
                             " bytes): its header says RIFF " + std::to_string(U32(bytes, 4)) + ", data " +
                             std::to_string(U32(bytes, 60)) + ": not closed");
        }
    }
    const auto logs = consolestall::FilesNamed(folder, kLogPrefix, kLogSuffix);
    if (logs.size() != 1) {
        faults.push_back(std::to_string(logs.size()) + " logs, where the program writes one");
        return faults;
    }
    const std::string text = consolestall::ReadFile(logs[0]);
    std::vector<std::string> lines;
    for (const std::string& line : consolestall::Lines(text)) {
        lines.push_back(LogText(line));
    }
    if (text.empty() || text.back() != '\n') {
        faults.push_back("the log's last line has no end");
    }
    // The run's ending stops both handlers, the last thing it logs; their order, and a trace record
    // between them, depend on the kind of ending.
    const std::string device = "Info> VESMON device handler on '\\\\.\\ORVEL9K_VESMON' is stopped.";
    const std::string trace = "Info> Logger handler on '\\\\.\\ORVEL9K_TRACER' is stopped.";
    const auto prompt = std::find(lines.begin(), lines.end(), "Info> Press ESC for exit...");
    const std::string& other = !lines.empty() && lines.back() == device ? trace : device;
    if (lines.empty() || (lines.back() != device && lines.back() != trace) ||
        std::find(prompt, lines.end(), other) == lines.end()) {
        faults.push_back("the log does not end with the two handlers' stops: its last line is \"" +
                         (lines.empty() ? std::string() : lines.back()) + "\"");
    }
    return faults;
}

TEST(VesmonUnreadConsole, EveryStopEndsTheRunWhole) {
    consolestall::Program p;
    p.name = "ov9kVesmon /SR";
    p.argv = {OV9K_VESMON_EXE, "/BIN:firmware.bin", "/INI:line-setup.ini", "/L:1", "/SR", "/LOG:3"};
    p.sim = {"--board", vesmon_run::kFree};
    p.copies = {OV9K_SAMPLES_DIR "/firmware.bin", OV9K_SAMPLES_DIR "/line-setup.ini"};
    p.recording = Recording;
    p.checkFiles = CheckFiles;
    consolestall::EveryStopEndsTheRunWhole(p);
}

} // namespace
