/*
 * Exercises CAsyncFile against a device served by the test itself and, at the end, against a
 * missing device and a plain file. Starting a read returns 0 whether it finished at once or is
 * still pending; dwReadError tells which, the read event signals completion, and dwGetReadResult
 * collects the byte count of a pending one. The fixture serves and opens a freshly named device
 * for each test and hands over the events before any transfer starts, as reads and writes are
 * refused without them.
 */
#include "../../platform/tests/dev_test_server.h"
#include "../../platform/tests/device_folder.h"
#include "QmLib/QmAsyncFile.h"
#include "QmLib/QmSync.h"

#include "platform/io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

namespace {

using Bytes = ov9ktest::DevTestServer::Bytes;

// Answers control code 0x222003 with a 4-byte version; everything else is refused with 1.
std::uint32_t version_control(std::uint32_t code, const Bytes&, std::uint32_t outSize, Bytes& out) {
    if (code != 0x222003 || outSize < 4) {
        return plat::err::INVALID_FUNCTION;
    }
    // Lowest byte first: on a little-endian machine the caller reads these as 0x01020304.
    out = {0x04, 0x03, 0x02, 0x01};
    return 0;
}

// A device served by the test, opened read-write, with manual-reset read and write events handed over.
class AsyncDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int serial = 0; // short names: a socket path has little room
        // The counter outlives the fixture object, so tests in one process get different device
        // names: QMA1, QMA2 and so on.
        name = L"QMA" + std::to_wstring(++serial);
        server = std::make_unique<ov9ktest::DevTestServer>(name.c_str(), version_control);
        // The server has to be up before the open below, which would otherwise find no device.
        ASSERT_TRUE(server->ok()) << plat::last_error();
        ASSERT_EQ(readEvent.dwCreate(1, 0), 0u);
        ASSERT_EQ(writeEvent.dwCreate(1, 0), 0u);
        ASSERT_EQ(stop.dwCreate(1, 0), 0u);
        ASSERT_EQ(file.dwCreate((L"\\\\.\\" + name).c_str(), 3), 0u) << plat::last_error();
        ASSERT_EQ(file.dwSetReadEvent(&readEvent), 0u);
        ASSERT_EQ(file.dwSetWriteEvent(&writeEvent), 0u);
    }
    // Closes the file while the server, the events and the buffer a read may still point to all
    // exist.
    void TearDown() override { file.Close(); }

    // Waits as the capture pipeline does: stop event first, then the read event.
    std::uint32_t wait_read(std::uint32_t ms = 60000) {
        CEventPool pool;
        // The order fixes the answers: 0 would mean stop, 1 means the read event, and WAIT_TIMEOUT
        // neither.
        pool.dwAdd(&stop);
        pool.dwAdd(&readEvent);
        return pool.dwWait(0, ms);
    }

    std::wstring name;
    std::unique_ptr<ov9ktest::DevTestServer> server;
    // No test sets stop, so a wait_read that returns 0 is a failure.
    CEvent readEvent, writeEvent, stop;
    // Declared after the events it points to, so it is destroyed before them.
    CAsyncFile file;
    // Larger than anything the tests feed, so the byte counts come from the data sent and not from
    // the buffer's size.
    unsigned char buf[0xE000] = {};
};

TEST_F(AsyncDeviceTest, ReadCompletingAtOnceSignalsTheEventItself) {
    // Data is waiting before the read starts, so the read finishes inside the call.
    server->feed({0xAF, 0x00, 0xCD, 0xEB});
    ASSERT_EQ(file.dwRead(buf, sizeof buf), 0u);
    EXPECT_EQ(file.dwReadError, 0u);
    EXPECT_EQ(file.dwBytesRead, 4u);
    // A zero timeout proves that the event was already signalled when dwRead returned.
    EXPECT_EQ(wait_read(0), 1u);
    file.dwBytesRead = 77; // a collect in this state changes nothing
    EXPECT_EQ(file.dwGetReadResult(1), 0u);
    EXPECT_EQ(file.dwBytesRead, 77u);
}

