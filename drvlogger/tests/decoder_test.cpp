/*
 * Builds binary monitor messages in memory, has drvlogger::DecodeBoardMessage turn them into text
 * and compares that text with the expected line. A table row holds a Msg; build lays it out at
 * fixed byte offsets, decode runs the decoder and narrows its wide output, and the one
 * parameterised test compares the result for three tables: analogue commands and receipts, E1 with
 * oscilloscope and VESMON, and resource reports. Small helpers pack the command words and
 * parameter bytes, so rows show field values instead of raw dumps. Separate tests call the decoder
 * directly to check how output is cut to the caller's buffer and to the report's own limit, and
 * one pins the DTMF digit table.
 */
#include "drvlogger/Decoder.h"

#include "capture/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A monitor message: header, board message with `word`, then `params` from byte 60.
struct Msg {
    // The tables fill this struct by position, so the order of the fields is part of every row:
    // moving or inserting one changes the meaning of existing rows. Fields left off the end of a
    // row keep the defaults given here.
    std::uint32_t kind = ov9k::LOG_KIND_CMD;
    std::uint8_t cls = ov9k::MSG_CLASS_LINE;
    std::uint32_t word = 0;
    Bytes params;
    // For class 0x47 this is the switch: 1 gives "record ON" and 0 gives "record OFF", while the
    // line number comes from the word.
    std::uint8_t flag = 0;
    // The E1 texts print this and lineNo as A and L, so attic 1 with lineNo 2 reads "A:1 L:2". The
    // analogue texts take their line from the word or from the parameters instead.
    std::int32_t attic = 0;
    std::int32_t lineNo = 0;
    // A non-zero value is both written to the header and passed to the decoder as the length. With
    // 58 the word at bytes 56 to 59 no longer fits, and the expected text is empty.
    std::uint32_t size = 0; // 0: 60 + params
};

// Returns at least 60 bytes even when a smaller size is declared, so the fixed-offset writes below
// stay inside the buffer. Bytes that no field covers remain zero.
Bytes build(const Msg& m) {
    Bytes b(60 + m.params.size(), 0);
    const std::uint32_t size = m.size != 0 ? m.size : static_cast<std::uint32_t>(b.size());
    // A declared size above the content grows the buffer with zeros, so the decoder is not told of
    // bytes that were never allocated.
    if (b.size() < size) {
        b.resize(size, 0);
    }
    // Copies in the host's byte order, while le32 is explicitly little-endian; the two agree only
    // on a little-endian host.
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
    put32(0, size);
    put32(4, ov9k::DRIVER_MESSAGE_MAGIC);
    put32(8, m.kind);
    put32(28, static_cast<std::uint32_t>(m.attic));
    put32(32, static_cast<std::uint32_t>(m.lineNo));
    b[46] = m.cls;
    b[47] = m.flag;
    put32(56, m.word);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!m.params.empty()) {
        std::memcpy(b.data() + 60, m.params.data(), m.params.size());
    }
    return b;
}

// The output array is not initialised, so the loop below relies on the decoder ending its text
// with a zero, also when it has nothing to say; an empty expected string checks just that.
std::string decode(const Msg& m) {
    Bytes b = build(m);
    wchar_t out[4096];
    drvlogger::DecodeBoardMessage(b.data(), m.size != 0 ? m.size : static_cast<std::uint32_t>(b.size()), out,
                                  4096);
    std::string s;
    for (const wchar_t* p = out; *p; ++p) {
        // Keeps one byte per wide character, which is enough because the expected texts are plain
        // ASCII.
        s += static_cast<char>(*p);
    }
    return s;
}

// Opcode in bits 24-31, p in 16-23, line in 0-15: cmd(0xB5, 1, 1) is 0xB5010001. The casts come
// before the shifts because a byte promotes to int, and 0xB5 shifted by 24 does not fit a 32-bit
// int.
std::uint32_t cmd(std::uint8_t opcode, std::uint8_t p, std::uint16_t line) {
    return (std::uint32_t(opcode) << 24) | (std::uint32_t(p) << 16) | line;
}
// Same layout as cmd, with the receipt's code on top: rcpt(23, 3, 2) is 0x17030002. Only the low
// four bits of the group select the text, as the row with group 0xF1 shows by reading as group 1.
std::uint32_t rcpt(std::uint8_t code, std::uint8_t group, std::uint16_t line) {
    return (std::uint32_t(code) << 24) | (std::uint32_t(group) << 16) | line;
}
// Lowest byte first, whatever the host: 1000 becomes E8 03 00 00.
Bytes le32(std::initializer_list<std::uint32_t> words) {
    Bytes b;
    for (std::uint32_t w : words) {
        for (int i = 0; i < 4; ++i) {
            b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
        }
    }
    return b;
}

