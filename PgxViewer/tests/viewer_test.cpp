// The viewer's command-line rules, and whole runs of the program.
#include "TOLV/TOLV.h"
#include "Viewer.h"
#include "ov9ktest/temp_folder.h"
#include "platform/errtext.h"
#include "platform/process.h"
#include "sample_fax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h> // the program's error boxes, answered as a user answers them

#include <shlwapi.h>
#endif

namespace fs = std::filesystem;

TEST(ViewerCommandLine, FindsTheArgumentAfterTheQuotedProgramPath) {
    struct Case {
        const char* line;
        const char* argument; // after trimming; nullptr: none found
    } cases[] = {
        {"\"C:\\p\\PgxViewer.exe\" \"C:\\fax\\in.dcs\"", "C:\\fax\\in.dcs"},
        {"\"C:\\p\\PgxViewer.exe\" C:\\fax\\in.dcs", "C:\\fax\\in.dcs"},
        {"\"C:\\p\\PgxViewer.exe\"C:\\fax\\in.dcs", "C:\\fax\\in.dcs"},
        {"\"C:\\p\\PgxViewer.exe\"   \"\"C:\\my fax\\in.dcs\"  \r\n", "C:\\my fax\\in.dcs"},
        {"\"C:\\p\\PgxViewer.exe\" C:\\a b\\in.dcs \" \n \"", "C:\\a b\\in.dcs"},
        {"C:\\p\\PgxViewer.exe C:\\fax\\in.dcs", nullptr},
        {"\"C:\\p\\PgxViewer.exe C:\\fax\\in.dcs", nullptr},
        {"\"C:\\p\\PgxViewer.exe\"", ""},
        {"\"C:\\p\\PgxViewer.exe\" \"\"", ""},
        {"\"C:\\p\\PgxViewer.exe\"    ", ""},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const char* found = pgx::SkipProgramPath(c.line);
        if (c.argument == nullptr) {
            EXPECT_EQ(found, nullptr) << c.line;
            continue;
        }
        ASSERT_NE(found, nullptr) << c.line;
        std::string argument = found;
        pgx::TrimArgument(argument);
        EXPECT_EQ(argument, c.argument) << c.line;
    }
}

TEST(ViewerCommandLine, TrimKeepsTheFirstCharacter) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""}, {"\"", "\""}, {" ", ""}, {"a \"\r\n", "a"}, {"  a b  ", "a b"}, {"\n", "\n"}, {" \" ", ""},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        pgx::TrimArgument(s);
        EXPECT_EQ(s, c.out) << "[" << c.in << "]";
    }
}

