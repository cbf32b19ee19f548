/*
 * Runs three ways of creating a new file through one table of situations and checks that existing
 * files and link targets stay as they were. Each form hides a different create call behind one
 * signature, so the test can cross forms with cases: it makes a folder, enters it, places the
 * taken names, creates "log" and compares the status, counter, name and folder contents. The
 * current folder belongs to the whole process, so each round must go back before its folder is
 * removed. A separate test covers opening one exact name without a counter.
 */
#include "ov9ktest/temp_folder.h"
#include "platform/io.h"
#include "platform/newfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// string, so a missing file fails a comparison with "new" or "old".
std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One form of the create: makes the file, writes "new" through what it returned and closes it.
struct Form {
    const char* name;
    // nameCount is the room for the resulting name in characters, its terminator included. `made`
    // is assigned on success alone, so after a failure it stays as the caller set it.
    std::function<std::uint32_t(const std::string& stem, unsigned from, std::size_t nameCount,
                                unsigned* counter, std::string* made)>
        make;
};

// Widens byte by byte, which is right for ASCII such as the stem "log" but not for multibyte text.
std::wstring wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

const Form kForms[] = {
    {"wide stream",
     [](const std::string& stem, unsigned from, std::size_t nameCount, unsigned* counter, std::string* made) {
         std::FILE* f = nullptr;
         std::vector<wchar_t> name(nameCount);
         const std::uint32_t status = plat::create_new_stream(wide(stem).c_str(), L".TXT", L"wt", from, &f,
                                                              counter, name.data(), nameCount);
         // The stream and the name are used only after a status of 0.
         if (status == 0) {
             std::fputs("new", f);
             std::fclose(f);
             *made = std::string(name.data(), name.data() + std::wcslen(name.data()));
         }
         return status;
     }},
    {"8-bit stream",
     [](const std::string& stem, unsigned from, std::size_t nameCount, unsigned* counter, std::string* made) {
         std::FILE* f = nullptr;
         std::vector<char> name(nameCount);
         const std::uint32_t status =
             plat::create_new_stream_a(stem.c_str(), ".TXT", "w+", from, &f, counter, name.data(), nameCount);
         if (status == 0) {
             std::fputs("new", f);
             std::fclose(f);
             *made = name.data();
         }
         return status;
     }},
    {"file handle",
     [](const std::string& stem, unsigned from, std::size_t nameCount, unsigned* counter, std::string* made) {
         plat::Handle h = plat::INVALID_HANDLE;
         std::vector<wchar_t> name(nameCount);
         const std::uint32_t status =
             plat::create_new_file(wide(stem).c_str(), L".TXT", from, &h, counter, name.data(), nameCount);
         if (status == 0) {
             std::uint32_t put = 0;
             plat::write_file(h, "new", 3, &put, nullptr);
             plat::close_handle(h);
             *made = std::string(name.data(), name.data() + std::wcslen(name.data()));
         }
         return status;
     }},
};

// Both links point at target.bin in the case's folder; for Link that file exists and holds "old",
// for DanglingLink it is not there.
enum class Taken { File, Link, DanglingLink };

struct Case {
    const char* name;
    std::vector<std::pair<std::string, Taken>> taken; // names there before, each holding "old"
    // The first counter to try: 1 stands for the plain name, with log_0002.TXT next if that is
    // taken, while 5 starts straight at log_0005.TXT.
    unsigned from;
    std::size_t nameCount;
    std::uint32_t status;
    std::string made; // the new file's name
    // What the create reports back: 1 for the plain name, otherwise the number in the name. It is
    // 9999 when the last counter was taken too, and 0 when the name did not fit.
    unsigned counter;
};

// Starting at 9999 leaves a single candidate, so one taken file uses up the range. A room of 7 is
// one short, as log.TXT has 7 characters and needs an eighth for the terminator.
const Case kCases[] = {
    {"a free name is taken plain", {}, 1, 64, 0, "log.TXT", 1},
    {"a name that is taken gets the counter", {{"log.TXT", Taken::File}}, 1, 64, 0, "log_0002.TXT", 2},
    {"the next counter after a taken one",
     {{"log.TXT", Taken::File}, {"log_0002.TXT", Taken::File}},
     1,
     64,
     0,
     "log_0003.TXT",
     3},
    {"the counters before `from` are skipped", {}, 5, 64, 0, "log_0005.TXT", 5},
    {"a link at the name is not written through", {{"log.TXT", Taken::Link}}, 1, 64, 0, "log_0002.TXT", 2},
    {"a link that leads nowhere makes nothing there",
     {{"log.TXT", Taken::DanglingLink}},
     1,
     64,
     0,
     "log_0002.TXT",
     2},
    {"every counter taken", {{"log_9999.TXT", Taken::File}}, 9999, 64, plat::err::FILE_EXISTS, "", 9999},
    {"a name longer than the caller's room", {}, 1, 7, plat::err::FILENAME_EXCED_RANGE, "", 0},
};

