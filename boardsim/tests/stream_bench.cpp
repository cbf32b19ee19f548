// A line streaming as fast as possible, read in 57,344-byte reads through the device layer.
#include "server.h"
#include "sim_core.h"

#include "capture/walk.h"
#include "lineconfig/command_word.h"
#include "platform/io.h"
#include "platform/process.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace ov9k;

// Times reads of a simulated device through the platform layer, with the server in the same
// process. It starts the server in a private folder, attaches a board, sends a stream start and
// then reads in the timed loop. Setup stays outside the timing.
static void BM_StreamFast(benchmark::State& state) {
    ov9ksim::set_quiet(true);
    char dir[4096];
    if (!plat::create_private_directory_a("ov9ksim-bench", dir, sizeof dir)) {
        state.SkipWithError("no private folder");
        return;
    }
    plat::set_env("OV9K_DEVICE_DIR", dir);
    ov9ksim::Config cfg;
    cfg.boards = ov9ksim::default_boards();
    cfg.fast = true;
    cfg.chunkSamples = std::uint32_t(state.range(0));
    ov9ksim::Simulator sim(cfg);
    ov9ksim::Server server(sim);
    std::string error;
    if (!server.start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    plat::Handle h = plat::create_file(L"\\\\.\\ORVEL9K_VESMON", plat::GENERIC_READ | plat::GENERIC_WRITE, 0,
                                       plat::OPEN_EXISTING, 0);
    AttachRequest req{};
    req.port = 0xE000;
    AttachReply reply{};
    std::uint32_t n = 0;
    plat::device_io_control(h, drvOv9kAttachBoard, &req, sizeof req, &reply, sizeof reply, &n);
    std::uint8_t pk[20];
    // The length of 20 covers the 16-byte header and the 4-byte command word after it. The handle
    // comes from the attach reply, so the attach has to run first.
    VesmonCommandPacket head{20, DRIVER_MESSAGE_MAGIC, reply.boardHandle, 0};
    std::memcpy(pk, &head, 16);
    std::uint32_t word = vc_make_word(VC_KIND_CMD, 0, STREAM_START, VC_STREAM_RAW);
    std::memcpy(pk + 16, &word, 4);
    plat::write_file(h, pk, sizeof pk, &n, nullptr);

    std::vector<std::uint8_t> buf(0x10000);
    std::uint64_t bytes = 0, messages = 0;
    for (auto _ : state) {
        // Asks for 57,344 bytes, which fits the 65,536-byte buffer; n then holds what arrived.
        if (!plat::read_file(h, buf.data(), 0xE000, &n, nullptr)) {
            state.SkipWithError("read failed");
            break;
        }
        // The walk runs inside the timed loop, so its cost is part of the result.
        auto r = walk_vesmon_messages(buf.data(), n, [](const std::uint8_t*, std::uint32_t) {});
        messages += r.messages;
        bytes += n;
    }
    state.SetBytesProcessed(std::int64_t(bytes));
    // A plain total over all iterations, not a rate.
    state.counters["messages"] = double(messages);
    plat::close_handle(h);
    server.stop();
    plat::remove_directory_a(dir);
}
// Wall-clock timing also counts time a read spends blocked, which CPU time would miss.
BENCHMARK(BM_StreamFast)->Arg(160)->Arg(1024)->UseRealTime();

BENCHMARK_MAIN();