TEST(ViewerCommandLine, CutExtension) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\fax\\in.dcs", "C:\\fax\\in"}, {"C:\\fax\\in", "C:\\fax\\in"}, {"a.b.c", "a.b"},
        {"dir.x\\in", "dir.x\\in"},         {"/tmp/x.y/in", "/tmp/x.y/in"}, {".dcs", ""},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        pgx::CutExtension(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

namespace {

[[maybe_unused]] std::string read_text(const std::string& path) {
    std::string text;
    std::getline(std::ifstream(path), text, '\0');
    return text;
}

[[maybe_unused]] std::string system_text(std::uint32_t code) {
    char buf[1024];
    return plat::error_text_a(code, buf, sizeof buf) > 0 ? buf : "";
}

// A folder for one run: the fax file's folder, a separate current directory, and a stand-in opener.
struct RunDir {
    ov9ktest::TempFolder folder{"pgxtest"};
    fs::path root = folder.path();
    RunDir() {
        fs::create_directories(root / "fax");
        fs::create_directories(root / "cwd");
        fs::create_directories(root / "bin");
    }
    std::string fax(const std::string& name) const { return (root / "fax" / name).string(); }
    std::string cwd(const std::string& name) const { return (root / "cwd" / name).string(); }
    std::string opened() const { return (root / "opened.txt").string(); }
};

void encode_pages(const std::string& fax, int pages) {
    // A 1-bit 64 x 64 BMP with one black row, black at palette index 0.
    std::vector<std::uint8_t> bmp(62 + 8 * 64, 0xFF);
    const std::uint8_t head[62] = {'B', 'M', 0x3E, 0x02, 0, 0, 0,  0, 0, 0, 62,   0,    0,    0, 40, 0,
                                   0,   0,   64,   0,    0, 0, 64, 0, 0, 0, 1,    0,    1,    0, 0,  0,
                                   0,   0,   0,    2,    0, 0, 0,  0, 0, 0, 0,    0,    0,    0, 2,  0,
                                   0,   0,   0,    0,    0, 0, 0,  0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
    std::memcpy(bmp.data(), head, 62);
    std::memset(&bmp[62 + 8 * 30], 0x00, 8);
    std::string bmpPath = fax + ".src.bmp";
    std::ofstream(bmpPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
    for (int i = 0; i < pages; ++i) {
        TFaxParams p;
        std::memset(&p, 0, sizeof p);
        std::strcpy(p.szFaxFile, fax.c_str());
        std::strcpy(p.szBmpFile, bmpPath.c_str());
        ASSERT_EQ(dwTOLVBmpToFax(&p), 0u);
    }
    fs::remove(bmpPath);
}

std::string read_bytes(const std::string& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[65536];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
            bytes.append(chunk, n);
        }
        std::fclose(f);
    }
    return bytes;
}

const std::string kSample = std::string(PGXVIEWER_SAMPLES_DIR) + "/fax.dcs";

// A page file: a 1-bit BMP, its pixels by row from the top (true for black).
struct PageFile {
    int width = 0, height = 0;
    std::vector<std::vector<bool>> rows;
};

[[maybe_unused]] PageFile read_page(const std::string& path) {
    const std::string f = read_bytes(path);
    PageFile p;
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, f.data() + at, 4);
        return v;
    };
    if (f.size() < 62 || f[0] != 'B' || f[1] != 'M' || (u32(28) & 0xFFFF) != 1) {
        return p;
    }
    p.width = int(u32(18));
    const int h = int(std::int32_t(u32(22)));
    p.height = h < 0 ? -h : h;
    const std::size_t stride = (std::size_t(p.width) + 31) / 32 * 4, bits = u32(10);
    const bool whiteIsOne = static_cast<unsigned char>(f[54]) == 0; // palette entry 0 black
    if (f.size() < bits + stride * std::size_t(p.height)) {
        p.width = p.height = 0;
        return p;
    }
    for (int y = 0; y < p.height; ++y) {
        const std::size_t stored = h < 0 ? std::size_t(y) : std::size_t(p.height - 1 - y);
        const char* row = f.data() + bits + stored * stride;
        std::vector<bool> pixels(std::size_t(p.width));
        for (int x = 0; x < p.width; ++x) {
            const bool one = (static_cast<unsigned char>(row[x / 8]) & (0x80 >> (x % 8))) != 0;
            pixels[std::size_t(x)] = one != whiteIsOne;
        }
        p.rows.push_back(std::move(pixels));
    }
    return p;
}

} // namespace

TEST(ViewerSample, ShippedFaxIsTheEncodersOwn) {
    // The shipped sample is what the codec's encoder makes of the sample pages today; after a change of
    // the encoder or of the pages, pgxviewer_make_sample makes it anew.
    RunDir dir;
    ASSERT_EQ(pgxsample::make(dir.fax("fax.dcs"), dir.fax("page.bmp")), "");
    const std::string made = read_bytes(dir.fax("fax.dcs"));
    ASSERT_FALSE(made.empty());
    EXPECT_TRUE(read_bytes(kSample) == made)
        << kSample << " differs from what the encoder makes: run pgxviewer_make_sample " << kSample;
    EXPECT_FALSE(fs::exists(dir.fax("page.bmp")));
}

#if !defined(_WIN32)

// Linux: the program runs as a user would start it, with its error box on standard error and a stand-in
// for the desktop's opener first on PATH.
class ViewerRun : public testing::Test {
protected:
    RunDir dir;
    std::string err;

