// Decoding speed for a mix of analogue commands and receipts.
#include "drvlogger/Decoder.h"

#include "capture/records.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Fills in the size, magic, kind and command word and leaves the rest zero; the zero class byte
// sends the message to the analogue decoders. `size` must be at least 60, where the word ends.
std::vector<unsigned char> message(std::uint32_t kind, std::uint32_t word, std::uint32_t size) {
    std::vector<unsigned char> b(size, 0);
    std::uint32_t magic = ov9k::DRIVER_MESSAGE_MAGIC;
    std::memcpy(&b[0], &size, 4);
    std::memcpy(&b[4], &magic, 4);
    std::memcpy(&b[8], &kind, 4);
    std::memcpy(&b[56], &word, 4);
    return b;
}

void BM_DecodeMix(benchmark::State& state) {
    // The sizes matter: 68 bytes hold the fields that opcode 0x42 prints, up to offset 67, and 64
    // bytes the two durations of 0xD5.
    std::vector<std::vector<unsigned char>> mix = {
        message(ov9k::LOG_KIND_CMD, 0xB5010001, 60), message(ov9k::LOG_KIND_CMD, 0x81070003, 60),
        message(ov9k::LOG_KIND_CMD, 0x42000001, 68), message(ov9k::LOG_KIND_MSG, 0x02010005, 60),
        message(ov9k::LOG_KIND_MSG, 0x0B070002, 60), message(ov9k::LOG_KIND_CMD, 0xD5050001, 64),
        message(ov9k::LOG_KIND_MSG, 0x17030002, 60), message(ov9k::LOG_KIND_CMD, 0x44000001, 60),
    };
    wchar_t out[4096];
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& m = mix[i++ % mix.size()];
        drvlogger::DecodeBoardMessage(m.data(), static_cast<std::uint32_t>(m.size()), out, 4096);
        // Keeps the optimiser from dropping the decoding as unused.
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DecodeMix);

} // namespace

BENCHMARK_MAIN();
