// ov9ksim as a process, reached through the system layer's device files.
#include "sim_core.h"

#include "boardsim/simrunner.h"
#include "capture/walk.h"
#include "lineconfig/command_word.h"
#include "ov9ktest/console.h"
#include "ov9ktest/temp_folder.h"
#include "platform/console.h"
#include "platform/errtext.h"
#include "platform/io.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace ov9k;

namespace {

plat::Handle open_device(const wchar_t* name) {
    return plat::create_file(name, plat::GENERIC_READ | plat::GENERIC_WRITE, 0, plat::OPEN_EXISTING, 0);
}

const wchar_t VESMON[] = L"\\\\.\\ORVEL9K_VESMON";
const wchar_t TRACER[] = L"\\\\.\\ORVEL9K_TRACER";
const wchar_t MONITOR[] = L"\\\\.\\ORVEL9K_MONITOR";

struct Device {
    explicit Device(const wchar_t* name) : h(open_device(name)) {}
    ~Device() {
        if (plat::valid(h)) {
            plat::close_handle(h);
        }
    }
    std::uint32_t ioctl(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                        std::uint32_t outSize, std::uint32_t* returned = nullptr) {
        std::uint32_t n = 0;
        if (!plat::device_io_control(h, code, in, inSize, out, outSize, &n)) {
            return plat::last_error();
        }
        if (returned) {
            *returned = n;
        }
        return 0;
    }
    plat::Handle h;
};

class SimProcess : public ::testing::Test {
protected:
    void start(std::vector<std::string> args) {
        if (!plat::get_env("OV9KSIM_TEST_VERBOSE", nullptr, 0)) {
            args.push_back("--quiet");
        }
        ASSERT_TRUE(sim.start(args)) << sim.log();
    }
    void TearDown() override { EXPECT_EQ(sim.stop(), expectedExit) << sim.log(); }
    ov9ktest::TempFolder folder{"boardsim-e2e-" + ov9ktest::test_name()};
    simrunner::Server sim;
#if defined(_WIN32)
    std::uint32_t expectedExit = 1; // TerminateProcess
#else
    std::uint32_t expectedExit = 0;
#endif
};

TEST_F(SimProcess, ServesTheThreeDevicesExclusively) {
    start({});
    for (const wchar_t* name : {VESMON, TRACER, MONITOR}) {
        Device d(name);
        ASSERT_TRUE(plat::valid(d.h)) << plat::last_error();
        DriverVersion v{};
        std::uint32_t n = 0;
        ASSERT_EQ(d.ioctl(drvOv9kGetVersion, nullptr, 0, &v, sizeof v, &n), 0u);
        EXPECT_EQ(n, 16u);
        EXPECT_EQ(v.part[0], 1u);
        // A second client of an open device is refused.
        plat::Handle second = open_device(name);
        EXPECT_FALSE(plat::valid(second));
        EXPECT_EQ(plat::last_error(), plat::err::SHARING_VIOLATION);
    }
}

TEST_F(SimProcess, BoardRequestsPacketsAndData) {
    start({"--fast", "--board", "type=162,io=0xE000,plx=0xD000,irq=9,bus=4,lines=2"});
    Device d(VESMON);
    ASSERT_TRUE(plat::valid(d.h));
    std::uint32_t count = 0;
    ASSERT_EQ(d.ioctl(drvOv9kGetPciBoardAmount, nullptr, 0, &count, 4), 0u);
    ASSERT_EQ(count, 1u);
    PciBoardInfo info{};
    ASSERT_EQ(d.ioctl(drvOv9kGetPciBoardInfo, nullptr, 0, &info, sizeof info), 0u);
    EXPECT_EQ(info.type, 162u);
    EXPECT_EQ(info.Irq, 9u);
    AttachRequest req{};
    req.port = info.IoPort;
    AttachReply reply{};
    EXPECT_EQ(d.ioctl(drvOv9kAttachBoard, &req, sizeof req, &reply, sizeof reply), plat::err::NOT_READY);
    req.imageAddress = 0x10000;
    req.imageLength = 1024;
    ASSERT_EQ(d.ioctl(drvOv9kAttachBoard, &req, sizeof req, &reply, sizeof reply), 0u);
    BoardProperties props{};
    ASSERT_EQ(d.ioctl(drvOv9kGetBoardProperties, &reply.boardHandle, 4, &props, sizeof props), 0u);
    EXPECT_EQ(props.lineCount, 2u);

    // A malformed packet is refused; the device goes on.
    std::uint8_t pk[20];
    VesmonCommandPacket head{20, 0x12345678, reply.boardHandle, 1};
    std::memcpy(pk, &head, 16);
    std::uint32_t word = vc_make_word(VC_KIND_CMD, 1, STREAM_START, VC_STREAM_RAW);
    std::memcpy(pk + 16, &word, 4);
    std::uint32_t n = 0;
    EXPECT_FALSE(plat::write_file(d.h, pk, sizeof pk, &n, nullptr));
    EXPECT_EQ(plat::last_error(), plat::err::INVALID_DATA);
    head.magic = DRIVER_MESSAGE_MAGIC;
    std::memcpy(pk, &head, 16);
    ASSERT_TRUE(plat::write_file(d.h, pk, sizeof pk, &n, nullptr)) << plat::last_error();
    EXPECT_EQ(n, 20u);

    std::vector<std::uint8_t> buf(0xE000);
    std::uint64_t streamBytes = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(plat::read_file(d.h, buf.data(), 0xE000, &n, nullptr)) << plat::last_error();
        auto r = walk_vesmon_messages(buf.data(), n, [&](const std::uint8_t* m, std::uint32_t size) {
            auto v = load_record<VesmonMessage>(m, size);
            EXPECT_EQ(v.line(), 1);
            if (v.type() == VMSG_STREAM_DATA) {
                streamBytes += size - 32;
            }
        });
        EXPECT_EQ(r.end, WalkEnd::Complete);
    }
    EXPECT_GT(streamBytes, 100000u);

