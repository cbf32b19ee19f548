/*
 * Runs the device layer from end to end inside one process: a server on its own thread, and a
 * client that goes through the plat file calls. Most tests start a DevTestServer, open its device
 * by name and start a read, then follow that read through its event, its result and the last
 * error. The server must exist before the open, and last_error() has to be read straight after the
 * call it belongs to. What the server does on its thread is seen only later, so tests wait for it
 * before checking its state. Two tests at the end call the dev_server functions directly, without
 * DevTestServer. Including device_folder.h is what gives the run its own device folder.
 */
#include "dev_test_server.h"
#include "device_folder.h"
#include "platform/io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using Bytes = ov9ktest::DevTestServer::Bytes;

constexpr std::uint32_t kRW = plat::GENERIC_READ | plat::GENERIC_WRITE;

// Opened overlapped, so a read the server cannot answer yet returns 0 with IO_PENDING instead of
// blocking the test.
plat::Handle open_device(const wchar_t* name) {
    return plat::create_file(name, kRW, 0, plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
}

// Echoes the input reversed; code 7 is refused with 50.
std::uint32_t reverse_control(std::uint32_t code, const Bytes& in, std::uint32_t outSize, Bytes& out) {
    if (code == 7) {
        return plat::err::NOT_SUPPORTED;
    }
    out.assign(in.rbegin(), in.rend());
    if (out.size() > outSize) {
        out.resize(outSize);
    }
    return 0;
}

// Ties an event to the record for its whole life. The event is manual-reset, so a test can wait on
// it and then ask for the result without the first using up the signal. The record must outlive
// the operation started on it.
struct Overlapped {
    Overlapped() { ov.hEvent = plat::create_event(1, 0); }
    ~Overlapped() { plat::close_handle(ov.hEvent); }
    plat::Overlapped ov{};
};

// The record and the buffer are members so that they outlive a pending read even when an ASSERT
// leaves the test early. Servers are locals of the test body, so they are gone by the time
// TearDown() closes the device.
class DeviceTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (plat::valid(dev)) {
            plat::close_handle(dev);
        }
    }
    plat::Handle dev = plat::INVALID_HANDLE;
    Overlapped read;
    unsigned char buf[256] = {};
};

TEST(DeviceOpen, DeviceNobodyServesIsMissing) {
    EXPECT_EQ(open_device(L"\\\\.\\OV9K_TEST_NOBODY"), plat::INVALID_HANDLE);
    EXPECT_EQ(plat::last_error(), plat::err::FILE_NOT_FOUND);
}

TEST(DeviceOpen, SecondOpenIsRefusedUntilTheFirstCloses) {
    ov9ktest::DevTestServer server(L"OV9K_TEST_EXCL");
    ASSERT_TRUE(server.ok()) << plat::last_error();
    plat::Handle first = open_device(L"\\\\.\\OV9K_TEST_EXCL");
    ASSERT_NE(first, plat::INVALID_HANDLE) << plat::last_error();
    EXPECT_EQ(open_device(L"\\\\.\\OV9K_TEST_EXCL"), plat::INVALID_HANDLE);
    EXPECT_EQ(plat::last_error(), plat::err::SHARING_VIOLATION);
    plat::close_handle(first);
    // The server learns of the close on its own thread. Opening again without this wait could
    // still meet the old connection.
    ASSERT_TRUE(server.wait_connected(false));
    plat::Handle again = open_device(L"\\\\.\\OV9K_TEST_EXCL");
    EXPECT_NE(again, plat::INVALID_HANDLE) << plat::last_error();
    plat::close_handle(again);
}

TEST(DeviceOpen, SecondServerOnTheSameNameIsRefused) {
    ov9ktest::DevTestServer server(L"OV9K_TEST_TWICE");
    ASSERT_TRUE(server.ok());
    plat::Handle second = plat::dev_server_listen(L"\\\\.\\OV9K_TEST_TWICE");
    EXPECT_EQ(second, plat::INVALID_HANDLE);
}

