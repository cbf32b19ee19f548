// The simulator core without sockets: requests, packets, line data, mirroring and scenarios.
#include "sim_core.h"

#include "capture/walk.h"
#include "lineconfig/command_word.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace ov9ksim;
using namespace ov9k;

namespace {

// One recorded reply. The size is kept apart from the data because a reply can report a byte count
// without carrying bytes, as an accepted write does.
struct Answer {
    std::uint32_t id;
    std::uint32_t status;
    Bytes data;
    std::uint32_t size;
};

// Stands in for a client: it stores replies in arrival order, so tests can check both how many
// came and which request id each one answers.
struct Recorder : ReplySink {
    std::vector<Answer> answers;
    void answer(std::uint32_t id, std::uint32_t status, const void* data, std::uint32_t size) override {
        Answer a{id, status, {}, size};
        // The bytes are copied, so a test can look at them after the call that delivered them has
        // returned. With null data the vector stays empty while size still holds the reported
        // count.
        if (data) {
            a.data.assign(static_cast<const std::uint8_t*>(data),
                          static_cast<const std::uint8_t*>(data) + size);
        }
        answers.push_back(std::move(a));
    }
};

Config two_boards() {
    Config c;
    c.boards = default_boards(); // board 0 running (io 0xE000), board 1 needs firmware (io 0xE400)
    // Fast mode makes sample data available without waiting for the clock, so most tests can stay
    // at time 0. RealTimeRate switches it off to check the pacing.
    c.fast = true;
    return c;
}

Bytes attach_request(std::uint32_t port, std::uint32_t address, std::uint32_t length) {
    // Value-initialised, so the fields not set below go out as zero and the request bytes are the
    // same on each run.
    AttachRequest r{};
    r.port = port;
    r.imageAddress = address;
    r.imageLength = length;
    Bytes b(sizeof r);
    std::memcpy(b.data(), &r, sizeof r);
    return b;
}

// Builds a well-formed packet: a 16-byte header followed by the payload. Tests that need a bad one
// pass another magic or patch the result afterwards.
Bytes packet(std::uint32_t handle, std::uint32_t line, std::vector<std::uint8_t> payload,
             std::uint32_t magic = DRIVER_MESSAGE_MAGIC) {
    Bytes p(16 + payload.size());
    // The size field counts the header too: a set word with two values is 12 payload bytes, so the
    // field holds 28.
    VesmonCommandPacket h{std::uint32_t(p.size()), magic, handle, line};
    std::memcpy(&p.at(0), &h, 16);
    if (!payload.empty()) {
        std::memcpy(p.data() + 16, payload.data(), payload.size());
    }
    return p;
}

// Packs 32-bit values into bytes in the machine's own order, the order in which load_u32 is
// expected to read them back. Three words give 12 bytes.
std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> w) {
    std::vector<std::uint8_t> b(w.size() * 4);
    std::memcpy(b.data(), w.begin(), b.size());
    return b;
}

// Holds one simulator with its devices connected at time 0. The helpers take three different
// routes: ioctl calls the simulator directly and returns the status, write goes to the
// line-monitor device and expects its reply at once, and read queues a request that only a pump
// can answer from pending data.
class SimFixture : public ::testing::Test {
protected:
    // Derived fixtures pass their own configuration or scenario here, because both must be in
    // place before the devices connect.
    explicit SimFixture(Config c = two_boards(), Scenario s = {}) : sim(std::move(c), std::move(s)) {
        set_quiet(true);
        for (int d = 0; d < DEV_COUNT; ++d) {
            sim.device(DeviceId(d)).on_connect(0);
        }
    }
    std::uint32_t ioctl(std::uint32_t code, const Bytes& in, std::uint32_t outSize, Bytes& out,
                        DeviceId d = DEV_VESMON) {
        return sim.ioctl(d, code, in.data(), std::uint32_t(in.size()), outSize, out);
    }
    // Attaches and returns the handle, which is the first word of the 288-byte reply. Failure is
    // reported with EXPECT, since gtest's ASSERT macros cannot be used in a function that returns
    // a value; the caller then goes on with the invalid handle.
    std::uint32_t attach(std::uint32_t port, std::uint32_t address = 0, std::uint32_t length = 0) {
        Bytes out;
        EXPECT_EQ(ioctl(drvOv9kAttachBoard, attach_request(port, address, length), 288, out), 0u);
        return out.size() == 288 ? load_u32(out.data()) : INVALID_BOARD_HANDLE;
    }
    // Sends one packet and returns its status. A write must be answered exactly once within
    // on_write itself, as no pump follows.
    std::uint32_t write(const Bytes& p) {
        Recorder r;
        sim.device(DEV_VESMON).on_write(7, p.data(), std::uint32_t(p.size()), 0, r);
        EXPECT_EQ(r.answers.size(), 1u);
        if (r.answers.empty()) {
            // No reply at all gives a value that matches neither success nor an expected error, so
            // the calling test fails too instead of indexing an empty vector.
            return ~0u;
        }
        if (r.answers[0].status == 0) {
            EXPECT_EQ(r.answers[0].size, p.size()); // a write answers the bytes taken
        }
        return r.answers[0].status;
    }
    // One read of `length` bytes on a device, pumped at `now`.
    Recorder read(DeviceId d, std::uint32_t length, std::uint64_t now = 0) {
        Recorder r;
        sim.device(d).on_read(1, length, now, r);
        // If nothing is due, the read stays queued in the device after this returns. A later pump
        // would answer it into whatever recorder is passed then, so a test that expects an empty
        // result should not count on the next read being the first in line.
        sim.device(d).pump(now, r);
        return r;
    }
    Simulator sim;
};

// ---------------------------------------------------------------------------------------------------------