    // The plain attach's refusal is the protocol's normal answer; the packet with a wrong magic is a fault.
    // The log keeps their order: once the packet's line is in, so is any line of the attach before it.
    EXPECT_TRUE(sim.logged("ov9ksim: error: ORVEL9K_VESMON: command packet refused with 13")) << sim.log();
    const std::string log = sim.log();
    EXPECT_EQ(log.find("error: ORVEL9K_VESMON: device-control request 0xABF00040"), std::string::npos) << log;
}

TEST_F(SimProcess, ScenarioReplayedExactly) {
    const std::string path = folder.file("scenario.txt");
    {
        std::ofstream f(path);
        f << "0 TRACER trace time=0x01D9000000000000 level=3 ctx=1 origin=0x5A ticks=8 number=1 name=n "
             "text=t\n"
             "+ TRACER raw 2C000000 AF00CDEB 00000000 00000000 0000000000000000 FFFFFFFF 00000000 00000000\n"
             "+ TRACER raw 0000000000000000\n"
             "0 TRACER raw 10000000 00000000 0102030405060708\n"
             "0 TRACER zero-read\n"
             "0 TRACER hold-read\n"
             "0 VESMON refuse code=0xABF00230 status=21\n";
    }
    start({"--scenario", path});
    ov9ksim::Scenario s;
    std::string error;
    ASSERT_TRUE(ov9ksim::load_scenario(path, s, error)) << error;
    Device tr(TRACER);
    ASSERT_TRUE(plat::valid(tr.h));
    std::vector<std::uint8_t> buf(131072);
    for (int i = 0; i < 3; ++i) {
        std::uint32_t n = 0;
        ASSERT_TRUE(plat::read_file(tr.h, buf.data(), 131072, &n, nullptr)) << plat::last_error();
        const ov9ksim::Bytes& want = s.items[ov9ksim::DEV_TRACER][std::size_t(i)].bytes;
        ASSERT_EQ(n, want.size());
        EXPECT_TRUE(n == 0 || std::memcmp(buf.data(), want.data(), n) == 0) << "read " << i;
    }
    Device v(VESMON);
    std::uint32_t count = 0;
    EXPECT_EQ(v.ioctl(drvOv9kGetPciBoardAmount, nullptr, 0, &count, 4), 21u);
}

// Text-mode output ends its lines in CR LF on Windows.
std::string plain(std::string text) {
    std::erase(text, '\r');
    return text;
}