    void SetUp() override {
        std::ofstream script(dir.root / "bin" / "xdg-open");
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << dir.opened() << ".tmp'\nmv '" << dir.opened()
               << ".tmp' '" << dir.opened() << "'\n";
        script.close();
        fs::permissions(dir.root / "bin" / "xdg-open", fs::perms::owner_all);
        std::ofstream(dir.cwd("old-Page-1.bmp")) << "old";
        std::ofstream(dir.cwd("keep.bmp")) << "keep";
    }
    // Runs the program with the arguments as a shell would pass them; its exit code. `limits` are the
    // shell's `ulimit` options the user has set. The shell starts with the default handling of every
    // signal, as a user's does, whatever this test was started with: a shell cannot restore a signal
    // ignored at its start, and the program would then find the file-size signal ignored for it.
    // `path`: the user's whole PATH instead of the stand-in opener's folder before the usual one.
    int run(const std::string& args, const std::string& limits = "", const std::string& path = "") {
        const std::string searched =
            path.empty() ? "'" + (dir.root / "bin").string() + "':\"$PATH\"" : "'" + path + "'";
        std::string cmd = "cd '" + dir.cwd("") + "' && " +
                          (limits.empty() ? "" : "ulimit " + limits + " && ") + "PATH=" + searched + " '" +
                          PGXVIEWER_PATH + "' " + args + " 2> '" + (dir.root / "err.txt").string() + "'";
        const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
        plat::Handle shell = plat::create_process_a(argv);
        EXPECT_NE(shell, plat::INVALID_HANDLE);
        std::uint32_t code = 1;
        if (shell != plat::INVALID_HANDLE) {
            EXPECT_EQ(plat::wait_process(shell, plat::INFINITE, &code), plat::WAIT_OBJECT_0);
            plat::close_handle(shell);
        }
        err = read_text((dir.root / "err.txt").string());
        return static_cast<int>(code);
    }
    std::string wait_opened() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60); // safety net only
        while (!fs::exists(dir.opened()) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return read_text(dir.opened());
    }
};

TEST_F(ViewerRun, CommandLineErrors) {
    const std::string quoted = std::string("\"") + PGXVIEWER_PATH + "\"";
    struct Case {
        const char* what;
        std::string args;
        std::string line;
        std::uint32_t code;
    } cases[] = {
        {"no argument", "", quoted, 87},
        {"empty argument", "''", quoted + " \"\"", 87},
        {"spaces only", "'   '", quoted + " \"   \"", 87},
        {"too long for the block", std::string(300, 'x'), quoted + " " + std::string(300, 'x'), 206},
        {"too long with .bmp added", std::string(257, 'y'), quoted + " " + std::string(257, 'y'), 206},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args), 1) << c.what; // README's codes
        EXPECT_EQ(err, "Error: Error command line '" + c.line + "'. " + system_text(c.code)) << c.what;
        EXPECT_TRUE(fs::exists(dir.cwd("old-Page-1.bmp"))) << c.what; // nothing deleted
    }
    EXPECT_FALSE(fs::exists(dir.opened()));
}

TEST_F(ViewerRun, CodecFailureShowsOneBoxAndOpensNothing) {
    EXPECT_EQ(run("'" + dir.fax("missing.dcs") + "'"), 2);
    EXPECT_EQ(err, "Error: Error call 'dwTOLVFaxToBmp'. " + system_text(2));
    EXPECT_FALSE(fs::exists(dir.cwd("old-Page-1.bmp"))); // old pages go before the codec runs
    EXPECT_FALSE(fs::exists(dir.opened()));
}

