/*
 * Checks the file side of the plat layer against the rules of Windows files: how files are created
 * and shared, positions and sizes, overlapped offsets, ANSI names and access rights. The fixture
 * works on one scratch file in the current folder, deleted before and after each test. Handles
 * opened through make() are kept in a list that TearDown() closes, so a test that closes one
 * itself must also take it off the list. Many checks rest on last_error(), which has to be read
 * before the next plat call.
 */
#include "platform/io.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kRW = plat::GENERIC_READ | plat::GENERIC_WRITE;

class FileTest : public ::testing::Test {
protected:
    // Clears away a file left by a run that broke off; several tests depend on the file not being
    // there at first.
    void SetUp() override { plat::delete_file(kName); }
    void TearDown() override {
        // Handles are closed before the delete, since Windows does not delete a file held open
        // without delete sharing.
        for (plat::Handle h : open) {
            plat::close_handle(h);
        }
        plat::delete_file(kName);
    }
    // A failed open is returned but not recorded. Tests read last_error() after this returns, on
    // success too, so nothing added after create_file() may change it.
    plat::Handle make(std::uint32_t access, std::uint32_t share, std::uint32_t creation) {
        plat::Handle h = plat::create_file(kName, access, share, creation, plat::FILE_ATTRIBUTE_NORMAL);
        if (h != plat::INVALID_HANDLE) {
            open.push_back(h);
        }
        return h;
    }
    static constexpr const wchar_t* kName = L"platform_file_test.bin";
    std::vector<plat::Handle> open;
};

TEST_F(FileTest, CreationDispositions) {
    // The file does not exist yet. Neither OPEN_EXISTING nor TRUNCATE_EXISTING may create it, or
    // CREATE_NEW below would fail.
    EXPECT_EQ(make(kRW, 0, plat::OPEN_EXISTING), plat::INVALID_HANDLE);
    EXPECT_EQ(plat::last_error(), plat::err::FILE_NOT_FOUND);
    EXPECT_EQ(make(kRW, 0, plat::TRUNCATE_EXISTING), plat::INVALID_HANDLE);
    plat::Handle h = make(kRW, 0, plat::CREATE_NEW);
    ASSERT_NE(h, plat::INVALID_HANDLE);
    std::uint32_t put = 0;
    ASSERT_EQ(plat::write_file(h, "abcdef", 6, &put, nullptr), 1);
    EXPECT_EQ(put, 6u);
    // The handle shares nothing, so the opens that follow would fail with a sharing violation
    // while it is open. It is also removed from the list so that TearDown() does not close it
    // twice.
    plat::close_handle(open.back());
    open.pop_back();

    EXPECT_EQ(make(kRW, 0, plat::CREATE_NEW), plat::INVALID_HANDLE);
    EXPECT_EQ(plat::last_error(), plat::err::FILE_EXISTS);
    // The open succeeds and yet sets ALREADY_EXISTS, which is how a caller tells an opened file
    // from a new one. The size of 6 shows that the contents were kept.
    h = make(plat::GENERIC_READ, 0, plat::OPEN_ALWAYS);
    ASSERT_NE(h, plat::INVALID_HANDLE);
    EXPECT_EQ(plat::last_error(), plat::err::ALREADY_EXISTS);
    std::uint64_t size = 0;
    ASSERT_EQ(plat::get_file_size(h, &size), 1);
    EXPECT_EQ(size, 6u);
    plat::close_handle(open.back());
    open.pop_back();

    // Also succeeds with ALREADY_EXISTS, but empties the file: the size goes from 6 to 0.
    h = make(plat::GENERIC_WRITE, 0, plat::CREATE_ALWAYS);
    ASSERT_NE(h, plat::INVALID_HANDLE);
    EXPECT_EQ(plat::last_error(), plat::err::ALREADY_EXISTS);
    ASSERT_EQ(plat::get_file_size(h, &size), 1);
    EXPECT_EQ(size, 0u);
    // The file is still open here without sharing, so INVALID_PARAMETER instead of a sharing
    // violation shows that the disposition is checked first.
    EXPECT_EQ(make(kRW, 0, 9), plat::INVALID_HANDLE);
    EXPECT_EQ(plat::last_error(), plat::err::INVALID_PARAMETER);
}

