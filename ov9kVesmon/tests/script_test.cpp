#include "ScriptReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> ReadAll(const std::string& content) {
    const char* name = "vesmon_script_test.txt";
    std::FILE* f = std::fopen(name, "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    CScriptReader reader;
    testing::internal::CaptureStdout();
    EXPECT_EQ(reader.dwOpen(name), 0u);
    testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    while (char* line = reader.pszGetNextLine()) {
        lines.emplace_back(line);
        if (lines.size() > 1000) {
            break;
        }
    }
    EXPECT_EQ(reader.pszGetNextLine(), nullptr) << "stays at the end";
    reader.Close();
    std::remove(name);
    return lines;
}

struct ScriptCase {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
};

TEST(ScriptReader, Lines) {
    const std::string line499(499, 'a');
    const std::string line600(600, 'b');
    const std::string line300(300, 'c');
    const ScriptCase cases[] = {
        {"empty file", "", {}},
        {"three lines, one empty", "/L:1 /SR /T:10\n\n/L:2 /O\n", {"/L:1 /SR /T:10", "/L:2 /O"}},
        {"CR LF and trailing junk", "/L:1 /SR\r\n/O||\r\n", {"/L:1 /SR", "/O"}},
        {"short lines skipped", "x\n\r\nab\nabc\n", {"ab", "abc"}},
        {"last line without feed", "/SR\n/O", {"/SR", "/O"}},
        {"last line of one character", "/SR\nx", {"/SR", "x"}},
        {"first character never trimmed", "|\n||\n", {"|"}},
        {"trim set", "/SR\x80\x0c\x1a|\r\n", {"/SR"}},
        {"line of 499 bytes", line499 + "\n/SR\n", {line499, "/SR"}},
        {"lines across windows", line300 + "\n" + line300 + "\n/O\n", {line300, line300, "/O"}},
        {"600-byte line ends the script", "/SR\n" + line600 + "\n/O\n", {"/SR"}},
        {"600-byte first line", line600 + "\n/O\n", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadAll(c.content), c.lines) << c.name;
    }
}

TEST(ScriptReader, MissingFile) {
    CScriptReader reader;
    testing::internal::CaptureStdout();
    EXPECT_NE(reader.dwOpen("no-such-script.txt"), 0u);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Info> The file \"no-such-script.txt\" was not opened\n");
    EXPECT_EQ(reader.pszGetNextLine(), nullptr);
}

} // namespace
