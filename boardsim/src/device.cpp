/*
 * Plays the driver side of one simulated device: it takes a client's reads, writes and
 * device-control requests and answers them through a ReplySink. Writes are checked, then applied
 * to per-line state, and the resulting messages go into a size-limited queue. Reads wait in a list
 * until pump can fill them from due scenario items, queued messages or generated samples, in that
 * order. The inbox and the connected flag are guarded by inboxLock_, so post and connected may be
 * called from other threads; the rest of the state has no lock and needs its callers serialized.
 * pump returns the milliseconds until it next has work.
 */
#include "sim_core.h"

#include "lineconfig/command_word.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

namespace ov9ksim {

using namespace ov9k;

namespace {

// The oscilloscope delivers the board's ADC codes, not PCM: the signal spread over the LDAC..HDAC window of
// OSC_START (0 to 255 when the window is empty), one code per 16-bit word.
void adc_codes(std::uint8_t* samples, std::uint32_t n, std::uint8_t ldac, std::uint8_t hdac) {
    const std::int32_t low = hdac > ldac ? ldac : 0;
    const std::int32_t high = hdac > ldac ? hdac : 255;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::int16_t s;
        std::memcpy(&s, samples + 2 * i, 2);
        // Maps -32768 to low and 32767 to high; the added 32767 is half the divisor and rounds to
        // the nearest code. In a 0 to 255 window sample 0 gives (32768 * 255 + 32767) / 65535 =
        // 128. The largest product, 65535 * 255, still fits 32 bits.
        const std::int32_t code = low + ((std::int32_t(s) + 32768) * (high - low) + 32767) / 65535;
        const std::int16_t out = static_cast<std::int16_t>(code);
        std::memcpy(samples + 2 * i, &out, 2);
    }
}

// A counter in place of the signal, one 16-bit word per sample: a gap, a repeat or a swap in a recording
// shows as a break in the count.
void sequence(std::uint8_t* samples, std::uint32_t n, std::uint64_t first, std::uint32_t mask) {
    for (std::uint32_t i = 0; i < n; ++i) {
        // The mask makes the count wrap: with first 254 and mask 0xFF the words are 254, 255, 0,
        // 1. The sum is taken in 64 bits, so the wrap stays regular in long recordings.
        const std::uint16_t v = static_cast<std::uint16_t>((first + i) & mask);
        std::memcpy(samples + 2 * i, &v, 2); // little-endian hosts only, as the records are
    }
}

// One round of simulated trace traffic: every level, several contexts and origins, as the boards' firmware
// and the host side of the driver report them.
struct TraceTraffic {
    std::uint8_t level, context, originHi, originLo;
    const char* name;
    const char* text;
};
constexpr TraceTraffic TRACE_ROUND[] = {
    {TRACE_INFO, TRACE_CTX_MAIN, 0, 11, "ov9ksim", "Heartbeat"},
    {TRACE_INFO, TRACE_CTX_10MS, 1, 2, "DSP", "Frame sync kept on every line"},
    {TRACE_WARN, TRACE_CTX_HPI, 0, 10, "HPI", "Host queue three quarters full"},
    {TRACE_ERROR, TRACE_CTX_ETHER, 5, 10, "ETH", "Frame with a bad checksum dropped"},
    {TRACE_INFO, TRACE_CTX_RTM, 2, 0, "RTM", "Timer slot served"},
    {TRACE_FATAL, TRACE_CTX_125US, 3, 3, "ISR", "Sample interrupt overrun"},
};

constexpr std::uint8_t RECEIPT_ACCEPTED = 1;
// The largest 32-bit value, so in min_wait it loses to a real wait and needs no special case.
constexpr std::uint32_t NO_WAKE = ~0u;
// A reader that falls behind a real-time line loses what is older than this.
constexpr std::uint64_t MAX_BACKLOG_MS = 1000;
constexpr std::uint32_t UNTIL_POLL_MS = 10;

std::uint32_t min_wait(std::uint32_t a, std::uint32_t b) {
    return a < b ? a : b;
}
} // namespace

Device::Device(Simulator& sim, DeviceId id) : sim_(sim), id_(id) {}

bool Device::connected() const {
    std::lock_guard<std::mutex> g(inboxLock_);
    return connectedFlag_;
}

// The flag test and the push share one lock, so no message can slip into the inbox after
// on_disconnect has emptied it; with no client the message is discarded. The optional wake
// callback runs after the lock is released, because a callback that called connected() or post()
// on this device would otherwise deadlock.
void Device::post(Bytes message) {
    {
        std::lock_guard<std::mutex> g(inboxLock_);
        if (!connectedFlag_) {
            return;
        }
        inbox_.push_back(std::move(message));
    }
    if (wake) {
        wake();
    }
}