TEST_F(ViewerRun, DecodesBesideTheFaxFileAndOpensTheFirstPage) {
    encode_pages(dir.fax("in.dcs"), 2);
    EXPECT_EQ(run("'" + dir.fax("in.dcs") + "'"), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(wait_opened(), dir.fax("in-Page-1.bmp"));
    EXPECT_EQ(fs::file_size(dir.fax("in-Page-1.bmp")), 527966u);
    EXPECT_EQ(fs::file_size(dir.fax("in-Page-2.bmp")), 527966u);
    EXPECT_FALSE(fs::exists(dir.cwd("old-Page-1.bmp")));
    EXPECT_TRUE(fs::exists(dir.cwd("keep.bmp")));
}

TEST_F(ViewerRun, OpensTheShippedSample) {
    // As README runs it from another folder: its two pages appear beside it, the first one is opened.
    fs::copy_file(kSample, dir.fax("fax.dcs"));
    EXPECT_EQ(run("'" + dir.fax("fax.dcs") + "'"), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(wait_opened(), dir.fax("fax-Page-1.bmp"));
    EXPECT_FALSE(fs::exists(dir.fax("fax-Page-3.bmp")));
    EXPECT_FALSE(fs::exists(dir.cwd("old-Page-1.bmp")));
    std::vector<PageFile> pages;
    for (const char* name : {"fax-Page-1.bmp", "fax-Page-2.bmp"}) {
        pages.push_back(read_page(dir.fax(name)));
        const PageFile& p = pages.back();
        ASSERT_EQ(p.width, pgxsample::kWidth) << name;
        ASSERT_EQ(p.height, pgxsample::kHeight) << name;
        // Across the middle of the page: the frame on both sides, white between it and the text.
        const std::vector<bool>& mid = p.rows[std::size_t(p.height / 2)];
        const int in = pgxsample::kFrame + pgxsample::kFrameWidth;
        for (int x : {0, pgxsample::kFrame - 1, in, 199, pgxsample::kWidth - in - 1, pgxsample::kWidth - 1}) {
            EXPECT_FALSE(mid[std::size_t(x)]) << name << " column " << x;
        }
        for (int x :
             {pgxsample::kFrame, in - 1, pgxsample::kWidth - in, pgxsample::kWidth - pgxsample::kFrame - 1}) {
            EXPECT_TRUE(mid[std::size_t(x)]) << name << " column " << x;
        }
    }
    // The pages carry their own numbers, so they differ.
    EXPECT_NE(pages[0].rows, pages[1].rows);
}

TEST_F(ViewerRun, APageFilePastTheFileSizeLimitShowsOneBox) {
    encode_pages(dir.fax("in.dcs"), 1);
    // 100 blocks of 512 bytes, far below one page; the file-size signal is left at its default.
    EXPECT_EQ(run("'" + dir.fax("in.dcs") + "'", "-f 100"), 2);
    EXPECT_EQ(err, "Error: Error call 'dwTOLVFaxToBmp'. " + system_text(223));
    EXPECT_FALSE(fs::exists(dir.opened()));
}

TEST_F(ViewerRun, TheOpenerStartsWithTheDefaultFileSizeSignal) {
    // The viewer ignores the signal for its own page files; the program it opens the page with must not
    // inherit that: a write of the opener past a limit ends it, as it would when started by the desktop.
    std::ofstream script(dir.root / "bin" / "xdg-open");
    script << "#!/bin/sh\nexec 2>/dev/null\n(ulimit -f 0 && printf x > '" << (dir.root / "big").string()
           << "')\n"
           << "code=$?\nif [ $code -gt 128 ]; then kill -l $code; else echo \"write failed ($code)\"; fi > '"
           << dir.opened() << ".tmp'\nmv '" << dir.opened() << ".tmp' '" << dir.opened() << "'\n";
    script.close();
    encode_pages(dir.fax("in.dcs"), 1);
    EXPECT_EQ(run("'" + dir.fax("in.dcs") + "'"), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(wait_opened(), "XFSZ\n");
}

TEST_F(ViewerRun, ArgumentWithoutExtensionAndWithSpaces) {
    encode_pages(dir.fax("my fax"), 1);
    EXPECT_EQ(run("'" + dir.fax("my fax") + "'"), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(wait_opened(), dir.fax("my fax-Page-1.bmp"));
}

// Files in which the codec finds no page: reported as a failure, and nothing is handed to the opener.
TEST_F(ViewerRun, FaxWithoutPagesIsReportedAndOpensNothing) {
    const std::string sample = read_bytes(kSample);
    ASSERT_GT(sample.size(), 1000u);
    std::string noise(5000, '\0');
    std::mt19937 random(1);
    for (char& c : noise) {
        c = static_cast<char>(random() & 0xFF);
    }
    const struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "nothing here"},
        {"5,000 random bytes", noise},
        {"the sample cut to 100 bytes", sample.substr(0, 100)},
        {"the sample cut to 1,000 bytes", sample.substr(0, 1000)},
    };
    for (const Case& c : cases) {
        const std::string fax = dir.fax("nopage.dcs");
        std::ofstream(fax, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(run("'" + fax + "'"), 2) << c.what;
        EXPECT_EQ(err, "Error: No page in the fax file '" + fax + "'. " + system_text(38)) << c.what;
        EXPECT_FALSE(fs::exists(dir.fax("nopage-Page-1.bmp"))) << c.what;
    }
    EXPECT_FALSE(fs::exists(dir.opened()));
}

// No desktop opener on the user's PATH: the pages are made, and the failure to open the first is reported
// with a code of its own.
TEST_F(ViewerRun, AnOpenerThatCannotBeStartedIsReported) {
    encode_pages(dir.fax("in.dcs"), 1);
    fs::create_directories(dir.root / "empty-bin");
    EXPECT_EQ(run("'" + dir.fax("in.dcs") + "'", "", (dir.root / "empty-bin").string()), 3);
    EXPECT_EQ(err, "Error: No program could be started to open '" + dir.fax("in-Page-1.bmp") + "'. " +
                       system_text(2));
    EXPECT_EQ(fs::file_size(dir.fax("in-Page-1.bmp")), 527966u);
    EXPECT_FALSE(fs::exists(dir.opened()));
}

#else

// Windows: the program runs as a user starts it, from the separate current folder, and each error box it
// shows is read and closed with its OK button, as a user closes it.
class ViewerRun : public testing::Test {
protected:
    RunDir dir;
    std::vector<std::string> boxes; // the text of each box, in order

    // Runs the program with `args` after its quoted path; its exit code.
    int run(const std::string& args) {
        boxes.clear();
        std::string line = "\"" + native(PGXVIEWER_PATH) + "\" " + args;
        const std::string cwd = dir.cwd("");
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(), &si,
                            &pi)) {
            ADD_FAILURE() << "cannot start " << line << ": " << GetLastError();
            return -1;
        }
        CloseHandle(pi.hThread);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60); // safety net only
        while (WaitForSingleObject(pi.hProcess, 20) == WAIT_TIMEOUT) {
            if (HWND box = error_box(pi.dwProcessId)) {
                char text[4096] = "";
                GetDlgItemTextA(box, 0xFFFF, text, sizeof text); // a message box's text
                boxes.push_back(text);
                PostMessageA(box, WM_COMMAND, IDOK, 0);
                while (IsWindow(box) && std::chrono::steady_clock::now() < deadline) {
                    Sleep(10);
                }
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "still running: " << line;
                TerminateProcess(pi.hProcess, 1);
            }
        }
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        return static_cast<int>(code);
    }
    static std::string native(std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }
    struct Find {
        DWORD process;
        HWND found = nullptr;
    };
    // A lambda has no stdcall conversion on 32-bit Windows.
    static BOOL CALLBACK find_error_box(HWND w, LPARAM param) {
        auto* f = reinterpret_cast<Find*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        char caption[16] = "";
        if (owner == f->process && IsWindowVisible(w) && GetWindowTextA(w, caption, sizeof caption) > 0 &&
            std::strcmp(caption, "Error") == 0) {
            f->found = w;
            return FALSE;
        }
        return TRUE;
    }
    // A shown top-level window of the process with the caption "Error".
    static HWND error_box(DWORD process) {
        Find find{process};
        EnumWindows(find_error_box, reinterpret_cast<LPARAM>(&find));
        return find.found;
    }
};