TEST_F(DeviceTest, ReadCompletesAtOnceWhenDataIsThere) {
    ov9ktest::DevTestServer server(L"OV9K_TEST_NOW");
    ASSERT_TRUE(server.ok());
    // Fed before the open, so the data is queued and the first read finds it there.
    server.feed({1, 2, 3, 4, 5});
    dev = open_device(L"\\\\.\\OV9K_TEST_NOW");
    ASSERT_NE(dev, plat::INVALID_HANDLE);
    std::uint32_t got = 0;
    ASSERT_EQ(plat::read_file(dev, buf, sizeof buf, &got, &read.ov), 1) << plat::last_error();
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(buf[4], 5);
    // A read that finishes at once still signals the event and leaves its result in the record, so
    // code that always waits and then asks gets the same 5 bytes.
    EXPECT_EQ(plat::wait_one(read.ov.hEvent, 0), plat::WAIT_OBJECT_0);
    std::uint32_t again = 0;
    EXPECT_EQ(plat::get_overlapped_result(dev, &read.ov, &again, 0), 1);
    EXPECT_EQ(again, 5u);
}

TEST_F(DeviceTest, PendingReadCompletesLaterAndOnlyWithWhatWasAskedFor) {
    ov9ktest::DevTestServer server(L"OV9K_TEST_LATER");
    ASSERT_TRUE(server.ok());
    dev = open_device(L"\\\\.\\OV9K_TEST_LATER");
    ASSERT_NE(dev, plat::INVALID_HANDLE);
    std::uint32_t got = 99;
    ASSERT_EQ(plat::read_file(dev, buf, 4, &got, &read.ov), 0);
    ASSERT_EQ(plat::last_error(), plat::err::IO_PENDING);
    EXPECT_EQ(plat::wait_one(read.ov.hEvent, 0), plat::WAIT_TIMEOUT);
    // With 0 as the last argument the call does not wait; it reports IO_INCOMPLETE while the read
    // is out.
    EXPECT_EQ(plat::get_overlapped_result(dev, &read.ov, &got, 0), 0);
    EXPECT_EQ(plat::last_error(), plat::err::IO_INCOMPLETE);
    // A marker just past the four bytes asked for. Six are fed, the server cuts them to 9, 8, 7,
    // 6, and this byte must stay as it is.
    buf[4] = 0xEE;
    // Works whether or not the request has reached the server: a held read is answered now, and
    // one still on its way finds the data queued.
    server.feed({9, 8, 7, 6, 5, 4});
    ASSERT_EQ(plat::wait_one(read.ov.hEvent, 60000), plat::WAIT_OBJECT_0);
    ASSERT_EQ(plat::get_overlapped_result(dev, &read.ov, &got, 0), 1);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(buf[0], 9);
    EXPECT_EQ(buf[3], 6);
    EXPECT_EQ(buf[4], 0xEE); // nothing beyond the count asked for
}

TEST_F(DeviceTest, ReadMayCompleteWithNothing) {
    ov9ktest::DevTestServer server(L"OV9K_TEST_EMPTY");
    ASSERT_TRUE(server.ok());
    dev = open_device(L"\\\\.\\OV9K_TEST_EMPTY");
    ASSERT_NE(dev, plat::INVALID_HANDLE);
    // Not zero, so that the 0 expected at the end proves the count was written.
    std::uint32_t got = 99;
    ASSERT_EQ(plat::read_file(dev, buf, sizeof buf, &got, &read.ov), 0);
    ASSERT_EQ(plat::last_error(), plat::err::IO_PENDING);
    // An empty answer is a success with 0 bytes, not an error and not an end of file.
    server.feed({});
    ASSERT_EQ(plat::get_overlapped_result(dev, &read.ov, &got, 1), 1) << plat::last_error();
    EXPECT_EQ(got, 0u);
}