// Reading the request also clears it, so one scenario disconnect is reported once.
bool Device::take_disconnect_request() {
    bool r = disconnectRequested_;
    disconnectRequested_ = false;
    return r;
}

// Starts a session from nothing: state left by an earlier client must not reach the new one. The
// scenario is replayed from its first item, with item times counted from connectMs_.
void Device::on_connect(std::uint64_t nowMs) {
    {
        std::lock_guard<std::mutex> g(inboxLock_);
        connectedFlag_ = true;
        inbox_.clear();
    }
    reads_.clear();
    queue_.clear();
    queuedBytes_ = 0;
    dropped_ = 0;
    connectMs_ = nowMs;
    nextItem_ = 0;
    scenarioDue_.clear();
    hold_ = false;
    // An empty untilPath is what tells fill_reads and pump that no file is being waited for.
    waiting_ = ScenarioItem();
    refusals_.clear();
    writeRefusals_.clear();
    disconnectRequested_ = false;
    lines_.clear();
    // Makes the first round of simulated traffic due at once, so the next pump sends it if that
    // traffic is configured.
    nextTrafficMs_ = nowMs;
    trafficStep_ = 0;
    log_info("%s: client connected", device_name(id_));
}

// Pending reads are discarded here without an answer. dropped_ is left standing for the log line
// below and is reset by the next on_connect.
void Device::on_disconnect() {
    {
        std::lock_guard<std::mutex> g(inboxLock_);
        connectedFlag_ = false;
        inbox_.clear();
    }
    reads_.clear();
    queue_.clear();
    queuedBytes_ = 0;
    scenarioDue_.clear();
    waiting_ = ScenarioItem();
    lines_.clear();
    log_info("%s: client left", device_name(id_));
    if (dropped_) {
        log_info("%s: %s messages were dropped for a reader that did not keep up", device_name(id_),
                 std::to_string(dropped_).c_str());
    }
    if (id_ == DEV_VESMON) {
        sim_.release_all();
    }
}

// Only records the read. fill_reads answers it during pump, oldest read first.
void Device::on_read(std::uint32_t reqId, std::uint32_t length, std::uint64_t, ReplySink&) {
    reads_.push_back({reqId, length});
}

// Removes the read from the waiting list and sends no answer itself; an id that is no longer
// pending changes nothing.
void Device::on_cancel(std::uint32_t reqId) {
    reads_.erase(
        std::remove_if(reads_.begin(), reads_.end(), [&](const PendingRead& r) { return r.id == reqId; }),
        reads_.end());
}

// Refusals set up by the scenario come first, in the order they were added, and keep the request
// from reaching the simulator. What they let through is decided by sim_.ioctl, whose status and
// output bytes become the answer.
void Device::on_ioctl(std::uint32_t reqId, std::uint32_t code, const void* in, std::uint32_t inSize,
                      std::uint32_t outSize, ReplySink& sink) {
    for (auto it = refusals_.begin(); it != refusals_.end(); ++it) {
        // A refusal with code 0 matches every request code.
        if (it->code == 0 || it->code == code) {
            std::uint32_t status = it->status;
            // A count of 3 refuses three requests and then the entry goes; a count of 0 is never
            // decremented, so that refusal lasts for the session. The status is copied beforehand
            // because erase destroys the entry.
            if (it->left && --it->left == 0) {
                refusals_.erase(it);
            }
            log_info("%s: device-control request 0x%08X refused by the scenario with %u", device_name(id_),
                     code, status);
            sink.answer(reqId, status, nullptr, 0);
            return;
        }
    }
    Bytes out;
    std::uint32_t status = sim_.ioctl(id_, code, in, inSize, outSize, out);
    if (status != 0) {
        // A correct client expects two refusals: the plain attach of a board that needs its firmware (it
        // then sends the image), and the version request of the other kind of driver (it then asks the
        // other one). Any other refusal answers a request that such a client does not send.
        const bool isVersion = code == drvOv9kGetVersion || code == drvOv9SmallGetVersion;
        if (code == drvOv9kAttachBoard && status == plat::err::NOT_READY) {
            log_info("%s: plain attach refused with %u: the board needs its firmware image", device_name(id_),
                     status);
        } else if (isVersion && status == plat::err::INVALID_FUNCTION) {
            log_info("%s: version request 0x%08X refused with %u: the other kind of driver answers it",
                     device_name(id_), code, status);
        } else {
            log_error("%s: device-control request 0x%08X (in %u, out %u bytes) refused with %u",
                      device_name(id_), code, inSize, outSize, status);
        }
        sink.answer(reqId, status, nullptr, 0);
        return;
    }
    if (code == drvOv9kReleaseBoard && id_ == DEV_VESMON) {
        // The handle is gone; so are its lines' recordings.
        for (auto it = lines_.begin(); it != lines_.end();) {
            // The key's first part is the board number. Lines of boards that still have a handle
            // keep recording, and erase returns the next iterator so the loop stays valid after a
            // removal.
            it = sim_.handle_of(int(it->first.first)) == INVALID_BOARD_HANDLE ? lines_.erase(it)
                                                                              : std::next(it);
        }
    }
    sink.answer(reqId, 0, out.data(), std::uint32_t(out.size()));
}