// Holds pointers to string literals, so the copies GoogleTest makes of the rows stay valid.
struct Case {
    const char* name;
    Msg msg;
    const char* expected;
};

class Decode : public ::testing::TestWithParam<Case> {};

// The row's name is printed on failure because GoogleTest numbers the generated tests by their
// position in the table.
TEST_P(Decode, Text) {
    EXPECT_EQ(decode(GetParam().msg), GetParam().expected) << GetParam().name;
}

constexpr std::uint32_t CMD = ov9k::LOG_KIND_CMD;
constexpr std::uint32_t MSG = ov9k::LOG_KIND_MSG;

const Case kAnalogue[] = {
    {"hook up", {CMD, 0, cmd(0xB5, 1, 1)}, "L:01> Set HOOK UP"},
    {"hook down", {CMD, 0, cmd(0xB5, 0, 12)}, "L:12> Set HOOK DOWN"},
    {"line and p", {CMD, 0, cmd(0x81, 7, 3)}, "L:03> Set NOISE volume 07"},
    {"line only", {CMD, 0, cmd(0xBD, 9, 4)}, "L:04> Make FLASH"},
    {"no placeholders", {CMD, 0, cmd(0xC9, 9, 4)}, "Dial TONE"},
    {"unknown opcode", {CMD, 0, cmd(0x44, 0, 1)}, "Unknown OV9K command"},
    {"ec nlp signed volume",
     {CMD, 0, cmd(0x41, 0, 2), {3, 0xFA, 20, 0}},
     "L:02> Set EC NLP parameters. Level:20dB Type:3 Volume:-6dB"},
    {"fxs n=3",
     {CMD, 0, cmd(0x42, 0, 1), {10, 0, 20, 0, 30, 0, 4, 5}},
     "L:01> Set FXS params. HookUpT=10 HookDownT=20 FlashT=30 PulseDurT=4 PulsePauseT=5"},
    {"fxs n=4",
     {CMD, 0, cmd(0x42, 0, 1), {10, 0, 20, 0, 30, 0, 4, 5, 0xFF, 0xFF, 0xFF, 0xFF}},
     "L:01> Set FXS params. HookUpT=10 HookDownT=20 FlashT=30 PulseDurT=4 PulsePauseT=5 PulseDialHiU=-1"},
    {"fxs n=2", {CMD, 0, cmd(0x42, 0, 1), {1, 2, 3, 4}}, ""},
    {"fxs n=5", {CMD, 0, cmd(0x42, 0, 1), Bytes(16, 0)}, ""},
    {"dtmf n=1", {CMD, 0, cmd(0xD5, 5, 1)}, "L:01> Set DTMF dial LEVEL 05"},
    {"dtmf n=2", {CMD, 0, cmd(0xD5, 5, 1), {80, 0, 40, 0}}, "L:01> Set DTMF params. Dur=80 ms Pause=40 ms"},
    {"sync attic", {CMD, 0, cmd(0x8F, 0x19, 0)}, "Sync from 9 attic, 1 line"},
    {"sync h100", {CMD, 0, cmd(0x8F, 0x1A, 0)}, "Sync from H.100"},
    {"sync board", {CMD, 0, cmd(0x8F, 0xFB, 0)}, "Sync from this board"},
    {"passive 48V", {CMD, 0, cmd(0xDE, 2, 6)}, "L:06> Set FXS params. Passive mode U=48V"},
    {"passive unknown", {CMD, 0, cmd(0xDE, 7, 6)}, "L:06> Set FXS params. Passive mode U=unknown"},
    {"h100 terminator off", {CMD, 0, cmd(0x89, 0, 0)}, ""},
    {"h100 terminator on", {CMD, 0, cmd(0x89, 1, 0)}, "Set H100 terminator"},
    {"h100 link",
     {CMD, 0, cmd(0x8A, 1, 0), {5, 0, 7, 2}},
     "Link 'H.100res->H.100ts'. H.100res:05 H.100Line&TS:[02:07]"},
    {"h100 unknown", {CMD, 0, cmd(0x8A, 4, 0)}, "Unknown H.100 command"},
    {"rx gain signed", {CMD, 0, cmd(0xD9, 0xFE, 1)}, "L:01> Set Rx hardware GAIN mode -2"},
    {"vox hex", {CMD, 0, cmd(0xBF, 0xAB, 1)}, "L:01> Set VOX mode AB"},
    {"power short", {CMD, 0, cmd(0xB2, 1, 1)}, "L:01> Set FXS power level to 'SHORT line'"},
    {"power long", {CMD, 0, cmd(0xB2, 2, 1)}, "L:01> Set FXS power level to 'LONG line'"},
    {"caller id smdf", {CMD, 0, cmd(0xC1, 0, 1), {4, 0, 0, 0}}, "L:01> Generate CallerID. Type='SMDF'"},
    {"caller id mdmf", {CMD, 0, cmd(0xC1, 0, 1), {2, 0, 0, 0}}, "L:01> Generate CallerID. Type='MDMF'"},
    {"tone any freq", {CMD, 0, cmd(0x95, 0, 1), le32({1000})}, "L:01> Generate tone any freq 1000"},
    {"icos link",
     {CMD, 0, cmd(0xCF, 0x80, 1), le32({3, (2u << 16) | 5, 0, 0x1F})},
     "L:03> ICOS LINK. Mask=1F A:2 CH:5 "},
    {"voice alloc",
     {CMD, 0, cmd(0xCF, 0x81, 1), le32({4, (1u << 16) | 6, 0x0203})},
     "L:04> VOICE ALLOC. A:1 CH:6 Rec:2 Play:3"},
    {"voice alloc top bit of w68",
     {CMD, 0, cmd(0xCF, 0x81, 1), le32({4, (1u << 16) | 6, 0x80000307})},
     "L:04> VOICE ALLOC. A:1 CH:6 Rec:8388611 Play:7"},
    {"voice alloc all ones",
     {CMD, 0, cmd(0xCF, 0x81, 1), le32({4, 0xFFFFFFFF, 0xFFFFFFFF})},
     "L:04> VOICE ALLOC. A:65535 CH:65535 Rec:16777215 Play:255"},
    {"icos link top halves",
     {CMD, 0, cmd(0xCF, 0x80, 1), le32({3, 0x8001FFFF, 0, 0xFF})},
     "L:03> ICOS LINK. Mask=FF A:32769 CH:65535 "},
    {"w60 is signed", {CMD, 0, cmd(0xCF, 1, 1), le32({0xFFFFFFFB})}, "L:-5> VOICE FREE"},
    {"line and p unsigned", {CMD, 0, cmd(0x81, 0xC8, 0xFFFF)}, "L:65535> Set NOISE volume 200"},
    {"fxo halves and bytes unsigned",
     {CMD, 0, cmd(0x43, 0, 1), {0xFF, 0xFF, 0x00, 0x80, 0x01, 0x00, 0xC8, 0xFF}},
     "L:01> Set FXO params. OutHookUpT=65535 InHookUpT=32768 HookDownT=1 PulseDurT=200 PulsePauseT=255"},
    {"ec nlp level and type unsigned",
     {CMD, 0, cmd(0x41, 0, 2), {0x90, 0x7F, 0xF0, 0}},
     "L:02> Set EC NLP parameters. Level:240dB Type:144 Volume:127dB"},
    {"dtmf params unsigned",
     {CMD, 0, cmd(0xD5, 5, 1), {0x00, 0x80, 0xFF, 0xFF}},
     "L:01> Set DTMF params. Dur=32768 ms Pause=65535 ms"},
    {"ring filter unsigned",
     {CMD, 0, cmd(0xDB, 0, 1), {0xFE, 0xFF, 0, 0}},
     "L:01> Set Ring detect filter param = 65534"},
    {"h100 bytes unsigned",
     {CMD, 0, cmd(0x8A, 0, 0), {0xF0, 0, 0x81, 0xFF}},
     "Link 'H.100ts->H.100res'. H.100res:240 H.100Line&TS:[255:129]"},
    {"number dialed high code", {MSG, 0, rcpt(0xFF, 0x3, 2)}, "L:02> Number dialed 5"},
    {"cf unknown", {CMD, 0, cmd(0xCF, 0x33, 1), le32({9})}, "L:09> UNKNOWN 0xCF00XXXX COMMAND"},
    {"field past the message", {CMD, 0, cmd(0x95, 0, 1)}, "L:01> Generate tone any freq ?"},
    {"status hook up", {MSG, 0, rcpt(2, 0x1, 5)}, "L:05> STATUS. Hook UP, OUTGOING"},
    {"status 2100", {MSG, 0, rcpt(24, 0x1, 5)}, "L:05> STATUS. FAX seance begin. 2100 Hz."},
    {"status gap", {MSG, 0, rcpt(9, 0x1, 5)}, "Unknown OV9K receipt"},
    {"status past", {MSG, 0, rcpt(25, 0x1, 5)}, "Unknown OV9K receipt"},
    {"group bits 20-23 ignored", {MSG, 0, rcpt(1, 0xF1, 5)}, "L:05> STATUS. RING"},
    {"number dialed", {MSG, 0, rcpt(23, 0x3, 2)}, "L:02> Number dialed 3"},
    {"dtmf C", {MSG, 0, rcpt(11, 0x7, 2)}, "L:02> DTMF detected 'C'"},
    {"dtmf past table", {MSG, 0, rcpt(16, 0x7, 2)}, "L:02> DTMF detected '?'"},
    {"group 2 silent", {MSG, 0, rcpt(1, 0x2, 2)}, ""},
    {"receipt vad", {MSG, 0, rcpt(10, 0xF, 2)}, "L:02> RECEIPT. VAD"},
    {"receipt f other", {MSG, 0, rcpt(13, 0xF, 2)}, ""},
    {"command of unknown class", {CMD, 0x33, cmd(0xB5, 1, 1)}, ""},
    {"receipt of osc class", {MSG, 0x47, 0}, ""},
    {"kind 4", {4, 0, cmd(0xB5, 1, 1)}, ""},
    {"no word", {CMD, 0, cmd(0xB5, 1, 1), {}, 0, 0, 0, 58}, ""},
};
// The three tables share the Decode suite, so each instantiation needs a prefix of its own.
INSTANTIATE_TEST_SUITE_P(Analogue, Decode, ::testing::ValuesIn(kAnalogue));

