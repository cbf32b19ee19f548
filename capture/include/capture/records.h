// The boards' driver records: the one definition of every message, packet and request record that the
// programs and the stand-in driver exchange.
//
// All records are little-endian with the offsets asserted below. Messages arrive back to back in read
// buffers at any byte offset, so never cast a buffer position to one of these types: copy it out with
// load_record() (walk.h hands every message over as bytes and a size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace ov9k {

// ---------------------------------------------------------------------------------------------------------
// Common frame of every message read from a driver device and of every command packet written to one.

constexpr std::uint32_t DRIVER_MESSAGE_MAGIC = 0xEBCD00AFu;

struct MessageFrame {
    std::uint32_t size; // whole message, these eight bytes included
    std::uint32_t magic;
};

// FILETIME: 100-nanosecond units since 1 January 1601, UTC, as two 32-bit halves (keeps 4-byte alignment).
struct FileTime {
    std::uint32_t dwLowDateTime;
    std::uint32_t dwHighDateTime;
    constexpr std::uint64_t value() const { return (std::uint64_t(dwHighDateTime) << 32) | dwLowDateTime; }
    static constexpr FileTime from(std::uint64_t v) {
        return FileTime{std::uint32_t(v), std::uint32_t(v >> 32)};
    }
};

// Board handle: returned by the attach request; -1 means none.
constexpr std::uint32_t INVALID_BOARD_HANDLE = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------------------------------------
// Trace and monitor devices: LogMessageHeader, then a body.

enum LogMessageKind : std::uint32_t {
    LOG_KIND_CMD = 2, // host to board command, body BoardMessage
    LOG_KIND_MSG = 3, // board to host receipt, body BoardMessage
    LOG_KIND_TXT = 4, // driver text, NUL-terminated OEM text from byte 44 when size > 44
};

struct LogMessageHeader {
    std::uint32_t size; // at least 44
    std::uint32_t magic;
    std::uint32_t kind; // LogMessageKind on the monitor device; not interpreted on the trace device
    std::uint32_t reserved0;
    FileTime timeStamp;
    std::uint32_t boardHandle;
    std::uint32_t attic;
    std::uint32_t lineNo;
    std::uint32_t reserved1[2];
};
constexpr std::uint32_t LOG_MESSAGE_HEADER_SIZE = 44;

enum BoardMessageClass : std::uint8_t {
    MSG_CLASS_LINE = 0,
    MSG_CLASS_E1 = 10,
    MSG_CLASS_OSC = 0x47,
    MSG_CLASS_VESMON = 0x48,
};

// E1 sub-family of a class-10 message: bits 8-15 of its word.
enum E1SubFamily : std::uint8_t {
    E1_CCP = 1,  // call control
    E1_CTRL = 2, // line control
    E1_MON = 5,  // monitor
};

// One command or receipt: body of monitor messages of kinds 2 and 3, and bytes 16-31 of a VesmonMessage.
// Parameters (32-bit words) follow `word` directly.
struct BoardMessage {
    std::uint16_t reserved0;
    std::uint8_t msgClass; // BoardMessageClass
    std::uint8_t flag;     // class 0x47: recording on (nonzero) or off
    std::uint8_t reserved1[8];
    std::uint32_t word;
};
constexpr std::uint32_t BOARD_MESSAGE_SIZE = 16;

// A monitor-device message of kinds 2 and 3 up to its command word; params from byte 60.
struct MonitorMessage {
    LogMessageHeader header;
    BoardMessage msg;
};
constexpr std::uint32_t MONITOR_WORD_OFFSET = 56;
constexpr std::uint32_t MONITOR_PARAMS_OFFSET = 60;

// Words from byte 56 to the end, the command word included (unsigned arithmetic, as the decoders use it).
constexpr std::uint32_t monitor_word_count(std::uint32_t size) {
    return (size - 56u) / 4u;
}

// The resources report: an analogue receipt of group 0xE, read from monitor-message byte 56 on.
struct ResourceReport {
    std::uint16_t length; // 32-bit words from byte 60 on; 3 when the report holds no group
    std::uint8_t group;   // low four bits 0xE
    std::uint8_t code;    // not interpreted
    std::uint32_t reserved[2];
    std::uint32_t softVersion;
    // groups from byte 72: a group word (class 24-31, TypeCount 16-23, ResCount 0-15), then TypeCount entry
    // words (ResType 16-23, ResWeight 0-15)
};
constexpr std::uint32_t RESOURCE_REPORT_OFFSET = MONITOR_WORD_OFFSET;
constexpr std::uint32_t RESOURCE_REPORT_HEAD_WORDS = 3; // the words of `length` before the groups