TEST_F(SimFixture, VersionRequestsOnEveryDevice) {
    for (int d = 0; d < DEV_COUNT; ++d) {
        Bytes out;
        ASSERT_EQ(ioctl(drvOv9kGetVersion, {}, 16, out, DeviceId(d)), 0u);
        ASSERT_EQ(out.size(), 16u);
        EXPECT_EQ(load_u32(&out[0]), 1u);
        EXPECT_EQ(load_u32(&out[4]), 9u);
        // The request of the small driver is unknown to the normal one; SimSmallDriver checks the
        // opposite case.
        EXPECT_EQ(ioctl(drvOv9SmallGetVersion, {}, 128, out, DeviceId(d)), plat::err::INVALID_FUNCTION);
    }
    Bytes out;
    // One byte less than the reply needs is refused as a whole; there is no shortened version
    // record.
    EXPECT_EQ(ioctl(drvOv9kGetVersion, {}, 15, out), plat::err::INSUFFICIENT_BUFFER);
}

TEST(SimSmallDriver, AnswersTheSecondVersionRequestOnly) {
    set_quiet(true);
    Config c;
    c.smallDriver = true;
    // Two parts far apart are set, so a shift in the layout shows. Part n stands at byte 4 + 4n:
    // part 0 at 4, part 3 at 16.
    c.version[0] = 2;
    c.version[3] = 7;
    Simulator sim(c);
    Bytes out;
    EXPECT_NE(sim.ioctl(DEV_TRACER, drvOv9kGetVersion, nullptr, 0, 16, out), 0u);
    ASSERT_EQ(sim.ioctl(DEV_TRACER, drvOv9SmallGetVersion, nullptr, 0, 128, out), 0u);
    ASSERT_EQ(out.size(), 128u);
    EXPECT_EQ(load_u32(&out[4]), 2u); // the parts are the words at bytes 4 to 16
    EXPECT_EQ(load_u32(&out[16]), 7u);
}

TEST_F(SimFixture, BoardCountAndPciRecords) {
    Bytes out;
    ASSERT_EQ(ioctl(drvOv9kGetPciBoardAmount, {}, 4, out), 0u);
    EXPECT_EQ(load_u32(out.data()), 2u);
    ASSERT_EQ(ioctl(drvOv9kGetPciBoardInfo, {}, 40, out), 0u);
    ASSERT_EQ(out.size(), 40u);
    // Records are 20 bytes each and packed one after another, so board 1 starts at byte 20.
    auto b1 = load_record<PciBoardInfo>(&out[20], 20);
    EXPECT_EQ(b1.type, 161u);
    EXPECT_EQ(b1.IoPort, 0xE400u);
    EXPECT_EQ(b1.PlxPort, 0xD400u);
    EXPECT_EQ(b1.Irq, 10u);
    EXPECT_EQ(b1.Bus, 3u);
    // Two boards need 2 * 20 = 40 bytes. With 39 the request fails rather than returning only the
    // first record.
    EXPECT_EQ(ioctl(drvOv9kGetPciBoardInfo, {}, 39, out), plat::err::INSUFFICIENT_BUFFER);
    // Board requests belong to the line-monitor device.
    EXPECT_EQ(ioctl(drvOv9kGetPciBoardAmount, {}, 4, out, DEV_TRACER), plat::err::INVALID_FUNCTION);
    EXPECT_EQ(ioctl(0xABF00FF0, {}, 4, out), plat::err::INVALID_FUNCTION);
}

TEST_F(SimFixture, AttachReleaseAndProperties) {
    Bytes out;
    // The running board takes a plain attach; the other needs its image, with a nonzero address and length.
    std::uint32_t h0 = attach(0xE000);
    // Address and length both zero count as a plain attach, so the refusal is about the board's
    // state. When just one of them is zero, as in the next two requests, the parameters themselves
    // are wrong and the status differs.
    EXPECT_EQ(ioctl(drvOv9kAttachBoard, attach_request(0xE400, 0, 0), 288, out), plat::err::NOT_READY);
    EXPECT_EQ(ioctl(drvOv9kAttachBoard, attach_request(0xE400, 0x1000, 0), 288, out),
              plat::err::INVALID_PARAMETER);
    EXPECT_EQ(ioctl(drvOv9kAttachBoard, attach_request(0xE400, 0, 64), 288, out),
              plat::err::INVALID_PARAMETER);
    std::uint32_t h1 = attach(0xE400, 0x1000, 64);
    EXPECT_NE(h0, INVALID_BOARD_HANDLE);
    EXPECT_NE(h1, INVALID_BOARD_HANDLE);
    EXPECT_NE(h0, h1);
    // Attached already; unknown port; short input and output.
    EXPECT_EQ(ioctl(drvOv9kAttachBoard, attach_request(0xE000, 0, 0), 288, out), plat::err::BUSY);
    EXPECT_EQ(ioctl(drvOv9kAttachBoard, attach_request(0x1234, 0, 0), 288, out),
              plat::err::DEVICE_NOT_CONNECTED);
    // The input is one byte short of a full attach request, and is refused before any port could
    // be matched.
    EXPECT_EQ(ioctl(drvOv9kAttachBoard, Bytes(143), 288, out), plat::err::INVALID_PARAMETER);

    Bytes handle(4);
    std::memcpy(handle.data(), &h1, 4);
    // This has to come before the release below, which makes the handle invalid for properties and
    // for a second release alike.
    ASSERT_EQ(ioctl(drvOv9kGetBoardProperties, handle, 456, out), 0u);
    ASSERT_EQ(out.size(), 456u);
    EXPECT_EQ(load_u32(&out[336]), 4u);
    EXPECT_EQ(ioctl(drvOv9kGetBoardProperties, handle, 455, out), plat::err::INSUFFICIENT_BUFFER);
    EXPECT_EQ(ioctl(drvOv9kReleaseBoard, handle, 0, out), 0u);
    EXPECT_EQ(ioctl(drvOv9kReleaseBoard, handle, 0, out), plat::err::INVALID_HANDLE);
    EXPECT_EQ(ioctl(drvOv9kGetBoardProperties, handle, 456, out), plat::err::INVALID_HANDLE);
    // Loaded by this client: a plain attach now succeeds until the client leaves.
    attach(0xE400);
    // The loaded state belongs to the client's session: after the disconnect the same plain attach
    // that just worked is refused as not ready again.
    sim.device(DEV_VESMON).on_disconnect();
    EXPECT_EQ(ioctl(drvOv9kAttachBoard, attach_request(0xE400, 0, 0), 288, out), plat::err::NOT_READY);
    EXPECT_EQ(ioctl(drvOv9kStartBoards, {}, 0, out), 0u);
}