// One variable of this process's environment, which the programs it starts inherit; put back at the end.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        char saved[4096];
        had_ = plat::get_env(name, saved, sizeof saved);
        if (had_) {
            saved_ = saved;
        }
        plat::set_env(name, value);
    }
    ~EnvVar() { plat::set_env(name_, had_ ? saved_.c_str() : nullptr); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string saved_;
};

// ov9ksim served alone, as a user starts it in a terminal: it serves until it is stopped, and the ready
// file tells when.
class SimAlone : public ::testing::Test {
protected:
    // The device folder and the ready file are in the test's own folder.
    void SetUp() override {
        dir = work.file("dev");
        ready = work.file("ready.txt");
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    }
    // Starts `ov9ksim ARGS --ready-file` and waits until it serves `folder`.
    void serve(simrunner::Program& p, std::vector<std::string> args, const std::string& folder) {
        served = folder;
        args.insert(args.begin(), simrunner::ov9ksim_path());
        args.insert(args.end(), {"--ready-file", ready});
        ASSERT_TRUE(p.start(args));
        ASSERT_TRUE(simrunner::wait_until([&] {
            return plain(simrunner::read_file(ready)) == folder + "\n";
        })) << p.output();
    }
    // Stops it as SIGTERM does (Windows: TerminateProcess).
    void stop(simrunner::Program& p) {
        p.terminate();
        std::uint32_t code = 0xFFFFFFFFu;
        ASSERT_TRUE(p.wait(60000, &code)) << p.output();
#if defined(_WIN32)
        EXPECT_EQ(code, 1u);
#else
        EXPECT_EQ(code, 0u) << p.output();
#endif
    }
    ov9ktest::TempFolder work{"ov9ksim-alone"};
    std::string dir, ready, served;
};

TEST_F(SimAlone, NamesItsFolderAndBoardsAndRefusesASecondCopyThere) {
    EnvVar env("OV9K_DEVICE_DIR", dir.c_str());
    simrunner::Program first;
    serve(first, {}, dir);
    EXPECT_EQ(plain(first.output()),
              "ov9ksim: serving ORVEL9K_VESMON, ORVEL9K_TRACER and ORVEL9K_MONITOR in " + dir +
                  " with 2 boards\n"
                  "ov9ksim: board 0: type 161, 4 lines, running\n"
                  "ov9ksim: board 1: type 161, 4 lines, needs its firmware\n");
    // A second copy on the same folder, named by the environment or by --device-dir; quiet or not, it
    // says why it cannot serve.
    const std::vector<std::vector<std::string>> seconds = {{"--quiet"}, {"--device-dir", dir}};
    for (const auto& args : seconds) {
        std::vector<std::string> argv{simrunner::ov9ksim_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = simrunner::run_program(argv);
        ASSERT_TRUE(r.started) << r.output;
        EXPECT_EQ(r.exitCode, 1u) << r.output;
        EXPECT_EQ(plain(r.output), "ov9ksim: error: another ov9ksim already serves " + dir + "\n");
    }
    // The first one still serves.
    Device d(VESMON);
    ASSERT_TRUE(plat::valid(d.h)) << plat::last_error();
    std::uint32_t count = 0;
    EXPECT_EQ(d.ioctl(drvOv9kGetPciBoardAmount, nullptr, 0, &count, 4), 0u);
    EXPECT_EQ(count, 2u);
    stop(first);
}

#if defined(_WIN32)
// Console events that reach this test's own process: a stop event sent to the wrong group reaches it too.
std::atomic<int> g_eventsHere{0};

// The console event that ov9ksim sends the program it runs when that program does not end by itself: sent
// to a program of the layer that heads a console process group of its own, it arrives, and the program ends
// by it; it reaches nobody else on the console, here the test that sent it. The program is ov9ksim served
// alone, which takes any console event as its stop; one that never arrives leaves it serving until it is
// ended without a say.
TEST_F(SimAlone, TheStopEventReachesAProgramInAGroupOfItsOwn) {
    ASSERT_TRUE(ov9ktest::console_of_its_own());
    // An event that reaches this process is taken and counted, and the test goes on to say so.
    const auto take = [](std::uint32_t) {
        ++g_eventsHere;
        return 1;
    };
    ASSERT_NE(plat::set_console_ctrl_handler(take, 1), 0);
    struct Removed {
        plat::ConsoleCtrlHandler handler;
        ~Removed() { plat::set_console_ctrl_handler(handler, 0); }
    } removed{take};
    const std::string log = work.file("sim.log");
    const std::string sim = simrunner::ov9ksim_path();
    const char* argv[] = {sim.c_str(), "--device-dir", dir.c_str(), "--ready-file", ready.c_str(), nullptr};
    plat::Handle h = plat::create_process_a(argv, log.c_str(), nullptr, true);
    ASSERT_TRUE(plat::valid(h)) << plat::last_error();
    // Its handler is installed before it serves.
    EXPECT_TRUE(simrunner::wait_until([&] { return plain(simrunner::read_file(ready)) == dir + "\n"; }));
    EXPECT_EQ(plat::send_stop_event(h), 1) << plat::last_error();
    std::uint32_t code = 0xFFFFFFFFu;
    const bool ended = plat::wait_process(h, 60000, &code) == plat::WAIT_OBJECT_0;
    if (!ended) {
        plat::kill_process(h);
        plat::wait_process(h, plat::INFINITE, &code);
    }
    plat::close_handle(h);
    EXPECT_TRUE(ended) << "the event never arrived: " << simrunner::read_file(log);
    EXPECT_EQ(code, 0u) << "a clean stop";
    EXPECT_NE(plain(simrunner::read_file(log)).find("ov9ksim: stopping\n"), std::string::npos)
        << simrunner::read_file(log);
    EXPECT_EQ(g_eventsHere.load(), 0) << "the event reached the test's own process too";
}
#endif

#if !defined(_WIN32)
TEST_F(SimAlone, DefaultFolderIsNamedToo) {
    EnvVar noDir("OV9K_DEVICE_DIR", nullptr);
    EnvVar runtime("XDG_RUNTIME_DIR", dir.c_str());
    simrunner::Program p;
    serve(p, {"--board", "type=170,plx=0xD800,irq=5,bus=1,lines=1,running"}, dir + "/ov9k");
    EXPECT_EQ(plain(p.output()), "ov9ksim: serving ORVEL9K_VESMON, ORVEL9K_TRACER and ORVEL9K_MONITOR in " +
                                     dir +
                                     "/ov9k with 1 board\nov9ksim: board 0: type 170, 1 line, running\n");
    stop(p);
}
#endif

// The system's words for a status, as ov9ksim's messages give them: "<text> (error N)".
std::string status_words(std::uint32_t code) {
    char text[1024];
    std::string words = plat::error_text_a(code, text, int(sizeof text)) > 0 ? text : "";
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r')) {
        words.pop_back();
    }
    return words + " (error " + std::to_string(code) + ")";
}