// The subfamily sits in bits 8-15 of the word: e1word(2) is 0x00000200.
std::uint32_t e1word(std::uint8_t sub) {
    return std::uint32_t(sub) << 8;
}
// Puts the operation in the fourth parameter byte, message byte 63, so `more` starts at byte 64.
// The time-slot mask row has two filler bytes first, which places its mask at byte 66, off a
// four-byte boundary.
Bytes e1op(std::uint8_t op, Bytes more = {}) {
    Bytes b{0, 0, 0, op};
    b.insert(b.end(), more.begin(), more.end());
    return b;
}

const Case kE1[] = {
    {"ctrl sync", {CMD, 10, e1word(2), e1op(0x01), 0, 1, 2}, "E1 ctrl A:1 L:2> Set sync params"},
    {"ctrl sts r2", {CMD, 10, e1word(2), e1op(0x0B, le32({4})), 0, 1, 2}, "E1 STS A:1 L:2> R2"},
    {"ctrl sts unknown", {CMD, 10, e1word(2), e1op(0x0B, le32({9})), 0, 1, 2}, "E1 STS A:1 L:2> Unknown"},
    {"haul short",
     {CMD, 10, e1word(2), e1op(0x0D, {0, 0, 7, 0}), 0, 1, 2},
     "E1 ctrl A:1 L:2> Set E1 line haul. Short"},
    {"haul unknown",
     {CMD, 10, e1word(2), e1op(0x0D, {0, 0, 0, 0}), 0, 1, 2},
     "E1 ctrl A:1 L:2> Set E1 line haul. Unknown"},
    {"ts mask",
     {CMD, 10, e1word(2), e1op(0x12, {0, 0, 0x78, 0x56, 0x34, 0x12}), 0, 1, 2},
     "E1 ctrl A:1 L:2> Set time-slot mask 12345678"},
    {"ctrl unknown", {CMD, 10, e1word(2), e1op(0x77), 0, 1, 2}, "E1 ctrl A:1 L:2> Unknown"},
    {"ccp restart command", {CMD, 10, e1word(1), e1op(0x46), 0, 3, 4}, "E1 CCP A:3 L:4> RESTART"},
    {"ccp restart receipt", {MSG, 10, e1word(1), e1op(0x46), 0, 3, 4}, "E1 CCP A:3 L:4> Unknown E1 receipt"},
    {"ccp unknown command", {CMD, 10, e1word(1), e1op(0x99), 0, 3, 4}, "E1 CCP A:3 L:4> Unknown E1 command"},
    {"ccp setup receipt", {MSG, 10, e1word(1), e1op(0x05), 0, 3, 4}, "E1 CCP A:3 L:4> SETUP"},
    {"mon q931", {MSG, 10, e1word(5), e1op(0x02), 0, 0, 1}, "E1 mon Q.931 A:0 L:1"},
    {"mon unknown", {MSG, 10, e1word(5), e1op(0x09), 0, 0, 1}, "E1 mon A:0 L:1> Unknown E1 receipt"},
    {"mon command silent", {CMD, 10, e1word(5), e1op(0x02), 0, 0, 1}, ""},
    {"restart ack", {MSG, 10, e1word(2), e1op(0x4E), 0, 0, 1}, "E1 ctrl A:0 L:1> RESTART_ACK"},
    {"other subfamily", {MSG, 10, e1word(3), e1op(0x02), 0, 0, 1}, ""},
    {"osc on", {CMD, 0x47, 7, {}, 1}, "L7>Osciloscope record ON"},
    {"osc off", {CMD, 0x47, 7, {}, 0}, "L7>Osciloscope record OFF"},
    {"vesmon mask", {CMD, 0x48, 0x30010B00, le32({0xFF})}, "L1>Set:Mask B1 =000000FF"},
    {"vesmon packet length", {CMD, 0x48, 0x30020900, le32({160})}, "L2>Set:PacketLength =160"},
    {"vesmon emul size", {CMD, 0x48, 0x30021800, le32({1})}, "L2>Set:EmulateSizeBlockOn10ms =1"},
    {"vesmon set unknown", {CMD, 0x48, 0x30022000, le32({1})}, "L2>Set:Unknown command"},
    {"vesmon monitor on", {CMD, 0x48, 0x40030180}, "L3>Cmd:Monitoring ON"},
    {"vesmon osc start", {CMD, 0x48, 0x40030300}, "L3>Cmd:Unknown command"},
    {"vesmon emulate off", {CMD, 0x48, 0x40030B00}, "L3>Cmd:EmulateData OFF"},
    {"vesmon other kind", {CMD, 0x48, 0x50030100}, "VESMON Unknown command"},
};
INSTANTIATE_TEST_SUITE_P(E1OscVesmon, Decode, ::testing::ValuesIn(kE1));

