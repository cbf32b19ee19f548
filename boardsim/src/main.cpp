// ov9ksim: the stand-in for the boards' kernel driver.
#include "server.h"
#include "sim_core.h"

#include "platform/conout.h"
#include "platform/console.h"
#include "platform/devserver.h"
#include "platform/filelimit.h"
#include "platform/process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace ov9ksim;

namespace {

// Turns the command line into a Config, builds a Simulator from it and puts a Server in front,
// then waits for a stop or runs one program and passes on its exit code. Input files are loaded
// before a private device folder is made, and the folder is settled before the server starts,
// because Server gets only the Simulator and the place comes through OV9K_DEVICE_DIR. The console
// handler and main share just the event g_stop. Exit codes are 2 for bad input, 1 for a failure of
// the system or the server, and 127 for a program that cannot be started.
const char HELP[] =
    "Usage: ov9ksim [options]                  serve the driver's devices until SIGINT or SIGTERM\n"
    "       ov9ksim [options] -- PROGRAM ARGS  serve a private device folder, run PROGRAM in it,\n"
    "                                          exit with its exit code\n"
    "\n"
    "Devices: ORVEL9K_VESMON, ORVEL9K_TRACER, ORVEL9K_MONITOR in $OV9K_DEVICE_DIR.\n"
    "\n"
    "Options:\n"
    "  --board KEYS            add a simulated PCI board (repeatable; default: one running board\n"
    "                          and one that needs its firmware). KEYS is a comma list of\n"
    "                          type=N io=N plx=N irq=N bus=N lines=N and running | firmware\n"
    "                          (e.g. type=161,io=0xE000,plx=0xD000,irq=11,bus=2,lines=4,running)\n"
    "  --no-boards             start with no board (the driver reports a board count of 0)\n"
    "  --small-driver          answer drvOv9SmallGetVersion and refuse drvOv9kGetVersion\n"
    "  --driver-version A.B.C.D  version parts answered (default 1.9.0.1)\n"
    "  --rate N                samples a second per recording line (default 8000)\n"
    "  --fast                  deliver line data as fast as the reader takes it\n"
    "  --chunk N               samples per data message (default 160)\n"
    "  --osc-block N           oscillogram samples per block, ended by OSC_BLOCK_END (default 8000)\n"
    "  --wav FILE              take the sound from a 16-bit PCM WAV file (first channel, looped)\n"
    "  --sequence              line data count up instead: stream samples 0, 1, 2, ... (16-bit,\n"
    "                          wrapping), oscillogram codes 0 to 255 over and over; from 0 at each start\n"
    "  --analog-traffic        simulated analogue-line commands and receipts on ORVEL9K_MONITOR\n"
    "  --e1-traffic            simulated E1 commands and receipts on ORVEL9K_MONITOR\n"
    "  --trace-traffic         simulated trace records of every level on ORVEL9K_TRACER\n"
    "  --traffic-interval MS   time between two rounds of simulated traffic (default 1000)\n"
    "  --scenario FILE         replay the timed messages of FILE (format: boardsim/README.md)\n"
    "  --device-dir DIR        serve in DIR (default: $OV9K_DEVICE_DIR, or the layer's per-user\n"
    "                          folder; with -- a fresh private folder)\n"
    "  --ready-file FILE       write FILE once the devices are served (for tests)\n"
    "  --quiet                 log only faults: malformed input, or a request or packet that a\n"
    "                          correct client does not send\n"
    "  --help                  show this text\n";

// Base 0 lets the text choose its notation: "16" and "0x10" both give 16, and "010" gives 8. A
// minus sign is refused first because strtoull would wrap it to a huge value. min and max are
// inclusive, and out is written only on success, so a Config default survives a refused value.
bool number(const char* s, std::uint32_t& out, std::uint32_t min, std::uint32_t max) {
    if (s == nullptr || *s == '\0' || *s == '-') {
        return false;
    }
    char* end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 0);
    // The whole text must be consumed, so "12k" fails at the 'k'. A number too large for strtoull
    // comes back as its maximum, which is above any 32-bit max and is refused here too.
    if (*end != '\0' || v < min || v > max) {
        return false;
    }
    out = std::uint32_t(v);
    return true;
}