// ---------------------------------------------------------------------------------------------------------
// Command packets.

std::uint32_t Device::check_packet(const std::uint8_t* p, std::uint32_t size, std::string& why, bool& drop) {
    // Returns 0 for a good packet, otherwise a status with the reason in why. drop turns true only
    // after all checks have passed for a packet with handle -1, so a malformed packet is refused
    // even without a board.
    drop = false;
    // This has to come first: it guarantees that the head and the command word behind it can be
    // read by the steps below.
    if (size < VESMON_PACKET_HEAD_SIZE + VESMON_PAYLOAD_COMMAND) {
        why = "a packet of " + std::to_string(size) + " bytes is shorter than the smallest command";
        return plat::err::INVALID_PARAMETER;
    }
    auto pk = load_record<VesmonCommandPacket>(p, size);
    if (pk.size != size) {
        why = "size field " + std::to_string(pk.size) + " but " + std::to_string(size) + " bytes written";
        return plat::err::INVALID_PARAMETER;
    }
    if (pk.magic != DRIVER_MESSAGE_MAGIC) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", pk.magic);
        why = std::string("wrong magic ") + hex;
        return plat::err::INVALID_DATA;
    }
    // The line setup of a board the client holds no handle for (a busy one) comes with -1: once its form is
    // checked it is taken, and no board sees it. Only the checks that need a board are left out for it.
    const bool noBoard = pk.boardHandle == INVALID_BOARD_HANDLE;
    const int board = noBoard ? -1 : sim_.board_of(pk.boardHandle);
    if (!noBoard && board < 0) {
        why = "board handle " + std::to_string(std::int32_t(pk.boardHandle)) + " is not attached";
        return plat::err::INVALID_HANDLE;
    }
    if (!noBoard && pk.line >= sim_.lines_of(board)) {
        why = "line " + std::to_string(pk.line) + " is not below the board's " +
              std::to_string(sim_.lines_of(board)) + " lines";
        return plat::err::INVALID_PARAMETER;
    }
    const std::uint32_t word = load_u32(p + VESMON_PACKET_HEAD_SIZE);
    const std::uint8_t kind = std::uint8_t(word >> 24), line = std::uint8_t(word >> 16),
                       code = std::uint8_t(word >> 8);
    // Besides catching a mismatch, equality with an 8-bit value proves that pk.line fits in 8
    // bits, so the narrowing in apply_packet loses nothing.
    if (line != pk.line) {
        why = "the word's line " + std::to_string(line) + " differs from the packet's line " +
              std::to_string(pk.line);
        return plat::err::INVALID_PARAMETER;
    }
    const std::uint32_t n = size - VESMON_PACKET_HEAD_SIZE;
    // The payload size must match its command exactly. apply_packet reads the values behind the
    // word without a size check of its own and relies on this.
    std::uint32_t want = 0;
    if (kind == VC_KIND_SET) {
        want = VESMON_PAYLOAD_SET;
    } else if (kind == VC_KIND_CMD) {
        switch (code) {
        case OSC_START:
            want = VESMON_PAYLOAD_OSC_START;
            break;
        case MONITOR_ON:
        case MONITOR_OFF:
        case STREAM_START:
        case STREAM_STOP:
        case OSC_STOP:
            want = VESMON_PAYLOAD_COMMAND;
            break;
        default:
            why = "unknown line command code " + std::to_string(code);
            return plat::err::INVALID_PARAMETER;
        }
    } else {
        char hex[40];
        std::snprintf(hex, sizeof hex, "unknown command kind 0x%02X", kind);
        why = hex;
        return plat::err::INVALID_PARAMETER;
    }
    if (n != want) {
        why = "payload of " + std::to_string(n) + " bytes where this command takes " + std::to_string(want);
        return plat::err::INVALID_PARAMETER;
    }
    drop = noBoard;
    return 0;
}