TEST_F(AsyncDeviceTest, PendingReadIsCollectedAfterItsEvent) {
    ASSERT_EQ(file.dwRead(buf, sizeof buf), 0u);
    EXPECT_EQ(file.dwReadError, plat::err::IO_PENDING);
    EXPECT_EQ(file.dwBytesRead, 0u);
    // With 0 the collect only asks and does not wait; the read goes on and its count stays 0.
    EXPECT_EQ(file.dwGetReadResult(0), plat::err::IO_INCOMPLETE);
    EXPECT_EQ(file.dwBytesRead, 0u);
    EXPECT_EQ(wait_read(0), plat::WAIT_TIMEOUT);
    server->feed(Bytes(300, 0x5A));
    ASSERT_EQ(wait_read(), 1u);
    ASSERT_EQ(file.dwGetReadResult(0), 0u);
    EXPECT_EQ(file.dwBytesRead, 300u);
    EXPECT_EQ(buf[299], 0x5A);
    // The 300 bytes fill indexes 0 to 299; index 300 keeps its initial zero, so nothing was stored
    // past the count.
    EXPECT_EQ(buf[300], 0);
}

TEST_F(AsyncDeviceTest, ReadMayCompleteWithZeroBytes) {
    ASSERT_EQ(file.dwRead(buf, sizeof buf), 0u);
    ASSERT_EQ(file.dwReadError, plat::err::IO_PENDING);
    // An empty message completes the read as a success with a count of 0. The collect with 1 waits
    // for it, so no event wait is needed first.
    server->feed({});
    ASSERT_EQ(file.dwGetReadResult(1), 0u);
    EXPECT_EQ(file.dwBytesRead, 0u);
}

TEST_F(AsyncDeviceTest, CancelOnlyFromTheReadingThread) {
    ASSERT_EQ(file.dwRead(buf, sizeof buf), 0u);
    ASSERT_EQ(file.dwReadError, plat::err::IO_PENDING);
    // The call succeeds on the other thread too, but cancels only requests which that thread
    // started. The read stays pending, as the 30 ms timeout below shows.
    std::thread other([this] { EXPECT_NE(file.blCancelIo(), 0); });
    other.join();
    EXPECT_EQ(wait_read(30), plat::WAIT_TIMEOUT);
    EXPECT_NE(file.blCancelIo(), 0);
    // A cancelled read still completes: its event is signalled and the collect reports the abort.
    ASSERT_EQ(wait_read(), 1u);
    EXPECT_EQ(file.dwGetReadResult(0), plat::err::OPERATION_ABORTED);
    EXPECT_EQ(file.dwBytesRead, 0u);
    // The server must have seen the cancel before new data is fed, or the data could be spent on
    // the cancelled read.
    ASSERT_TRUE(server->wait_cancels(1));
    // The next read starts afresh.
    server->feed({1, 2});
    ASSERT_EQ(file.dwRead(buf, sizeof buf), 0u);
    EXPECT_EQ(file.dwBytesRead, 2u);
}

TEST_F(AsyncDeviceTest, ControlRequestWhileAReadIsPending) {
    ASSERT_EQ(file.dwRead(buf, sizeof buf), 0u);
    ASSERT_EQ(file.dwReadError, plat::err::IO_PENDING);
    std::uint32_t version = 0;
    // The control request finishes before the call returns, although the read is still pending,
    // and it has its own byte count.
    ASSERT_EQ(file.dwIoctl(0x222003, nullptr, 0, &version, sizeof version), 0u);
    EXPECT_EQ(file.dwIoctlBytes, 4u);
    EXPECT_EQ(version, 0x01020304u);
    EXPECT_EQ(file.dwIoctl(0x222007, nullptr, 0, &version, sizeof version), plat::err::INVALID_FUNCTION);
    // The refusal resets the count from the earlier 4 to 0, and the pending read is untouched.
    EXPECT_EQ(file.dwIoctlBytes, 0u);
    EXPECT_EQ(file.dwReadError, plat::err::IO_PENDING);
    server->feed({9});
    ASSERT_EQ(wait_read(), 1u);
    ASSERT_EQ(file.dwGetReadResult(0), 0u);
    EXPECT_EQ(file.dwBytesRead, 1u);
}

