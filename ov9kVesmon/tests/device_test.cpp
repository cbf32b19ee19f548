// The board device object against byte-built buffers and against the stand-in driver: the dispatcher's
// walk and capture files, attach with and without firmware, line setup, runs and a driver that goes away.
#include "Commands.h"
#include "SessionLog.h"
#include "SessionSettings.h"
#include "TraceCapture.h"
#include "VesmonDevice.h"

#include "boardsim/simrunner.h"
#include "capture/records.h"
#include "console_capture.h"
#include "ov9ktest/temp_folder.h"
#include "platform/clock.h"
#include "platform/core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Lays one message out by hand: size at byte 0, magic at 4, the packed type, line, code and
// subcode word at VESMON_WORD_OFFSET, payload from byte 32. A sizeOverride other than 0 goes into
// the size field while the vector keeps its true length, so a 36-byte message can claim 4000 or 8
// bytes.
std::vector<unsigned char> Vmsg(std::uint8_t type, std::uint8_t line, std::uint8_t code, std::uint8_t subcode,
                                const std::string& payload, std::uint32_t sizeOverride = 0) {
    std::vector<unsigned char> m(32 + payload.size(), 0);
    const std::uint32_t size = sizeOverride != 0 ? sizeOverride : std::uint32_t(m.size());
    const std::uint32_t magic = ov9k::DRIVER_MESSAGE_MAGIC;
    const std::uint32_t word = ov9k::vesmon_word(subcode, code, line, type);
    std::memcpy(&m.at(0), &size, 4);
    std::memcpy(&m.at(4), &magic, 4);
    std::memcpy(&m.at(ov9k::VESMON_WORD_OFFSET), &word, 4);
    // Reached through data() and not at(32): with an empty payload the vector is exactly 32 bytes
    // long, and at(32) would throw.
    std::memcpy(m.data() + 32, payload.data(), payload.size());
    return m;
}

// Messages back to back at their size rounded up to 4, as the device lays them.
std::vector<unsigned char> Fill(const std::vector<std::vector<unsigned char>>& messages) {
    std::vector<unsigned char> out;
    for (const auto& m : messages) {
        out.insert(out.end(), m.begin(), m.end());
        // The padding is not counted in a message's own size field, so the walk has to round up by
        // itself. A 45-byte message is followed by three 0xEE bytes and the next one starts at
        // byte 48.
        while (out.size() % 4 != 0) {
            out.push_back(0xEE);
        }
    }
    return out;
}

