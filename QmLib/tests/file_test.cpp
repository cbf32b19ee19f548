/*
 * Checks TFile, which takes wide names and a numeric open mode, TFileA, which takes 8-bit names
 * and has a single open mode, and the memory block CMemoryBlockA. Files are prepared with plain
 * stdio, handled through the class under test, and in several cases read back after Close to see
 * what reached the disk. Methods return 0 or a platform error code, and an object stays usable
 * after a refused call, so many cases reuse one object. Sharing cases depend on which objects
 * still hold the file at that moment.
 */
#include "QmLib/QmFile.h"
#include "QmLib/QmMemoryA.h"

#include "platform/io.h"
#include "platform/stdio.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

void write_bytes(const char* name, const std::string& bytes) {
    std::FILE* f = std::fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A missing file and an empty one both give an empty string.
std::string read_bytes(const char* name) {
    std::string s;
    if (std::FILE* f = std::fopen(name, "rb")) {
        // An int, because a char could not tell EOF from the byte 0xFF.
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            s.push_back(static_cast<char>(c));
        }
        std::fclose(f);
    }
    return s;
}

// A file this process may read but not write; false where permissions do not hold (running as root).
bool make_read_only(const char* name) {
    namespace fs = std::filesystem;
    fs::permissions(name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // "r+b" asks for write access without creating or emptying the file, so the probe leaves the
    // contents alone.
    std::FILE* probe = std::fopen(name, "r+b");
    if (probe != nullptr) {
        std::fclose(probe);
        return false;
    }
    return true;
}

void make_writable(const char* name) {
    std::filesystem::permissions(name, std::filesystem::perms::owner_all);
}

} // namespace

TEST(TFile, EmptyNamesAndModesAreRefusedWithTheirOwnCodes) {
    TFile f;
    EXPECT_EQ(f.dwCreate(L""), plat::err::INVALID_NAME);
    EXPECT_EQ(f.dwCreate(nullptr), plat::err::INVALID_NAME);
    EXPECT_EQ(f.dwOpen(L"", 2), plat::err::INVALID_PARAMETER);
    write_bytes("qmfile_modes.bin", "keep");
    // 0 and 4 lie just outside the modes 1 to 3 that are opened further down.
    for (std::uint32_t mode : {0u, 4u}) {
        EXPECT_EQ(f.dwOpen(L"qmfile_modes.bin", mode), plat::err::INVALID_PARAMETER);
        EXPECT_FALSE(plat::valid(f.hFile));
    }
    // A refused mode must fail before the file is touched, so its contents have to be intact.
    EXPECT_EQ(read_bytes("qmfile_modes.bin"), "keep");
    TFileA a;
    EXPECT_EQ(a.dwCreate(""), plat::err::INVALID_PARAMETER); // the 8-bit form: 87, not 123
    EXPECT_EQ(a.dwOpen(""), plat::err::INVALID_PARAMETER);
    std::remove("qmfile_modes.bin");
}

TEST(TFile, CreateEmptiesWritesReadsAndMoves) {
    // The old text is longer than what is written next, so a file that was not emptied would show
    // leftover characters and a wrong size.
    write_bytes("qmfile_rw.bin", "old contents that must go");
    TFile f;
    ASSERT_EQ(f.dwCreate(L"qmfile_rw.bin"), 0u);
    EXPECT_EQ(f.dwGetSize(), 0u);
    EXPECT_EQ(f.dwCreate(L"qmfile_rw.bin"), plat::err::INVALID_FUNCTION);
    std::uint32_t n = 0;
    ASSERT_EQ(f.dwWrite("0123456789", 10, &n), 0u);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(f.dwGetSize(), 10u);
    // Ten bytes are in the file, so reading from offset 4 gives 6 although 16 are asked for. The
    // zeroed buffer supplies the terminator that EXPECT_STREQ needs.
    EXPECT_EQ(f.dwSetPointer(4, plat::FILE_BEGIN), 0u);
    EXPECT_EQ(f.dwGetPointer(), 4u);
    char buf[16] = {};
    ASSERT_EQ(f.dwRead(buf, 16, &n), 0u);
    EXPECT_EQ(n, 6u);
    EXPECT_STREQ(buf, "456789");
    ASSERT_EQ(f.dwRead(buf, 16, &n), 0u); // end of file: 0 bytes, success
    EXPECT_EQ(n, 0u);
    // 3 back from the end of 10 bytes is offset 7.
    EXPECT_EQ(f.dwSetPointer(-3, plat::FILE_END), 0u);
    EXPECT_EQ(f.dwGetPointer(), 7u);
    // 7 - 100 would lie before the start. The failed move leaves the position at 7 and the file
    // open, unlike a failed read, which closes it.
    EXPECT_EQ(f.dwSetPointer(-100, plat::FILE_CURRENT), plat::err::NEGATIVE_SEEK);
    EXPECT_EQ(f.dwGetPointer(), 7u);
    f.Close();
    // A second Close has to be harmless, and later calls then answer INVALID_FUNCTION.
    f.Close();
    EXPECT_EQ(f.dwWrite("x", 1, &n), plat::err::INVALID_FUNCTION);
    EXPECT_EQ(read_bytes("qmfile_rw.bin"), "0123456789");
    std::remove("qmfile_rw.bin");
}

