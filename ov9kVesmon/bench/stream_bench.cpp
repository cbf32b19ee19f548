// Raw stream capture of one line, the stand-in streaming as fast as it is read: the run's threads writing
// the .vsx file against a plain reader of the same device writing the same payload bytes to a file.
#include "Commands.h"
#include "SessionSettings.h"
#include "VesmonDevice.h"

#include "boardsim/simrunner.h"
#include "capture/walk.h"
#include "platform/core.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t RUN_MS = 2000;
constexpr std::uint32_t LINE = 0;

std::wstring Firmware() {
    const std::string p = std::string(OV9K_SAMPLES_DIR) + "/firmware.bin";
    return std::wstring(p.begin(), p.end());
}

// Returns a device with its first boards enumerated and one selected, or null. The caller owns it:
// every failure after the creation deletes it here.
CVesmonDevice* Attach(const std::wstring& firmware) {
    CVesmonDevice* device = CreateVesmonDevice();
    if (device == nullptr) {
        return nullptr;
    }
    device->SetFirmwarePath(firmware.c_str());
    if (device->dwEnumerateBoards(true, 1) != 0 ||
        device->dwGetSelectedHandle() == ov9k::INVALID_BOARD_HANDLE) {
        delete device;
        return nullptr;
    }
    return device;
}

// Adds up the payload of the .vsx files in the working directory, less the 64-byte header of each,
// and deletes them so that the next iteration counts only its own. It takes each .vsx it finds
// there, so the directory must hold no capture worth keeping.
std::uint64_t CaptureBytes() {
    std::uint64_t total = 0;
    for (const auto& e : fs::directory_iterator(fs::current_path())) {
        if (e.path().extension() == ".vsx") {
            total += fs::file_size(e.path()) - 64;
            fs::remove(e.path());
        }
    }
    return total;
}

void BM_VesmonStreamFile(benchmark::State& state) {
    ov9k::simrunner::Server sim;
    if (!sim.start({"--quiet", "--fast"})) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    const std::wstring firmware = Firmware();
    std::uint64_t bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        CVesmonDevice* device = Attach(firmware);
        if (device == nullptr) {
            state.SkipWithError("attach failed");
            return;
        }
        // dwStartSession takes its input from g_Settings, so the fields that a command line would
        // fill are set by hand. With FLAG_STREAM_RAW alone it sends a monitor off and then starts
        // the raw stream, the same two commands the plain reader sends itself.
        g_Settings.lpDevice = device;
        g_Settings.dwDeviceNumber = 1;
        g_Settings.dwBoardHandle = device->dwGetSelectedHandle();
        g_Settings.dwLine = LINE;
        g_Settings.dwFlags = FLAG_STREAM_RAW;
        const std::uint64_t t0 = plat::tick_count64();
        dwStartSession();
        plat::sleep_ms(RUN_MS);
        dwStopSession();
        // The clock stops after dwStopSession, so ending the threads, flushing the stage and
        // closing the file all count as capture time.
        seconds += double(plat::tick_count64() - t0) / 1000.0;
        DeleteVesmonDevice();
        bytes += CaptureBytes();
    }
    // Bytes and seconds are summed over the iterations before dividing: 600 MiB in three runs of 2
    // s gives 100 MiB/s.
    state.counters["MiB/s"] = double(bytes) / (1024.0 * 1024.0) / seconds;
    state.counters["bytes"] = double(bytes);
}

// One synchronous read after another into one buffer, the stream payloads of the line appended to a file.
void BM_PlainReaderFile(benchmark::State& state) {
    ov9k::simrunner::Server sim;
    if (!sim.start({"--quiet", "--fast"})) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    const std::wstring firmware = Firmware();
    std::vector<unsigned char> buffer(VESMON_BUFFER_SIZE);
    std::uint64_t bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        CVesmonDevice* device = Attach(firmware);
        if (device == nullptr) {
            state.SkipWithError("attach failed");
            return;
        }
        std::FILE* out = std::fopen("plain.bin", "wb");
        const std::uint32_t handle = device->dwGetSelectedHandle();
        device->dwMonitorOff(handle, LINE);
        device->dwStreamRawStart(handle, LINE);
        // dwStreamRawStart has opened a .vsx file of its own. It is closed at once because this
        // loop writes the payload to plain.bin instead.
        device->CloseStreamFile();
        CEvent read;
        read.dwCreate(1, 0);
        CAsyncFile& file = device->Device();
        file.dwSetReadEvent(&read);
        const std::uint64_t t0 = plat::tick_count64();
        // The time is checked only between reads, so a run may last one read longer than RUN_MS.
        // The rate therefore uses the measured time, not the constant.
        while (plat::tick_count64() - t0 < RUN_MS) {
            if (file.dwRead(buffer.data(), VESMON_READ_SIZE) != 0 || file.dwGetReadResult(1) != 0) {
                break;
            }
            // One read can return several messages, so the buffer is walked and the messages of
            // other types or lines are passed over.
            ov9k::walk_vesmon_messages(buffer.data(), file.dwBytesRead,
                                       [&](const unsigned char* m, std::uint32_t size) {
                                           const auto head = ov9k::load_record<ov9k::VesmonMessage>(m, size);
                                           if (head.type() == ov9k::VMSG_STREAM_DATA && head.line() == LINE) {
                                               // The payload starts 32 bytes into the message: one
                                               // of 1056 bytes adds 1024 to the file and to the
                                               // count.
                                               std::fwrite(m + 32, 1, size - 32, out);
                                               bytes += size - 32;
                                           }
                                       });
        }
        // Closing writes out what stdio still buffers, so it comes before the time is taken.
        std::fclose(out);
        seconds += double(plat::tick_count64() - t0) / 1000.0;
        device->dwStreamRawStop(handle, LINE);
        delete device;
        fs::remove("plain.bin");
    }
    state.counters["MiB/s"] = double(bytes) / (1024.0 * 1024.0) / seconds;
    state.counters["bytes"] = double(bytes);
}

} // namespace

// The count is fixed because one iteration already lasts at least RUN_MS; three give about six
// seconds for each benchmark.
BENCHMARK(BM_VesmonStreamFile)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReaderFile)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