TEST_F(DeviceTest, CancelEndsOnlyTheCallingThreadsRead) {
    ov9ktest::DevTestServer server(L"OV9K_TEST_CANCEL");
    ASSERT_TRUE(server.ok());
    dev = open_device(L"\\\\.\\OV9K_TEST_CANCEL");
    ASSERT_NE(dev, plat::INVALID_HANDLE);
    ASSERT_EQ(plat::read_file(dev, buf, sizeof buf, nullptr, &read.ov), 0);
    ASSERT_EQ(plat::last_error(), plat::err::IO_PENDING);

    // cancel_io() covers only reads started by the calling thread. From here it still returns 1
    // but ends nothing, which the short wait below confirms.
    std::thread other([&] { EXPECT_EQ(plat::cancel_io(dev), 1); });
    other.join();
    EXPECT_EQ(plat::wait_one(read.ov.hEvent, 50), plat::WAIT_TIMEOUT);

    // This thread started the read, so now it does end: the event is signalled and the result is a
    // failure with OPERATION_ABORTED.
    EXPECT_EQ(plat::cancel_io(dev), 1);
    ASSERT_EQ(plat::wait_one(read.ov.hEvent, 60000), plat::WAIT_OBJECT_0);
    std::uint32_t got = 99;
    EXPECT_EQ(plat::get_overlapped_result(dev, &read.ov, &got, 1), 0);
    EXPECT_EQ(plat::last_error(), plat::err::OPERATION_ABORTED);
    // The cancel reaches the server as a message of its own. The server counts it and drops the
    // read under one lock, so once the count is 1 the held read is gone as well.
    ASSERT_TRUE(server.wait_cancels(1));
    EXPECT_EQ(server.held(), 0u);

    // The handle still works after a cancel.
    server.feed({42});
    // The cancelled read must not have taken the 42, so this one gets it at once.
    ASSERT_EQ(plat::read_file(dev, buf, sizeof buf, &got, &read.ov), 1) << plat::last_error();
    EXPECT_EQ(buf[0], 42);
}

TEST_F(DeviceTest, ControlRequestIsAnsweredWhileAReadIsPending) {
    ov9ktest::DevTestServer server(L"OV9K_TEST_IOCTL", reverse_control);
    ASSERT_TRUE(server.ok());
    dev = open_device(L"\\\\.\\OV9K_TEST_IOCTL");
    ASSERT_NE(dev, plat::INVALID_HANDLE);
    // Left pending on purpose through the control calls below, to show that answers are matched to
    // their own requests.
    ASSERT_EQ(plat::read_file(dev, buf, sizeof buf, nullptr, &read.ov), 0);
    ASSERT_EQ(plat::last_error(), plat::err::IO_PENDING);

    const unsigned char in[3] = {1, 2, 3};
    unsigned char out[8] = {};
    std::uint32_t returned = 0;
    ASSERT_EQ(plat::device_io_control(dev, 0x222000, in, 3, out, sizeof out, &returned), 1)
        << plat::last_error();
    EXPECT_EQ(returned, 3u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[2], 1);
    // A refused request comes back with its error; an output bigger than allowed never arrives.
    EXPECT_EQ(plat::device_io_control(dev, 7, in, 3, out, sizeof out, &returned), 0);
    EXPECT_EQ(plat::last_error(), plat::err::NOT_SUPPORTED);
    // The handler turns 1, 2, 3 into 3, 2, 1 and cuts it to the two bytes allowed, so the call
    // succeeds and returns 2.
    EXPECT_EQ(plat::device_io_control(dev, 1, in, 3, out, 2, &returned), 1);
    EXPECT_EQ(returned, 2u);

    // Three control answers have gone by and the read is still waiting; only the data fed next
    // completes it.
    EXPECT_EQ(plat::wait_one(read.ov.hEvent, 0), plat::WAIT_TIMEOUT);
    server.feed({5});
    std::uint32_t got = 0;
    ASSERT_EQ(plat::get_overlapped_result(dev, &read.ov, &got, 1), 1);
    EXPECT_EQ(got, 1u);
}

