// Client bytes and scenario text: whatever arrives, nothing crashes and nothing reads past its input.
#include "sim_core.h"

#include "capture/walk.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {
// Drives the simulator and the parsers with one input taken several ways: as a device write, an
// ioctl, raw message buffers and scenario text. One simulator, built on the first call, serves
// every input, so whatever state one leaves meets the next. Replies are dropped.
struct NullSink : ov9ksim::ReplySink {
    void answer(std::uint32_t, std::uint32_t, const void*, std::uint32_t) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ov9ksim::Simulator* sim = [] {
        ov9ksim::set_quiet(true);
        ov9ksim::Config c;
        c.boards = ov9ksim::default_boards();
        c.fast = true;
        auto* s = new ov9ksim::Simulator(c);
        s->device(ov9ksim::DEV_VESMON).on_connect(0);
        ov9k::AttachRequest r{};
        r.port = 0xE000;
        ov9ksim::Bytes out;
        s->ioctl(ov9ksim::DEV_VESMON, ov9k::drvOv9kAttachBoard, &r, sizeof r, 288, out);
        return s;
    }();
    NullSink sink;
    auto& dev = sim->device(ov9ksim::DEV_VESMON);
    dev.on_write(1, data, std::uint32_t(size), 0, sink);
    if (size >= 4) {
        // The first four bytes pick the ioctl code and the rest is its payload: a 10-byte input
        // passes 6 bytes. Shorter inputs must skip this, as size - 4 would wrap.
        std::uint32_t code = ov9k::load_u32(data);
        dev.on_ioctl(2, code, data + 4, std::uint32_t(size - 4), std::uint32_t(size), sink);
    }
    dev.on_read(3, 4096, 0, sink);
    dev.pump(0, sink);
    ov9k::walk_log_messages(data, std::uint32_t(size), [](const std::uint8_t*, std::uint32_t) {});
    ov9k::walk_vesmon_messages(data, std::uint32_t(size), [](const std::uint8_t*, std::uint32_t) {});
    ov9ksim::Scenario s;
    std::string error;
    // The explicit length keeps zero bytes inside the text.
    ov9ksim::parse_scenario(std::string(reinterpret_cast<const char*>(data), size), s, error);
    return 0;
}