// A start-up that cannot serve: exit code 1 and the one line ov9ksim gives for it.
std::string refused_start(const std::string& folder) {
    EnvVar env("OV9K_DEVICE_DIR", folder.c_str());
    auto r = simrunner::run_program({simrunner::ov9ksim_path(), "--quiet"});
    EXPECT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.exitCode, 1u) << r.output;
    return plain(r.output);
}

TEST_F(SimAlone, FolderLengthLimitIsTheOneItStates) {
    // A folder far too long: the message, whole, says how long one may be; one of that length serves.
    const std::string tooLong = dir + "/" + std::string(1100, 'x');
    const std::string out = refused_start(tooLong);
    // The device named is the one with the longest name, whichever that is.
    const std::string prefix = "ov9ksim: error: cannot serve ORVEL9K_";
    ASSERT_EQ(out.substr(0, prefix.size()), prefix) << out;
    const std::string head = " in " + tooLong + ": " + status_words(plat::err::FILENAME_EXCED_RANGE) +
                             ": the device folder may be at most ";
    const std::size_t at = out.find(head);
    ASSERT_NE(at, std::string::npos) << out;
    const std::size_t most = std::stoul(out.substr(at + head.size()));
    EXPECT_EQ(out.substr(at + head.size()),
              std::to_string(most) + " bytes long, this one is " + std::to_string(tooLong.size()) + "\n");
    ASSERT_GT(most, dir.size() + 1);
    const std::string longest = dir + "/" + std::string(most - dir.size() - 1, 'y');
    // One byte more is refused before anything is served there: the folder is not made.
    EXPECT_NE(refused_start(longest + "z")
                  .find(" in " + longest + "z: " + status_words(plat::err::FILENAME_EXCED_RANGE) +
                        ": the device folder may be at most " + std::to_string(most) + " "),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(longest + "z"));
    EnvVar env("OV9K_DEVICE_DIR", longest.c_str());
    simrunner::Program p;
    serve(p, {"--quiet"}, longest);
    stop(p);
}