void Device::on_write(std::uint32_t reqId, const void* data, std::uint32_t size, std::uint64_t nowMs,
                      ReplySink& sink) {
    // The hook sees the raw bytes of each write before any check, including writes that are then
    // refused.
    if (written) {
        written(static_cast<const std::uint8_t*>(data), size);
    }
    if (id_ != DEV_VESMON) {
        log_error("%s: a write of %u bytes refused: this device is read only", device_name(id_), size);
        sink.answer(reqId, plat::err::INVALID_FUNCTION, nullptr, 0);
        return;
    }
    // The body returns on its first pass, so just the front refusal is used; the next one gets its
    // turn when that entry has run out. As with device-control requests, a count of 0 does not run
    // out.
    for (auto it = writeRefusals_.begin(); it != writeRefusals_.end(); ++it) {
        std::uint32_t status = it->status;
        if (it->left && --it->left == 0) {
            writeRefusals_.erase(it);
        }
        log_info("%s: packet refused by the scenario with %u", device_name(id_), status);
        sink.answer(reqId, status, nullptr, 0);
        return;
    }
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::string why;
    bool drop = false;
    std::uint32_t status = check_packet(p, size, why, drop);
    // A dropped packet also has status 0, so this test must stand before apply_packet is reached:
    // there the board number would be -1. The client sees success with the full size written.
    if (drop) {
        log_info("%s: command packet for handle -1 taken and dropped: no board holds that handle (line %u, "
                 "word 0x%08X)",
                 device_name(id_), load_u32(p + 12), load_u32(p + VESMON_PACKET_HEAD_SIZE));
        sink.answer(reqId, 0, nullptr, size);
        return;
    }
    if (status != 0) {
        log_error("%s: command packet refused with %u: %s", device_name(id_), status, why.c_str());
        // The handle lies at bytes 8 to 11, so a packet shorter than 12 bytes has none to report.
        sim_.note(size >= 12 ? load_u32(p + 8) : INVALID_BOARD_HANDLE, "Command packet refused: " + why);
        sink.answer(reqId, status, nullptr, 0);
        return;
    }
    apply_packet(p, size, nowMs);
    sink.answer(reqId, 0, nullptr, size);
}

// Adds a message and then drops the oldest ones until the limit holds. With a limit of 100 and
// messages of 60 and 30 queued, another 30 makes 120, so the 60 goes and 60 bytes remain. A
// message bigger than the whole limit ends up dropped itself. queuedBytes_ must change with each
// push and pop.
void Device::queue_local(Bytes m) {
    queuedBytes_ += m.size();
    queue_.push_back(std::move(m));
    while (queuedBytes_ > sim_.config().queueLimit && !queue_.empty()) {
        queuedBytes_ -= queue_.front().size();
        queue_.pop_front();
        ++dropped_;
    }
}

// Reports a command's outcome twice: to this device's own reader through its queue, and to the
// DEV_MONITOR device through post, because that queue belongs to another Device. Without a monitor
// client the second copy is discarded.
void Device::receipt(std::uint32_t handle, std::uint8_t line, std::uint8_t code,
                     const std::vector<std::uint32_t>& w) {
    const std::uint32_t word = vesmon_word(0, code, line, VMSG_RECEIPT);
    Bytes payload(w.size() * 4);
    // The configuration list is empty until a first set command arrives; data() of an empty vector
    // may be null, which memcpy must not be given even for zero bytes.
    if (!w.empty()) {
        std::memcpy(payload.data(), w.data(), payload.size());
    }
    queue_local(build_vesmon_message(word, payload.data(), std::uint32_t(payload.size())));
    sim_.device(DEV_MONITOR)
        .post(build_board_message(LOG_KIND_MSG, handle, MSG_CLASS_VESMON, 0, word, w, 0, line));
}

void Device::debug_text(std::uint8_t line, const std::string& text) {
    Bytes payload(text.begin(), text.end());
    // The terminating zero is part of the payload and counts in its size.
    payload.push_back(0);
    queue_local(build_vesmon_message(vesmon_word(0, 0, line, VMSG_DEBUG_TEXT), payload.data(),
                                     std::uint32_t(payload.size())));
}