TEST(TFile, MissingFileAndFailedReadLeaveItClosed) {
    TFile f;
    EXPECT_EQ(f.dwOpen(L"qmfile_surely_missing.bin", 2), plat::err::FILE_NOT_FOUND);
    EXPECT_FALSE(plat::valid(f.hFile));

    write_bytes("qmfile_wo.bin", "abc");
    ASSERT_EQ(f.dwOpen(L"qmfile_wo.bin", 3), 0u); // write only
    char buf[4];
    std::uint32_t n = 99;
    std::uint32_t status = f.dwRead(buf, 3, &n);
    EXPECT_NE(status, 0u);
    // The first failure must carry the platform's own read error, while INVALID_FUNCTION means
    // that no file is open. The failed read also closes the handle, so the second read gets that
    // code, and the file can be removed without a Close.
    EXPECT_NE(status, plat::err::INVALID_FUNCTION);
    EXPECT_FALSE(plat::valid(f.hFile));
    EXPECT_EQ(f.dwRead(buf, 3, &n), plat::err::INVALID_FUNCTION);
    std::remove("qmfile_wo.bin");
}

TEST(TFile, OpenModesShareAsTheyShould) {
    write_bytes("qmfile_share.bin", "data");
    // Two opens get along only if each one's access is allowed by the other's sharing, so the
    // order matters as little as the cases 1, 2 and 2, 1 show.
    struct Case {
        std::uint32_t first;
        std::uint32_t second;
        bool secondOpens;
    } cases[] = {
        {2, 2, true},  // readers share with readers
        {1, 2, false}, // read/write is not shared
        {2, 1, false}, // a reader does not share writing
        {3, 2, false},
    };
    for (const Case& c : cases) {
        // Both modes in one number: 12 means first 1, second 2.
        SCOPED_TRACE(c.first * 10 + c.second);
        // Declared inside the loop so that both handles are gone before the next case; a leftover
        // one would make its first open fail.
        TFile a;
        TFile b;
        ASSERT_EQ(a.dwOpen(L"qmfile_share.bin", c.first), 0u);
        std::uint32_t status = b.dwOpen(L"qmfile_share.bin", c.second);
        EXPECT_EQ(status, c.secondOpens ? 0u : plat::err::SHARING_VIOLATION);
    }
    // A created file lets others read it meanwhile, if they let it write (as the platform rules go).
    TFile writer;
    ASSERT_EQ(writer.dwCreate(L"qmfile_share.bin"), 0u);
    // SH_DENYNO permits others to read and write, which this open must do because the writer
    // already holds write access.
    std::FILE* reader = plat::wfsopen(L"qmfile_share.bin", L"rb", plat::SH_DENYNO);
    EXPECT_NE(reader, nullptr);
    if (reader != nullptr) {
        std::fclose(reader);
    }
    TFile denier;
    EXPECT_EQ(denier.dwOpen(L"qmfile_share.bin", 2), plat::err::SHARING_VIOLATION); // it denies writing
    TFileA other;
    EXPECT_EQ(other.dwOpen("qmfile_share.bin"), plat::err::SHARING_VIOLATION); // it wants to write
    writer.Close();
    std::remove("qmfile_share.bin");
}

