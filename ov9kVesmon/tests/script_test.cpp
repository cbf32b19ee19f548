/*
 * Runs the script reader over small files and compares both the lines it returns and the exact
 * text it prints. Each row of the case table goes through one helper that writes the content to a
 * file, reads it to the end and deletes it. A script that cannot be opened has a test of its own.
 */
#include "ScriptReader.h"
#include "console_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The lines of a script and what reading them printed.
std::vector<std::string> ReadAll(const std::string& content, std::string* printed = nullptr) {
    const char* name = "vesmon_script_test.txt";
    // Binary mode keeps the bytes as the case gives them, so CR LF and bare LF stay distinct on
    // every platform.
    std::FILE* f = std::fopen(name, "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    CScriptReader reader;
    // Whatever opening prints is captured apart and thrown away, so `printed` holds only what
    // reading the lines printed.
    vesmon_test::CaptureConsole();
    EXPECT_EQ(reader.dwOpen(name), 0u);
    vesmon_test::CapturedConsole();
    vesmon_test::CaptureConsole();
    std::vector<std::string> lines;
    while (char* line = reader.pszGetNextLine()) {
        lines.emplace_back(line);
        // Ends the loop at 1001 lines should the reader never report the end; the check after it
        // then fails instead of the test hanging.
        if (lines.size() > 1000) {
            break;
        }
    }
    EXPECT_EQ(reader.pszGetNextLine(), nullptr) << "stays at the end";
    const std::string out = vesmon_test::CapturedConsole();
    if (printed != nullptr) {
        *printed = out;
    }
    reader.Close();
    std::remove(name);
    return lines;
}

struct ScriptCase {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
    std::string printed;
};

// `line` counts from 1 and takes in skipped lines: in "two long lines" the second one is reported
// as 3.
std::string TooLong(int line) {
    return "Error>  Script line " + std::to_string(line) +
           " is too long (500 bytes or more). String ignored.\n";
}

TEST(ScriptReader, Lines) {
    // 499 bytes is the longest line accepted and 500 the shortest refused.
    const std::string line499(499, 'a');
    const std::string line500(500, 'd');
    const std::string line600(600, 'b');
    const std::string line300(300, 'c');
    const std::string line1300(1300, 'e');
    // Lines under two characters are skipped by their length before trimming: "|" is dropped, but
    // "||" passes, loses its last character and comes back as "|". A last line without a feed is
    // kept even at one character.
    const ScriptCase cases[] = {
        {"empty file", "", {}, ""},
        {"three lines, one empty", "/L:1 /SR /T:10\n\n/L:2 /O\n", {"/L:1 /SR /T:10", "/L:2 /O"}, ""},
        {"CR LF and trailing junk", "/L:1 /SR\r\n/O||\r\n", {"/L:1 /SR", "/O"}, ""},
        {"short lines skipped", "x\n\r\nab\nabc\n", {"ab", "abc"}, ""},
        {"last line without feed", "/SR\n/O", {"/SR", "/O"}, ""},
        {"last line of one character", "/SR\nx", {"/SR", "x"}, ""},
        {"first character never trimmed", "|\n||\n", {"|"}, ""},
        {"trim set", "/SR\x80\x0c\x1a|\r\n", {"/SR"}, ""},
        {"line of 499 bytes", line499 + "\n/SR\n", {line499, "/SR"}, ""},
        {"lines across windows", line300 + "\n" + line300 + "\n/O\n", {line300, line300, "/O"}, ""},
        // Too long for the window: reported with its number (empty and short lines count), skipped, and the
        // script goes on.
        {"600-byte line skipped", "/SR\n\nx\n" + line600 + "\n/O\n", {"/SR", "/O"}, TooLong(4)},
        {"600-byte first line", line600 + "\n/O\n", {"/O"}, TooLong(1)},
        {"line of 500 bytes", line500 + "\n/O\n", {"/O"}, TooLong(1)},
        {"line over several windows",
         "/SR\n" + line1300 + "\n" + line300 + "\n/O",
         {"/SR", line300, "/O"},
         TooLong(2)},
        {"two long lines", line600 + "\n/SR\n" + line600 + "\n", {"/SR"}, TooLong(1) + TooLong(3)},
        {"long last line without feed", "/SR\n" + line600, {"/SR"}, TooLong(2)},
    };
    for (const auto& c : cases) {
        std::string printed;
        EXPECT_EQ(ReadAll(c.content, &printed), c.lines) << c.name;
        // The whole output is compared, so a long line reported twice, once per window, would
        // fail.
        EXPECT_EQ(printed, c.printed) << c.name;
    }
}

TEST(ScriptReader, MissingFile) {
    CScriptReader reader;
    vesmon_test::CaptureConsole();
    EXPECT_NE(reader.dwOpen("no-such-script.txt"), 0u);
    std::string out = vesmon_test::CapturedConsole();
    EXPECT_EQ(out, "Info> The file \"no-such-script.txt\" was not opened\n");
    // A reader whose open failed must act as one at its end.
    EXPECT_EQ(reader.pszGetNextLine(), nullptr);
}

} // namespace