// Equals a receipt word with code 0 and group 0xE, whose low half carries a length instead of a
// line: length 5 gives 0x000E0005.
std::uint32_t report_word(std::uint16_t length) {
    return (0x0Eu << 16) | length;
}
// Two zero words come before the version, which puts it at byte 68 and the first group at byte 72.
// These three words count in the report's length, so a length of 5 leaves two words for groups.
Bytes report(std::initializer_list<std::uint32_t> groups) {
    Bytes b = le32({0, 0, 0x01020304});
    Bytes g = le32(groups);
    b.insert(b.end(), g.begin(), g.end());
    return b;
}

// A group word holds the class in its top byte, then the number of entries, then ResCount:
// 0x01020004 is CODER with 2 entries and ResCount 4. Length 5 leaves 5 - 3 = 2 words, so that
// group prints one entry and its second is cut. Reading stops at the declared length or at the
// message's end, whichever comes first. The newline after the version depends on the declared
// length, not on groups found: 65535 with no group has it, 3 or less does not.
const Case kReports[] = {
    {"no group", {MSG, 0, report_word(3), report({})}, "\nBegin receipt: Length=3 SoftVersion=01020304"},
    {"coder group cut by length",
     {MSG, 0, report_word(5), report({0x01020004, 0x00020010, 0x00030020})},
     "\nBegin receipt: Length=5 SoftVersion=01020304\n"
     "+ CODER TypeCount=2  ResCount=4\n"
     "|- ResType=02  ResWeight=   16 Name:G.711 MuLow\n"},
    {"empty group then decoder",
     {MSG, 0, report_word(6), report({0x60000001, 0x81010002, 0x00820007})},
     "\nBegin receipt: Length=6 SoftVersion=01020304\n"
     "+ CONF TypeCount=0 ResCount=1\n"
     "+ DECODER TypeCount=1  ResCount=2\n"
     "|- ResType=82  ResWeight=7     Name:G.711 MuLow\n"},
    {"unknown class goes on",
     {MSG, 0, report_word(6), report({0x22000001, 0x00010003, 0x00000009})},
     "\nBegin receipt: Length=6 SoftVersion=01020304\n"
     "* Unknow data=22000001\n"
     "+ CONST TypeCount=1  ResCount=3\n"
     "|- ResType=00  ResWeight=9     \n"},
    {"icos names",
     {MSG, 0, report_word(5), report({0x40010001, 0x00430002})},
     "\nBegin receipt: Length=5 SoftVersion=01020304\n"
     "+ ICOS TypeCount=1  ResCount=1\n"
     "|- ResType=43  ResWeight=2     Name:Simple PBX tones detector\n"},
    {"length past the message stays inside it",
     {MSG, 0, report_word(200), report({0x70010001, 0x00050006})},
     "\nBegin receipt: Length=200 SoftVersion=01020304\n"
     "+ SUMM TypeCount=1  ResCount=1\n"
     "|- ResType=05  ResWeight=6    \n"},
    {"group and entry words unsigned",
     {MSG, 0, report_word(5), report({0x01FF8000, 0x80FFFFFF})},
     "\nBegin receipt: Length=5 SoftVersion=01020304\n"
     "+ CODER TypeCount=255  ResCount=32768\n"
     "|- ResType=FF  ResWeight=65535 Name:Unknown\n"},
    {"length and version unsigned",
     {MSG, 0, report_word(0xFFFF), le32({0, 0, 0xFEDCBA98})},
     "\nBegin receipt: Length=65535 SoftVersion=FEDCBA98\n"},
    {"length below 3",
     {MSG, 0, report_word(1), report({0x70010001})},
     "\nBegin receipt: Length=1 SoftVersion=01020304"},
    {"truncated before the version",
     {MSG, 0, report_word(3), {0, 0}},
     "\nBegin receipt: Length=3 SoftVersion=?"},
};
INSTANTIATE_TEST_SUITE_P(Resources, Decode, ::testing::ValuesIn(kReports));

