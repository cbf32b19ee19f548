// The command packets of a "One command string" run, byte for byte as the stand-in receives them: the line
// setup, then the start and stop words of the run options. The stand-in is served in this process so every
// write is seen as it arrives, refused or not.
#include "CommandLine.h"
#include "Modes.h"
#include "SessionLog.h"
#include "SessionSettings.h"

#include "server.h"
#include "sim_core.h"

#include "ov9ktest/temp_folder.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(std::uint8_t(v >> (8 * i)));
    }
}

// A fresh stand-in hands out handle 1 to the first board attached.
constexpr std::uint32_t HANDLE = 1;

// size, magic, board handle, line, then the payload: the words, then any single bytes.
Bytes Packet(std::uint32_t line, std::vector<std::uint32_t> words, Bytes tail = {}) {
    Bytes p;
    Put32(p, std::uint32_t(16 + 4 * words.size() + tail.size()));
    Put32(p, 0xEBCD00AF);
    Put32(p, HANDLE);
    Put32(p, line);
    for (std::uint32_t w : words) {
        Put32(p, w);
    }
    p.insert(p.end(), tail.begin(), tail.end());
    return p;
}

std::string Hex(const Bytes& b) {
    std::string s;
    char two[4];
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::snprintf(two, sizeof two, "%02X", b[i]);
        s += (i != 0 && i % 4 == 0) ? " " : "";
        s += two;
    }
    return s;
}

// Line setups: a setting of line 1 (BITRATE, towards the exchange, 64000 and 7) and a command for line 0.
const char SETUP[] = "{CONFIGline1}\nBITRATE TO_ATC = 64000 7\n{/CONFIGline1}\n"
                     "{COMMAND}\nline0 MONITOR_OFF\n{/COMMAND}\n";
// The same with a command for line 5 between them: the board has 4 lines, so the walk stops there.
const char SETUP_PAST_LINES[] = "{CONFIGline1}\nBITRATE TO_ATC = 64000 7\n{/CONFIGline1}\n"
                                "{COMMAND}\nline5 MONITOR_ON\nline0 MONITOR_OFF\n{/COMMAND}\n";

const Bytes SET_LINE1 = Packet(1, {0x30010180, 64000, 7});
const Bytes OFF_LINE0 = Packet(0, {0x40000200});

struct PacketCase {
    const char* name;
    const char* setup;
    std::vector<std::wstring> options;
    bool uncreatableFiles; // the run's folder takes no new file
    int result;
    std::vector<Bytes> packets;
};

const PacketCase CASES[] = {
    {"/M with the raw stream",
     SETUP,
     {L"/L:1", L"/M", L"/SR"},
     false,
     0,
     {SET_LINE1, OFF_LINE0, Packet(1, {0x40010100}), Packet(1, {0x40010401}), Packet(1, {0x40010501})}},
    {"no /M",
     SETUP,
     {L"/L:1", L"/SR"},
     false,
     0,
     {SET_LINE1, OFF_LINE0, Packet(1, {0x40010200}), Packet(1, {0x40010401}), Packet(1, {0x40010501})}},
    {"/SR on line 0, /SP dropped",
     SETUP,
     {L"/SR", L"/SP"},
     false,
     0,
     {SET_LINE1, OFF_LINE0, Packet(0, {0x40000200}), Packet(0, {0x40000401}), Packet(0, {0x40000501})}},
    {"/O:tlph with its window and gain",
     SETUP,
     {L"/L:2", L"/O:tlph", L"/LDAC:10", L"/HDAC:200", L"/GAIN:2"},
     false,
     0,
     {SET_LINE1, OFF_LINE0, Packet(2, {0x40020380}, {10, 200, 2}), Packet(2, {0x40021400})}},
    {"/O without suffix overrides /M and /SR",
     SETUP,
     {L"/L:3", L"/O", L"/M", L"/SR"},
     false,
     0,
     {SET_LINE1, OFF_LINE0, Packet(3, {0x40030300}, {0, 255, 3}), Packet(3, {0x40031400})}},
    {"stream file that cannot be created: no start word, the stop word all the same",
     SETUP,
     {L"/L:1", L"/SR"},
     true,
     EXIT_CAPTURE_LOST,
     {SET_LINE1, OFF_LINE0, Packet(1, {0x40010200}), Packet(1, {0x40010501})}},
    {"line setup stops at the first line past the board's",
     SETUP_PAST_LINES,
     {L"/L:1", L"/M", L"/SR"},
     false,
     0,
     {SET_LINE1, Packet(1, {0x40010100}), Packet(1, {0x40010401}), Packet(1, {0x40010501})}},
    {"line number past 32 bits is refused, not wrapped to line 1",
     SETUP,
     {L"/L:4294967297", L"/SR"},
     false,
     EXIT_NOTHING_RAN,
     {SET_LINE1, OFF_LINE0}},
};