// Looks only at the current directory, which SetUp has set to the test's own folder. A directory
// iterator gives no set order, so the sort is what lets a caller take front() as the first file of
// a run and back() as the last.
std::vector<fs::path> Files(const std::string& ext) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(fs::current_path())) {
        if (e.path().extension() == ext) {
            out.push_back(e.path());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Reads in the host's byte order and checks no bounds; ExpectHeader asserts the 64 header bytes
// before it calls this.
std::uint32_t U32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// The 16-bit PCM header over `data` sound bytes.
void ExpectHeader(const std::string& file, std::uint32_t data) {
    // A fatal failure in this helper returns from the helper alone; the calling test goes on to
    // its next statement.
    ASSERT_GE(file.size(), 64u);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 64 header bytes less 8 is 56, so 21 sound
    // bytes give 77.
    EXPECT_EQ(U32(file, 4), data + 56);
    EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
    // Two 16-bit fields are read as one word here: the low half is the format tag, the high half
    // the channel count.
    EXPECT_EQ(U32(file, 20) & 0xFFFF, 1u); // PCM
    EXPECT_EQ(U32(file, 20) >> 16, 1u);    // one channel
    EXPECT_EQ(U32(file, 24), 8000u);       // samples per second
    EXPECT_EQ(U32(file, 28), 16000u);      // bytes per second
    EXPECT_EQ(U32(file, 32), 2u | (16u << 16));
    EXPECT_EQ(U32(file, 40), 4u); // coder
    EXPECT_EQ(file.substr(56, 4), "data");
    // The data size counts whole 320-byte units and drops the rest, unlike the RIFF size: 700
    // sound bytes give 640, and 21 give 0.
    EXPECT_EQ(U32(file, 60), data / 320 * 320);
}

// The time that FixedClock hands out. It stands still until a test changes a field, which is how a
// test steps from one second to the next.
plat::SystemTime g_FixedNow{};

// Either pointer may be null. Local time equals UTC here, so file names built from it do not
// depend on the machine's time zone.
void FixedClock(plat::SystemTime* utc, plat::SystemTime* local) {
    if (utc != nullptr) {
        *utc = g_FixedNow;
    }
    if (local != nullptr) {
        *local = g_FixedNow;
    }
}

// Every test's folder is in one temporary folder of this program's: the session log that a test opens stays
// in that test's folder until the program ends.
const ov9ktest::TempFolder& ProgramFolder() {
    static const ov9ktest::TempFolder folder("vesmon-dev");
    return folder;
}

// Runs each test with the current directory set to a folder named after it. Capture files are
// created under relative names, so they land there, and Files() sees no other test's files.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = ProgramFolder().path() / ov9ktest::test_name();
        fs::create_directories(dir);
        fs::current_path(dir);
    }
    // Undoes what is shared by the whole process. It runs after a fatal assertion too, so a test
    // that stops halfway leaves neither its clock nor its directory to the next. It also runs for
    // tests that never called CreateVesmonDevice, so the delete has to accept that there is no
    // device.
    void TearDown() override {
        plat::set_clock_source(nullptr);
        DeleteVesmonDevice();
        // The settings are global and outlive the test: a flag left set by the disconnect test
        // would fail a later one that expects it clear.
        g_Settings.blDeviceLost = false;
        fs::current_path(home);
    }
    // Taken when the fixture object is built, before SetUp changes the directory.
    const fs::path home = fs::current_path();
    fs::path dir;
};

// Feeds the dispatcher directly, with no driver behind it. The two payloads of 13 and 8 bytes join
// to 21 bytes of sound, with none of the padding between them.
TEST_F(DeviceTest, StreamDataOfTheSelectedLineOnlyWithRoundedSpacing) {
    CVesmonDevice device;
    device.SetSelectedLine(1);
    ASSERT_EQ(device.dwCreateStreamFile(), 0u);
    // Sizes 45 and 40: the second starts at byte 48. Line 2 and a debug text of line 1 stay out.
    const auto fill = Fill({Vmsg(7, 1, 0, 0, "ABCDEFGHIJKLM"), Vmsg(7, 1, 0, 0, "12345678"),
                            Vmsg(7, 2, 0, 0, "zzzz"), Vmsg(6, 1, 0, 0, std::string("abcd", 5))});
    device.DispatchBuffer(fill.data(), std::uint32_t(fill.size()));
    // Closing comes before reading: the header's sizes are checked, and they are final only in a
    // closed file.
    device.CloseStreamFile();
    const auto files = Files(".vsx");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string().rfind("L1-[", 0), 0u);
    const std::string file = ov9k::simrunner::read_file(files[0].string());
    ExpectHeader(file, 21);
    EXPECT_EQ(file.substr(64), "ABCDEFGHIJKLM12345678");
}