// Returns the exit code for a bad command line, so that main can report and leave in one return
// statement.
int usage(const std::string& why) {
    const std::string text = "ov9ksim: " + why + "\nTry 'ov9ksim --help'.\n";
    plat::console_write(plat::CONSOLE_ERR, text.data(), text.size());
    return 2;
}

// The longest folder that all three devices can be served in, and the device that sets it.
std::size_t longest_folder(const char** device) {
    // Starts at the largest size_t, so the first device's limit replaces it unless it is just as
    // large.
    std::size_t most = ~std::size_t(0);
    for (int d = 0; d < DEV_COUNT; ++d) {
        const std::size_t n = plat::dev_server_folder_max_a(device_name(DeviceId(d)));
        // The smallest limit decides, since one folder has to suit all devices. On a tie the
        // device met first is the one named. device may be null when just the length is wanted, as
        // in folder_advice.
        if (n < most) {
            most = n;
            if (device != nullptr) {
                *device = device_name(DeviceId(d));
            }
        }
    }
    return most;
}

// Access is denied for several causes, each with its own remedy: ov9ksim tries what serving needs of the
// folder (making it, or a folder in it, removed at once) to tell which.
std::string access_advice(const char* folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir(folder);
    if (!dir.has_filename()) {
        dir = dir.parent_path(); // "dev/" names dev
    }
    // symlink_status does not follow a link, so a link to a folder counts as something other than
    // a folder and gets the advice below.
    const fs::file_status st = fs::symlink_status(dir, ec);
    const bool exists = fs::exists(st);
    if (exists && !fs::is_directory(st)) {
        return ": the device folder must be a folder that belongs to this user";
    }
    // With a folder already there, a subfolder named after the process id tests writing in it.
    // With none there, making the folder itself is the test.
    const fs::path probe =
        exists ? dir / (".ov9ksim-probe-" + std::to_string(plat::current_process_id())) : dir;
    // Kept apart from ec, so that removing the probe cannot overwrite the reason why making it
    // failed.
    std::error_code made;
    // create_directory returns true only if it made the folder, so one that was there before is
    // not removed.
    if (fs::create_directory(probe, made)) {
        fs::remove(probe, ec);
    }
    // The place to blame is the folder itself if it exists, or its parent if it could not be made
    // there.
    const std::string where = exists ? dir.string() : dir.parent_path().string();
    if (made == std::errc::read_only_file_system) {
        return ": " + where +
               " is on a read-only file system: name a device folder on one that can be written";
    }
    if (!exists && made) {
        return ": this user may not make the device folder in " + where +
               ": name a device folder in a place where this user may make folders";
    }
    return ": the device folder must be a folder that belongs to this user and that this user may write in";
}

// What the user can do about a device folder that cannot be served in (after the system's text).
std::string folder_advice(std::uint32_t status, const char* folder, const char* device) {
    switch (status) {
    case plat::err::PATH_NOT_FOUND:
        return ": ov9ksim makes the device folder but not the folders above it, and one of them is missing "
               "or "
               "is not a folder";
    case plat::err::ACCESS_DENIED:
        return access_advice(folder);
    case plat::err::FILENAME_EXCED_RANGE:
        return ": the device folder may be at most " + std::to_string(longest_folder(nullptr)) +
               " bytes long, this one is " + std::to_string(std::strlen(folder));
    case plat::err::FILE_EXISTS:
        return std::string(": ") + folder + "/" + device +
               " is there and is not a device socket; no ov9ksim serves there: remove it, or name another "
               "folder";
    default:
        return "";
    }
}

// How long the program that ov9ksim runs has to end once ov9ksim is stopped: by itself, and then once asked
// by a console event (the capture programs' endings take up to 8 s when their threads are slow to stop).
constexpr std::uint32_t kOwnEndMs = 2000;
// Counted from the moment the program is asked, not from the stop, so a program may run about 2 +
// 10 = 12 seconds after the stop before it is killed.
constexpr std::uint32_t kAskedEndMs = 10000;

// Set by on_control and waited for in main. It must exist before the handler is installed, because
// an event may arrive at once.
plat::Handle g_stop = nullptr;

