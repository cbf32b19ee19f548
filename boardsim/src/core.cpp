/*
 * Answers the simulated driver's requests and builds the messages its devices deliver. A request
 * enters at ioctl, which checks buffer sizes, reads or changes the boards and fills `out`; start,
 * attach and release also report themselves through note and trace, which post messages to the
 * monitor and tracer devices. config_ describes the boards and boards_ holds their handles and
 * load state under lock_, both by the same index. The handle lookups and trace take lock_
 * themselves, so no caller may hold it. Signal supplies line samples from a WAV file or, without
 * one, from generated tones.
 */
#include "sim_core.h"

#include "platform/conout.h"
#include "platform/errtext.h"

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace ov9ksim {

using namespace ov9k;

namespace {
// Silences log_info alone; log_error does not look at it.
bool g_quiet = false;

// The 0 in the attribute says that the arguments come as a va_list, so the compiler checks the
// format string but not the arguments against it.
__attribute__((format(printf, 2, 0))) void vlog(const char* prefix, const char* fmt, va_list ap) {
    // Whole, however long: a message may name a long folder.
    va_list again;
    // A va_list is used up by the first vsnprintf, so the measuring pass gets a copy and `ap`
    // stays fresh for the pass that writes.
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, again);
    va_end(again);
    // vsnprintf's count leaves out the terminator, so a text of 5 characters needs 6 bytes. A
    // failed measurement (negative n) leaves one zero byte, and the line then holds its prefix
    // alone.
    std::vector<char> text(n > 0 ? std::size_t(n) + 1 : 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, ap);
    // One line, one text: lines of several threads never mix, and a log nobody reads holds no thread.
    const std::string line = std::string("ov9ksim: ") + prefix + text.data() + "\n";
    plat::console_write(plat::CONSOLE_ERR, line.data(), line.size());
}

// Copies bytes, so `p` needs no alignment. The order is the host's, which Signal::fill also takes
// to be little-endian.
void put_u32(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}
} // namespace

void set_quiet(bool quiet) {
    g_quiet = quiet;
}

void log_info(const char* fmt, ...) {
    if (g_quiet) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    vlog("", fmt, ap);
    va_end(ap);
}

void log_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vlog("error: ", fmt, ap);
    va_end(ap);
}

// The system's words with the number behind them, as "words (error 5)", or just "error 5" when the
// system has no text for the code. System texts may end in a line break, which would split a log
// line, so trailing breaks and spaces are cut.
std::string status_text(std::uint32_t code) {
    char text[1024];
    std::string words;
    if (plat::error_text_a(code, text, int(sizeof text)) > 0) {
        words = text;
        while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ')) {
            words.pop_back();
        }
    }
    const std::string number = "error " + std::to_string(code);
    return words.empty() ? number : words + " (" + number + ")";
}

FileTime filetime_now() {
    using namespace std::chrono;
    // 100-ns units between 1601-01-01 and 1970-01-01.
    constexpr std::uint64_t EPOCH_DIFF = 116444736000000000ull;
    // The system clock counts from 1970 in nanoseconds here; a hundredth of that is the unit of
    // FileTime. One second after the start of 1970 gives 116444736000000000 + 10000000.
    auto since = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return FileTime::from(EPOCH_DIFF + std::uint64_t(since / 100));
}