// The broken message stands between two good ones. "late" is well formed but must not be stored:
// the walk finds a message by the size of the one before it, so after a bad header there is no
// known place to go on from.
TEST_F(DeviceTest, MalformedMessagesEndTheWalkInsideTheBuffer) {
    struct Case {
        const char* name;
        std::vector<unsigned char> second;
    };
    std::vector<unsigned char> badMagic = Vmsg(7, 0, 0, 0, "BAD!");
    badMagic[4] ^= 0xFF;
    // Each of the three messages is 36 bytes long, so the fill has 108: a size of 4000 points far
    // past its end, and a size of 8 is less than the 32-byte header.
    const Case cases[] = {
        {"size past the fill", Vmsg(7, 0, 0, 0, "LONG", 4000)},
        {"size below the header", Vmsg(7, 0, 0, 0, "TINY", 8)},
        {"wrong magic", badMagic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so the capture of the case before is removed or the count of
        // one file below would fail.
        for (const fs::path& old : Files(".vsx")) {
            fs::remove(old);
        }
        CVesmonDevice device;
        device.SetSelectedLine(0);
        ASSERT_EQ(device.dwCreateStreamFile(), 0u);
        auto fill = Fill({Vmsg(7, 0, 0, 0, "good"), c.second, Vmsg(7, 0, 0, 0, "late")});
        // Exactly the bytes the walk may look at: a heap buffer of the fill size shows any overread.
        std::vector<unsigned char> exact(fill.begin(), fill.end());
        device.DispatchBuffer(exact.data(), std::uint32_t(exact.size()));
        device.CloseStreamFile();
        const auto files = Files(".vsx");
        ASSERT_EQ(files.size(), 1u);
        const std::string file = ov9k::simrunner::read_file(files[0].string());
        ExpectHeader(file, 4);
        EXPECT_EQ(file.substr(64), "good");
    }
}

TEST_F(DeviceTest, BlockEndOfTheSelectedLineStartsANewOscFile) {
    CVesmonDevice device;
    device.SetSelectedLine(0);
    ASSERT_EQ(device.dwCreateOscFile(), 0u);
    // Another line's block end switches nothing; the selected line's does.
    const auto fill = Fill({Vmsg(3, 0, 0, 0, "AAAA"), Vmsg(3, 1, 0, ov9k::OSC_BLOCK_END, "xxxx"),
                            Vmsg(3, 0, 0, ov9k::OSC_BLOCK_END, "BBBB"), Vmsg(3, 0, 0, 0, "CC")});
    device.DispatchBuffer(fill.data(), std::uint32_t(fill.size()));
    device.CloseOscFile();
    auto files = Files(".osc");
    ASSERT_EQ(files.size(), 2u);
    // In the same second the new file's name takes the counter 2 ("...]_0002.osc"), so it never replaces
    // the first; on a new second it has a plain name of its own. Either way it sorts after the first.
    const std::string first = ov9k::simrunner::read_file(files.front().string());
    ExpectHeader(first, 8);
    EXPECT_EQ(first.substr(64), "AAAABBBB");
    const std::string last = ov9k::simrunner::read_file(files.back().string());
    ExpectHeader(last, 2);
    EXPECT_EQ(last.substr(64), "CC");
}

TEST_F(DeviceTest, AFailedCreateIsReportedOnceAndALaterBlockGetsItsFile) {
    // Every name of one second is taken: the plain one and the counters up to 9999.
    g_FixedNow = plat::SystemTime{2009, 3, 6, 7, 14, 5, 9, 0};
    plat::set_clock_source(FixedClock);
    const std::string stem = "Osc_ch0-[2009-03-07][14-05-09]";
    std::ofstream(stem + ".osc") << "earlier";
    // The plain name counts as the first of its second, so the counters begin at 2.
    for (int n = 2; n <= 9999; ++n) {
        char counter[8];
        std::snprintf(counter, sizeof counter, "_%04d", n);
        std::ofstream(stem + counter + ".osc") << "earlier";
    }
    CVesmonDevice device;
    device.SetSelectedLine(0);
    const auto block = Fill({Vmsg(3, 0, 0, 0, "AAAA"), Vmsg(3, 0, 0, ov9k::OSC_BLOCK_END, "BBBB")});
    const auto rest = Fill({Vmsg(3, 0, 0, 0, "CCCC")});
    vesmon_test::CaptureConsole();
    EXPECT_EQ(device.dwCreateOscFile(), plat::err::FILE_EXISTS);
    device.DispatchBuffer(block.data(), std::uint32_t(block.size())); // dropped; its end fails again
    // A new second has free names. "AAAA" and "BBBB" still find no open file and are lost, but the
    // block end that comes with "BBBB" now creates one, and "CCCC" goes into it: 4 bytes.
    g_FixedNow.wSecond = 10;
    device.DispatchBuffer(block.data(), std::uint32_t(block.size())); // dropped; its end gets a file
    device.DispatchBuffer(rest.data(), std::uint32_t(rest.size()));
    device.CloseOscFile();
    const std::string out = vesmon_test::CapturedConsole();

    const std::string report = "Error> Can`t create the oscillogram file. System error: 80.\n";
    EXPECT_NE(out.find(report), std::string::npos) << out;
    // The first and the last place of the text are the same, so it occurs once, although the
    // create failed twice.
    EXPECT_EQ(out.find(report), out.rfind(report)) << "reported once:\n" << out;
    // The last name tried still has its old content, so a failed create overwrites nothing.
    EXPECT_EQ(ov9k::simrunner::read_file(stem + "_9999.osc"), "earlier");
    const std::string later = ov9k::simrunner::read_file("Osc_ch0-[2009-03-07][14-05-10].osc");
    ExpectHeader(later, 4);
    EXPECT_EQ(later.substr(64), "CCCC");
}

// Traces how a record becomes text: 8 ticks make one printed unit, so 8000 ticks read 1000.000 and
// 20000000 read 2500000.000. The tag's first part chooses the context name, 4 for "10ms" and 0 for
// "Main", and the other two give the pair before it.
TEST(TraceLine, FieldsOfOneRecord) {
    std::vector<unsigned char> m(ov9k::TRACE_TEXT_OFFSET + 3, 0);
    ov9k::TraceMessage t{};
    t.header.size = std::uint32_t(m.size());
    t.header.magic = ov9k::DRIVER_MESSAGE_MAGIC;
    t.record.tag = ov9k::trace_tag(4, 1, 2);
    t.record.ticks = 8000;
    t.record.number = 7;
    t.record.level = 2;
    std::memcpy(t.record.name, "DSP", 4);
    std::memcpy(m.data(), &t, sizeof t);
    std::memcpy(m.data() + ov9k::TRACE_TEXT_OFFSET, "ok", 3);
    wchar_t line[TRACE_LINE_LENGTH];
    FormatTraceRecord(m.data(), std::uint32_t(m.size()), line, TRACE_LINE_LENGTH);
    EXPECT_EQ(std::wstring(line), L"BIN WARN :1,2:10ms :000001000.000:             DSP(007):ok");
    t.record.ticks = 20000000;
    t.record.tag = ov9k::trace_tag(0, 0, 11);
    // Only the record is written again; the text "ok" stays in place behind it.
    std::memcpy(m.data(), &t, sizeof t);
    FormatTraceRecord(m.data(), std::uint32_t(m.size()), line, TRACE_LINE_LENGTH);
    EXPECT_EQ(std::wstring(line), L"BIN WARN :P,C:Main :002500000.000:             DSP(007):ok");
}

// Against the stand-in: its default boards, the first running, the second needing its firmware.
class StandInTest : public DeviceTest {
protected:
    CVesmonDevice* Attach(const std::wstring& firmware, std::uint32_t number) {
        firmwarePath = firmware;
        CVesmonDevice* device = CreateVesmonDevice();
        if (device == nullptr) {
            return nullptr;
        }
        g_Settings.lpDevice = device;
        device->SetFirmwarePath(firmwarePath.c_str());
        EXPECT_EQ(device->dwEnumerateBoards(true, number), 0u);
        return device;
    }
    std::wstring firmwarePath;
    ov9k::simrunner::Server sim;
};

// Widens byte by byte, which is right only for a path in plain ASCII.
std::wstring Firmware() {
    const std::string p = std::string(OV9K_SAMPLES_DIR) + "/firmware.bin";
    return std::wstring(p.begin(), p.end());
}

// A missing firmware file does not fail the enumeration, which still returns 0: it shows in the
// second board's crash flag and in the handles, which stay invalid.
TEST_F(StandInTest, AttachWithAndWithoutFirmware) {
    ASSERT_TRUE(sim.start({"--quiet"}));
    CVesmonDevice* device = Attach(L"no-such-firmware.bin", 1);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->dwBoardCount(), 2u);
    const BoardStatus* b = device->pBoardStatus();
    EXPECT_EQ(b[0].busy, 1);
    EXPECT_EQ(b[0].crash, 0);
    EXPECT_EQ(b[0].lines, 4u);
    EXPECT_EQ(b[0].handle, ov9k::INVALID_BOARD_HANDLE);
    EXPECT_EQ(b[1].crash, 1);
    EXPECT_EQ(b[1].handle, ov9k::INVALID_BOARD_HANDLE);
    EXPECT_EQ(device->dwGetSelectedHandle(), ov9k::INVALID_BOARD_HANDLE);
    // The status pointer b belongs to this device, so it is fetched again after the second attach.
    DeleteVesmonDevice();

    device = Attach(Firmware(), 1);
    ASSERT_NE(device, nullptr);
    b = device->pBoardStatus();
    EXPECT_EQ(b[1].busy, 0);
    EXPECT_EQ(b[1].crash, 0);
    const std::uint32_t h = device->dwGetSelectedHandle();
    EXPECT_NE(h, ov9k::INVALID_BOARD_HANDLE);
    EXPECT_EQ(b[1].handle, h);
    // Lines count from 0, so 3 is the last of four and 4 is refused. The handle is good only with
    // its own board: board 0 is another one, and board 2 does not exist.
    EXPECT_TRUE(device->blCheckLine(1, h, 3));
    EXPECT_FALSE(device->blCheckLine(1, h, 4));
    EXPECT_FALSE(device->blCheckLine(0, h, 0));
    EXPECT_FALSE(device->blCheckLine(2, h, 0));
    device->PrintDevicesInfo();
}

