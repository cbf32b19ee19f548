// A console that nobody reads: a capture program runs with its standard output and error on a FIFO whose
// reader never reads it (filled to capacity before the program starts, so that its very first console write
// would wait) or on a terminal paused by Ctrl+S that nobody reads either, against a stand-in served apart or
// under `ov9ksim --`, and is stopped once its files show it recording: SIGTERM, SIGINT, a hang-up or ESC
// (through the terminal where a terminal sends it). What must hold at each stop:
//   - the program ends (the time from the stop to the end is printed; the deadline is generous);
//   - with the stop's status: killed by the signal when served apart, ov9ksim's exit code 128 + N under it,
//     0 after ESC;
//   - its files are whole, as the program's own check of them says.
// Linux only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace consolestall {

struct Program {
    std::string name;                // as failures name it
    std::vector<std::string> argv;   // started in a folder of its own, where it writes its files
    std::vector<std::string> sim;    // the stand-in's options (traffic, boards)
    std::vector<std::string> copies; // files copied into the run's folder
    // Whether the files in the run's folder show the run recording: the stop comes once they do.
    std::function<bool(const std::filesystem::path& folder)> recording;
    // What is wrong with the files a run left in `folder`; `esc`: ESC ended it, else a signal.
    std::function<std::vector<std::string>(const std::filesystem::path& folder, bool esc)> checkFiles;
    // For the slow reader: the log in the run's folder (its name's start and end), the lines that only the
    // console gets.
    std::string logPrefix, logSuffix;
    std::vector<std::string> consoleOnly;
};

// Every console, serving and stop: the faults are added to the running test.
void EveryStopEndsTheRunWhole(const Program& program);

// A reader that comes late: the FIFO is read only once the run's log holds far more than a FIFO takes. It
// gets every line the log holds, in order, none lost, up to where the ending left the console; at the least
// every line the log held when it came. SIGTERM ends the run, served apart.
void ASlowReaderGetsEveryLine(const Program& program);

// Helpers for the programs' checks.
std::vector<std::string> Lines(const std::string& text);
std::string ReadFile(const std::filesystem::path& path);
// The files of `folder` whose names begin with `prefix` and end with `suffix`.
std::vector<std::filesystem::path> FilesNamed(const std::filesystem::path& folder, const std::string& prefix,
                                              const std::string& suffix);
// The first `bytes` of a file (less when it is shorter) up to their last line end: the start of a log that
// is written out in pieces while it runs. Looked at again and again while a run goes, it is read no further.
std::string WholeLines(const std::filesystem::path& path, std::size_t bytes);
// A line of the driver's records as the tracer and the logger print them: it begins with the message's date
// and time ("12/17/26 15:28:29.009 " in the C locale).
constexpr std::size_t kStampLength = 22;
bool StampedRecord(const std::string& line);
// The capture's report of a full buffer pool (a print thread slower than the traffic, as in a sanitizer's
// build), after the "Info> " of its line: one text.
constexpr char kPoolOverflowReport[] = "\n\nERROR> 'dwQueryRead' no empty buffer. Buffer pool overflow.\n\n";
// The lines after `lines[at]`, an "Info> " line with nothing more, that belong to that report: 3, else 0.
std::size_t PoolOverflowLines(const std::vector<std::string>& lines, std::size_t at);
// "Info> Total processing time: S.MMM" as the programs' formatter writes it, after `prefix` of the line.
bool TotalTimeLine(const std::string& line, std::size_t prefix = 0);

} // namespace consolestall