void Device::monitor_traffic_round() {
    const Config& c = sim_.config();
    const std::uint32_t h = sim_.handle_of(0);
    const std::uint32_t line = trafficStep_ % 4;
    if (c.analogTraffic) {
        queue_local(
            build_board_message(LOG_KIND_CMD, h, MSG_CLASS_LINE, 0, (0xB5u << 24) | (1u << 16) | line, {}));
        queue_local(
            build_board_message(LOG_KIND_MSG, h, MSG_CLASS_LINE, 0, (1u << 24) | (1u << 16) | line, {}));
        queue_local(build_board_message(LOG_KIND_MSG, h, MSG_CLASS_LINE, 0,
                                        ((trafficStep_ % 16) << 24) | (7u << 16) | line, {}));
        queue_local(
            build_board_message(LOG_KIND_MSG, h, MSG_CLASS_LINE, 0, (0u << 24) | (1u << 16) | line, {}));
        if (trafficStep_ % 4 == 0) {
            // Resources report: two words, SoftVersion, one CODER group with two entries.
            queue_local(build_board_message(LOG_KIND_MSG, h, MSG_CLASS_LINE, 0, (0xEu << 16) | 6u,
                                            {0, 0, 0x01090001u, (0x01u << 24) | (2u << 16) | 2u,
                                             (0x02u << 16) | 10u, (0x04u << 16) | 20u}));
        }
    }
    if (c.e1Traffic) {
        const std::uint32_t e1Line = trafficStep_ % 2;
        queue_local(build_board_message(LOG_KIND_CMD, h, MSG_CLASS_E1, 0, std::uint32_t(E1_CCP) << 8,
                                        {0x05u << 24}, 0, e1Line));
        queue_local(build_board_message(LOG_KIND_MSG, h, MSG_CLASS_E1, 0, std::uint32_t(E1_CCP) << 8,
                                        {0x07u << 24}, 0, e1Line));
        queue_local(build_board_message(LOG_KIND_MSG, h, MSG_CLASS_E1, 0, std::uint32_t(E1_CTRL) << 8,
                                        {0x02u << 24}, 0, e1Line));
    }
}

// Queues every TRACE_ROUND entry once. The messages of a round share its number, counted from 1,
// while each takes a trace number of its own from the simulator.
void Device::trace_traffic_round() {
    const std::uint32_t handle = sim_.handle_of(0);
    const std::string round = " (simulated, round " + std::to_string(trafficStep_ + 1) + ")";
    for (const TraceTraffic& t : TRACE_ROUND) {
        queue_local(build_trace_message(handle, t.level, trace_tag(t.context, t.originHi, t.originLo),
                                        sim_.board_ticks(handle), sim_.next_trace_number(), t.name,
                                        t.text + round));
    }
}

// Expects a packet that check_packet has accepted with drop false: the handle then names a real
// board and the payload is long enough for its command. Changes the line's state and queues the
// messages a client expects back.
void Device::apply_packet(const std::uint8_t* p, std::uint32_t size, std::uint64_t nowMs) {
    auto pk = load_record<VesmonCommandPacket>(p, size);
    const std::uint8_t* payload = p + VESMON_PACKET_HEAD_SIZE;
    const std::uint32_t word = load_u32(payload);
    const std::uint8_t kind = std::uint8_t(word >> 24), line = std::uint8_t(pk.line),
                       code = std::uint8_t(word >> 8);
    const int board = sim_.board_of(pk.boardHandle);
    LineState& ls = lines_[{std::uint32_t(board), line}];

    std::uint32_t value1 = 0;
    if (kind == VC_KIND_SET) {
        value1 = load_u32(payload + 4);
    } else if (code == OSC_START) {
        // Copies three bytes into the low end of the zeroed value; on a little-endian host 0x10,
        // 0x20, 0x30 become 0x00302010.
        std::memcpy(&value1, payload + 4, 3); // LDAC, HDAC, GAIN
    }
    // Posted before the command is carried out, so the monitor sees the command ahead of its
    // receipt.
    sim_.device(DEV_MONITOR)
        .post(
            build_board_message(LOG_KIND_CMD, pk.boardHandle, MSG_CLASS_VESMON, 0, word, {value1}, 0, line));

    char what[160];
    if (kind == VC_KIND_SET) {
        const std::uint32_t value2 = load_u32(payload + 8);
        bool replaced = false;
        // ls.config is a flat list of word and value pairs. Setting the same word again overwrites
        // its value in place, so the list holds one pair per word and keeps the order in which
        // words first came.
        for (std::size_t i = 0; i + 1 < ls.config.size(); i += 2) {
            if (ls.config[i] == word) {
                ls.config[i + 1] = value1;
                replaced = true;
            }
        }
        if (!replaced) {
            ls.config.push_back(word);
            ls.config.push_back(value1);
        }
        std::snprintf(what, sizeof what, "Line %u: set 0x%08X = 0x%08X 0x%08X", line, word, value1, value2);
        sim_.trace(pk.boardHandle, TRACE_INFO, what);
        return;
    }
    switch (code) {
    case MONITOR_ON:
    case MONITOR_OFF:
        ls.monitor = code == MONITOR_ON;
        std::snprintf(what, sizeof what, "Monitoring %s", ls.monitor ? "ON" : "OFF");
        break;
    case OSC_START:
        ls.osc = true;
        ls.ldac = payload[4];
        ls.hdac = payload[5];
        ls.gain = payload[6];
        // Start time and sent count must be reset together: generate compares the samples due
        // since the start with the count already sent. Resetting just one would cause a false
        // backlog or a long silence.
        ls.oscStartMs = nowMs;
        ls.oscSent = 0;
        std::snprintf(what, sizeof what, "Oscillogram ON LDAC=%u HDAC=%u GAIN=%u", ls.ldac, ls.hdac, ls.gain);
        break;
    case OSC_STOP:
        ls.osc = false;
        std::snprintf(what, sizeof what, "Oscillogram OFF");
        break;
    case STREAM_START:
        ls.stream = true;
        ls.streamFlags = std::uint8_t(word);
        ls.streamStartMs = nowMs;
        ls.streamSent = 0;
        std::snprintf(what, sizeof what, "Stream %s ON", (word & 1) ? "RAW" : "PCK");
        break;
    default: // STREAM_STOP
        ls.stream = false;
        std::snprintf(what, sizeof what, "Stream OFF");
        break;
    }
    debug_text(line, what);
    receipt(pk.boardHandle, line, RECEIPT_ACCEPTED, {word});
    // Either monitoring command is followed by a second receipt with the set commands collected so
    // far for the line, as word and value pairs.
    if (code == MONITOR_ON || code == MONITOR_OFF) {
        receipt(pk.boardHandle, line, VRCPT_CURRENT_CONFIG, ls.config);
    }
    char traceText[200];
    std::snprintf(traceText, sizeof traceText, "Line %u: %s", line, what);
    sim_.trace(pk.boardHandle, TRACE_INFO, traceText);
}