// Any console control event (SIGINT, SIGTERM, ...) asks for a clean stop. A log that nobody reads any more
// is no reason to stop serving: its lines are dropped.
int on_control(std::uint32_t event) {
    // Lost output is the one event that leaves the simulator running.
    if (event != plat::CTRL_OUTPUT_LOST_EVENT) {
        plat::set_event(g_stop);
    }
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    plat::ignore_file_size_signal(); // the ready file; the program it runs starts with the default
    Config cfg;
    bool noBoards = false;
    bool quiet = false;
    std::string deviceDir;
    std::string readyFile;
    std::vector<const char*> child;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the option and moves i past it, so the loop does not read it as
        // an option. At the end of the line it returns false and leaves v null. The next argument
        // is taken whatever it looks like: in "--rate --fast" the value is "--fast", which number
        // then refuses.
        auto value = [&](const char*& out) {
            if (i + 1 >= argc) {
                return false;
            }
            out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        // What follows belongs to the program, even if it looks like an option of the simulator,
        // so option reading ends here.
        if (a == "--") {
            for (int j = i + 1; j < argc; ++j) {
                child.push_back(argv[j]);
            }
            if (child.empty()) {
                return usage("-- needs a program");
            }
            break;
        } else if (a == "--help" || a == "-h") {
            plat::console_write(HELP);
            return 0;
        } else if (a == "--board") {
            BoardConfig b;
            std::string error;
            // v stays null only if the argument is missing. That tells the missing KEYS from KEYS
            // that parse_board refused with its own error text.
            if (!value(v) || !parse_board(v, b, error)) {
                return usage("--board: " + (v ? error : std::string("needs its KEYS")));
            }
            cfg.boards.push_back(b);
        } else if (a == "--no-boards") {
            noBoards = true;
        } else if (a == "--small-driver") {
            cfg.smallDriver = true;
        } else if (a == "--driver-version") {
            unsigned p[4];
            char tail = 0;
            if (!value(v) || std::sscanf(v, "%u.%u.%u.%u%c", &p[0], &p[1], &p[2], &p[3], &tail) != 4) {
                return usage("--driver-version needs A.B.C.D");
            }
            for (int k = 0; k < 4; ++k) {
                cfg.version[k] = p[k];
            }
        } else if (a == "--rate") {
            // The order matters: v is null until value has succeeded. The option branches below
            // rely on the same short circuit.
            if (!value(v) || !number(v, cfg.sampleRate, 1, 1000000)) {
                return usage("--rate needs 1 to 1000000");
            }
        } else if (a == "--fast") {
            cfg.fast = true;
        } else if (a == "--chunk") {
            if (!value(v) || !number(v, cfg.chunkSamples, 1, 16000)) {
                return usage("--chunk needs 1 to 16000");
            }
        } else if (a == "--osc-block") {
            if (!value(v) || !number(v, cfg.oscBlockSamples, 1, 0x7FFFFFFF)) {
                return usage("--osc-block needs a positive number");
            }
        } else if (a == "--wav") {
            if (!value(v)) {
                return usage("--wav needs a FILE");
            }
            cfg.wavPath = v;
        } else if (a == "--sequence") {
            cfg.sequence = true;
        } else if (a == "--trace-traffic") {
            cfg.traceTraffic = true;
        } else if (a == "--analog-traffic") {
            cfg.analogTraffic = true;
        } else if (a == "--e1-traffic") {
            cfg.e1Traffic = true;
        } else if (a == "--traffic-interval") {
            if (!value(v) || !number(v, cfg.trafficIntervalMs, 1, 3600000)) {
                return usage("--traffic-interval needs 1 to 3600000 ms");
            }
        } else if (a == "--scenario") {
            if (!value(v)) {
                return usage("--scenario needs a FILE");
            }
            cfg.scenarioPath = v;
        } else if (a == "--device-dir") {
            // An empty name is refused because an empty deviceDir means further down that the
            // option was not given.
            if (!value(v) || *v == '\0') {
                return usage("--device-dir needs a DIR");
            }
            deviceDir = v;
        } else if (a == "--ready-file") {
            if (!value(v) || *v == '\0') {
                return usage("--ready-file needs a FILE");
            }
            readyFile = v;
        } else if (a == "--quiet") {
            quiet = true;
        } else {
            return usage("unknown option '" + a + "'");
        }
    }
    // Applied after the loop, so --quiet works the same wherever it stands among the options.
    set_quiet(quiet);
    // The default boards come in only if neither --board nor --no-boards was given.
    if (cfg.boards.empty() && !noBoards) {
        cfg.boards = default_boards();
    }
    // --no-boards wins over --board, in whichever order they were given.
    if (noBoards) {
        cfg.boards.clear();
    }

    g_stop = plat::create_event(1, 0);
    // The handler is installed only once the event exists. Without both there would be no orderly
    // way to stop, so the start is given up.
    if (g_stop == nullptr || !plat::set_console_ctrl_handler(on_control, 1)) {
        log_error("cannot install the stop handling: %s", status_text(plat::last_error()).c_str());
        return 1;
    }
    plat::Handle stop = g_stop;

    Scenario scenario;
    std::string error;
    // The scenario and the WAV file are read before a folder is made or a device served, so a bad
    // file leaves nothing behind to undo.
    if (!cfg.scenarioPath.empty() && !load_scenario(cfg.scenarioPath, scenario, error)) {
        log_error("%s", error.c_str());
        return 2;
    }
    Simulator sim(cfg, std::move(scenario));
    if (!cfg.wavPath.empty() && !sim.signal().load_wav(cfg.wavPath, error)) {
        log_error("%s", error.c_str());
        return 2;
    }

    // True only for a folder made by this run. A folder named by the user is never removed here.
    bool ownDir = false;
    // A program gets a private folder unless --device-dir names one, so two such runs do not meet
    // in the same folder.
    if (!child.empty() && deviceDir.empty()) {
        char dir[4096];
        if (!plat::create_private_directory_a("ov9ksim", dir, sizeof dir)) {
            log_error("cannot create a private device folder: %s", status_text(plat::last_error()).c_str());
            return 1;
        }
        deviceDir = dir;
        ownDir = true;
    }
    // This is how the choice reaches the code that serves, so it has to come before the folder is
    // looked up and the server started. Without a choice the variable stays as it was.
    if (!deviceDir.empty() && !plat::set_env("OV9K_DEVICE_DIR", deviceDir.c_str())) {
        log_error("cannot set OV9K_DEVICE_DIR: %s", status_text(plat::last_error()).c_str());
        return 1;
    }

    // The folder that clients in other terminals must name in their OV9K_DEVICE_DIR.
    char folder[4096] = "";
    // If the folder cannot be found out, the length check is skipped and a failed start is
    // reported with the server's own text instead of the folder advice.
    const bool named = plat::dev_server_folder_a(folder, sizeof folder);

    // A folder too long for one of the devices is refused before any is served (and the folder made).
    const char* shortDevice = "";
    // A folder of exactly the limit passes. With limits of 90, 92 and 91 bytes, a folder of 90
    // bytes is accepted, while one of 91 is refused and blamed on the first device.
    const bool tooLong = named && std::strlen(folder) > longest_folder(&shortDevice);

    int exitCode = 0;
    {
        // The inner block destroys the server before the private folder is removed at the end of
        // main.
        Server server(sim);
        // With a folder that is too long, start is not called. The status and device are then
        // filled in here, as the server has no failure to report.
        if (tooLong || !server.start(error)) {
            const std::uint32_t e = tooLong ? plat::err::FILENAME_EXCED_RANGE : server.listen_error();
            const char* device = tooLong ? shortDevice : server.failed_device();
            // Handled apart from folder_advice because the folder itself is in order: it is just
            // in use by another instance.
            if (named && e == plat::err::ALREADY_EXISTS) {
                log_error("another ov9ksim already serves %s", folder);
            } else if (named) {
                log_error("cannot serve %s in %s: %s%s", device, folder, status_text(e).c_str(),
                          folder_advice(e, folder, device).c_str());
            } else {
                log_error("%s", error.c_str());
            }
            // This return bypasses the removal at the end of main, so the private folder is
            // removed here.
            if (ownDir) {
                plat::remove_directory_a(deviceDir.c_str());
            }
            return 1;
        }
        const unsigned count = unsigned(cfg.boards.size());
        log_info("serving ORVEL9K_VESMON, ORVEL9K_TRACER and ORVEL9K_MONITOR%s%s with %u board%s",
                 named ? " in " : "", folder, count, count == 1 ? "" : "s");
        for (unsigned i = 0; i < count; ++i) {
            const BoardConfig& b = cfg.boards[i];
            log_info("board %u: type %u, %u line%s, %s", i, unsigned(b.type), unsigned(b.lines),
                     b.lines == 1 ? "" : "s", b.running ? "running" : "needs its firmware");
        }
        if (!readyFile.empty()) {
            // What it said before it serves is out first, as a test reading both expects; a console that
            // takes nothing delays the file a bounded time, never holds it.
            plat::console_flush(plat::CONSOLE_FINISH_MS);
            // Comes after a successful start, so a finished file means that the devices are
            // served. A failure to write it is logged, but serving goes on.
            if (std::FILE* f = std::fopen(readyFile.c_str(), "w")) {
                std::fprintf(f, "%s\n", folder);
                std::fclose(f);
            } else {
                log_error("cannot write '%s'", readyFile.c_str());
            }
        }

        if (child.empty()) {
            // Blocks without a time limit until on_control sets the event.
            plat::wait_one(stop, plat::INFINITE);
            log_info("stopping");
        } else {
            // The argument list is passed as a bare pointer, so a null entry has to mark its end.
            // It comes after the test for an empty child, which it would upset.
            child.push_back(nullptr);
            plat::Handle proc = plat::create_process_a(child.data(), nullptr, nullptr, true);
            if (!plat::valid(proc)) {
                log_error("cannot start '%s': %s", child[0], status_text(plat::last_error()).c_str());
                // Shells use the same code for a command that is not found. The server is still
                // stopped and the private folder removed on this path.
                exitCode = 127;
            } else {
                // Our stop ends the program too, without cutting its own ending short: a terminal's Ctrl+C
                // reaches it as well, so it is given time to end by itself; then it is asked by the console
                // event it takes as a stop; only one that still runs after that is ended without a say.
                enum class Step { Running, OwnEnd, Asked, Ended } step = Step::Running;
                // The time of the last step taken. Each waiting period is measured from it, not
                // from the program's start.
                std::uint64_t since = 0;
                std::uint32_t code = 0;
                // One loop watches both the program and the stop, waking about every 100 ms. With
                // a stop seen at 5000 ms, the program is asked at about 7000 and killed at about
                // 17000, unless it ends first and so ends the loop.
                while (plat::wait_process(proc, 100, &code) != plat::WAIT_OBJECT_0) {
                    const std::uint64_t now = plat::tick_count64();
                    // A wait of 0 only looks at the event. It is looked at in the Running step
                    // alone, so the stop starts the sequence once.
                    if (step == Step::Running && plat::wait_one(stop, 0) == plat::WAIT_OBJECT_0) {
                        step = Step::OwnEnd;
                        since = now;
                    } else if (step == Step::OwnEnd && now - since >= kOwnEndMs) {
                        // Restarted before the program is asked, so that it gets the full
                        // kAskedEndMs from here on.
                        since = now;
                        if (plat::send_stop_event(proc)) {
                            // The error is saved before the next wait can change it. That second
                            // look is needed because the program may have ended just before the
                            // event was sent, in which case nothing is logged or killed and the
                            // loop's own wait picks up the end.
                            step = Step::Asked;
                        } else if (const std::uint32_t e = plat::last_error();
                                   plat::wait_process(proc, 0, &code) != plat::WAIT_OBJECT_0) {
                            // Not one that ended meanwhile: no event can reach it.
                            log_error("'%s' did not end within %u ms of the stop and cannot be asked by a "
                                      "console event (%s): ended",
                                      child[0], unsigned(kOwnEndMs), status_text(e).c_str());
                            plat::kill_process(proc);
                            // No branch acts in this step, so the program is not killed twice. The
                            // loop goes on until the wait confirms the end and supplies the exit
                            // code.
                            step = Step::Ended;
                        }
                    } else if (step == Step::Asked && now - since >= kAskedEndMs) {
                        log_error("'%s' did not end within %u ms of the stop: ended", child[0],
                                  unsigned(kOwnEndMs + kAskedEndMs));
                        plat::kill_process(proc);
                        step = Step::Ended;
                    }
                }
                plat::close_handle(proc);
                // The code comes from the wait that ended the loop, so it is the program's own
                // even when the stop came first.
                exitCode = int(code);
            }
        }
        // Reached after a stop, after the program's end and after a failed program start alike.
        server.stop();
    }
    // Done after the server is gone, as its devices were served in this folder. A failure is
    // logged but does not replace the program's exit code.
    if (ownDir && !plat::remove_directory_a(deviceDir.c_str())) {
        log_error("cannot remove the device folder '%s': %s", deviceDir.c_str(),
                  status_text(plat::last_error()).c_str());
    }
    return exitCode;
}