TEST(NewFiles, NeverReplaceAnotherFileNorWriteThroughALink) {
    // Remembered before the first change of folder, since the relative names below depend on the
    // current folder.
    const fs::path home = fs::current_path();
    const ov9ktest::TempFolder scratch("platform-newfile");
    int index = 0;
    for (const Form& form : kForms) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(form.name) + ": " + c.name);
            // The index runs on across both loops, so 3 forms and 8 cases give case-0 to case-23
            // without a clash.
            const fs::path dir = scratch.path() / ("case-" + std::to_string(index++));
            fs::remove_all(dir);
            fs::create_directories(dir);
            fs::current_path(dir);
            const fs::path target = dir / "target.bin";
            bool skipped = false;
            for (const auto& [name, kind] : c.taken) {
                if (kind == Taken::File) {
                    // The temporary stream closes at the end of the statement, so "old" is in the
                    // file before the create runs.
                    std::ofstream(name, std::ios::binary) << "old";
                    continue;
                }
                if (kind == Taken::Link) {
                    std::ofstream(target, std::ios::binary) << "old";
                }
                // The error code form keeps a refused link from throwing, so the case can be
                // passed over instead.
                std::error_code ec;
                fs::create_symlink(target, name, ec);
                skipped = skipped || ec; // a system that gives no links to its users
            }
            if (skipped) {
                fs::current_path(home);
                continue;
            }
            unsigned counter = 0;
            std::string made;
            // The stem has no folder, so the file lands in the current one, which is this case's
            // folder.
            EXPECT_EQ(form.make("log", c.from, c.nameCount, &counter, &made), c.status);
            EXPECT_EQ(counter, c.counter);
            EXPECT_EQ(made, c.made);
            if (!c.made.empty()) {
                EXPECT_EQ(contents(made), "new");
            }
            for (const auto& [name, kind] : c.taken) {
                // Writing through the dangling link would have created target.bin. For a working
                // link, reading by the link's name shows the target's content, so "old" proves
                // that the target was not overwritten.
                if (kind == Taken::DanglingLink) {
                    EXPECT_FALSE(fs::exists(target)) << "a link's target was made";
                } else {
                    EXPECT_EQ(contents(name), "old") << name;
                }
            }
            std::size_t count = 0;
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) {
                ++count;
            }
            const bool linkTarget = std::any_of(c.taken.begin(), c.taken.end(),
                                                [](const auto& t) { return t.second == Taken::Link; });
            // For the working link this is 1 taken name, 1 new file and 1 target, 3 in all; for
            // the dangling link it is 2, and for a failed create just the taken names.
            EXPECT_EQ(count, c.taken.size() + (c.made.empty() ? 0 : 1) + (linkTarget ? 1 : 0))
                << "nothing else is left in the folder";
            // The folder must be left first: Windows does not remove a folder that is a process's
            // current one.
            fs::current_path(home);
            fs::remove_all(dir);
        }
    }
}

// Two creates of one name: the second never gets the first's file, also while the first still has it open.
TEST(NewFiles, AStreamOnANewFileRefusesAnExistingName) {
    const char* name = "platform-newfile-exclusive.TXT";
    // A file left by an earlier run would make the first create fail.
    std::remove(name);
    std::FILE* first = plat::fsopen_new(name, "wt");
    ASSERT_NE(first, nullptr);
    std::fputs("first", first);
    // With "first" already in the file, a second open that truncated it would lose the text. Left
    // in the buffer, the text would be written at the close and hide the damage.
    std::fflush(first);
    EXPECT_EQ(plat::fsopen_new(name, "wt"), nullptr);
    EXPECT_EQ(plat::last_error(), plat::err::FILE_EXISTS);
    EXPECT_EQ(plat::wfsopen_new(L"platform-newfile-exclusive.TXT", L"w+"), nullptr);
    EXPECT_EQ(plat::last_error(), plat::err::FILE_EXISTS);
    std::fclose(first);
    EXPECT_EQ(contents(name), "first");
    // The file exists here, so an ordinary open for reading would succeed; the null comes from the
    // mode.
    EXPECT_EQ(plat::fsopen_new(name, "r"), nullptr) << "only the write modes make a file";
    EXPECT_EQ(plat::last_error(), plat::err::INVALID_PARAMETER);
    std::remove(name);
}

} // namespace