// For differences only: the zero point is arbitrary, but unlike filetime_now it does not jump when
// the wall clock is set. board_ticks subtracts a board's startMs from it.
std::uint64_t steady_ms() {
    using namespace std::chrono;
    return std::uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---------------------------------------------------------------------------------------------------------

namespace {
// Base 0 lets the prefix choose the base: "57344" and "0xE000" are the same port, and "010" is 8.
// `out` is left alone on failure.
bool parse_number(const std::string& s, std::uint32_t& out) {
    if (s.empty()) {
        return false;
    }
    char* end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    // strtoull takes a minus sign and wraps the value, so a large negative number could come out
    // as a small valid one; hence the look at the first character. A number too long for 64 bits
    // comes back as the largest value and fails the range test.
    if (*end != '\0' || v > 0xFFFFFFFFull || s[0] == '-') {
        return false;
    }
    out = std::uint32_t(v);
    return true;
}
} // namespace

// Works on a local copy, so `out` changes only when the whole text is good. Fields may come in any
// order, and a repeated one overrides the earlier.
bool parse_board(const std::string& text, BoardConfig& out, std::string& error) {
    BoardConfig b;
    std::size_t pos = 0;
    // The `<=` gives text that is empty or ends in a comma one more pass, whose empty item is
    // skipped. After the last item pos becomes size + 1, which ends the loop: in "running,irq=11"
    // pos goes 0, 8, 15.
    while (pos <= text.size()) {
        std::size_t comma = text.find(',', pos);
        std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? text.size() + 1 : comma + 1;
        if (item.empty()) {
            continue;
        }
        if (item == "running") {
            b.running = true;
            continue;
        }
        if (item == "firmware") {
            b.running = false;
            continue;
        }
        std::size_t eq = item.find('=');
        std::uint32_t v = 0;
        // The value is parsed before the key is looked at, so "foo=x" is reported as a bad field
        // and "foo=1" as an unknown one.
        if (eq == std::string::npos || !parse_number(item.substr(eq + 1), v)) {
            error = "bad board field '" + item + "'";
            return false;
        }
        std::string key = item.substr(0, eq);
        if (key == "type") {
            b.type = v;
        } else if (key == "io") {
            b.ioPort = v;
        } else if (key == "plx") {
            b.plxPort = v;
        } else if (key == "irq") {
            b.irq = v;
        } else if (key == "bus") {
            b.bus = v;
        } else if (key == "lines") {
            // Signal takes the line number as 8 bits, which tells 256 lines apart, 0 to 255.
            if (v > 256) {
                error = "a board has at most 256 lines";
                return false;
            }
            b.lines = v;
        } else {
            error = "unknown board field '" + key + "'";
            return false;
        }
    }
    // Attach never matches port 0, so a board without either port could not be attached.
    if (b.ioPort == 0 && b.plxPort == 0) {
        error = "a board needs io= or plx= (its port names it in the attach request)";
        return false;
    }
    out = b;
    return true;
}

// The first board is already running and attaches without a firmware image. The ports of the two
// differ because attach takes the first board that matches.
std::vector<BoardConfig> default_boards() {
    BoardConfig running;
    running.ioPort = 0xE000;
    running.plxPort = 0xD000;
    running.irq = 11;
    running.bus = 2;
    running.lines = 4;
    running.running = true;
    BoardConfig fresh;
    fresh.ioPort = 0xE400;
    fresh.plxPort = 0xD400;
    fresh.irq = 10;
    fresh.bus = 3;
    fresh.lines = 4;
    return {running, fresh};
}

// ---------------------------------------------------------------------------------------------------------
// Signal.

bool Signal::load_wav(const std::string& path, std::string& error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot open '" + path + "'";
        return false;
    }
    Bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The smallest header: "RIFF", a 4-byte size, "WAVE". The size is not checked against the
    // file; the chunk loop goes by the bytes really there.
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 ||
        std::memcmp(&data[8], "WAVE", 4) != 0) {
        error = "'" + path + "' is not a RIFF WAVE file";
        return false;
    }
    std::uint16_t tag = 0, channels = 0, bits = 0;
    bool haveFmt = false;
    std::size_t pos = 12;
    // Walks the chunks, each a 4-byte name and a 4-byte length before its body, until the data
    // chunk decides the result. Unknown chunks are stepped over.
    while (pos + 8 <= data.size()) {
        std::uint32_t len = load_u32(&data[pos + 4]);
        std::size_t body = pos + 8;
        std::size_t avail = data.size() - body;
        // Channel count and sample width are kept, but the sample rate is not read: the samples
        // are played one for one, without resampling.
        if (std::memcmp(&data[pos], "fmt ", 4) == 0 && len >= 16 && avail >= 16) {
            tag = load_u16(&data[body]);
            channels = load_u16(&data[body + 2]);
            bits = load_u16(&data[body + 14]);
            haveFmt = true;
        } else if (std::memcmp(&data[pos], "data", 4) == 0) {
            // The format has to come before the data, since the samples cannot be read without it.
            // Tag 1 is plain PCM.
            if (!haveFmt || tag != 1 || bits != 16 || channels == 0) {
                error = "'" + path + "' is not 16-bit PCM";
                return false;
            }
            // A data length larger than the rest of the file is cut to what is there, so a
            // recording that breaks off still loads.
            std::size_t bytes = len < avail ? len : avail;
            std::size_t frame = std::size_t(channels) * 2;
            wav_.clear();
            // Keeps the first channel of each frame and drops an incomplete last frame. Stereo
            // frames are 4 bytes, so 10 bytes of data give two samples, from offsets 0 and 4.
            for (std::size_t i = 0; i + frame <= bytes; i += frame) {
                wav_.push_back(std::int16_t(load_u16(&data[body + i])));
            }
            // An empty wav_ means "no file" to table(), which would quietly play tones instead, so
            // a file without samples is an error.
            if (wav_.empty()) {
                error = "'" + path + "' holds no samples";
                return false;
            }
            return true;
        }
        if (len > avail) {
            break;
        }
        // Chunks start at even offsets: a body of 5 bytes is followed by a padding byte that its
        // length does not count.
        pos = body + len + (len & 1);
    }
    error = "'" + path + "' has no data chunk";
    return false;
}

