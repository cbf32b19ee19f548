// ov9ksim's core: the simulated boards, the three devices' message queues, command packets, line state,
// signal generation and scenarios. Plain code without sockets: the serving loop (server.cpp) feeds it
// requests and a clock, and it answers through a ReplySink.
#pragma once

#include "capture/records.h"
#include "platform/core.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ov9ksim {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------------------
// Log of the stand-in (standard error, a line at a time; it never waits for its reader). Quiet drops
// everything but errors.

void set_quiet(bool quiet);
void log_info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A platform status in words: "<the system's text> (error N)", or "error N" when it has no text.
std::string status_text(std::uint32_t code);

// FILETIME of now (UTC).
ov9k::FileTime filetime_now();

// ---------------------------------------------------------------------------------------------------------
// Configuration.

struct BoardConfig {
    std::uint32_t type = ov9k::BOARD_TYPE_ORVEL9K;
    std::uint32_t ioPort = 0;
    std::uint32_t plxPort = 0;
    std::uint32_t irq = 0;
    std::uint32_t bus = 0;
    std::uint32_t lines = 4;
    bool running = false; // a plain attach succeeds; otherwise the board needs its firmware image
};

// Parses "type=161,io=0xE000,plx=0xD000,irq=11,bus=2,lines=4,running" (any subset, any order).
bool parse_board(const std::string& text, BoardConfig& out, std::string& error);

struct Config {
    std::vector<BoardConfig> boards;
    bool smallDriver = false; // answer drvOv9SmallGetVersion and refuse drvOv9kGetVersion
    std::uint32_t version[4] = {1, 9, 0, 1};
    std::uint32_t sampleRate = 8000;      // samples a second per recording line
    bool fast = false;                    // data as fast as the reader takes it
    std::uint32_t chunkSamples = 160;     // samples per data message
    std::uint32_t oscBlockSamples = 8000; // OSC_BLOCK_END after this many samples
    std::string wavPath;                  // empty: built-in signal
    bool sequence = false;                // samples count up per line instead of the signal
    bool analogTraffic = false;
    bool e1Traffic = false;
    bool traceTraffic = false; // simulated trace records on TRACER
    std::uint32_t trafficIntervalMs = 1000;
    std::string scenarioPath;
    std::uint32_t queueLimit = 4u << 20; // bytes a device keeps for a reader that does not read
};

// The boards of a default run: one running board and one that needs its firmware.
std::vector<BoardConfig> default_boards();

// ---------------------------------------------------------------------------------------------------------
// Signal source: 16-bit samples, looped.

class Signal {
public:
    // Built-in: a tone per line (500 Hz + 250 Hz per line), periodic over one second.
    Signal() = default;
    // Loads a 16-bit PCM WAV file (first channel). False with a reason on failure.
    bool load_wav(const std::string& path, std::string& error);
    // Writes `count` samples of `line` starting at sample `pos` (little-endian) into `out`.
    void fill(std::uint8_t line, std::uint64_t pos, std::uint32_t count, std::uint8_t* out);

private:
    const std::vector<std::int16_t>& table(std::uint8_t line);
    std::vector<std::int16_t> wav_;
    std::map<std::uint8_t, std::vector<std::int16_t>> tones_;
};

// ---------------------------------------------------------------------------------------------------------
// Message builders (the records of capture/records.h).

Bytes build_log_message(std::uint32_t kind, std::uint32_t boardHandle, const Bytes& body,
                        std::uint32_t attic = 0, std::uint32_t lineNo = 0);
Bytes build_board_message(std::uint32_t kind, std::uint32_t boardHandle, std::uint8_t msgClass,
                          std::uint8_t flag, std::uint32_t word, const std::vector<std::uint32_t>& params,
                          std::uint32_t attic = 0, std::uint32_t lineNo = 0);
Bytes build_text_message(std::uint32_t boardHandle, const std::string& text);
Bytes build_trace_message(std::uint32_t boardHandle, std::uint8_t level, std::uint32_t tag,
                          std::uint32_t ticks, std::uint16_t number, const std::string& name,
                          const std::string& text);