// A board described without an io port is found by its PLX port instead, so the attach request
// carries 0xD800 in the same port field.
TEST(SimBoards, PlxPortNamesABoardWithoutIoPort) {
    set_quiet(true);
    Config c;
    BoardConfig b;
    std::string error;
    ASSERT_TRUE(parse_board("type=170,plx=0xD800,irq=5,bus=1,lines=8,running", b, error)) << error;
    c.boards = {b};
    Simulator sim(c);
    Bytes out;
    AttachRequest r{};
    r.port = 0xD800;
    EXPECT_EQ(sim.ioctl(DEV_VESMON, drvOv9kAttachBoard, &r, sizeof r, 288, out), 0u);
    // An unknown key makes the whole description fail, even though the port before it is good.
    EXPECT_FALSE(parse_board("io=0x10,colour=3", b, error));
    EXPECT_FALSE(parse_board("lines=4", b, error)); // no port
}

// ---------------------------------------------------------------------------------------------------------
// Packets.

struct PacketCase {
    // Becomes the test's name through the lambda at the suite's end, so it must be unique and made
    // of letters, digits or underscores.
    const char* name;
    int handle;          // 0: the attached board, 1: a foreign handle, 2: -1 (no board)
    std::uint32_t line;  // packet line
    std::uint32_t word;  // command word
    std::uint32_t extra; // payload bytes after the word
    std::uint32_t magic;
    int sizeDelta;        // added to the size field
    std::uint32_t status; // expected
};

// Runs the same check once per table row. Each row gets a new fixture, so handles and line states
// do not carry over from one case to the next.
class Packets : public SimFixture, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(Packets, CheckedFieldByField) {
    const PacketCase& c = GetParam();
    // The second board is attached even for rows that use another handle, so a refusal there
    // cannot come from having no board at all.
    std::uint32_t h = attach(0xE400, 0x1000, 64);
    std::vector<std::uint8_t> payload = words({c.word});
    // The filler is the same for all rows, since the table tests how many bytes follow the word,
    // not what they mean.
    payload.resize(4 + c.extra, 0x11);
    // Handle + 100 is a value no attach here has returned, which makes it foreign while still
    // differing from the special value -1.
    Bytes p = packet(c.handle == 0   ? h
                     : c.handle == 1 ? h + 100
                                     : INVALID_BOARD_HANDLE,
                     c.line, payload, c.magic);
    // Patched after building, so the field disagrees with the real length by the row's delta. For
    // a bare command the packet is 20 bytes: a delta of 1 writes 21, -1 writes 19. The sum is done
    // in int to let the delta be negative.
    patch_u32(p, 0, std::uint32_t(int(p.size()) + c.sizeDelta));
    EXPECT_EQ(write(p), c.status);
}

constexpr std::uint32_t M = DRIVER_MESSAGE_MAGIC;
// The second argument is the line. It must equal the line in the packet header, which the
// WordLineDiffers rows break on purpose.
constexpr std::uint32_t SET2 = vc_make_word(VC_KIND_SET, 2, 1, VC_DIR_TO_ATC);
constexpr std::uint32_t MON1 = vc_make_word(VC_KIND_CMD, 1, MONITOR_ON, 0);
constexpr std::uint32_t OSC2 = vc_make_word(VC_KIND_CMD, 2, OSC_START, TLPH);
constexpr std::uint32_t E87 = plat::err::INVALID_PARAMETER;

// Rows start from an accepted packet and change one thing, so the status points at one check. The
// lengths after the word follow its kind: a set takes two values (8 bytes), a plain command none,
// and an oscillogram start exactly 3 bytes, with no padding to 4.
INSTANTIATE_TEST_SUITE_P(
    Fields, Packets,
    ::testing::Values(
        PacketCase{"SetAccepted", 0, 2, SET2, 8, M, 0, 0},
        PacketCase{"CommandAccepted", 0, 1, MON1, 0, M, 0, 0},
        PacketCase{"OscStartAccepted", 0, 2, OSC2, 3, M, 0, 0},
        PacketCase{"SizeFieldTooBig", 0, 1, MON1, 0, M, 1, E87},
        PacketCase{"SizeFieldTooSmall", 0, 1, MON1, 0, M, -1, E87},
        PacketCase{"WrongMagic", 0, 1, MON1, 0, 0xEBCD00AE, 0, plat::err::INVALID_DATA},
        PacketCase{"ForeignHandle", 1, 1, MON1, 0, M, 0, plat::err::INVALID_HANDLE},
        PacketCase{"LineBeyondBoard", 0, 4, vc_make_word(VC_KIND_CMD, 4, MONITOR_ON, 0), 0, M, 0, E87},
        PacketCase{"WordLineDiffers", 0, 1, vc_make_word(VC_KIND_CMD, 2, MONITOR_ON, 0), 0, M, 0, E87},
        PacketCase{"UnknownKind", 0, 1, 0x50010100u, 0, M, 0, E87},
        PacketCase{"UnknownCommand", 0, 1, vc_make_word(VC_KIND_CMD, 1, 9, 0), 0, M, 0, E87},
        PacketCase{"SetWithoutValues", 0, 2, SET2, 0, M, 0, E87},
        PacketCase{"SetWithOneValue", 0, 2, SET2, 4, M, 0, E87},
        PacketCase{"CommandWithValues", 0, 1, MON1, 8, M, 0, E87},
        PacketCase{"OscStartWithoutBytes", 0, 2, OSC2, 0, M, 0, E87},
        PacketCase{"OscStartPadded", 0, 2, OSC2, 4, M, 0, E87},
        // Handle -1 is taken only in a packet of the right form; no board's line count applies to it.
        PacketCase{"NoBoardSetTaken", 2, 2, SET2, 8, M, 0, 0},
        PacketCase{"NoBoardAnyLineTaken", 2, 9, vc_make_word(VC_KIND_CMD, 9, MONITOR_ON, 0), 0, M, 0, 0},
        PacketCase{"NoBoardWordLineDiffers", 2, 1, vc_make_word(VC_KIND_CMD, 2, MONITOR_ON, 0), 0, M, 0, E87},
        PacketCase{"NoBoardUnknownKind", 2, 1, 0x50010100u, 0, M, 0, E87},
        PacketCase{"NoBoardUnknownCommand", 2, 1, vc_make_word(VC_KIND_CMD, 1, 9, 0), 0, M, 0, E87},
        PacketCase{"NoBoardSetWithOneValue", 2, 2, SET2, 4, M, 0, E87},
        PacketCase{"NoBoardOscStartPadded", 2, 2, OSC2, 4, M, 0, E87}),
    [](const ::testing::TestParamInfo<PacketCase>& p) { return std::string(p.param.name); });