std::wstring Wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// A folder in which not even an administrator can create a file.
fs::path UncreatableFolder() {
#ifdef _WIN32
    return fs::path("Z:\\proc");
#else
    return fs::path("/proc");
#endif
}

std::string Listing(const std::vector<Bytes>& packets) {
    std::string s;
    for (const Bytes& p : packets) {
        s += Hex(p) + "\n";
    }
    return s;
}

bool IsRawStreamStart(const Bytes& p) {
    if (p.size() != 20) {
        return false;
    }
    const std::uint32_t word = std::uint32_t(p[16]) | std::uint32_t(p[17]) << 8 | std::uint32_t(p[19]) << 24;
    return word == 0x40000401; // any line
}

bool HasFile(const fs::path& folder, const std::string& extension) {
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() == extension) {
            return true;
        }
    }
    return false;
}

// Back to the test's folder however the case ends.
struct CurrentFolder {
    explicit CurrentFolder(const fs::path& to) : home(fs::current_path()) { fs::current_path(to); }
    ~CurrentFolder() { fs::current_path(home); }
    fs::path home;
};

TEST(Packets, OfOneCommandRunsAsTheStandInReceivesThem) {
    ov9ksim::set_quiet(true);
    const ov9ktest::TempFolder scratch("vesmon-packets");
    const std::string firmware = std::string(OV9K_SAMPLES_DIR) + "/firmware.bin";
    int index = 0;
    for (const PacketCase& c : CASES) {
        SCOPED_TRACE(c.name);
        char deviceDir[4096];
        ASSERT_TRUE(plat::create_private_directory_a("vesmon-packets", deviceDir, sizeof deviceDir));
        ASSERT_TRUE(plat::set_env("OV9K_DEVICE_DIR", deviceDir));

        // One board of 4 lines that needs its firmware: the run chooses it with the default device number.
        ov9ksim::BoardConfig board;
        board.ioPort = 0xE000;
        board.plxPort = 0xD000;
        board.lines = 4;
        ov9ksim::Config config;
        config.boards = {board};
        ov9ksim::Simulator sim(config);
        const fs::path work = scratch.path() / ("case-" + std::to_string(index++));
        fs::remove_all(work);
        fs::create_directories(work);
        std::mutex lock;
        std::vector<Bytes> received;
        int streamStarts = 0, streamStartsAfterTheFile = 0;
        sim.device(ov9ksim::DEV_VESMON).written = [&](const std::uint8_t* data, std::uint32_t size) {
            std::lock_guard<std::mutex> g(lock);
            received.emplace_back(data, data + size);
            if (IsRawStreamStart(received.back())) {
                ++streamStarts;
                streamStartsAfterTheFile += HasFile(work, ".vsx") ? 1 : 0;
            }
        };
        ov9ksim::Server server(sim);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;

        const fs::path setup = work / "setup.ini";
        {
            std::FILE* f = std::fopen(setup.string().c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs(c.setup, f);
            std::fclose(f);
        }
        std::vector<std::wstring> args{L"ov9kVesmon", L"/BIN:" + Wide(firmware),
                                       L"/INI:" + Wide(setup.string())};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(L"/T:1"); // the run ends by its own timer
        std::vector<const wchar_t*> argv;
        for (const auto& a : args) {
            argv.push_back(a.c_str());
        }

        int result = 0;
        {
            CurrentFolder in(c.uncreatableFiles ? UncreatableFolder() : work);
            g_Settings.blDeviceLost = false;
            ASSERT_EQ(iParseCommandLine(int(argv.size()), argv.data(), g_Settings), MODE_ONE_COMMAND);
            result = dwRunOneCommand(int(argv.size()), argv.data());
        }
        server.stop();
        plat::remove_directory_a(deviceDir);
        EXPECT_EQ(result, c.result);
        {
            std::lock_guard<std::mutex> g(lock);
            EXPECT_EQ(Listing(received), Listing(c.packets));
            EXPECT_EQ(streamStartsAfterTheFile, streamStarts)
                << "the stream file is created before its start word";
        }
        std::error_code ignored;
        fs::remove_all(work, ignored); // the session log of a refused run may still be open in it
    }
    CloseLog(); // so that its folder can go (Windows removes no open file)
}

} // namespace