Bytes build_vesmon_message(std::uint32_t word, const std::uint8_t* payload, std::uint32_t n);

// Patches the size and magic fields of a built message (scenarios' malformed messages).
void patch_u32(Bytes& m, std::size_t offset, std::uint32_t value);

// ---------------------------------------------------------------------------------------------------------
// Scenario: timed exact messages per device, and refusals.

enum DeviceId { DEV_VESMON = 0, DEV_TRACER = 1, DEV_MONITOR = 2, DEV_COUNT = 3 };
const char* device_name(DeviceId d); // "ORVEL9K_VESMON", ...

struct ScenarioItem {
    enum Kind { Data, ZeroRead, HoldRead, Refuse, RefuseWrite, Disconnect };
    Kind kind = Data;
    std::uint64_t atMs = 0;   // after the device's client connected
    Bytes bytes;              // Data: the read's exact content
    std::uint32_t code = 0;   // Refuse: the device-control code (0: every code)
    std::uint32_t status = 0; // Refuse, RefuseWrite: the platform error answered
    std::uint32_t count = 0;  // Refuse, RefuseWrite: how many times (0: always)
    int lineNo = 0;           // in the scenario file, for the log
    std::string untilPath;    // HoldRead: the read goes on once this file exists (empty: held for good)
};

struct Scenario {
    std::vector<ScenarioItem> items[DEV_COUNT]; // in file order, times not decreasing
};

bool parse_scenario(const std::string& text, Scenario& out, std::string& error);
bool load_scenario(const std::string& path, Scenario& out, std::string& error);

// ---------------------------------------------------------------------------------------------------------
// Where a device's answers go (dev_server_answer in the serving loop; a recorder in tests).

class ReplySink {
public:
    virtual ~ReplySink() = default;
    virtual void answer(std::uint32_t id, std::uint32_t status, const void* data, std::uint32_t size) = 0;
};

class Simulator;

// ---------------------------------------------------------------------------------------------------------
// One device: pending reads, queued messages, scenario playback; VESMON adds boards and lines.

class Device {
public:
    Device(Simulator& sim, DeviceId id);

    DeviceId id() const { return id_; }

    void on_connect(std::uint64_t nowMs);
    void on_disconnect();
    void on_read(std::uint32_t reqId, std::uint32_t length, std::uint64_t nowMs, ReplySink& sink);
    void on_write(std::uint32_t reqId, const void* data, std::uint32_t size, std::uint64_t nowMs,
                  ReplySink& sink);
    void on_ioctl(std::uint32_t reqId, std::uint32_t code, const void* in, std::uint32_t inSize,
                  std::uint32_t outSize, ReplySink& sink);
    void on_cancel(std::uint32_t reqId);

    // Answers what is due; returns the milliseconds until something more may become due (~0u: nothing).
    std::uint32_t pump(std::uint64_t nowMs, ReplySink& sink);

    // Queues a message for the reader (any thread). Dropped while no client is connected.
    void post(Bytes message);

    // True when the scenario asked to drop the client (the serving loop disconnects it).
    bool take_disconnect_request();

    // Wakes the serving loop after post() from another thread.
    std::function<void()> wake;

    // For tests that serve in their own process: every write as it arrives, before any check (called on
    // the serving thread).
    std::function<void(const std::uint8_t* data, std::uint32_t size)> written;

private:
    struct PendingRead {
        std::uint32_t id;
        std::uint32_t length;
    };
    struct LineState {
        bool monitor = false;
        bool osc = false;
        bool stream = false;
        std::uint8_t streamFlags = 0;
        std::uint8_t ldac = 0, hdac = 0, gain = 0;
        std::uint64_t oscStartMs = 0, oscSent = 0;
        std::uint64_t streamStartMs = 0, streamSent = 0;
        std::vector<std::uint32_t> config; // (word, value1) pairs of the parameter settings, latest first set
    };