TEST_F(SimFixture, HandleMinusOnePacketsAreTakenAndGoNowhere) {
    // What a client's line setup sends for a board it holds no handle for: taken, and no line acts on it.
    EXPECT_EQ(write(packet(INVALID_BOARD_HANDLE, 2, words({SET2, 64000, 0}))), 0u);
    EXPECT_EQ(write(packet(INVALID_BOARD_HANDLE, 1,
                           words({vc_make_word(VC_KIND_CMD, 1, STREAM_START, VC_STREAM_RAW)}))),
              0u);
    // Each device is read, so an echo on the monitor device would be caught as well as data from a
    // started line.
    for (DeviceId d : {DEV_VESMON, DEV_TRACER, DEV_MONITOR}) {
        EXPECT_TRUE(read(d, 8192).answers.empty()) << device_name(d);
    }
    // A malformed packet is refused whatever its handle, and so is a handle that is not attached.
    Bytes tiny = packet(INVALID_BOARD_HANDLE, 0, {});
    // A header without a command word: its size and magic are right, yet the packet is too short
    // to say anything.
    EXPECT_EQ(write(tiny), E87);
    EXPECT_EQ(write(packet(INVALID_BOARD_HANDLE, 1, words({MON1}), 0xEBCD00AE)), plat::err::INVALID_DATA);
    // Nothing is attached in this test, so even a small, plausible handle is refused. Only -1 is
    // let through without a board.
    EXPECT_EQ(write(packet(1, 1, words({MON1}))), plat::err::INVALID_HANDLE);
    Recorder r;
    // The write helper always uses the line-monitor device, so this one is sent by hand. The
    // tracer refuses writes altogether, with a different status from the one the same packet gets
    // above.
    sim.device(DEV_TRACER).on_write(3, tiny.data(), 16, 0, r);
    ASSERT_EQ(r.answers.size(), 1u);
    EXPECT_EQ(r.answers[0].status, plat::err::INVALID_FUNCTION);
}

TEST_F(SimFixture, AcceptedPacketsAppearOnTheMonitorDevice) {
    std::uint32_t h = attach(0xE400, 0x1000, 64);
    ASSERT_EQ(write(packet(h, 2, words({SET2, 64000, 0}))), 0u);
    Recorder r = read(DEV_MONITOR, 8192);
    ASSERT_EQ(r.answers.size(), 1u);
    std::vector<MonitorMessage> cmds;
    std::vector<std::uint32_t> value1;
    walk_log_messages(r.answers[0].data.data(), r.answers[0].size,
                      [&](const std::uint8_t* m, std::uint32_t size) {
                          auto mm = load_record<MonitorMessage>(m, size);
                          // The attach leaves a text note on this device too, so other kinds are
                          // skipped and only the command is counted.
                          if (mm.header.kind == LOG_KIND_CMD) {
                              cmds.push_back(mm);
                              // The value sits in bytes 60 to 63, so it is read only from messages
                              // of at least 64 bytes. A shorter one records 0, which keeps both
                              // vectors the same length.
                              value1.push_back(size >= 64 ? load_u32(m + 60) : 0);
                          }
                      });
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].header.boardHandle, h);
    EXPECT_EQ(cmds[0].msg.msgClass, MSG_CLASS_VESMON);
    EXPECT_EQ(cmds[0].msg.word, SET2);
    EXPECT_EQ(value1[0], 64000u);
}

// ---------------------------------------------------------------------------------------------------------
// Line data.