TEST_F(DeviceTest, WritesReachTheServer) {
    ov9ktest::DevTestServer server(L"OV9K_TEST_WRITE");
    ASSERT_TRUE(server.ok());
    dev = open_device(L"\\\\.\\OV9K_TEST_WRITE");
    ASSERT_NE(dev, plat::INVALID_HANDLE);
    Overlapped write;
    const unsigned char packet[6] = {0xAF, 0, 0xCD, 0xEB, 1, 2};
    std::uint32_t put = 0;
    // The write may finish at once or stay pending, and both are right. The count ends up in put
    // either way.
    int rc = plat::write_file(dev, packet, sizeof packet, &put, &write.ov);
    if (rc == 0) {
        ASSERT_EQ(plat::last_error(), plat::err::IO_PENDING);
        ASSERT_EQ(plat::get_overlapped_result(dev, &write.ov, &put, 1), 1);
    }
    EXPECT_EQ(put, sizeof packet);
    ASSERT_EQ(plat::write_file(dev, packet, 2, &put, nullptr), 1); // synchronous
    EXPECT_EQ(put, 2u);
    // No wait is needed: the server records a write before answering it, and both writes have been
    // answered.
    auto writes = server.writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], Bytes(packet, packet + 6));
}

TEST_F(DeviceTest, ServerGoingAwayFailsPendingAndLaterOperations) {
    // Held by pointer so that the test can end the server while the device is still open.
    auto server = std::make_unique<ov9ktest::DevTestServer>(L"OV9K_TEST_GONE");
    ASSERT_TRUE(server->ok());
    dev = open_device(L"\\\\.\\OV9K_TEST_GONE");
    ASSERT_NE(dev, plat::INVALID_HANDLE);
    ASSERT_EQ(plat::read_file(dev, buf, sizeof buf, nullptr, &read.ov), 0);
    ASSERT_EQ(plat::last_error(), plat::err::IO_PENDING);
    // Stops the thread and closes the server's handle without answering the held read. The loss of
    // the connection alone has to end it.
    server.reset();
    ASSERT_EQ(plat::wait_one(read.ov.hEvent, 60000), plat::WAIT_OBJECT_0);
    std::uint32_t got = 0;
    EXPECT_EQ(plat::get_overlapped_result(dev, &read.ov, &got, 1), 0);
    const std::uint32_t gone = plat::last_error();
    EXPECT_TRUE(gone == plat::err::BROKEN_PIPE || gone == plat::err::PIPE_NOT_CONNECTED) << gone;
    EXPECT_EQ(plat::read_file(dev, buf, sizeof buf, nullptr, &read.ov), 0);
    // A read started after the loss must fail at once; a pending one would never complete.
    EXPECT_NE(plat::last_error(), plat::err::IO_PENDING);
    unsigned char out[4];
    EXPECT_EQ(plat::device_io_control(dev, 1, nullptr, 0, out, sizeof out, &got), 0);
    // And the name is free again: nobody serves it.
    EXPECT_EQ(open_device(L"\\\\.\\OV9K_TEST_GONE"), plat::INVALID_HANDLE);
    EXPECT_EQ(plat::last_error(), plat::err::FILE_NOT_FOUND);
}