#if !defined(_WIN32)
TEST_F(SimAlone, StartUpErrorsSayWhatIsWrong) {
    std::ofstream(dir + "/afile") << "a file";
    struct Case {
        const char* what;
        std::string folder;
        std::uint32_t status;
        std::string advice;
    } cases[] = {
        {"a folder above it is a file", dir + "/afile/dev", plat::err::PATH_NOT_FOUND,
         "ov9ksim makes the device folder but not the folders above it, and one of them is missing or is not "
         "a folder"},
        {"a folder above it is missing", dir + "/missing/dev", plat::err::PATH_NOT_FOUND,
         "ov9ksim makes the device folder but not the folders above it, and one of them is missing or is not "
         "a folder"},
        {"the folder is a file", dir + "/afile", plat::err::ACCESS_DENIED,
         "the device folder must be a folder that belongs to this user"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refused_start(c.folder), "ov9ksim: error: cannot serve ORVEL9K_VESMON in " + c.folder +
                                               ": " + status_words(c.status) + ": " + c.advice + "\n")
            << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
    std::filesystem::remove(dir + "/afile");
}

TEST_F(SimAlone, AnotherUsersFolderIsRefusedInWords) {
    // The root folder belongs to root; as root, a folder is given to another user.
    std::string other = "/";
    if (plain(simrunner::run_program({"id", "-u"}).output) == "0\n") {
        other = work.file("others");
        std::filesystem::create_directory(other);
        auto given = simrunner::run_program({"chown", "65534", other});
        ASSERT_EQ(given.exitCode, 0u) << given.output;
    }
    EXPECT_EQ(refused_start(other), "ov9ksim: error: cannot serve ORVEL9K_VESMON in " + other + ": " +
                                        status_words(plat::err::ACCESS_DENIED) +
                                        ": the device folder must be a folder that belongs to this user and "
                                        "that this user may write in\n");
}

// As a user meets them where root's rights do not reach: a read-only file system, and a folder above the
// device folder that this user may not write in. A user namespace (unshare) gives an unprivileged user the
// mount, and root a user whose rights end at the files of users it does not map.
TEST_F(SimAlone, AccessDeniedAdviceFitsItsCause) {
    if (simrunner::run_program({"unshare", "-rm", "true"}).exitCode != 0) {
        GTEST_SKIP() << "no user namespace (unshare -rm) here";
    }
    const std::string ro = work.file("ro"), locked = work.file("locked");
    std::filesystem::create_directory(ro);
    std::filesystem::create_directory(locked);
    struct Case {
        const char* what;
        std::string setup, folder, advice;
    } cases[] = {
        {"the device folder on a read-only mount", "mount -t tmpfs -o ro none '" + ro + "'", ro,
         ro + " is on a read-only file system: name a device folder on one that can be written"},
        {"a device folder to make on a read-only mount", "mount -t tmpfs -o ro none '" + ro + "'",
         ro + "/dev", ro + " is on a read-only file system: name a device folder on one that can be written"},
        {"a folder above it that this user may not write in", "true", locked + "/dev",
         "this user may not make the device folder in " + locked +
             ": name a device folder in a place where this user may make folders"},
    };
    // As root: another user's folder, closed to root in the namespace, which maps this user alone. Else a
    // folder of one's own that one may not write in, outside a namespace (where one would be its root).
    const bool root = plain(simrunner::run_program({"id", "-u"}).output) == "0\n";
    if (root) {
        auto given = simrunner::run_program({"chown", "65534", locked});
        ASSERT_EQ(given.exitCode, 0u) << given.output;
    } else {
        std::filesystem::permissions(locked,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    for (const Case& c : cases) {
        EnvVar env("OV9K_DEVICE_DIR", c.folder.c_str());
        std::vector<std::string> argv{"sh", "-c",
                                      c.setup + " && exec '" + simrunner::ov9ksim_path() + "' --quiet"};
        if (root || c.folder != locked + "/dev") {
            argv.insert(argv.begin(), {"unshare", "-rm"});
        }
        auto r = simrunner::run_program(argv);
        EXPECT_EQ(r.exitCode, 1u) << c.what << ": " << r.output;
        EXPECT_EQ(plain(r.output), "ov9ksim: error: cannot serve ORVEL9K_VESMON in " + c.folder + ": " +
                                       status_words(plat::err::ACCESS_DENIED) + ": " + c.advice + "\n")
            << c.what;
    }
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

TEST_F(SimAlone, AnotherOv9ksimOnlyWhenOneAnswers) {
    // A plain file at a device's name: said so, and left as it is.
    const std::string file = dir + "/ORVEL9K_TRACER";
    std::ofstream(file) << "not a socket";
    EXPECT_EQ(refused_start(dir),
              "ov9ksim: error: cannot serve ORVEL9K_TRACER in " + dir + ": " +
                  status_words(plat::err::FILE_EXISTS) + ": " + file +
                  " is there and is not a device socket; no ov9ksim serves there: remove it, "
                  "or name another folder\n");
    EXPECT_EQ(simrunner::read_file(file), "not a socket");
    EXPECT_FALSE(std::filesystem::exists(dir + "/ORVEL9K_VESMON")); // the device served before it is gone
    std::filesystem::remove(file);
    // The sockets of a stand-in that was killed answer nobody: a new one serves in their place.
    EnvVar env("OV9K_DEVICE_DIR", dir.c_str());
    {
        simrunner::Program killed;
        serve(killed, {"--quiet"}, dir);
        killed.kill();
        ASSERT_TRUE(killed.wait(60000));
    }
    ASSERT_TRUE(std::filesystem::exists(dir + "/ORVEL9K_VESMON"));
    plat::delete_file_a(ready.c_str());
    simrunner::Program p;
    serve(p, {"--quiet"}, dir);
    stop(p);
}

TEST_F(SimAlone, RelativeFolderIsNamedAbsolute) {
    // Started in `dir` with a relative folder: it names the folder that another terminal can use.
    EnvVar env("OV9K_DEVICE_DIR", "reldev");
    simrunner::Program p;
    served = dir + "/reldev";
    ASSERT_TRUE(p.start(
        {"sh", "-c",
         "cd '" + dir + "' && exec '" + simrunner::ov9ksim_path() + "' --ready-file '" + ready + "'"}));
    ASSERT_TRUE(simrunner::wait_until([&] { return !simrunner::read_file(ready).empty(); })) << p.output();
    EXPECT_EQ(simrunner::read_file(ready), served + "\n");
    EXPECT_EQ(p.output().substr(0, p.output().find('\n')),
              "ov9ksim: serving ORVEL9K_VESMON, ORVEL9K_TRACER and ORVEL9K_MONITOR in " + served +
                  " with 2 boards");
    {
        EnvVar absolute("OV9K_DEVICE_DIR", served.c_str());
        Device d(VESMON);
        EXPECT_TRUE(plat::valid(d.h)) << plat::last_error();
    }
    stop(p);
}
#endif

#if !defined(_WIN32)
// The reader of its log has gone (`ov9ksim 2>&1 | grep -m1 serving`): it serves on, quiet or not, and a
// stop still ends it cleanly. Its log here is a FIFO whose only reader the shell closes before it names
// ov9ksim's process, so every line is written after the reader has gone.
TEST_F(SimAlone, ServesOnWhenItsLogHasNoReader) {
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "--quiet" : "not quiet");
        const ov9ktest::TempFolder folder("ov9ksim-reader");
        const std::string base = (folder.path() / "sim").string();
        const std::string script = "mkfifo \"$0.log\" && exec 4<>\"$0.log\" || exit 1\n"
                                   "\"$@\" 2>\"$0.log\" 4>&- &\n"
                                   "exec 4>&-\n"
                                   "echo $! > \"$0.pid.new\" && mv \"$0.pid.new\" \"$0.pid\"\n"
                                   "wait $!\n"
                                   "echo $? > \"$0.code\"\n";
        std::vector<std::string> argv{"sh",           "-c", script,         base, simrunner::ov9ksim_path(),
                                      "--device-dir", dir,  "--ready-file", ready};
        if (quiet) {
            argv.push_back("--quiet");
        }
        simrunner::Program p;
        ASSERT_TRUE(p.start(argv));
        int pid = 0;
        const auto serving = [&] { return plain(simrunner::read_file(ready)) == dir + "\n"; };
        const auto ended = [&] { return !simrunner::read_file(base + ".code").empty(); };
        ASSERT_TRUE(simrunner::wait_until([&] {
            pid = std::atoi(simrunner::read_file(base + ".pid").c_str());
            return (pid > 0 && serving()) || ended();
        }));
        ASSERT_TRUE(serving()) << "ended with " << simrunner::read_file(base + ".code");
        {
            EnvVar env("OV9K_DEVICE_DIR", dir.c_str());
            Device d(VESMON);
            ASSERT_TRUE(plat::valid(d.h)) << plat::last_error();
            // A packet with a wrong magic: refused, and logged, quiet or not.
            const VesmonCommandPacket bad{20, 0x12345678, 0, 1};
            std::uint8_t pk[20] = {};
            std::memcpy(pk, &bad, 16);
            std::uint32_t n = 0;
            EXPECT_FALSE(plat::write_file(d.h, pk, sizeof pk, &n, nullptr));
            std::uint32_t count = 0;
            EXPECT_EQ(d.ioctl(drvOv9kGetPciBoardAmount, nullptr, 0, &count, 4), 0u) << "it serves on";
            EXPECT_EQ(count, 2u);
        }
        ::kill(pid, SIGTERM);
        std::uint32_t code = 0;
        ASSERT_TRUE(p.wait(60000, &code)) << p.output();
        EXPECT_EQ(code, 0u) << p.output();
        EXPECT_EQ(simrunner::read_file(base + ".code"), "0\n") << "ended by the stop, cleanly";
        EXPECT_FALSE(std::filesystem::exists(dir + "/ORVEL9K_VESMON"));
        plat::delete_file_a(ready.c_str());
    }
}

TEST(SimShutdown, SigtermEndsCleanlyAndRemovesTheSockets) {
    simrunner::Server sim;
    ASSERT_TRUE(sim.start({"--quiet"}));
    const std::string dir = sim.dir();
    ASSERT_TRUE(std::filesystem::exists(dir + "/ORVEL9K_VESMON"));
    {
        Device d(VESMON); // a connected client does not hold the stop up
        ASSERT_TRUE(plat::valid(d.h));
        EXPECT_EQ(sim.stop(), 0u);
        std::uint32_t count = 0;
        EXPECT_NE(d.ioctl(drvOv9kGetPciBoardAmount, nullptr, 0, &count, 4), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(dir)); // sockets gone, so the folder could be removed
    EXPECT_FALSE(plat::valid(open_device(VESMON)));
    EXPECT_EQ(plat::last_error(), plat::err::FILE_NOT_FOUND);
}

TEST(SimRun, ProgramSeesTheThreeDevicesAndItsExitCodeIsKept) {
    auto r = simrunner::run({"--quiet"}, {"sh", "-c", "ls \"$OV9K_DEVICE_DIR\""});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(r.output, "ORVEL9K_MONITOR\nORVEL9K_TRACER\nORVEL9K_VESMON\n");
    r = simrunner::run({"--quiet"}, {"sh", "-c", "exit 7"});
    EXPECT_EQ(r.exitCode, 7u);
    r = simrunner::run({"--quiet"}, {"ov9ksim-surely-no-such-program"});
    EXPECT_EQ(r.exitCode, 127u);
    // Standard input reaches the program.
    r = simrunner::run_program({"sh", "-c", "read k; echo \"got $k\""}, 60000, "key\n");
    EXPECT_EQ(r.output, "got key\n");
}

TEST(SimRun, HelpListsEveryOption) {
    auto r = simrunner::run_program({simrunner::ov9ksim_path(), "--help"});
    EXPECT_EQ(r.exitCode, 0u);
    for (const char* opt :
         {"--board", "--no-boards", "--small-driver", "--driver-version", "--rate", "--fast", "--chunk",
          "--osc-block", "--wav", "--sequence", "--analog-traffic", "--e1-traffic", "--trace-traffic",
          "--traffic-interval", "--scenario", "--device-dir", "--ready-file", "--quiet", "--help"}) {
        EXPECT_NE(r.output.find(opt), std::string::npos) << opt;
    }
    r = simrunner::run_program({simrunner::ov9ksim_path(), "--rate", "0"});
    EXPECT_EQ(r.exitCode, 2u);
}
#endif

} // namespace