TEST(SimLines, OscillogramBlocksAndReceipts) {
    set_quiet(true);
    Config c = two_boards();
    // The block length is deliberately not a multiple of the chunk: 250 samples must be cut as 100
    // + 100 + 50, which shows that a message never runs across a block end.
    c.chunkSamples = 100;
    c.oscBlockSamples = 250;
    Simulator sim(c);
    Device& dev = sim.device(DEV_VESMON);
    dev.on_connect(0);
    Bytes out;
    AttachRequest req{};
    req.port = 0xE400;
    req.imageAddress = 1;
    req.imageLength = 1;
    ASSERT_EQ(sim.ioctl(DEV_VESMON, drvOv9kAttachBoard, &req, sizeof req, 288, out), 0u);
    std::uint32_t h = load_u32(out.data());
    Recorder w;
    std::uint32_t set = vc_make_word(VC_KIND_SET, 1, 1, VC_DIR_TO_ATC);
    Bytes p1 = packet(h, 1, words({set, 64000, 5}));
    dev.on_write(1, p1.data(), std::uint32_t(p1.size()), 0, w);
    Bytes p2 = packet(h, 1, words({vc_make_word(VC_KIND_CMD, 1, MONITOR_ON, 0)}));
    dev.on_write(2, p2.data(), std::uint32_t(p2.size()), 0, w);
    auto osc = words({vc_make_word(VC_KIND_CMD, 1, OSC_START, 0)});
    // The start command's 3 bytes are appended singly, because words() could only add them in
    // groups of four.
    osc.insert(osc.end(), {10, 200, 3});
    Bytes p3 = packet(h, 1, osc);
    dev.on_write(3, p3.data(), std::uint32_t(p3.size()), 0, w);
    // Checked before reading, so a refused command shows up here and not as missing data further
    // down.
    for (auto& a : w.answers) {
        ASSERT_EQ(a.status, 0u);
    }

    Recorder r;
    dev.on_read(10, 57344, 0, r);
    dev.pump(0, r);
    ASSERT_EQ(r.answers.size(), 1u);
    const Answer& a = r.answers[0];
    EXPECT_LE(a.size, 57344u);
    std::vector<std::uint32_t> oscSizes;
    std::vector<std::uint8_t> subcodes;
    bool sawConfig = false, sawText = false;
    auto res = walk_vesmon_messages(a.data.data(), a.size, [&](const std::uint8_t* m, std::uint32_t size) {
        auto v = load_record<VesmonMessage>(m, size);
        EXPECT_EQ(v.line(), 1);
        if (v.type() == VMSG_OSC_DATA) {
            // The message header takes 32 bytes and the rest is samples of two bytes, so a chunk
            // of 100 samples gives 200.
            oscSizes.push_back(size - 32);
            subcodes.push_back(v.subcode());
        } else if (v.type() == VMSG_RECEIPT && v.code() == VRCPT_CURRENT_CONFIG) {
            // Config pairs: the setting's word and value1.
            ASSERT_EQ(size, 32u + 8u);
            EXPECT_EQ(load_u32(m + 32), set);
            EXPECT_EQ(load_u32(m + 36), 64000u);
            sawConfig = true;
        } else if (v.type() == VMSG_DEBUG_TEXT) {
            sawText = true;
            EXPECT_EQ(m[size - 1], 0); // NUL-terminated
        }
    });
    EXPECT_EQ(res.end, WalkEnd::Complete);
    EXPECT_TRUE(sawConfig);
    EXPECT_TRUE(sawText);
    // Two whole blocks are three messages each; this stops the test before the indexes up to 5 run
    // past the end.
    ASSERT_GE(oscSizes.size(), 6u);
    // 100, 100, 50 + block end, repeated.
    EXPECT_EQ(oscSizes[0], 200u);
    EXPECT_EQ(oscSizes[1], 200u);
    EXPECT_EQ(oscSizes[2], 100u);
    EXPECT_EQ(subcodes[1], 0);
    EXPECT_EQ(subcodes[2], OSC_BLOCK_END);
    EXPECT_EQ(subcodes[5], OSC_BLOCK_END);
    // In fast mode data does not run out, so only the next message not fitting ends the read. The
    // largest oscillogram message is 32 + 200 = 232 bytes, so less than 300 bytes may stay unused.
    EXPECT_GT(a.size, 57344u - 300u); // filled as far as whole messages go
}

TEST(SimLines, RealTimeRate) {
    set_quiet(true);
    Config c = two_boards();
    // With pacing on, the amount of data depends on the times passed in. They are plain numbers,
    // so the test controls the clock and does not sleep.
    c.fast = false;
    Simulator sim(c);
    Device& dev = sim.device(DEV_VESMON);
    // Starts at 1000 rather than 0, so code that used absolute time instead of time since the
    // start would give a wrong count.
    dev.on_connect(1000);
    Bytes out;
    AttachRequest req{};
    req.port = 0xE000;
    ASSERT_EQ(sim.ioctl(DEV_VESMON, drvOv9kAttachBoard, &req, sizeof req, 288, out), 0u);
    std::uint32_t h = load_u32(out.data());
    Recorder w;
    Bytes p = packet(h, 0, words({vc_make_word(VC_KIND_CMD, 0, STREAM_START, VC_STREAM_RAW)}));
    dev.on_write(1, p.data(), std::uint32_t(p.size()), 1000, w);
    // Drain the receipts and texts of the start.
    Recorder r0;
    dev.on_read(2, 57344, 1000, r0);
    dev.pump(1000, r0);
    // After 100 ms, 800 samples are due: five messages of 160.
    Recorder r;
    dev.on_read(3, 57344, 1100, r);
    std::uint32_t wait = dev.pump(1100, r);
    ASSERT_EQ(r.answers.size(), 1u);
    std::uint64_t samples = 0;
    walk_vesmon_messages(r.answers[0].data.data(), r.answers[0].size,
                         [&](const std::uint8_t* m, std::uint32_t size) {
                             if (load_record<VesmonMessage>(m, size).type() == VMSG_STREAM_DATA) {
                                 // The payload after the 32-byte header is 16-bit samples, so 320
                                 // bytes count as 160. Other message types do not add to the sum.
                                 samples += (size - 32) / 2;
                             }
                         });
    EXPECT_EQ(samples, 800u);
    // Nothing more is due at once: the next read waits for the next chunk (20 ms).
    Recorder r2;
    dev.on_read(4, 57344, 1100, r2);
    wait = dev.pump(1100, r2);
    EXPECT_TRUE(r2.answers.empty());
    // Samples come at 8 per millisecond, so a message of 160 takes 20 ms. The return value of pump
    // tells the caller how long it may sleep before calling again.
    EXPECT_EQ(wait, 20u);
}

Config sequence_config() {
    Config c = two_boards();
    c.sequence = true;
    c.oscBlockSamples = 1000; // block ends do not touch the count
    return c;
}

class SequenceSim : public SimFixture {
protected:
    SequenceSim() : SimFixture(sequence_config()) {}
};