// A loaded file serves all lines alike. Otherwise a line's tone is made on its first use and kept
// in tones_. The table is never empty, which fill relies on for its modulo.
const std::vector<std::int16_t>& Signal::table(std::uint8_t line) {
    if (!wav_.empty()) {
        return wav_;
    }
    auto it = tones_.find(line);
    if (it != tones_.end()) {
        return it->second;
    }
    // A whole number of periods in 8000 samples, so the table loops without a click.
    std::vector<std::int16_t> t(8000);
    const double f = 500.0 + 250.0 * (line % 12);
    for (std::size_t i = 0; i < t.size(); ++i) {
        t[i] = std::int16_t(
            std::lround(8000.0 * std::sin(2.0 * 3.14159265358979323846 * f * double(i) / 8000.0)));
    }
    return tones_.emplace(line, std::move(t)).first->second;
}

// `pos` is the absolute sample position, so a caller that advances it by `count` gets an unbroken
// signal. `out` must have room for 2 * count bytes. With 8000 samples in the table, pos 7990 and
// count 160 copy 10 samples from the end and then 150 from the start.
void Signal::fill(std::uint8_t line, std::uint64_t pos, std::uint32_t count, std::uint8_t* out) {
    const auto& t = table(line);
    std::size_t at = std::size_t(pos % t.size());
    while (count > 0) {
        std::size_t n = t.size() - at;
        if (n > count) {
            n = count;
        }
        std::memcpy(out, &t[at], n * 2); // little-endian hosts only, as the records are
        out += n * 2;
        count -= std::uint32_t(n);
        at = 0;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Builders.

Bytes build_log_message(std::uint32_t kind, std::uint32_t boardHandle, const Bytes& body, std::uint32_t attic,
                        std::uint32_t lineNo) {
    LogMessageHeader h{};
    // The size covers header and body together, so it must be set from the finished body.
    h.size = std::uint32_t(LOG_MESSAGE_HEADER_SIZE + body.size());
    h.magic = DRIVER_MESSAGE_MAGIC;
    h.kind = kind;
    h.timeStamp = filetime_now();
    h.boardHandle = boardHandle;
    h.attic = attic;
    h.lineNo = lineNo;
    Bytes m(sizeof h + body.size());
    std::memcpy(m.data(), &h, sizeof h);
    // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
    if (!body.empty()) {
        std::memcpy(m.data() + sizeof h, body.data(), body.size());
    }
    return m;
}

Bytes build_board_message(std::uint32_t kind, std::uint32_t boardHandle, std::uint8_t msgClass,
                          std::uint8_t flag, std::uint32_t word, const std::vector<std::uint32_t>& params,
                          std::uint32_t attic, std::uint32_t lineNo) {
    BoardMessage b{};
    b.msgClass = msgClass;
    b.flag = flag;
    b.word = word;
    // The record first, then the parameters appended: a size summed up front could wrap to an empty body.
    Bytes body(sizeof b);
    std::memcpy(body.data(), &b, sizeof b);
    for (std::uint32_t param : params) {
        std::uint8_t le[4];
        put_u32(le, param);
        body.insert(body.end(), le, le + 4);
    }
    return build_log_message(kind, boardHandle, body, attic, lineNo);
}

Bytes build_text_message(std::uint32_t boardHandle, const std::string& text) {
    Bytes body(text.begin(), text.end());
    // The terminating zero belongs to the body and is counted in the message size: "abc" makes a
    // body of 4 bytes.
    body.push_back(0);
    return build_log_message(LOG_KIND_TXT, boardHandle, body);
}

Bytes build_trace_message(std::uint32_t boardHandle, std::uint8_t level, std::uint32_t tag,
                          std::uint32_t ticks, std::uint16_t number, const std::string& name,
                          const std::string& text) {
    TraceRecord r{};
    r.tag = tag;
    r.ticks = ticks;
    r.number = number;
    r.level = level;
    // A long name is cut one short of the field, so that the last byte keeps its zero from the
    // initialisation and ends the name.
    std::size_t n = name.size() < TRACE_NAME_SIZE - 1 ? name.size() : TRACE_NAME_SIZE - 1;
    std::memcpy(r.name, name.data(), n);
    // The extra byte, already zero, terminates the text behind the record.
    Bytes body(sizeof r + text.size() + 1, 0);
    std::memcpy(body.data(), &r, sizeof r);
    std::memcpy(body.data() + sizeof r, text.data(), text.size());
    // The trace device's kind word is not interpreted; 0 here.
    return build_log_message(0, boardHandle, body);
}

// Has its own header in place of the one from build_log_message, so no time stamp or board handle
// is set. `payload` is not touched when n is 0 and may then be null.
Bytes build_vesmon_message(std::uint32_t word, const std::uint8_t* payload, std::uint32_t n) {
    VesmonMessage v{};
    v.size = VESMON_HEADER_SIZE + n;
    v.magic = DRIVER_MESSAGE_MAGIC;
    v.msg.msgClass = MSG_CLASS_VESMON;
    v.msg.word = word;
    Bytes m(sizeof v + n);
    std::memcpy(m.data(), &v, sizeof v);
    if (n) {
        std::memcpy(m.data() + sizeof v, payload, n);
    }
    return m;
}

// Overwrites four bytes of a finished message, growing it with zeros when it is too short: offset
// 8 in a message of 10 bytes makes it 12. The size in the message's header is not adjusted.
void patch_u32(Bytes& m, std::size_t offset, std::uint32_t value) {
    if (m.size() < offset + 4) {
        m.resize(offset + 4, 0);
    }
    put_u32(&m[offset], value);
}

const char* device_name(DeviceId d) {
    switch (d) {
    case DEV_VESMON:
        return "ORVEL9K_VESMON";
    case DEV_TRACER:
        return "ORVEL9K_TRACER";
    default:
        return "ORVEL9K_MONITOR";
    }
}

// ---------------------------------------------------------------------------------------------------------
// Simulator: boards and requests.

Simulator::Simulator(Config config, Scenario scenario)
    : config_(std::move(config)), scenario_(std::move(scenario)), boards_(config_.boards.size()) {
    // boards_ is sized from config_, as the parameter has been moved from by then; config_ must
    // therefore stay declared before boards_. Devices are indexed by their DeviceId.
    for (int d = 0; d < DEV_COUNT; ++d) {
        devices_[d] = std::make_unique<Device>(*this, DeviceId(d));
    }
}

int Simulator::board_of(std::uint32_t handle) const {
    // Boards that are not attached hold this very value, so without the test the search would
    // return the first free board.
    if (handle == INVALID_BOARD_HANDLE) {
        return -1;
    }
    std::lock_guard<std::mutex> g(lock_);
    for (std::size_t i = 0; i < boards_.size(); ++i) {
        if (boards_[i].handle == handle) {
            return int(i);
        }
    }
    return -1;
}

std::uint32_t Simulator::handle_of(int board) const {
    std::lock_guard<std::mutex> g(lock_);
    if (board < 0 || std::size_t(board) >= boards_.size()) {
        return INVALID_BOARD_HANDLE;
    }
    return boards_[std::size_t(board)].handle;
}

// Time since the board was attached. A handle that no board holds leaves `start` at 0, so the
// count then runs from the steady clock's own zero.
std::uint32_t Simulator::board_ticks(std::uint32_t handle) const {
    std::uint64_t start = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& b : boards_) {
            if (b.handle == handle) {
                start = b.startMs;
            }
        }
    }
    std::uint64_t ms = steady_ms() - start;
    // Eight ticks to the millisecond: 250 ms are 2000 ticks. The cut to 32 bits wraps after 2^29
    // ms, a little over six days.
    return std::uint32_t(ms * 8); // 125-microsecond ticks
}