// ---------------------------------------------------------------------------------------------------------
// Reads.

void Device::answer_read(PendingRead r, const std::uint8_t* data, std::uint32_t n, ReplySink& sink) {
    sink.answer(r.id, 0, data, n);
}

// Takes up the scenario items that have come due and returns the wait until the next. Refusals act
// from now on in on_ioctl and on_write; the default case queues an item for fill_reads. The loop
// stops at the first item not yet due, so items must be ordered by atMs. With a connect at 1000
// and an item at 500, a call at 1200 returns 300.
std::uint32_t Device::play_scenario(std::uint64_t nowMs, ReplySink&) {
    const auto& items = sim_.scenario().items[id_];
    while (nextItem_ < items.size() && connectMs_ + items[nextItem_].atMs <= nowMs) {
        const ScenarioItem& it = items[nextItem_++];
        switch (it.kind) {
        case ScenarioItem::Refuse:
            refusals_.push_back({it.code, it.status, it.count});
            break;
        case ScenarioItem::RefuseWrite:
            writeRefusals_.push_back({0, it.status, it.count});
            break;
        case ScenarioItem::Disconnect:
            disconnectRequested_ = true;
            break;
        default:
            scenarioDue_.push_back(it);
        }
    }
    if (nextItem_ >= items.size()) {
        return NO_WAKE;
    }
    return std::uint32_t(connectMs_ + items[nextItem_].atMs - nowMs);
}

// Fills the room with whole sample messages and returns the bytes used. Each pass gives every
// active recording at most one message, so lines share a read evenly; passes repeat until one adds
// nothing. In fast mode samples are always due and only the room ends the loop.
std::uint32_t Device::generate(std::uint64_t nowMs, std::uint8_t* out, std::uint32_t room, bool& more) {
    more = false;
    const Config& c = sim_.config();
    const std::uint32_t chunk = c.chunkSamples;
    std::uint32_t used = 0;
    bool progress = true;
    while (progress) {
        progress = false;
        for (auto& [key, ls] : lines_) {
            for (int which = 0; which < 2; ++which) {
                const bool osc = which == 0;
                if (!(osc ? ls.osc : ls.stream)) {
                    continue;
                }
                std::uint64_t& sent = osc ? ls.oscSent : ls.streamSent;
                std::uint32_t n = chunk;
                if (!c.fast) {
                    std::uint64_t start = osc ? ls.oscStartMs : ls.streamStartMs;
                    std::uint64_t due = (nowMs - start) * c.sampleRate / 1000;
                    std::uint64_t maxBacklog = MAX_BACKLOG_MS * c.sampleRate / 1000;
                    // At 8000 samples a second the backlog is 8000 samples. With 20000 due and
                    // 5000 sent, sent jumps to 12000. The sample position moves too, so in
                    // sequence mode the loss shows as a break in the count.
                    if (due > sent + maxBacklog) {
                        sent = due - maxBacklog; // the reader fell behind: the oldest samples are lost
                    }
                    // A message waits until a full chunk is due, even if the block end below then
                    // shortens it.
                    if (due < sent + chunk) {
                        continue;
                    }
                }
                std::uint8_t subcode = 0;
                if (osc) {
                    // An oscillogram message never crosses a block boundary. With blocks of 1000,
                    // chunks of 300 and 900 sent, 100 are left, so n becomes 100 and the message
                    // carries the end mark. A chunk that ends exactly on the boundary is marked as
                    // well.
                    std::uint64_t left = c.oscBlockSamples - sent % c.oscBlockSamples;
                    if (left <= n) {
                        n = std::uint32_t(left);
                        subcode = OSC_BLOCK_END;
                    }
                }
                const std::uint32_t size = VESMON_HEADER_SIZE + n * 2;
                const std::uint32_t step = std::uint32_t(vesmon_spacing(size));
                // used never exceeds room, so the subtraction cannot wrap. The samples are not
                // counted as sent and go into a later read; the loop continues because a shorter
                // message from another recording may still fit.
                if (room - used < step) {
                    more = true;
                    continue;
                }
                VesmonMessage v{};
                v.size = size;
                v.magic = DRIVER_MESSAGE_MAGIC;
                v.msg.msgClass = MSG_CLASS_VESMON;
                v.msg.word = vesmon_word(subcode, 0, key.second, osc ? VMSG_OSC_DATA : VMSG_STREAM_DATA);
                std::memcpy(out + used, &v, sizeof v);
                if (c.sequence) {
                    // The oscillogram count wraps at 256 to stay within the range of 8-bit codes;
                    // the stream uses the full 16 bits.
                    sequence(out + used + sizeof v, n, sent, osc ? 0xFFu : 0xFFFFu);
                } else {
                    sim_.signal().fill(key.second, sent, n, out + used + sizeof v);
                    if (osc) {
                        adc_codes(out + used + sizeof v, n, ls.ldac, ls.hdac);
                    }
                }
                // The buffer is reused between reads, so the padding is cleared to keep old bytes
                // from reaching the client.
                std::memset(out + used + size, 0, step - size);
                used += step;
                sent += n;
                progress = true;
            }
        }
    }
    return used;
}