// ---------------------------------------------------------------------------------------------------------
// Trace records: body of every trace-device message, from message byte 44.

enum TraceLevel : std::uint8_t {
    TRACE_FATAL = 0,
    TRACE_ERROR = 1,
    TRACE_WARN = 2,
    TRACE_INFO = 3,
};

enum TraceContext : std::uint8_t {
    TRACE_CTX_MAIN = 0,
    TRACE_CTX_ETHER = 1,
    TRACE_CTX_RTM = 2,
    TRACE_CTX_HPI = 3,
    TRACE_CTX_10MS = 4,
    TRACE_CTX_125US = 5,
};

constexpr std::uint32_t TRACE_NAME_SIZE = 17;

struct TraceRecord {
    std::uint8_t reserved[8];
    std::uint32_t tag;   // bits 0-7 TraceContext, bits 24-27 origin lo, bits 28-31 origin hi
    std::uint32_t ticks; // board time in 125-microsecond ticks
    std::uint16_t number;
    std::uint8_t level; // TraceLevel
    char name[TRACE_NAME_SIZE];
    // text (code page 1251, NUL-terminated) follows from record byte 36
};
constexpr std::uint32_t TRACE_RECORD_SIZE = 36;

struct TraceMessage {
    LogMessageHeader header;
    TraceRecord record;
};
constexpr std::uint32_t TRACE_TEXT_OFFSET = 80; // message byte of the text

constexpr std::uint32_t trace_tag(std::uint8_t context, std::uint8_t originHi, std::uint8_t originLo) {
    return std::uint32_t(context) | (std::uint32_t(originHi & 0xF) << 28) |
           (std::uint32_t(originLo & 0xF) << 24);
}

// ---------------------------------------------------------------------------------------------------------
// Line-monitor device (\\.\ORVEL9K_VESMON): data messages read, command packets written.

// Message types (byte 31) and the oscillogram block-end subcode (byte 28).
enum VesmonMessageType : std::uint8_t {
    VMSG_OSC_DATA = 3,
    VMSG_DEBUG_TEXT = 6,
    VMSG_STREAM_DATA = 7,
    VMSG_RECEIPT = 80,
};
constexpr std::uint8_t OSC_BLOCK_END = 31;
// Receipt code whose payload lists the line's current configuration as pairs of 32-bit words.
constexpr std::uint8_t VRCPT_CURRENT_CONFIG = 5;

struct VesmonMessage {
    std::uint32_t size; // at least 32
    std::uint32_t magic;
    std::uint8_t reserved[8];
    BoardMessage msg; // its word: subcode, code, line, type from the low byte up
    // payload follows from byte 32
    constexpr std::uint8_t subcode() const { return std::uint8_t(msg.word); }
    constexpr std::uint8_t code() const { return std::uint8_t(msg.word >> 8); }
    constexpr std::uint8_t line() const { return std::uint8_t(msg.word >> 16); }
    constexpr std::uint8_t type() const { return std::uint8_t(msg.word >> 24); }
};
constexpr std::uint32_t VESMON_HEADER_SIZE = 32;
constexpr std::uint32_t VESMON_WORD_OFFSET = 28;

constexpr std::uint32_t vesmon_word(std::uint8_t subcode, std::uint8_t code, std::uint8_t line,
                                    std::uint8_t type) {
    return std::uint32_t(subcode) | (std::uint32_t(code) << 8) | (std::uint32_t(line) << 16) |
           (std::uint32_t(type) << 24);
}
// Distance to the next VesmonMessage: size rounded up to a multiple of 4.
constexpr std::uint64_t vesmon_spacing(std::uint32_t size) {
    return (std::uint64_t(size) + 3u) & ~std::uint64_t(3);
}

// Command packet: 16-byte head, then the payload, unpadded.
struct VesmonCommandPacket {
    std::uint32_t size; // 16 + payload bytes
    std::uint32_t magic;
    std::uint32_t boardHandle;
    std::uint32_t line;
    // payload follows from byte 16
};
constexpr std::uint32_t VESMON_PACKET_HEAD_SIZE = 16;
// Payload lengths by kind: a line command word alone; OSC_START's word with LDAC, HDAC, GAIN; a parameter
// setting's word with value1 and value2.
constexpr std::uint32_t VESMON_PAYLOAD_COMMAND = 4;
constexpr std::uint32_t VESMON_PAYLOAD_OSC_START = 7;
constexpr std::uint32_t VESMON_PAYLOAD_SET = 12;

// ---------------------------------------------------------------------------------------------------------
// Device-control requests: buffered method, any access.