void Simulator::note(std::uint32_t handle, const std::string& text) {
    // Passed as an argument, not as the format, so a percent sign in the text stays text. Quiet
    // mode drops this log line but not the message posted next.
    log_info("%s", text.c_str());
    devices_[DEV_MONITOR]->post(build_text_message(handle, text));
}

std::uint16_t Simulator::next_trace_number() {
    std::lock_guard<std::mutex> g(lock_);
    // One counter for all boards. It is returned in 16 bits, so 0 follows 65535.
    return ++traceNumber_;
}

// Takes lock_ twice, for the number and for the ticks. The mutex is not recursive, so calling this
// with lock_ held would deadlock.
void Simulator::trace(std::uint32_t handle, std::uint8_t level, const std::string& text) {
    const std::uint16_t number = next_trace_number();
    // Origin "PC": the host side of the driver.
    devices_[DEV_TRACER]->post(build_trace_message(handle, level, trace_tag(TRACE_CTX_MAIN, 0, 11),
                                                   board_ticks(handle), number, "ov9ksim", text));
}

// Handles are collected under the lock and reported after it is released, so that posting does not
// happen while lock_ is held.
void Simulator::release_all() {
    std::vector<std::uint32_t> released;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& b : boards_) {
            if (b.handle != INVALID_BOARD_HANDLE) {
                released.push_back(b.handle);
            }
            b.handle = INVALID_BOARD_HANDLE;
            // Also forgets a loaded firmware image, even on boards without a handle, so a board
            // that is not running needs its image again. A plain release request keeps it.
            b.loaded = false;
        }
    }
    for (auto h : released) {
        note(h, "Board handle " + std::to_string(h) + " released: its client left");
    }
}