// Gives the wait until some recording has its next chunk due, or NO_WAKE if none is active. It
// must agree with the due calculation in generate.
std::uint32_t Device::next_data_ms(std::uint64_t nowMs) const {
    const Config& c = sim_.config();
    std::uint32_t wait = NO_WAKE;
    for (auto& [key, ls] : lines_) {
        for (int which = 0; which < 2; ++which) {
            const bool osc = which == 0;
            if (!(osc ? ls.osc : ls.stream)) {
                continue;
            }
            if (c.fast) {
                return 0;
            }
            std::uint64_t start = osc ? ls.oscStartMs : ls.streamStartMs;
            std::uint64_t sent = osc ? ls.oscSent : ls.streamSent;
            // Rounded up on purpose. At 8000 samples a second a chunk of 100 takes 12.5 ms: at 13
            // ms 104 samples are due, at 12 ms only 96. Rounding down would return a wait of 0
            // while generate still had nothing to send, and the caller would spin.
            std::uint64_t at = start + ((sent + c.chunkSamples) * 1000 + c.sampleRate - 1) / c.sampleRate;
            wait = min_wait(wait, at <= nowMs ? 0 : std::uint32_t(at - nowMs));
        }
    }
    return wait;
}

// Answers pending reads from the front for as long as there is data. A held read blocks those
// behind it, so answers keep the order of the requests. A hold without a file sets hold_, which
// stays set until the next on_connect.
void Device::fill_reads(std::uint64_t nowMs, ReplySink& sink) {
    while (!reads_.empty() && !hold_) {
        PendingRead r = reads_.front();
        if (!waiting_.untilPath.empty()) {
            if (!std::ifstream(waiting_.untilPath).good()) {
                return;
            }
            log_info("%s: scenario line %d: %s exists, the read goes on", device_name(id_), waiting_.lineNo,
                     waiting_.untilPath.c_str());
            waiting_ = ScenarioItem();
        }
        if (!scenarioDue_.empty()) {
            ScenarioItem it = std::move(scenarioDue_.front());
            scenarioDue_.pop_front();
            if (it.kind == ScenarioItem::HoldRead && !it.untilPath.empty()) {
                log_info("%s: scenario line %d: the read stays pending until %s exists", device_name(id_),
                         it.lineNo, it.untilPath.c_str());
                waiting_ = std::move(it);
                // Goes round again so that the file is looked for at once; it may exist already.
                continue;
            }
            if (it.kind == ScenarioItem::HoldRead) {
                hold_ = true;
                log_info("%s: scenario line %d: the read stays pending", device_name(id_), it.lineNo);
                return;
            }
            // A scenario message takes a whole read to itself and is not packed together with
            // queued messages. Bytes beyond the read's length are lost, not kept for the next
            // read.
            reads_.pop_front();
            std::uint32_t n = std::uint32_t(it.bytes.size());
            if (n > r.length) {
                log_error("%s: scenario line %d: %u bytes cut to the read's %u", device_name(id_), it.lineNo,
                          n, r.length);
                n = r.length;
            }
            answer_read(r, it.bytes.data(), n, sink);
            continue;
        }
        if (genBuf_.size() < r.length) {
            genBuf_.resize(r.length);
        }
        std::uint32_t used = 0;
        while (!queue_.empty()) {
            const Bytes& m = queue_.front();
            if (m.size() > r.length) {
                break; // the read is too small for the next message (answered below unless others fit)
            }
            // VesmonMessages are spaced at 4; trace and monitor messages lie back to back.
            std::uint32_t step = id_ == DEV_VESMON ? std::uint32_t(vesmon_spacing(std::uint32_t(m.size())))
                                                   : std::uint32_t(m.size());
            if (used + m.size() > r.length) {
                break;
            }
            std::memcpy(&genBuf_[used], m.data(), m.size());
            // Padding is added only if it fits: a 30-byte message spaced to 32 fills a 30-byte
            // read without it.
            if (used + step <= r.length) {
                std::memset(&genBuf_[used + m.size()], 0, step - m.size());
                used += step;
            } else {
                used += std::uint32_t(m.size());
            }
            queuedBytes_ -= m.size();
            queue_.pop_front();
        }
        // Sample messages must start on a multiple of 4. After a last message without its padding
        // used may be 30, and then nothing more is appended.
        if (id_ == DEV_VESMON && used % 4 == 0) {
            bool more = false;
            used += generate(nowMs, &genBuf_[used], r.length - used, more);
        }
        if (used == 0 && !queue_.empty() && queue_.front().size() > r.length) {
            // Whole messages only: the message stays for a bigger read.
            log_error("%s: a read of %u bytes is too small for the next message of %u bytes; refused with %u",
                      device_name(id_), r.length, unsigned(queue_.front().size()),
                      unsigned(plat::err::INSUFFICIENT_BUFFER));
            reads_.pop_front();
            sink.answer(r.id, plat::err::INSUFFICIENT_BUFFER, nullptr, 0);
            continue;
        }
        // An empty answer is not sent; the read stays at the front for a later pump.
        if (used == 0) {
            return;
        }
        reads_.pop_front();
        answer_read(r, genBuf_.data(), used, sink);
    }
}

