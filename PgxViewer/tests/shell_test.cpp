// The system layer's shell services that the viewer uses.
#include "platform/io.h"
#include "platform/process.h"
#include "platform/shell.h"

#include "ov9ktest/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A folder for one test; `path` is initialised from `folder`, so `folder` must stay declared
// first.
struct TempDir {
    ov9ktest::TempFolder folder{"shelltest"};
    std::string path = folder.path().string();
    std::string file(const std::string& name) const { return path + "/" + name; }
    void touch(const std::string& name) const { std::ofstream(file(name)) << "x"; }
};

// Walks a whole search and checks that it ends properly. The set makes comparisons independent of
// the order in which names are listed.
std::set<std::string> find_all(const std::string& pattern) {
    std::set<std::string> names;
    plat::FindDataA data{};
    plat::Handle h = plat::find_first_file_a(pattern.c_str(), &data);
    if (h == plat::INVALID_HANDLE) {
        return names;
    }
    do {
        names.insert(data.name);
    } while (plat::find_next_file_a(h, &data));
    // Read directly after the loop, before the close can affect the error code.
    EXPECT_EQ(plat::last_error(), plat::FIND_NO_MORE_FILES);
    EXPECT_NE(plat::find_close(h), 0);
    return names;
}

} // namespace

TEST(Shell, CommandLineStartsWithTheQuotedProgramPath) {
    std::string line = plat::command_line_a();
    // Two quotes and at least one character between them; the assertion also guards the indexing
    // below.
    ASSERT_GE(line.size(), 3u);
    EXPECT_EQ(line[0], '"');
    std::size_t close = line.find('"', 1);
    ASSERT_NE(close, std::string::npos);
    // For a line starting with "ab" in quotes, close is 3 and substr(1, 2) gives ab.
    EXPECT_NE(line.substr(1, close - 1).find("platform_shell_test"), std::string::npos) << line;
    // Both sides are character pointers, so this compares addresses and not text.
    EXPECT_EQ(plat::command_line_a(), plat::command_line_a()); // one string for the process
}

TEST(Shell, FindsFilesByAPatternWithoutRegardToCase) {
    TempDir dir;
    for (const char* n :
         {"a-Page-1.bmp", "B-PAGE-2.BMP", "x-Page-.bmp", "c-Page-3.bmq", "page.bmp", "in.dcs"}) {
        dir.touch(n);
    }
    fs::create_directory(dir.file("d-Page-9.bmp"));
    // "x-Page-.bmp" matches because '*' may stand for nothing, and the directory counts too.
    // "c-Page-3.bmq" fails on its extension and "page.bmp" has no "-Page-".
    std::set<std::string> expected = {"a-Page-1.bmp", "B-PAGE-2.BMP", "x-Page-.bmp", "d-Page-9.bmp"};
    EXPECT_EQ(find_all(dir.file("*-Page-*.bmp")), expected);
    EXPECT_EQ(find_all(dir.file("?n.dcs")), std::set<std::string>{"in.dcs"});

    plat::FindDataA data{};
    // The two failures must stay apart: an existing folder without a match gives FILE_NOT_FOUND, a
    // missing folder PATH_NOT_FOUND.
    EXPECT_EQ(plat::find_first_file_a(dir.file("*.none").c_str(), &data), plat::INVALID_HANDLE);
    EXPECT_EQ(plat::last_error(), plat::err::FILE_NOT_FOUND);
    EXPECT_EQ(plat::find_first_file_a(dir.file("missing/*.bmp").c_str(), &data), plat::INVALID_HANDLE);
    EXPECT_EQ(plat::last_error(), plat::err::PATH_NOT_FOUND);

    // Directories are listed with their attribute.
    plat::Handle h = plat::find_first_file_a(dir.file("d-*").c_str(), &data);
    ASSERT_NE(h, plat::INVALID_HANDLE);
    EXPECT_EQ(data.attributes, plat::FIND_DIRECTORY);
    plat::find_close(h);
}

#if !defined(_WIN32)

// Covers a text that ends in a line break and one that does not: both must come out with exactly
// one.
TEST(Shell, MessageBoxGoesToStandardErrorOnLinux) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(plat::message_box_a("Something failed. Access is denied.\n", "Error",
                                  plat::MSGBOX_OK | plat::MSGBOX_ICONERROR),
              plat::MSGBOX_IDOK);
    EXPECT_EQ(plat::message_box_a("no line break", "Caption", plat::MSGBOX_OK), plat::MSGBOX_IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Something failed. Access is denied.\nCaption: no line break\n");
}

TEST(Shell, OpensWithTheDesktopOpenerWithoutWaiting) {
    TempDir dir;
    const std::string marker = dir.file("opened.txt");
    {
        std::ofstream script(dir.file("xdg-open"));
        script << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << marker << ".tmp\"\nmv \"" << marker << ".tmp\" \""
               << marker << "\"\n";
    }
    fs::permissions(dir.file("xdg-open"), fs::perms::owner_all);
    char oldPath[4096] = "";
    bool hadPath = plat::get_env("PATH", oldPath, sizeof oldPath);
    plat::set_env("PATH", (dir.path + ":" + oldPath).c_str());

    const std::string target = dir.file("in Page-1.bmp");
    EXPECT_EQ(plat::shell_open_a(target.c_str()), 1);
    // Safety net only: the opener runs on its own.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The call returns without waiting for the opener, so the marker has to be polled for.
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string got;
    // With '\0' as the delimiter, getline reads the whole file, line breaks included.
    std::getline(std::ifstream(marker), got, '\0');
    EXPECT_EQ(got, target); // one argument, spaces and all: no shell in between

    plat::set_env("PATH", dir.file("nothing-here").c_str());
    EXPECT_EQ(plat::shell_open_a(target.c_str()), 0);
    EXPECT_EQ(plat::last_error(), plat::err::FILE_NOT_FOUND);
    // PATH belongs to the whole process, so tests that run later would otherwise see the changed
    // value.
    plat::set_env("PATH", hadPath ? oldPath : nullptr);
}

#endif