TEST_F(FileTest, MissingFolderIsPathNotFound) {
    // The backslash must count as a folder separator on every platform. Taken as part of the name,
    // it would let CREATE_ALWAYS make the file.
    plat::Handle h = plat::create_file(L"no_such_folder_here\\x.bin", kRW, 0, plat::CREATE_ALWAYS, 0);
    EXPECT_EQ(h, plat::INVALID_HANDLE);
    EXPECT_EQ(plat::last_error(), plat::err::PATH_NOT_FOUND);
}

TEST_F(FileTest, SharingRules) {
    struct Case {
        std::uint32_t firstAccess, firstShare, secondAccess, secondShare;
        bool allowed;
    };
    // Sharing is checked both ways: each open must allow the access of the other. In the fourth
    // row the first handle writes while the second shares only reading, so the second open fails;
    // in the fifth the second shares writing and both fit.
    const Case cases[] = {
        {kRW, 0, plat::GENERIC_READ, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, false},
        {plat::GENERIC_READ, plat::FILE_SHARE_READ, plat::GENERIC_READ, plat::FILE_SHARE_READ, true},
        {plat::GENERIC_READ, plat::FILE_SHARE_READ, plat::GENERIC_WRITE, plat::FILE_SHARE_READ, false},
        {plat::GENERIC_WRITE, plat::FILE_SHARE_READ, plat::GENERIC_READ, plat::FILE_SHARE_READ, false},
        {plat::GENERIC_WRITE, plat::FILE_SHARE_READ, plat::GENERIC_READ, plat::FILE_SHARE_WRITE, true},
    };
    for (const Case& c : cases) {
        // OPEN_ALWAYS creates the file in the first round and opens the same one in the rounds
        // after it.
        plat::Handle first = make(c.firstAccess, c.firstShare, plat::OPEN_ALWAYS);
        ASSERT_NE(first, plat::INVALID_HANDLE);
        plat::Handle second = make(c.secondAccess, c.secondShare, plat::OPEN_EXISTING);
        EXPECT_EQ(second != plat::INVALID_HANDLE, c.allowed) << c.firstAccess << " " << c.secondAccess;
        if (!c.allowed) {
            EXPECT_EQ(plat::last_error(), plat::err::SHARING_VIOLATION);
        }
        // Both handles go before the next case, or their sharing would decide its result.
        for (plat::Handle h : open) {
            plat::close_handle(h);
        }
        open.clear();
    }
}