TEST(TFileA, OneOpenModeReadsAndWritesAndNeedsWriteAccess) {
    write_bytes("qmfilea.bin", "abcdef");
    TFileA f;
    ASSERT_EQ(f.dwOpen("qmfilea.bin"), 0u);
    EXPECT_EQ(f.dwOpen("qmfilea.bin"), plat::err::INVALID_FUNCTION);
    TFileA reader;
    EXPECT_EQ(reader.dwOpen("qmfilea.bin"), plat::err::SHARING_VIOLATION); // read is shared, write is not
    // A fresh open starts at offset 0, so without this move "gh" would overwrite "ab". At the end
    // it makes 6 + 2 = 8 bytes.
    EXPECT_EQ(f.dwSetPointer(0, plat::FILE_END), 0u);
    std::uint32_t n = 0;
    ASSERT_EQ(f.dwWrite("gh", 2, &n), 0u);
    EXPECT_EQ(f.dwGetSize(), 8u);
    f.Close();
    EXPECT_EQ(read_bytes("qmfilea.bin"), "abcdefgh");

    ASSERT_EQ(f.dwCreate("qmfilea.bin"), 0u); // replaces
    EXPECT_EQ(f.dwGetSize(), 0u);
    f.Close();

    if (make_read_only("qmfilea.bin")) {
        // TFileA asks for write access even if the caller only means to read, so a read-only file
        // cannot be opened. The check is left out where permissions do not bind the process.
        EXPECT_EQ(f.dwOpen("qmfilea.bin"), plat::err::ACCESS_DENIED);
    }
    // Needed before the removal, because Windows does not delete a read-only file.
    make_writable("qmfilea.bin");
    std::remove("qmfilea.bin");
}

TEST(TFileA, NamesAreInTheAnsiCodePage) {
    const wchar_t* wide = L"qmfilea_\u0444\u0430\u0439\u043B.bin";
    char ansi[64];
    ASSERT_GT(plat::wide_to_multibyte(plat::CP_ACP, wide, -1, ansi, sizeof ansi), 0);
    wchar_t back[64];
    plat::multibyte_to_wide(plat::CP_ACP, ansi, -1, back, 64);
    // Characters that the code page lacks are replaced or lost on the way there and back. Only an
    // unchanged round trip proves that the 8-bit name stands for the same file as the wide one.
    if (std::wcscmp(back, wide) != 0) {
        GTEST_SKIP() << "no Cyrillic in this ANSI code page";
    }
    TFileA a;
    ASSERT_EQ(a.dwCreate(ansi), 0u);
    std::uint32_t n = 0;
    ASSERT_EQ(a.dwWrite("z", 1, &n), 0u);
    a.Close();
    TFile w;
    ASSERT_EQ(w.dwOpen(wide, 2), 0u); // the same file by its wide name
    EXPECT_EQ(w.dwGetSize(), 1u);
    w.Close();
    EXPECT_NE(plat::delete_file(wide), 0);
}

TEST(CMemoryBlockA, ZeroFilledAndKeepsTheError) {
    CMemoryBlockA block;
    // A zero size gives null and records an error; the next successful allocation sets that error
    // back to 0.
    EXPECT_EQ(block.pAlloc(plat::GMEM_FIXED, 0), nullptr);
    EXPECT_EQ(block.dwGetLastError(), plat::err::INVALID_PARAMETER);
    auto* p = static_cast<unsigned char*>(block.pAlloc(plat::GMEM_FIXED, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(block.dwGetLastError(), 0u);
    EXPECT_EQ(block.dwGetSize(), 4096u);
    std::vector<unsigned char> zeros(4096, 0);
    // GMEM_FIXED alone does not ask for zeroed memory, yet the block has to come back zero-filled.
    EXPECT_EQ(std::memcmp(p, zeros.data(), zeros.size()), 0);
    // Filling the block first makes old contents visible. pRealloc must give zeros even at the
    // same size, so callers cannot count on it to keep data, and must use the new pointer.
    std::memset(p, 0xFF, 4096);
    p = static_cast<unsigned char*>(block.pRealloc(plat::GMEM_FIXED, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, zeros.data(), zeros.size()), 0);
    block.Free();
    EXPECT_EQ(block.pGetPtr(), nullptr);
}