TEST_F(AsyncDeviceTest, ServerGoingAwayEndsThePendingReadWithAnError) {
    ASSERT_EQ(file.dwRead(buf, sizeof buf), 0u);
    ASSERT_EQ(file.dwReadError, plat::err::IO_PENDING);
    // Destroys the server while the read is outstanding; the read must end with an error and not
    // hang.
    server.reset();
    ASSERT_EQ(wait_read(), 1u);
    const std::uint32_t gone = file.dwGetReadResult(0);
    EXPECT_TRUE(gone == plat::err::BROKEN_PIPE || gone == plat::err::PIPE_NOT_CONNECTED) << gone;
    // Later requests must fail at once and not be left pending with nobody to answer.
    EXPECT_NE(file.dwRead(buf, sizeof buf), 0u);
    EXPECT_NE(file.dwReadError, plat::err::IO_PENDING);
    std::uint32_t version = 0;
    EXPECT_NE(file.dwIoctl(0x222003, nullptr, 0, &version, sizeof version), 0u);
}

TEST_F(AsyncDeviceTest, WritesCompleteAndCountBytes) {
    const unsigned char packet[16] = {16, 0, 0, 0, 0xAF, 0x00, 0xCD, 0xEB};
    ASSERT_EQ(file.dwWrite(packet, sizeof packet), 0u);
    // A write may finish at once or later, and both are accepted. The count is checked only in the
    // first case, since nothing here collects a pending write.
    if (file.dwWriteError != plat::err::IO_PENDING) {
        EXPECT_EQ(file.dwBytesWritten, 16u);
        EXPECT_EQ(writeEvent.dwWait(0), 0u);
    } else {
        EXPECT_EQ(writeEvent.dwWait(60000), 0u);
    }
    // The server must receive the 16 bytes as a single write, including the zeros that fill the
    // array after the eight listed values.
    ASSERT_EQ(server->writes().size(), 1u);
    EXPECT_EQ(server->writes()[0], Bytes(packet, packet + 16));
}

TEST_F(AsyncDeviceTest, OpenRulesOnAnOpenObject) {
    const plat::Handle h = file.hGetHandle();
    // The 1 comes from the object being open already; its handle must survive the refused call.
    EXPECT_EQ(file.dwCreate((L"\\\\.\\" + name).c_str(), 3), 1u);
    EXPECT_EQ(file.hGetHandle(), h);
    CAsyncFile second; // the device is exclusive
    EXPECT_EQ(second.dwCreate((L"\\\\.\\" + name).c_str(), 1), plat::err::SHARING_VIOLATION);
    EXPECT_EQ(second.hGetHandle(), plat::INVALID_HANDLE);
    // The 8-bit form after the first handle is closed; the events survive Close.
    file.Close();
    file.Close();
    EXPECT_EQ(file.hGetHandle(), plat::INVALID_HANDLE);
    EXPECT_EQ(file.lpReadEvent, &readEvent);
    // The device takes one opener at a time, so the server has to notice the disconnect before the
    // reopen.
    ASSERT_TRUE(server->wait_connected(false));
    // Narrowing character by character works because the name holds only ASCII letters and digits.
    std::string narrow = "\\\\.\\" + std::string(name.begin(), name.end());
    EXPECT_EQ(file.dwCreate(narrow.c_str(), 1), 0u) << plat::last_error();
}

TEST(AsyncFile, MissingDeviceAndBadModes) {
    CAsyncFile f;
    EXPECT_EQ(f.dwCreate(L"\\\\.\\QMLIB_ASYNC_NOBODY", 3), plat::err::FILE_NOT_FOUND);
    EXPECT_EQ(f.hGetHandle(), plat::INVALID_HANDLE);
    EXPECT_EQ(f.dwCreate("\\\\.\\QMLIB_ASYNC_NOBODY", 1), plat::err::FILE_NOT_FOUND);
    // Zero, the value just above mode 3, and all bits set. The device is missing as well, so
    // INVALID_PARAMETER shows that the mode is judged before the open.
    for (std::uint32_t mode : {0u, 4u, 0xFFFFFFFFu}) {
        EXPECT_EQ(f.dwCreate(L"\\\\.\\QMLIB_ASYNC_NOBODY", mode), plat::err::INVALID_PARAMETER) << mode;
    }
}