TEST_F(FileTest, ADuplicateOutlivesTheOriginalWithItsPositionAndSharing) {
    // Opened without make() because the test closes this handle itself; only the duplicate goes on
    // the list.
    plat::Handle h = plat::create_file(kName, kRW, plat::FILE_SHARE_READ, plat::CREATE_ALWAYS,
                                       plat::FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(h, plat::INVALID_HANDLE);
    plat::Handle d = plat::duplicate_file_handle(h);
    ASSERT_NE(d, plat::INVALID_HANDLE);
    open.push_back(d);
    std::uint32_t put = 0;
    ASSERT_EQ(plat::write_file(h, "abcd", 4, &put, nullptr), 1);
    // From here on only the duplicate keeps the file open, so what follows shows what it holds by
    // itself.
    ASSERT_EQ(plat::close_handle(h), 1);
    std::int64_t pos = -1;
    // Moving by 0 from the current position only reads it. The four bytes went through the first
    // handle, yet the duplicate stands at 4, so "ef" lands after "abcd".
    ASSERT_EQ(plat::set_file_pointer(d, 0, plat::FILE_CURRENT, &pos), 1);
    EXPECT_EQ(pos, 4) << "one position for both";
    ASSERT_EQ(plat::write_file(d, "ef", 2, &put, nullptr), 1);
    EXPECT_EQ(make(plat::GENERIC_WRITE, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, plat::OPEN_EXISTING),
              plat::INVALID_HANDLE)
        << "the file still refuses a second writer";
    EXPECT_EQ(plat::last_error(), plat::err::SHARING_VIOLATION);
    // The reader has to share writing, because the duplicate is still open with write access.
    plat::Handle r =
        make(plat::GENERIC_READ, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, plat::OPEN_EXISTING);
    ASSERT_NE(r, plat::INVALID_HANDLE);
    char got[8] = {};
    ASSERT_EQ(plat::read_file(r, got, sizeof got, &put, nullptr), 1);
    EXPECT_EQ(std::string(got, put), "abcdef");
    EXPECT_EQ(plat::duplicate_file_handle(plat::INVALID_HANDLE), plat::INVALID_HANDLE);
}

TEST_F(FileTest, PointerSizeAndEndOfFile) {
    plat::Handle h = make(kRW, 0, plat::CREATE_ALWAYS);
    ASSERT_NE(h, plat::INVALID_HANDLE);
    std::uint32_t n = 0;
    ASSERT_EQ(plat::write_file(h, "0123456789", 10, &n, nullptr), 1);
    std::int64_t pos = -1;
    // Four back from the end of ten bytes is 6, so the read of two gives "67" and leaves the
    // position at 8.
    ASSERT_EQ(plat::set_file_pointer(h, -4, plat::FILE_END, &pos), 1);
    EXPECT_EQ(pos, 6);
    char c[4] = {};
    ASSERT_EQ(plat::read_file(h, c, 2, &n, nullptr), 1);
    EXPECT_EQ(std::memcmp(c, "67", 2), 0);
    // 8 - 100 would be -92, before the start of the file, so the move is refused.
    EXPECT_EQ(plat::set_file_pointer(h, -100, plat::FILE_CURRENT, &pos), 0);
    EXPECT_EQ(plat::last_error(), plat::err::NEGATIVE_SEEK);
    // set_end_of_file() cuts at the current position, so the pointer goes to 3 first, and the size
    // becomes 3.
    ASSERT_EQ(plat::set_file_pointer(h, 3, plat::FILE_BEGIN, nullptr), 1);
    ASSERT_EQ(plat::set_end_of_file(h), 1);
    ASSERT_EQ(plat::flush_file(h), 1);
    std::uint64_t size = 0;
    ASSERT_EQ(plat::get_file_size(h, &size), 1);
    EXPECT_EQ(size, 3u);
    ASSERT_EQ(plat::set_file_pointer(h, 0, plat::FILE_END, nullptr), 1);
    ASSERT_EQ(plat::read_file(h, c, 4, &n, nullptr), 1); // a plain read at the end succeeds with nothing
    EXPECT_EQ(n, 0u);
    // Control requests are for devices; a plain file refuses them.
    EXPECT_EQ(plat::device_io_control(h, 1, nullptr, 0, nullptr, 0, &n), 0);
}

// Windows may leave a file operation pending; POSIX always completes it at once.
int settle(plat::Handle h, int rc, plat::Overlapped* ov, std::uint32_t* n) {
    // Only IO_PENDING is waited out. Any other failure passes through with its last error
    // untouched, which the HANDLE_EOF check below relies on.
    if (rc == 0 && plat::last_error() == plat::err::IO_PENDING) {
        return plat::get_overlapped_result(h, ov, n, 1);
    }
    return rc;
}

TEST_F(FileTest, OverlappedOperationsUseTheRecordsOffset) {
    plat::Handle h = plat::create_file(kName, kRW, 0, plat::CREATE_ALWAYS, plat::FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, plat::INVALID_HANDLE);
    open.push_back(h);
    plat::Overlapped ov{};
    ov.hEvent = plat::create_event(1, 0);
    std::uint32_t n = 0;
    ASSERT_EQ(settle(h, plat::write_file(h, "hello world", 11, &n, &ov), &ov, &n), 1);
    EXPECT_EQ(n, 11u);
    // The third field is the offset: 6 skips "hello " and reads "world", five bytes although 16
    // were asked for. The rest of the record starts afresh and only the event is carried over.
    ov = plat::Overlapped{0, 0, 6, 0, ov.hEvent};
    // The write has signalled the event already. Without the reset, the wait below would prove
    // nothing about the read.
    plat::reset_event(ov.hEvent);
    char c[16] = {};
    ASSERT_EQ(settle(h, plat::read_file(h, c, sizeof c, &n, &ov), &ov, &n), 1);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(std::memcmp(c, "world", 5), 0);
    EXPECT_EQ(plat::wait_one(ov.hEvent, 0), plat::WAIT_OBJECT_0);
    EXPECT_EQ(plat::get_overlapped_result(h, &ov, &n, 0), 1);
    EXPECT_EQ(n, 5u);
    // Offset 11 is the end of the file. An overlapped read there fails with HANDLE_EOF, where a
    // plain read succeeds with 0 bytes.
    ov = plat::Overlapped{0, 0, 11, 0, ov.hEvent};
    EXPECT_EQ(settle(h, plat::read_file(h, c, sizeof c, &n, &ov), &ov, &n), 0);
    EXPECT_EQ(plat::last_error(), plat::err::HANDLE_EOF);
    // With nothing pending, a cancel still counts as a success.
    EXPECT_EQ(plat::cancel_io(h), 1);
    plat::close_handle(ov.hEvent);
}

TEST_F(FileTest, AnsiNamesAreInCodePage1251) {
    // The bytes below spell the name only in code page 1251; under another page they would name a
    // different file.
    if (plat::ansi_code_page() != plat::CP_1251) {
        GTEST_SKIP() << "the ANSI code page here is " << plat::ansi_code_page();
    }
    const char ansi[] = "\xCF\xF0\xE8\xE2\xE5\xF2.bin"; // "Привет.bin"
    plat::Handle h = plat::create_file_a(ansi, kRW, 0, plat::CREATE_ALWAYS, 0);
    ASSERT_NE(h, plat::INVALID_HANDLE) << plat::last_error();
    plat::close_handle(h);
    // The same name in wide characters. In 1251 these letters lie 0x350 below their Unicode
    // numbers: 0xCF + 0x350 = 0x41F. Opening it shows that the ANSI name was converted and not
    // stored byte for byte.
    plat::Handle w = plat::create_file(L"\u041f\u0440\u0438\u0432\u0435\u0442.bin", plat::GENERIC_READ, 0,
                                       plat::OPEN_EXISTING, 0);
    ASSERT_NE(w, plat::INVALID_HANDLE);
    plat::close_handle(w);
    EXPECT_EQ(plat::delete_file_a(ansi), 1);
    // The second delete fails because the first really removed the file. The fixture would not
    // clean up this name.
    EXPECT_EQ(plat::delete_file_a(ansi), 0);
    EXPECT_EQ(plat::last_error(), plat::err::FILE_NOT_FOUND);
}

TEST_F(FileTest, AccessIsChecked) {
    // Creating a file does not need write access, but the handle gets only what was asked for, so
    // the write is denied even on a file this test has just made.
    plat::Handle h = make(plat::GENERIC_READ, plat::FILE_SHARE_READ, plat::CREATE_ALWAYS);
    ASSERT_NE(h, plat::INVALID_HANDLE);
    std::uint32_t n = 0;
    EXPECT_EQ(plat::write_file(h, "x", 1, &n, nullptr), 0);
    EXPECT_EQ(plat::last_error(), plat::err::ACCESS_DENIED);
    EXPECT_EQ(plat::read_file(plat::INVALID_HANDLE, &n, 1, &n, nullptr), 0);
    EXPECT_EQ(plat::last_error(), plat::err::INVALID_HANDLE);
}

} // namespace