// Each line's samples count from 0 at its start: stream samples through 0..65535, oscillogram codes through
// 0..255, one 16-bit word each; a new start counts from 0 again.
TEST_F(SequenceSim, SamplesCountFromEachStart) {
    // One way of producing samples: the payload that starts it, the word that stops it, the
    // message type that carries it, and the mask at which its count wraps.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> start;
        std::uint32_t stop;
        std::uint8_t type;
        std::uint32_t mask;
    };
    auto osc = words({vc_make_word(VC_KIND_CMD, 1, OSC_START, 0)});
    osc.insert(osc.end(), {10, 200, 0}); // the ADC window does not change the count
    const Case cases[] = {
        {"stream", words({vc_make_word(VC_KIND_CMD, 1, STREAM_START, VC_STREAM_RAW)}),
         vc_make_word(VC_KIND_CMD, 1, STREAM_STOP, VC_STREAM_RAW), VMSG_STREAM_DATA, 0xFFFF},
        {"oscillogram", osc, vc_make_word(VC_KIND_CMD, 1, OSC_STOP, 0), VMSG_OSC_DATA, 0xFF},
    };
    const std::uint32_t h = attach(0xE400, 0x1000, 64);
    for (const Case& c : cases) {
        // The second run shows that the count begins again; a counter that went on from the first
        // run would fail at sample 0.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(std::string(c.name) + " run " + std::to_string(run));
            ASSERT_EQ(write(packet(h, 1, c.start)), 0u);
            std::uint64_t next = 0, wrong = 0;
            std::string first;
            // Past the 16-bit wrap.
            while (next < 70000) {
                Recorder r = read(DEV_VESMON, 57344);
                ASSERT_EQ(r.answers.size(), 1u);
                walk_vesmon_messages(r.answers[0].data.data(), r.answers[0].size,
                                     [&](const std::uint8_t* m, std::uint32_t size) {
                                         if (load_record<VesmonMessage>(m, size).type() != c.type) {
                                             return;
                                         }
                                         // The counter moves with each 16-bit word and is kept
                                         // across messages and reads, so a lost, doubled or
                                         // reordered message shifts all later comparisons.
                                         for (std::uint32_t i = 32; i + 2 <= size; i += 2, ++next) {
                                             const std::uint16_t v = load_u16(m + i);
                                             // Comparing with the masked counter handles the wrap:
                                             // sample 65536 must be 0 for the stream, and 256 must
                                             // be 0 for the oscillogram. Mismatches are counted
                                             // and only the first is described, which avoids
                                             // thousands of failure lines.
                                             if (v != (next & c.mask) && wrong++ == 0) {
                                                 first = "sample " + std::to_string(next) + " is " +
                                                         std::to_string(v);
                                             }
                                         }
                                     });
            }
            EXPECT_EQ(wrong, 0u) << first;
            // The line is stopped before the next start on the same handle. Samples of this run
            // that were still delivered afterwards would be counted as wrong in the next one.
            ASSERT_EQ(write(packet(h, 1, words({c.stop}))), 0u);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Simulated trace traffic.

Config trace_traffic_config(bool on) {
    Config c = two_boards();
    c.traceTraffic = on;
    c.trafficIntervalMs = 50;
    return c;
}

struct TraceRound {
    // Sets, because for these only the variety within a round matters. The numbers below are a
    // vector, since their order is what is tested.
    std::set<std::uint8_t> levels, contexts, origins;
    std::vector<std::uint16_t> numbers;
};

TraceRound trace_round(const Recorder& r) {
    TraceRound t;
    for (const Answer& a : r.answers) {
        walk_log_messages(a.data.data(), a.size, [&](const std::uint8_t* m, std::uint32_t size) {
            auto rec = load_record<TraceMessage>(m, size).record;
            t.levels.insert(rec.level);
            // The tag packs two values: the context in its low byte and the origin in its top
            // byte. A tag of 0x0B000005 gives context 5 and origin 0x0B.
            t.contexts.insert(std::uint8_t(rec.tag));
            t.origins.insert(std::uint8_t(rec.tag >> 24));
            t.numbers.push_back(rec.number);
        });
    }
    return t;
}

TEST(SimTraceTraffic, EveryIntervalARoundOfEveryLevel) {
    set_quiet(true);
    Simulator sim(trace_traffic_config(true));
    Device& tracer = sim.device(DEV_TRACER);
    tracer.on_connect(1000);
    Recorder r;
    tracer.on_read(1, 131072, 1000, r);
    // The first round comes at the connect time itself, and the result is the full interval until
    // the next one.
    EXPECT_EQ(tracer.pump(1000, r), 50u);
    TraceRound first = trace_round(r);
    // Compared as whole sets, so a missing level and an unexpected extra one both fail.
    EXPECT_EQ(first.levels, (std::set<std::uint8_t>{TRACE_FATAL, TRACE_ERROR, TRACE_WARN, TRACE_INFO}));
    EXPECT_GE(first.contexts.size(), 3u);
    EXPECT_GE(first.origins.size(), 3u);
    ASSERT_FALSE(first.numbers.empty());

    // Nothing more before the interval has passed, then the next round, numbered on.
    Recorder early;
    tracer.on_read(2, 131072, 1030, early);
    // The next round is due at 1000 + 50, so 20 ms remain at 1030. The read stays queued and is
    // the one answered by the pump at 1050.
    EXPECT_EQ(tracer.pump(1030, early), 20u);
    EXPECT_TRUE(early.answers.empty());
    EXPECT_EQ(tracer.pump(1050, early), 50u);
    TraceRound second = trace_round(early);
    ASSERT_EQ(second.numbers.size(), first.numbers.size());
    // The cast wraps the sum to 16 bits, so the check would also hold if the first round ended at
    // 65535 and the next began at 0.
    EXPECT_EQ(second.numbers.front(), std::uint16_t(first.numbers.back() + 1));
}

TEST(SimTraceTraffic, NoneWithoutTheOption) {
    set_quiet(true);
    Simulator sim(trace_traffic_config(false));
    Device& tracer = sim.device(DEV_TRACER);
    tracer.on_connect(0);
    Recorder r;
    tracer.on_read(1, 131072, 0, r);
    // Time jumps over a hundred intervals of the configured 50 ms, so silence cannot be due to
    // pumping too early.
    tracer.pump(5000, r);
    EXPECT_TRUE(r.answers.empty());
}

// ---------------------------------------------------------------------------------------------------------
// Scenarios.

const char SCENARIO[] = R"(# a scenario
0    TRACER  trace level=1 ctx=5 origin=0x0B ticks=8 number=7 name="drv" text="first"
0    TRACER  raw 08000000 AE00CDEB        # wrong magic, exact bytes
+    TRACER  txt handle=3 text="joined"
10   TRACER  zero-read
20   TRACER  trace size=43 text="short"
30   TRACER  hold-read
40   TRACER  trace text="never"
0    VESMON  refuse code=0xABF00230 status=31 count=1
0    VESMON  vmsg type=6 line=1 text="abcd" size=45
5    MONITOR msg handle=3 class=0 word=0x01010001 params=1,2
)";