TEST(DecodeBounds, OutputIsCutToTheColumn) {
    Bytes b = build({CMD, 0, cmd(0xB5, 1, 1)});
    // Six characters of room leave five for text and one for the closing zero, so "L:01> Set HOOK
    // UP" is cut to "L:01>".
    wchar_t out[6];
    drvlogger::DecodeBoardMessage(b.data(), static_cast<std::uint32_t>(b.size()), out, 6);
    EXPECT_EQ(std::wstring(out), L"L:01>");
}

TEST(DecodeBounds, ReportOfManyGroupsStaysInItsArea) {
    // 600 empty CONST groups would print far more than the report's 2048 characters.
    std::vector<std::uint32_t> groups(600, 0x00000001);
    // Built by hand because report takes an initializer list, which cannot be made from a vector
    // filled at run time. The three zero words stand before the groups, hence the length 603
    // below.
    Bytes params = le32({0, 0, 0});
    for (std::uint32_t g : groups) {
        Bytes w = le32({g});
        params.insert(params.end(), w.begin(), w.end());
    }
    Bytes b = build({MSG, 0, report_word(603), params});
    // Much larger than 2048, so the cut measured here is the report's own limit and not the
    // caller's: 2047 characters and the closing zero.
    std::vector<wchar_t> out(8192);
    drvlogger::DecodeBoardMessage(b.data(), static_cast<std::uint32_t>(b.size()), out.data(), out.size());
    EXPECT_EQ(std::wstring(out.data()).size(), 2047u);
}

// The receipt's code is the index into this table, so order matters: 11 is 'C' and 15 is 'D'. Code
// 16 lies past the end and decodes as '?'.
TEST(DtmfDigits, Table) {
    EXPECT_STREQ(drvlogger::DtmfDigitTable, "123A456B789C*0#D");
}

} // namespace