TEST_F(ViewerRun, DecodesBesideTheFaxFileAndHandsTheFirstPageToTheShell) {
    encode_pages(dir.fax("in.dcs"), 2);
    std::ofstream(dir.cwd("old-Page-1.bmp")) << "old";
    std::ofstream(dir.cwd("keep.bmp")) << "keep";
    const int code = run("\"" + dir.fax("in.dcs") + "\"");
    EXPECT_EQ(fs::file_size(dir.fax("in-Page-1.bmp")), 527966u);
    EXPECT_EQ(fs::file_size(dir.fax("in-Page-2.bmp")), 527966u);
    EXPECT_FALSE(fs::exists(dir.cwd("old-Page-1.bmp")));
    EXPECT_TRUE(fs::exists(dir.cwd("keep.bmp")));
    // Whether the shell can open a page is the user's setting: without a program for BMP files (as in a
    // fresh Wine prefix) the one box says so, with the shell's reason.
    char program[MAX_PATH] = "";
    DWORD size = sizeof program;
    if (AssocQueryStringA(ASSOCF_NONE, ASSOCSTR_EXECUTABLE, ".bmp", "open", program, &size) == S_OK) {
        EXPECT_EQ(code, 0) << program;
        EXPECT_TRUE(boxes.empty()) << boxes[0];
    } else {
        EXPECT_EQ(code, 3);
        EXPECT_EQ(boxes, std::vector<std::string>{"No program could be started to open '" +
                                                  dir.fax("in-Page-1.bmp") + "'. " + system_text(1155)});
    }
}

TEST_F(ViewerRun, AFaxWithoutPagesShowsOneBoxAndOpensNothing) {
    std::ofstream(dir.fax("empty.dcs")) << "";
    EXPECT_EQ(run("\"" + dir.fax("empty.dcs") + "\""), 2);
    EXPECT_EQ(boxes, std::vector<std::string>{"No page in the fax file '" + dir.fax("empty.dcs") + "'. " +
                                              system_text(38)});
    EXPECT_FALSE(fs::exists(dir.fax("empty-Page-1.bmp")));
}

#endif