// One turn of the device's work: collect posted messages, take up due scenario items, make
// simulated traffic, then fill reads, so that what is due now can go out in the same call. The
// result is the shortest of the waits involved, or NO_WAKE.
std::uint32_t Device::pump(std::uint64_t nowMs, ReplySink& sink) {
    {
        // The lock is held just for the move to queue_, so threads calling post are not kept
        // waiting while reads are filled.
        std::lock_guard<std::mutex> g(inboxLock_);
        while (!inbox_.empty()) {
            Bytes m = std::move(inbox_.front());
            inbox_.pop_front();
            queuedBytes_ += m.size();
            queue_.push_back(std::move(m));
        }
    }
    while (queuedBytes_ > sim_.config().queueLimit && !queue_.empty()) {
        queuedBytes_ -= queue_.front().size();
        queue_.pop_front();
        ++dropped_;
    }
    if (!connected()) {
        return NO_WAKE;
    }
    const Config& c = sim_.config();
    std::uint32_t wait = play_scenario(nowMs, sink);
    const bool monitorTraffic = id_ == DEV_MONITOR && (c.analogTraffic || c.e1Traffic);
    const bool traceTraffic = id_ == DEV_TRACER && c.traceTraffic;
    if (monitorTraffic || traceTraffic) {
        // Catches up on missed rounds. With the next round at 100, an interval of 100 and a call
        // at 350, rounds run for 100, 200 and 300, and the wait is 50.
        while (nextTrafficMs_ <= nowMs) {
            if (monitorTraffic) {
                monitor_traffic_round();
            } else {
                trace_traffic_round();
            }
            ++trafficStep_;
            // An interval of 0 counts as 1 ms; otherwise the loop would never end.
            nextTrafficMs_ += c.trafficIntervalMs ? c.trafficIntervalMs : 1;
        }
        wait = min_wait(wait, std::uint32_t(nextTrafficMs_ - nowMs));
    }
    fill_reads(nowMs, sink);
    // Asked after fill_reads, so the sent counts are up to date. Sample timing matters only while
    // a read is waiting that may be filled.
    if (!reads_.empty() && !hold_ && id_ == DEV_VESMON) {
        wait = min_wait(wait, next_data_ms(nowMs));
    }
    if (!waiting_.untilPath.empty()) {
        wait = min_wait(wait, UNTIL_POLL_MS); // the file comes from outside: looked for again soon
    }
    return wait;
}

} // namespace ov9ksim