TEST_F(StandInTest, LineSetupSentOrRefused) {
    ASSERT_TRUE(sim.start({"--quiet"}));
    CVesmonDevice* device = Attach(Firmware(), 1);
    ASSERT_NE(device, nullptr);
    const std::string sample = std::string(OV9K_SAMPLES_DIR) + "/line-setup.ini";
    EXPECT_EQ(device->dwApplyLineSetup(1, std::wstring(sample.begin(), sample.end()).c_str()), 0);
    EXPECT_EQ(device->dwApplyLineSetup(1, L"no-such-setup.ini"), -1);
    // The library's list is cleared after a refusal: the next parse starts empty and succeeds.
    EXPECT_EQ(device->dwApplyLineSetup(1, std::wstring(sample.begin(), sample.end()).c_str()), 0);
}

void SetRun(CVesmonDevice* device, std::uint32_t flags, std::uint32_t line) {
    g_Settings.dwDeviceNumber = 1;
    g_Settings.dwBoardHandle = device->dwGetSelectedHandle();
    g_Settings.dwLine = line;
    g_Settings.dwFlags = flags;
}

// Waits (safety net only) until `done` holds.
template <class F> bool WaitFor(F done, std::uint32_t ms = 60000) {
    const std::uint32_t start = plat::tick_count();
    while (!done()) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        if (plat::tick_count() - start > ms) {
            return false;
        }
        plat::sleep_ms(10);
    }
    return true;
}