// Checks how the text becomes items per device, down to the bytes; ScenarioReplay then relies on
// these items as the expected data.
TEST(SimScenario, Parses) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(parse_scenario(SCENARIO, s, error)) << error;
    // Seven tracer lines give six items: the one starting with + is appended to the item before
    // it, so that both arrive in one read.
    ASSERT_EQ(s.items[DEV_TRACER].size(), 6u);
    const Bytes& joined = s.items[DEV_TRACER][1].bytes;
    // The 8 raw bytes, then a text message of 44 header bytes and the 7 bytes of "joined" with its
    // NUL: 59 in all.
    ASSERT_EQ(joined.size(), 8u + 44u + 7u);
    // Raw bytes are kept in the order written, so AE 00 CD EB reads back as this little-endian
    // word.
    EXPECT_EQ(load_u32(&joined[4]), 0xEBCD00AEu);
    EXPECT_EQ(load_u32(&joined[8]), 44u + 7u); // the joined text message's size
    EXPECT_EQ(s.items[DEV_TRACER][2].kind, ScenarioItem::ZeroRead);
    // An explicit size= goes into the message's size field as it stands, which lets a scenario
    // send a message whose size is wrong. The vmsg line with size=45 works the same way.
    EXPECT_EQ(load_u32(s.items[DEV_TRACER][3].bytes.data()), 43u);
    auto t =
        load_record<TraceMessage>(s.items[DEV_TRACER][0].bytes.data(), s.items[DEV_TRACER][0].bytes.size());
    EXPECT_EQ(t.record.tag, 0x0B000005u);
    EXPECT_EQ(t.record.ticks, 8u);
    EXPECT_EQ(t.record.number, 7u);
    EXPECT_EQ(t.record.level, 1u);
    EXPECT_STREQ(t.record.name, "drv");
    // Refusals are kept in the device's item list along with its data, so they take part in the
    // same order and timing.
    EXPECT_EQ(s.items[DEV_VESMON][0].kind, ScenarioItem::Refuse);
    EXPECT_EQ(load_u32(s.items[DEV_VESMON][1].bytes.data()), 45u);
    EXPECT_EQ(s.items[DEV_MONITOR][0].atMs, 5u);
}

struct BadScenario {
    const char* text;
};
class ScenarioErrors : public ::testing::TestWithParam<BadScenario> {};
// The expected line number is fixed, so each text must have its fault on the second line.
TEST_P(ScenarioErrors, AreRefusedWithTheirLine) {
    Scenario s;
    std::string error;
    EXPECT_FALSE(parse_scenario(GetParam().text, s, error));
    // A search from the end limited to position 0 matches only at the start of the string, so this
    // is a prefix test.
    EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;
}
INSTANTIATE_TEST_SUITE_P(
    Texts, ScenarioErrors,
    ::testing::Values(BadScenario{"# ok\n0 NOPE raw 00\n"}, BadScenario{"\n0 TRACER raw 0\n"},
                      BadScenario{"10 TRACER raw 00\n5 TRACER raw 00\n"},
                      BadScenario{"0 TRACER raw 00\n+ MONITOR raw 00\n"},
                      BadScenario{"\n0 TRACER trace colour=1\n"}, BadScenario{"\n0 TRACER txt text=\"open\n"},
                      BadScenario{"\n0 TRACER refuse status=5\n"},
                      BadScenario{"\n0 TRACER refuse-write status=5\n"}, BadScenario{"\nx TRACER raw 00\n"},
                      BadScenario{"\n0 TRACER hold-read until=\n"},
                      BadScenario{"\n0 TRACER zero-read until=x\n"}));

class ScenarioReplay : public SimFixture {
protected:
    // Static because it runs as an argument to the base constructor, before any part of the
    // fixture exists.
    static Scenario load() {
        Scenario s;
        std::string error;
        EXPECT_TRUE(parse_scenario(SCENARIO, s, error)) << error;
        return s;
    }
    ScenarioReplay() : SimFixture(two_boards(), load()) {}
};

TEST_F(ScenarioReplay, EachItemIsOneReadAtItsTime) {
    const Scenario& s = sim.scenario();
    Device& tr = sim.device(DEV_TRACER);
    Recorder r;
    // Three reads are queued against two due items, so the test shows that one read does not
    // collect both and that the third is left waiting.
    tr.on_read(1, 131072, 0, r);
    tr.on_read(2, 131072, 0, r);
    tr.on_read(3, 131072, 0, r);
    tr.pump(0, r);
    ASSERT_EQ(r.answers.size(), 2u); // the two items of time 0, one read each
    EXPECT_EQ(r.answers[0].data, s.items[DEV_TRACER][0].bytes);
    EXPECT_EQ(r.answers[1].data, s.items[DEV_TRACER][1].bytes);
    EXPECT_EQ(tr.pump(5, r), 5u); // the next item is due at 10
    // No new read is needed: the third one from the start is still queued and takes the 0-byte
    // reply.
    tr.pump(10, r);
    ASSERT_EQ(r.answers.size(), 3u);
    EXPECT_EQ(r.answers[2].size, 0u); // the 0-byte read
    tr.on_read(4, 131072, 20, r);
    tr.pump(20, r);
    ASSERT_EQ(r.answers.size(), 4u);
    EXPECT_EQ(r.answers[3].data, s.items[DEV_TRACER][3].bytes);
    tr.on_read(5, 131072, 30, r);
    tr.pump(50, r); // held: neither this read nor a later one is answered
    tr.on_read(6, 131072, 50, r);
    tr.pump(60, r);
    EXPECT_EQ(r.answers.size(), 4u);

    // Refused once, then answered.
    Bytes out;
    Recorder c;
    // Brings playback to time 0, where the refusal stands, before the first request arrives. With
    // count=1 the refusal is used up by request 9, so the same request with id 10 gets its normal
    // answer.
    sim.device(DEV_VESMON).pump(0, c);
    sim.device(DEV_VESMON).on_ioctl(9, drvOv9kGetPciBoardAmount, nullptr, 0, 4, c);
    sim.device(DEV_VESMON).on_ioctl(10, drvOv9kGetPciBoardAmount, nullptr, 0, 4, c);
    ASSERT_EQ(c.answers.size(), 2u);
    EXPECT_EQ(c.answers[0].status, 31u);
    EXPECT_EQ(c.answers[1].status, 0u);
}