constexpr std::uint32_t driver_ioctl(std::uint32_t deviceType, std::uint32_t function) {
    return (deviceType << 16) | (function << 2);
}
constexpr std::uint32_t drvOv9kGetVersion = driver_ioctl(0xABF0, 4);
constexpr std::uint32_t drvOv9SmallGetVersion = driver_ioctl(0xADF0, 4);
constexpr std::uint32_t drvOv9kAttachBoard = driver_ioctl(0xABF0, 16);
constexpr std::uint32_t drvOv9kReleaseBoard = driver_ioctl(0xABF0, 20);
constexpr std::uint32_t drvOv9kStartBoards = driver_ioctl(0xABF0, 24);
constexpr std::uint32_t drvOv9kGetPciBoardAmount = driver_ioctl(0xABF0, 140);
constexpr std::uint32_t drvOv9kGetPciBoardInfo = driver_ioctl(0xABF0, 144);
constexpr std::uint32_t drvOv9kGetBoardProperties = driver_ioctl(0xABF0, 244);
static_assert(drvOv9kGetVersion == 0xABF00010u && drvOv9SmallGetVersion == 0xADF00010u);
static_assert(drvOv9kAttachBoard == 0xABF00040u && drvOv9kReleaseBoard == 0xABF00050u);
static_assert(drvOv9kStartBoards == 0xABF00060u && drvOv9kGetPciBoardAmount == 0xABF00230u);
static_assert(drvOv9kGetPciBoardInfo == 0xABF00240u && drvOv9kGetBoardProperties == 0xABF003D0u);

// Output of drvOv9kGetVersion: four version parts.
struct DriverVersion {
    std::uint32_t part[4];
};
// Output of drvOv9SmallGetVersion: the version parts are the words at bytes 4 to 16.
struct SmallDriverVersion {
    std::uint32_t reserved0;
    std::uint32_t part[4];
    std::uint8_t reserved1[108];
};

// One per board, output of drvOv9kGetPciBoardInfo (board count records back to back).
struct PciBoardInfo {
    std::uint32_t type; // board type code
    std::uint32_t IoPort;
    std::uint32_t PlxPort;
    std::uint32_t Irq;
    std::uint32_t Bus;
};

// Input of drvOv9kAttachBoard. The image address is a 32-bit field: the board driver reads the image from
// the caller's memory; a plain attach passes address and length 0.
struct AttachRequest {
    std::uint32_t port; // IoPort, or PlxPort when IoPort is 0
    std::uint32_t imageAddress;
    std::uint32_t imageLength;
    std::uint8_t reserved[132];
};

// Output of drvOv9kAttachBoard.
struct AttachReply {
    std::uint32_t boardHandle;
    std::uint8_t reserved[284];
};

// Output of drvOv9kGetBoardProperties (input: the 32-bit board handle).
struct BoardProperties {
    std::uint8_t reserved0[336];
    std::uint32_t lineCount;
    std::uint8_t reserved1[116];
};

enum BoardType : std::uint32_t {
    BOARD_TYPE_ORVEL9K = 161,
    BOARD_TYPE_ORVEL7K = 162,
    BOARD_TYPE_ORVEL9R = 163,
    BOARD_TYPE_ORVEL9W = 164,
    BOARD_TYPE_ORVEL9GS = 165,
    BOARD_TYPE_ORVEL9GV = 166,
};

// The listing's name of a board type: "Orvel9k" ... "Orvel9gv", "Unknown" for any other code.
constexpr const char* board_type_name(std::uint32_t type) {
    switch (type) {
    case BOARD_TYPE_ORVEL9K:
        return "Orvel9k";
    case BOARD_TYPE_ORVEL7K:
        return "Orvel7k";
    case BOARD_TYPE_ORVEL9R:
        return "Orvel9r";
    case BOARD_TYPE_ORVEL9W:
        return "Orvel9w";
    case BOARD_TYPE_ORVEL9GS:
        return "Orvel9gs";
    case BOARD_TYPE_ORVEL9GV:
        return "Orvel9gv";
    default:
        return "Unknown";
    }
}

// ---------------------------------------------------------------------------------------------------------
// Reading records out of byte buffers.