TEST_F(StandInTest, RawStreamRunLeavesAValidCapture) {
    ASSERT_TRUE(sim.start({"--quiet", "--fast"}));
    CVesmonDevice* device = Attach(Firmware(), 1);
    ASSERT_NE(device, nullptr);
    SetRun(device, FLAG_STREAM_RAW, 2);
    ASSERT_EQ(dwStartSession(), 0);
    ASSERT_EQ(Files(".vsx").size(), 1u);
    const fs::path file = Files(".vsx")[0];
    EXPECT_EQ(file.filename().string().rfind("L2-[", 0), 0u);
    // 200000 bytes are about 12.5 seconds of sound at 16000 bytes a second.
    EXPECT_TRUE(WaitFor([&] { return fs::file_size(file) > 200000; }));
    dwStopSession();
    const std::string bytes = ov9k::simrunner::read_file(file.string());
    ASSERT_GT(bytes.size(), 200064u);
    ExpectHeader(bytes, std::uint32_t(bytes.size() - 64));
    EXPECT_EQ((bytes.size() - 64) % 2, 0u);
    EXPECT_FALSE(g_Settings.blDeviceLost.load());
}

TEST_F(StandInTest, DriverGoingAwayEndsTheRunWithClosedFiles) {
    const fs::path scenario = dir / "gone.txt";
    {
        std::FILE* f = std::fopen(scenario.string().c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("600 VESMON disconnect\n", f);
        std::fclose(f);
    }
    ASSERT_TRUE(sim.start({"--quiet", "--scenario", scenario.string()}));
    CVesmonDevice* device = Attach(Firmware(), 1);
    ASSERT_NE(device, nullptr);
    SetRun(device, FLAG_STREAM_RAW, 0);
    ASSERT_EQ(dwStartSession(), 0);
    EXPECT_TRUE(WaitFor([] { return g_Settings.blDeviceLost.load(); }));
    // The lost driver only raises the flag; the session is still stopped here before the file is
    // read.
    dwStopSession();
    const auto files = Files(".vsx");
    ASSERT_EQ(files.size(), 1u);
    const std::string bytes = ov9k::simrunner::read_file(files[0].string());
    ASSERT_GE(bytes.size(), 64u);
    ExpectHeader(bytes, std::uint32_t(bytes.size() - 64));
}

} // namespace