TEST_F(ScenarioReplay, ReplaysAgainForTheNextClient) {
    Device& tr = sim.device(DEV_TRACER);
    Recorder r;
    tr.on_read(1, 131072, 0, r);
    tr.pump(0, r);
    // Playback starts over with a new connection. Without that, the second read would get the next
    // item, whose bytes differ from those of the first.
    tr.on_disconnect();
    tr.on_connect(100);
    tr.on_read(2, 131072, 100, r);
    tr.pump(100, r);
    ASSERT_EQ(r.answers.size(), 2u);
    EXPECT_EQ(r.answers[0].data, r.answers[1].data);
}

// A read held until a file exists: nothing passes it before, playback goes on after (with the same read).
TEST(SimScenario, HoldReadUntilAFileExists) {
    // The process id keeps test runs that go on at the same time from opening each other's gate.
    // The file is removed first, in case an earlier process with the same id stopped before its
    // own cleanup.
    const std::string gate = "boardsim-core-gate-" + std::to_string(plat::current_process_id());
    std::remove(gate.c_str());
    Scenario s;
    std::string error;
    ASSERT_TRUE(parse_scenario("0 TRACER raw 01\n0 TRACER hold-read until=" + gate + "\n0 TRACER raw 02\n" +
                                   "0 TRACER hold-read\n0 TRACER raw 03\n",
                               s, error))
        << error;
    ASSERT_EQ(s.items[DEV_TRACER].size(), 5u);
    EXPECT_EQ(s.items[DEV_TRACER][1].untilPath, gate);
    EXPECT_EQ(s.items[DEV_TRACER][3].untilPath, "");
    set_quiet(true);
    Simulator sim(two_boards(), s);
    Device& tr = sim.device(DEV_TRACER);
    tr.on_connect(0);
    Recorder r;
    tr.on_read(1, 64, 0, r);
    // Queued now so that it is the read caught by the hold; the check on its id at the end shows
    // that it was kept and not dropped.
    tr.on_read(2, 64, 0, r);
    // A file can appear at any time, so pump must ask to be called again within 10 ms instead of
    // reporting that it has nothing to wait for.
    EXPECT_LE(tr.pump(0, r), 10u) << "the file is looked for again soon";
    ASSERT_EQ(r.answers.size(), 1u);
    EXPECT_EQ(r.answers[0].data, Bytes{0x01});
    tr.pump(5000, r);
    EXPECT_EQ(r.answers.size(), 1u) << "held while the file is missing";
    std::FILE* f = std::fopen(gate.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // Only 10 ms after the last look, the file is noticed, and playback goes on to the item after
    // the hold in the same pump.
    tr.pump(5010, r);
    ASSERT_EQ(r.answers.size(), 2u);
    EXPECT_EQ(r.answers[1].id, 2u);
    EXPECT_EQ(r.answers[1].data, Bytes{0x02});
    tr.on_read(3, 64, 5020, r);
    // All bits set means that no time is due. The hold without a file never ends, so there is no
    // reason to wake up, and the last raw item is not delivered.
    EXPECT_EQ(tr.pump(5020, r), ~0u) << "held for good: nothing to look for";
    EXPECT_EQ(r.answers.size(), 2u);
    std::remove(gate.c_str());
}

TEST_F(SimFixture, SmallReadsGetWholeMessagesOnly) {
    std::uint32_t h = attach(0xE400, 0x1000, 64);
    // The attach's note (a text of more than 100 bytes) does not fit: refused, and kept.
    Recorder r = read(DEV_MONITOR, 100);
    ASSERT_EQ(r.answers.size(), 1u);
    EXPECT_EQ(r.answers[0].status, plat::err::INSUFFICIENT_BUFFER);
    // The refused read must not have used up the note, so a large enough read right after still
    // finds it. The word at byte 8 is the message's kind.
    r = read(DEV_MONITOR, 8192);
    ASSERT_EQ(r.answers.size(), 1u);
    EXPECT_EQ(load_u32(r.answers[0].data.data() + 8), std::uint32_t(LOG_KIND_TXT));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(write(packet(h, 1, words({MON1}))), 0u);
    }
    // Each accepted packet leaves 64-byte messages on the monitor device: 100 bytes take one.
    r = read(DEV_MONITOR, 100);
    ASSERT_EQ(r.answers.size(), 1u);
    // The walk must end as complete, which shows that the second message was left out whole: two
    // would need 128 bytes, and the last 36 of the 100 stay unused.
    auto res = walk_log_messages(r.answers[0].data.data(), r.answers[0].size, [](auto, auto) {});
    EXPECT_EQ(res.end, WalkEnd::Complete);
    EXPECT_EQ(res.messages * 1u, 1u);
    // A read of 0 bytes never takes a message.
    r = read(DEV_MONITOR, 0);
    // Messages of the other packets are still waiting at this point, so the read is refused at
    // once rather than queued until data comes.
    ASSERT_EQ(r.answers.size(), 1u);
    EXPECT_EQ(r.answers[0].status, plat::err::INSUFFICIENT_BUFFER);
}

} // namespace