TEST(AsyncFile, EventsAreCheckedBeforeAnythingStarts) {
    CAsyncFile f;
    unsigned char b[4];
    EXPECT_EQ(f.dwRead(b, sizeof b), plat::err::INVALID_PARAMETER);
    EXPECT_EQ(f.dwWrite(b, sizeof b), plat::err::INVALID_PARAMETER);
    // Still 0 because the missing event was refused before any read began.
    EXPECT_EQ(f.dwReadError, 0u);
    // The second event is never created, so it has no handle to signal and must be turned down.
    CEvent good, never;
    ASSERT_EQ(good.dwCreate(1, 0), 0u);
    EXPECT_EQ(f.dwSetReadEvent(nullptr), plat::err::INVALID_PARAMETER);
    EXPECT_EQ(f.dwSetReadEvent(&good), 0u);
    EXPECT_EQ(f.dwSetReadEvent(&never), plat::err::INVALID_PARAMETER);
    // A refused event does not displace the one accepted before.
    EXPECT_EQ(f.lpReadEvent, &good);
    EXPECT_EQ(f.dwSetWriteEvent(&never), plat::err::INVALID_PARAMETER);
    EXPECT_EQ(f.lpWriteEvent, nullptr);
    // On a closed object the read reaches the platform with the invalid handle.
    EXPECT_EQ(f.dwRead(b, sizeof b), plat::err::INVALID_HANDLE);
    EXPECT_EQ(f.dwReadError, plat::err::INVALID_HANDLE);
    EXPECT_NE(f.dwIoctl(1, nullptr, 0, nullptr, 0), 0u);
}

TEST(AsyncFile, PlainFileReadsFromOffsetZeroEveryTime) {
    const wchar_t* path = L"qmlib_asyncfile_test.bin";
    plat::Handle h = plat::create_file(path, plat::GENERIC_WRITE, 0, plat::CREATE_ALWAYS, 0);
    ASSERT_NE(h, plat::INVALID_HANDLE);
    std::uint32_t n = 0;
    ASSERT_EQ(plat::write_file(h, "0123456789", 10, &n, nullptr), 1);
    plat::close_handle(h);

    CAsyncFile f;
    CEvent ev;
    ASSERT_EQ(ev.dwCreate(1, 0), 0u);
    ASSERT_EQ(f.dwCreate(path, 1), 0u);
    ASSERT_EQ(f.dwSetReadEvent(&ev), 0u);
    CAsyncFile other; // opened without sharing
    EXPECT_EQ(other.dwCreate(path, 1), plat::err::SHARING_VIOLATION);
    // Both rounds must give "0123"; a read that moved a file position would give "4567" in the
    // second.
    for (int round = 0; round < 2; ++round) {
        char b[4] = {};
        ASSERT_EQ(f.dwRead(b, 4), 0u);
        ASSERT_EQ(ev.dwWait(60000), 0u);
        ASSERT_EQ(f.dwGetReadResult(1), 0u);
        EXPECT_EQ(f.dwBytesRead, 4u);
        EXPECT_EQ(std::memcmp(b, "0123", 4), 0) << round;
    }
    // Assignment copies every member; only one of the two may close.
    CAsyncFile copy;
    copy = f;
    EXPECT_EQ(copy.hGetHandle(), f.hGetHandle());
    EXPECT_EQ(copy.lpReadEvent, &ev);
    EXPECT_EQ(copy.dwBytesRead, 4u);
    // Gives up the shared handle without closing it, so that the copy's destructor leaves it alone
    // and f closes it once.
    copy.hFile = plat::INVALID_HANDLE;
    f.Close();
    EXPECT_EQ(plat::delete_file(path), 1);
}

} // namespace