    bool connected() const;
    void answer_read(PendingRead r, const std::uint8_t* data, std::uint32_t n, ReplySink& sink);
    std::uint32_t play_scenario(std::uint64_t nowMs, ReplySink& sink);
    void fill_reads(std::uint64_t nowMs, ReplySink& sink);
    std::uint32_t generate(std::uint64_t nowMs, std::uint8_t* out, std::uint32_t room, bool& more);
    std::uint32_t next_data_ms(std::uint64_t nowMs) const;
    // 0 when the packet may be applied, or with `drop` when it is taken but goes to no board.
    std::uint32_t check_packet(const std::uint8_t* p, std::uint32_t size, std::string& why, bool& drop);
    void apply_packet(const std::uint8_t* p, std::uint32_t size, std::uint64_t nowMs);
    void queue_local(Bytes m); // own thread: to the reader's queue
    void receipt(std::uint32_t handle, std::uint8_t line, std::uint8_t code,
                 const std::vector<std::uint32_t>& w);
    void debug_text(std::uint8_t line, const std::string& text);
    void monitor_traffic_round();
    void trace_traffic_round();

    Simulator& sim_;
    const DeviceId id_;
    std::deque<PendingRead> reads_;
    std::deque<Bytes> queue_;
    std::size_t queuedBytes_ = 0;
    std::uint64_t dropped_ = 0;

    // Messages posted from other threads.
    mutable std::mutex inboxLock_;
    std::deque<Bytes> inbox_;
    bool connectedFlag_ = false;

    // Scenario playback.
    std::uint64_t connectMs_ = 0;
    std::size_t nextItem_ = 0;
    std::deque<ScenarioItem> scenarioDue_; // due reads (data, zero, hold), each answered alone
    bool hold_ = false;
    ScenarioItem waiting_; // a hold-read until a file exists (untilPath empty: none)
    struct Refusal {
        std::uint32_t code, status, left; // left 0: always
    };
    std::vector<Refusal> refusals_;
    std::vector<Refusal> writeRefusals_;
    bool disconnectRequested_ = false;

    // VESMON lines, by (board index, line).
    std::map<std::pair<std::uint32_t, std::uint8_t>, LineState> lines_;
    std::vector<std::uint8_t> genBuf_;

    // Simulated traffic: analogue / E1 on MONITOR, trace records on TRACER.
    std::uint64_t nextTrafficMs_ = 0;
    std::uint32_t trafficStep_ = 0;
};

// ---------------------------------------------------------------------------------------------------------
// The driver: boards and their handles, the three devices.

class Simulator {
public:
    explicit Simulator(Config config, Scenario scenario = {});

    const Config& config() const { return config_; }
    const Scenario& scenario() const { return scenario_; }
    Signal& signal() { return signal_; }
    Device& device(DeviceId d) { return *devices_[d]; }

    // A device-control request on any device: the version requests everywhere, the board requests on
    // VESMON. Returns the status; `out` receives the output.
    std::uint32_t ioctl(DeviceId dev, std::uint32_t code, const void* in, std::uint32_t inSize,
                        std::uint32_t outSize, Bytes& out);

    // Board index of an attached handle, or -1.
    int board_of(std::uint32_t handle) const;
    std::uint32_t lines_of(int board) const { return config_.boards[std::size_t(board)].lines; }
    std::uint32_t handle_of(int board) const;

    // The line-monitor client left: release its handles; loaded boards need their firmware again.
    void release_all();

    // Board events: a note on MONITOR, a trace record on TRACER.
    void note(std::uint32_t handle, const std::string& text);
    void trace(std::uint32_t handle, std::uint8_t level, const std::string& text);
    std::uint32_t board_ticks(std::uint32_t handle) const;
    std::uint16_t next_trace_number();

private:
    struct BoardState {
        bool loaded = false; // firmware loaded by the current client
        std::uint32_t handle = ov9k::INVALID_BOARD_HANDLE;
        std::uint64_t startMs = 0;
    };

    Config config_;
    Scenario scenario_;
    Signal signal_;
    std::unique_ptr<Device> devices_[DEV_COUNT];
    mutable std::mutex lock_; // boards
    std::vector<BoardState> boards_;
    std::uint32_t nextHandle_ = 1;
    std::uint16_t traceNumber_ = 0;
};

std::uint64_t steady_ms();

} // namespace ov9ksim