TEST_F(DeviceTest, ClosingWithAReadPendingEndsIt) {
    ov9ktest::DevTestServer server(L"OV9K_TEST_CLOSE");
    ASSERT_TRUE(server.ok());
    dev = open_device(L"\\\\.\\OV9K_TEST_CLOSE");
    ASSERT_NE(dev, plat::INVALID_HANDLE);
    ASSERT_EQ(plat::read_file(dev, buf, sizeof buf, nullptr, &read.ov), 0);
    ASSERT_EQ(plat::last_error(), plat::err::IO_PENDING);
    // Makes sure the read has reached the server, so that the close meets a read held there and
    // not one still on its way.
    ASSERT_TRUE(server.wait_held(1));
    plat::close_handle(dev);
    // Keeps TearDown() from closing the handle a second time.
    dev = plat::INVALID_HANDLE;
    // The event belongs to the fixture, not to the device handle, so it can still be waited on
    // after the close.
    EXPECT_EQ(plat::wait_one(read.ov.hEvent, 60000), plat::WAIT_OBJECT_0);
    ASSERT_TRUE(server.wait_connected(false));
}

TEST(DeviceServer, ReceiveTimesOutAndWakesUp) {
    plat::Handle s = plat::dev_server_listen(L"OV9K_TEST_WAKE");
    ASSERT_NE(s, plat::INVALID_HANDLE) << plat::last_error();
    plat::DevRequest req{};
    EXPECT_EQ(plat::dev_server_receive(s, &req, 10), plat::DEV_TIMEOUT);
    // The wakeup may come before the receive below has started. It must be kept until then, or
    // that receive would run into its timeout.
    std::thread waker([s] { plat::dev_server_wakeup(s); });
    EXPECT_EQ(plat::dev_server_receive(s, &req, 60000), plat::DEV_WAKEUP);
    waker.join();
    EXPECT_EQ(plat::dev_server_connected(s), 0);
    // The error comes back as the return value, not through last_error(). With no client
    // connected, there is nobody to answer.
    EXPECT_EQ(plat::dev_server_answer(s, 1, 0, nullptr, 0), plat::err::PIPE_NOT_CONNECTED);
    plat::close_handle(s);
}

} // namespace

namespace {

TEST(DeviceServer, AnswersAreCheckedAgainstTheRequest) {
    plat::Handle s = plat::dev_server_listen(L"OV9K_TEST_CHECK");
    ASSERT_NE(s, plat::INVALID_HANDLE) << plat::last_error();
    std::atomic<std::uint32_t> got{0};
    // The client opens without the overlapped flag, so its read blocks until it is answered. It
    // needs a thread of its own while this one serves.
    std::thread client([&] {
        plat::Handle h =
            plat::create_file(L"\\\\.\\OV9K_TEST_CHECK", plat::GENERIC_READ, 0, plat::OPEN_EXISTING, 0);
        unsigned char b[8];
        std::uint32_t n = 0;
        if (h != plat::INVALID_HANDLE && plat::read_file(h, b, sizeof b, &n, nullptr) == 1) {
            got = n;
        }
        plat::close_handle(h);
    });
    plat::DevRequest req{};
    ASSERT_EQ(plat::dev_server_receive(s, &req, 60000), plat::DEV_CONNECTED);
    ASSERT_EQ(plat::dev_server_receive(s, &req, 60000), plat::DEV_REQUEST);
    EXPECT_EQ(req.op, plat::devproto::OP_READ);
    EXPECT_EQ(req.length, 8u);
    const unsigned char data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Nine bytes for a read of eight are refused, and the request stays open. The correct answer
    // after it therefore succeeds, and a third one fails because the request is finished.
    EXPECT_EQ(plat::dev_server_answer(s, req.id, 0, data, 9), plat::err::INVALID_PARAMETER);
    EXPECT_EQ(plat::dev_server_answer(s, req.id, 0, data, 8), 0u);
    EXPECT_EQ(plat::dev_server_answer(s, req.id, 0, data, 8), plat::err::INVALID_FUNCTION);
    // Comes when the client, its read done, closes its handle.
    EXPECT_EQ(plat::dev_server_receive(s, &req, 60000), plat::DEV_DISCONNECTED);
    client.join();
    EXPECT_EQ(got.load(), 8u);
    plat::close_handle(s);
}

} // namespace