std::uint32_t Simulator::ioctl(DeviceId dev, std::uint32_t code, const void* in, std::uint32_t inSize,
                               std::uint32_t outSize, Bytes& out) {
    namespace e = plat::err;
    // Cleared first, so a request that fails returns no data. The result is 0 or an error code,
    // and `out` holds exactly the reply's bytes, however large the caller's buffer is.
    out.clear();
    auto needOut = [&](std::uint32_t n) { return outSize >= n; };
    switch (code) {
    case drvOv9kGetVersion: {
        // The configuration decides which of the two version requests exists; the other fails as
        // an unknown function, by which a client can tell the drivers apart.
        if (config_.smallDriver) {
            return e::INVALID_FUNCTION;
        }
        if (!needOut(sizeof(DriverVersion))) {
            return e::INSUFFICIENT_BUFFER;
        }
        DriverVersion v{};
        std::memcpy(v.part, config_.version, sizeof v.part);
        out.assign(reinterpret_cast<const std::uint8_t*>(&v),
                   reinterpret_cast<const std::uint8_t*>(&v) + sizeof v);
        return 0;
    }
    case drvOv9SmallGetVersion: {
        if (!config_.smallDriver) {
            return e::INVALID_FUNCTION;
        }
        if (!needOut(sizeof(SmallDriverVersion))) {
            return e::INSUFFICIENT_BUFFER;
        }
        SmallDriverVersion v{};
        std::memcpy(v.part, config_.version, sizeof v.part);
        out.assign(reinterpret_cast<const std::uint8_t*>(&v),
                   reinterpret_cast<const std::uint8_t*>(&v) + sizeof v);
        return 0;
    }
    default:
        break;
    }
    // The version requests above are answered on all devices; boards are managed through this one
    // alone.
    if (dev != DEV_VESMON) {
        return e::INVALID_FUNCTION;
    }
    const std::uint32_t count = std::uint32_t(config_.boards.size());
    switch (code) {
    case drvOv9kGetPciBoardAmount:
        if (!needOut(4)) {
            return e::INSUFFICIENT_BUFFER;
        }
        out.resize(4);
        put_u32(out.data(), count);
        return 0;
    case drvOv9kGetPciBoardInfo: {
        // All boards or nothing: a buffer too small for the full list gets an error, not a partial
        // list. With no boards the request succeeds with an empty reply.
        if (!needOut(count * sizeof(PciBoardInfo))) {
            return e::INSUFFICIENT_BUFFER;
        }
        out.resize(count * sizeof(PciBoardInfo));
        for (std::uint32_t i = 0; i < count; ++i) {
            const BoardConfig& c = config_.boards[i];
            PciBoardInfo p{c.type, c.ioPort, c.plxPort, c.irq, c.bus};
            std::memcpy(&out[i * sizeof p], &p, sizeof p);
        }
        return 0;
    }
    case drvOv9kStartBoards:
        note(INVALID_BOARD_HANDLE, "Boards started");
        trace(INVALID_BOARD_HANDLE, TRACE_INFO, "Start boards");
        return 0;
    case drvOv9kAttachBoard: {
        if (inSize < sizeof(AttachRequest)) {
            return e::INVALID_PARAMETER;
        }
        if (!needOut(sizeof(AttachReply))) {
            return e::INSUFFICIENT_BUFFER;
        }
        auto req = load_record<AttachRequest>(in, inSize);
        int found = -1;
        for (std::uint32_t i = 0; i < count; ++i) {
            const BoardConfig& c = config_.boards[i];
            std::uint32_t port = c.ioPort != 0 ? c.ioPort : c.plxPort;
            // Either port names the board: with the default boards 0xE400 and 0xD400 both find the
            // second. Port 0 stands for "not set" in a board's configuration, so a request for 0
            // must match nothing.
            if (req.port != 0 && (req.port == port || req.port == c.ioPort || req.port == c.plxPort)) {
                found = int(i);
                break;
            }
        }
        if (found < 0) {
            return e::DEVICE_NOT_CONNECTED;
        }
        // Either half counts as an attempt to pass an image, so that an address without a length
        // is refused below as a bad parameter, not taken for an attach without image.
        const bool withImage = req.imageAddress != 0 || req.imageLength != 0;
        std::uint32_t handle;
        {
            // The checks and the new handle share one hold of the lock, so two clients cannot both
            // find the board free. The error returns in this block leave the board as it was.
            std::lock_guard<std::mutex> g(lock_);
            BoardState& b = boards_[std::size_t(found)];
            if (b.handle != INVALID_BOARD_HANDLE) {
                return e::BUSY; // attached already
            }
            if (withImage && (req.imageAddress == 0 || req.imageLength == 0)) {
                return e::INVALID_PARAMETER;
            }
            // An image is needed unless the board is configured as running or kept one from an
            // earlier attach.
            if (!config_.boards[std::size_t(found)].running && !b.loaded && !withImage) {
                return e::NOT_READY; // needs its firmware image
            }
            if (withImage) {
                b.loaded = true;
            }
            // Each attach gets a new number, even on the same board, so a handle from before a
            // release is not mistaken for the current one. The invalid value is skipped because
            // the lookups read it as "no board".
            b.handle = nextHandle_++;
            if (nextHandle_ == INVALID_BOARD_HANDLE) {
                nextHandle_ = 1;
            }
            b.startMs = steady_ms();
            handle = b.handle;
        }
        AttachReply r{};
        r.boardHandle = handle;
        out.assign(reinterpret_cast<const std::uint8_t*>(&r),
                   reinterpret_cast<const std::uint8_t*>(&r) + sizeof r);
        std::string what =
            "Board " + std::to_string(found) + " attached" +
            (withImage ? " with a firmware image of " + std::to_string(req.imageLength) + " bytes" : "") +
            ", handle " + std::to_string(handle);
        // `handle` was copied out of the block, so the reports need no access to the board's
        // state; trace takes lock_ again.
        note(handle, what);
        trace(handle, TRACE_INFO, what);
        return 0;
    }
    case drvOv9kReleaseBoard:
    case drvOv9kGetBoardProperties: {
        if (inSize < 4) {
            return e::INVALID_PARAMETER;
        }
        std::uint32_t handle = load_u32(in);
        // Both requests need a handle in use; one that was released, or never given out, ends
        // here.
        int board = board_of(handle);
        if (board < 0) {
            return e::INVALID_HANDLE;
        }
        if (code == drvOv9kGetBoardProperties) {
            if (!needOut(sizeof(BoardProperties))) {
                return e::INSUFFICIENT_BUFFER;
            }
            BoardProperties p{};
            p.lineCount = lines_of(board);
            out.assign(reinterpret_cast<const std::uint8_t*>(&p),
                       reinterpret_cast<const std::uint8_t*>(&p) + sizeof p);
            return 0;
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            // `loaded` stays set, so the board can be attached again without sending its image.
            boards_[std::size_t(board)].handle = INVALID_BOARD_HANDLE;
        }
        std::string what = "Board " + std::to_string(board) + " released, handle " + std::to_string(handle);
        note(handle, what);
        trace(handle, TRACE_INFO, what);
        return 0;
    }
    default:
        return e::INVALID_FUNCTION;
    }
}

} // namespace ov9ksim
