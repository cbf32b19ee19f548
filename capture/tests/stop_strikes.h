// A stop at every line: a capture program runs once against a stand-in of its own to count the lines it
// prints, as a user runs it, then once for every line and every kind of stop (SIGTERM, SIGINT, the reader of
// its output going away), struck right after that line. In those runs the program is held at every line it
// writes (the console layer's hold point, OV9K_HOLD_FD) until the test lets it go on, so a stop lands where
// the test says however busy the machine is; a stop whose line is not reached that way is run again, and
// fails as "not reached" when it never is. What must hold at each stop:
//   - held at its line, the program ends with the stop's code (128 + N); a line written once the program's
//     own ending had begun (ESC pressed, its last run's timer due, its last line) gives 0 with everything
//     done; where the test cannot tell which of the two it met, either;
//   - no line that the counting run lacks (numbers aside), on the console or in the log: the counting run
//     itself shows no error or report line;
//   - the log holds every line the console showed, and the total where the program prints one at every end;
//   - every capture file is readable, with its header closed as the WAV format closes it.
// Linux only: the program's output goes through a pipe the test reads, its keys through another, the hold
// through a socket pair.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace stopstrikes {

struct Program {
    std::string name;                // the program and its mode, as failures name it
    std::vector<std::string> argv;   // started in a folder of its own, where it writes its files
    std::vector<std::string> sim;    // the stand-in's options
    std::vector<std::string> copies; // files copied into the run's folder
    std::vector<std::pair<std::string, std::string>> written; // files made there: name, text
    // Lines that come in numbers that vary from run to run (the driver's records, the boards' receipts):
    // they are no moment of their own.
    bool (*alike)(const std::string& line) = nullptr;
    // ESC goes after the line that ends with `escAfter` and the `escAfterAlike` alike lines that follow it;
    // without it the program ends by itself (run time, end of script).
    std::string escAfter;
    int escAfterAlike = 0;
    // The log in the run's folder: its name's start and end; `logStamped`: its lines begin with a date and
    // a time, then two blanks.
    std::string logPrefix, logSuffix;
    bool logStamped = false;
    std::vector<std::string> consoleOnly; // lines the program never logs
    bool totalAtEveryEnd = false;         // the log ends with the total, whatever ended the run
    // The stops after the last line meet the end of the process: each kind is run this many times more.
    int lastLineRepeats = 0;
};

// The tracer or the logger against a stand-in sending `traffic`: ESC after the first record that follows the
// line ending with `prompt`; its dated log, named from `logPrefix`, ends with the total at every ending.
Program CaptureConsole(const std::string& exe, std::vector<std::string> traffic, const std::string& prompt,
                       const std::string& logPrefix);

// The whole test for one program and mode; failures are added to the running test.
void StrikeEveryLine(const Program& program);

} // namespace stopstrikes