namespace {

// Last test of the program: it closes the session log, which stays closed.
TEST_F(StandInTest, TraceLinesAtLevelThreeForTheChosenBoardOnly) {
    const fs::path scenario = dir / "trace.txt";
    {
        std::FILE* f = std::fopen(scenario.string().c_str(), "w");
        ASSERT_NE(f, nullptr);
        // The first record differs from the second by its handle, 8 against the chosen 7, and
        // comes first, so once "mine" is in the log "not mine" has had its turn.
        std::fputs("0 TRACER trace handle=8 level=1 ctx=2 origin=0x12 ticks=8 number=1 name=\"other\" "
                   "text=\"not mine\"\n"
                   "+ TRACER trace handle=7 level=3 ctx=1 origin=0x5A ticks=8000 number=2 name=\"drv\" "
                   "text=\"mine\"\n",
                   f);
        std::fclose(f);
    }
    ASSERT_TRUE(sim.start({"--quiet", "--scenario", scenario.string()}));
    SetLogLevel(3);
    g_Settings.dwBoardHandle = 7;
    g_Settings.lpTraceCapture = CreateTraceCapture();
    ASSERT_NE(g_Settings.lpTraceCapture.load(), nullptr);
    // The log was opened by the first line of an earlier test, in that test's folder.
    auto logPath = [&] {
        const std::string name = g_SessionLog.pszFileName();
        if (!name.empty()) {
            // The folder that holds the log is not known here, so every test's folder is tried for
            // its name.
            for (const auto& e : fs::directory_iterator(ProgramFolder().path())) {
                if (fs::exists(e.path() / name)) {
                    return (e.path() / name).string();
                }
            }
        }
        return std::string();
    };
    std::string log;
    EXPECT_TRUE(WaitFor([&] {
        // Writes out the buffered output of every open stream in this process, so the read below
        // sees the lines logged so far.
        std::fflush(nullptr);
        log = ov9k::simrunner::read_file(logPath());
        return log.find("mine") != std::string::npos;
    }));
    // The capture goes before the log, so that lines it still logs while stopping have an open log
    // to go to.
    DeleteTraceCapture();
    CloseLog();
    log = ov9k::simrunner::read_file(logPath());
    EXPECT_NE(log.find("BIN INFO :5,M:Ether:000001000.000:             drv(002):mine"), std::string::npos);
    EXPECT_EQ(log.find("not mine"), std::string::npos);
}

} // namespace