// Copies a record from `p`, of which `avail` bytes belong to the message; bytes beyond them read as zero.
template <class T> T load_record(const void* p, std::size_t avail) {
    static_assert(std::is_trivially_copyable_v<T>);
    T out{};
    std::memcpy(&out, p, avail < sizeof(T) ? avail : sizeof(T));
    return out;
}
inline std::uint32_t load_u32(const void* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline std::uint16_t load_u16(const void* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
// Length of a NUL-terminated text that may not reach beyond `avail` bytes (avail when no NUL lies inside).
inline std::size_t bounded_text_length(const char* p, std::size_t avail) {
    const void* nul = std::memchr(p, 0, avail);
    return nul ? std::size_t(static_cast<const char*>(nul) - p) : avail;
}

// ---------------------------------------------------------------------------------------------------------
// Layouts.

static_assert(sizeof(MessageFrame) == 8 && offsetof(MessageFrame, magic) == 4);
static_assert(sizeof(FileTime) == 8 && alignof(FileTime) == 4);
static_assert(sizeof(LogMessageHeader) == LOG_MESSAGE_HEADER_SIZE);
static_assert(offsetof(LogMessageHeader, size) == 0 && offsetof(LogMessageHeader, magic) == 4);
static_assert(offsetof(LogMessageHeader, kind) == 8 && offsetof(LogMessageHeader, reserved0) == 12);
static_assert(offsetof(LogMessageHeader, timeStamp) == 16 && offsetof(LogMessageHeader, boardHandle) == 24);
static_assert(offsetof(LogMessageHeader, attic) == 28 && offsetof(LogMessageHeader, lineNo) == 32);
static_assert(offsetof(LogMessageHeader, reserved1) == 36);
static_assert(sizeof(BoardMessage) == BOARD_MESSAGE_SIZE);
static_assert(offsetof(BoardMessage, msgClass) == 2 && offsetof(BoardMessage, flag) == 3);
static_assert(offsetof(BoardMessage, reserved1) == 4 && offsetof(BoardMessage, word) == 12);
static_assert(sizeof(MonitorMessage) == 60 && offsetof(MonitorMessage, msg) == 44);
static_assert(offsetof(MonitorMessage, msg) + offsetof(BoardMessage, msgClass) == 46);
static_assert(offsetof(MonitorMessage, msg) + offsetof(BoardMessage, word) == MONITOR_WORD_OFFSET);
static_assert(sizeof(MonitorMessage) == MONITOR_PARAMS_OFFSET);
static_assert(sizeof(ResourceReport) == 16 && offsetof(ResourceReport, group) == 2);
static_assert(offsetof(ResourceReport, reserved) == 4 && offsetof(ResourceReport, softVersion) == 12);
static_assert(RESOURCE_REPORT_OFFSET + offsetof(ResourceReport, softVersion) == 68);
static_assert(RESOURCE_REPORT_OFFSET + sizeof(ResourceReport) == 72);
static_assert(sizeof(TraceRecord) == TRACE_RECORD_SIZE);
static_assert(offsetof(TraceRecord, tag) == 8 && offsetof(TraceRecord, ticks) == 12);
static_assert(offsetof(TraceRecord, number) == 16 && offsetof(TraceRecord, level) == 18);
static_assert(offsetof(TraceRecord, name) == 19);
static_assert(sizeof(TraceMessage) == TRACE_TEXT_OFFSET && offsetof(TraceMessage, record) == 44);
static_assert(sizeof(VesmonMessage) == VESMON_HEADER_SIZE);
static_assert(offsetof(VesmonMessage, reserved) == 8 && offsetof(VesmonMessage, msg) == 16);
static_assert(offsetof(VesmonMessage, msg) + offsetof(BoardMessage, word) == VESMON_WORD_OFFSET);
static_assert(sizeof(VesmonCommandPacket) == VESMON_PACKET_HEAD_SIZE);
static_assert(offsetof(VesmonCommandPacket, boardHandle) == 8 && offsetof(VesmonCommandPacket, line) == 12);
static_assert(sizeof(DriverVersion) == 16);
static_assert(sizeof(SmallDriverVersion) == 128 && offsetof(SmallDriverVersion, part) == 4);
static_assert(sizeof(PciBoardInfo) == 20);
static_assert(offsetof(PciBoardInfo, IoPort) == 4 && offsetof(PciBoardInfo, PlxPort) == 8);
static_assert(offsetof(PciBoardInfo, Irq) == 12 && offsetof(PciBoardInfo, Bus) == 16);
static_assert(sizeof(AttachRequest) == 144);
static_assert(offsetof(AttachRequest, imageAddress) == 4 && offsetof(AttachRequest, imageLength) == 8);
static_assert(offsetof(AttachRequest, reserved) == 12);
static_assert(sizeof(AttachReply) == 288 && offsetof(AttachReply, reserved) == 4);
static_assert(sizeof(BoardProperties) == 456 && offsetof(BoardProperties, lineCount) == 336);

} // namespace ov9k
