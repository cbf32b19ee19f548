/*
 * Decodes a monitor message by table lookup: the entry point reads kind and class and hands the
 * message to that class's decoder, which picks a format string by opcode, receipt code or
 * operation. Reads go through Message, which checks offsets against the size and reports a field
 * that is not there as absent; format prints that as "?". Writes go through Out, which cuts at the
 * caller's capacity and keeps the text terminated. The only state kept between calls is an opcode
 * index built at first use. A message that no decoder matches leaves the text empty.
 */
#include "drvlogger/Decoder.h"

#include "capture/records.h"

#include <array>
#include <cstring>
#include <iterator>
#include <optional>

namespace drvlogger {

// The order is that of the keypad, row by row, so a code is row * 4 + column: code 13 is row 3,
// column 1, which is '0'. The 17th element is the NUL.
const char DtmfDigitTable[17] = "123A456B789C*0#D";

namespace {

using ov9k::load_u16;
using ov9k::load_u32;

// Longest text one format call produces; the resources report is built in a larger area of its own.
constexpr std::size_t FORMATTED_TEXT_MAX = 1023;
// Counts the NUL, so a report holds at most 2047 characters.
constexpr std::size_t REPORT_AREA = 2048;
// Does not count the NUL; report_line adds one for it.
constexpr std::size_t REPORT_LINE_MAX = 63;

// ---------------------------------------------------------------------------------------------------------
// Output: a bounded wide text.

class Out {
public:
    // The capacity counts the NUL. With a capacity of 0 the buffer is never touched; otherwise the
    // text is empty and terminated from the start, so a decoder may return without writing
    // anything.
    Out(wchar_t* buffer, std::size_t capacity) : _buf(buffer), _cap(capacity) {
        if (_cap != 0) {
            _buf[0] = 0;
        }
    }
    // Drops what does not fit, without a sign to the caller. One place stays reserved for the NUL:
    // with a capacity of 4, three characters are stored and the next fails the test 3 + 1 < 4.
    void put(wchar_t c) {
        if (_len + 1 < _cap) {
            _buf[_len++] = c;
            _buf[_len] = 0;
        }
    }
    void put(const char* s) {
        for (; *s; ++s) {
            // Going through unsigned char keeps a byte such as 0xE9 at 0xE9; a signed char would
            // spread its sign into the wide character.
            put(static_cast<wchar_t>(static_cast<unsigned char>(*s)));
        }
    }
    std::size_t length() const { return _len; }

private:
    wchar_t* _buf;
    std::size_t _cap;
    std::size_t _len = 0;
};

// One argument of a text; a field past the message's end is absent and prints as "?".
struct Arg {
    // format looks at the kind only to find Absent; otherwise the conversion letter decides which
    // member is read. A number given to %s therefore prints as an empty text, and a text given to
    // %d as 0.
    enum Kind { Number, Text, Char, Absent } kind = Absent;
    std::int64_t number = 0;
    const char* text = nullptr;

    static Arg num(std::int64_t v) { return Arg{Number, v, nullptr}; }
    static Arg str(const char* s) { return Arg{Text, 0, s}; }
    static Arg chr(char c) { return Arg{Char, static_cast<unsigned char>(c), nullptr}; }
    static Arg absent() { return Arg{}; }
    // Widening to 64 bits keeps the value's own sign: a signed byte 0xFA stays -6, while an
    // unsigned 0xFFFFFFFF stays positive.
    template <class T> static Arg opt(const std::optional<T>& v) { return v ? num(*v) : absent(); }
};

// The printf subset the vocabulary uses: %d %u %X %c %s with '-' and '0' flags and a width.
void format(Out& out, const char* fmt, std::initializer_list<Arg> args) {
    // The text is built here in narrow characters and widened at the end. One call adds at most
    // 1023 characters and drops the rest, so a longer text has to be made by several calls.
    char piece[FORMATTED_TEXT_MAX + 1];
    std::size_t n = 0;
    auto emit = [&](char c) {
        if (n < FORMATTED_TEXT_MAX) {
            piece[n++] = c;
        }
    };
    const Arg* arg = args.begin();
    for (const char* f = fmt; *f; ++f) {
        if (*f != '%') {
            emit(*f);
            continue;
        }
        ++f;
        bool left = false, zero = false;
        // A '0' is a flag only before the width starts. In "%08X" it sets `zero` and the width is
        // 8; in "%-10d" the 1 ends the flags, and the 0 after it belongs to the width.
        for (; *f == '-' || *f == '0'; ++f) {
            (*f == '-' ? left : zero) = true;
        }
        int width = 0;
        for (; *f >= '0' && *f <= '9'; ++f) {
            width = width * 10 + (*f - '0');
        }
        char conv = *f;
        // A format that ends in the middle of a placeholder stops here; going on would step over
        // the NUL and read past the string.
        if (conv == 0) {
            break;
        }
        if (conv == '%') {
            emit('%');
            continue;
        }
        // Arguments are taken strictly in order. When they run out, the remaining placeholders
        // print "?"; arguments left over are ignored. "%%" has been dealt with above and takes
        // none.
        Arg a = arg != args.end() ? *arg++ : Arg::absent();
        char digits[32];
        int len = 0;
        bool negative = false;
        if (a.kind == Arg::Absent) {
            emit('?'); // a missing field is marked, not padded
            continue;
        }
        if (conv == 's') {
            const char* s = a.text != nullptr ? a.text : "";
            std::size_t sl = std::strlen(s);
            // A text is padded with blanks only, whatever the '0' flag says, and never cut to the
            // width: "GSM" under %5s gives two blanks and GSM.
            for (std::size_t pad = sl; !left && pad < static_cast<std::size_t>(width); ++pad) {
                emit(' ');
            }
            for (std::size_t i = 0; i < sl; ++i) {
                emit(s[i]);
            }
            for (std::size_t pad = sl; left && pad < static_cast<std::size_t>(width); ++pad) {
                emit(' ');
            }
            continue;
        } else if (conv == 'c') {
            digits[len++] = static_cast<char>(a.number);
            zero = false;
        } else {
            std::uint64_t v;
            if (conv == 'd') {
                // Numbers are cut to 32 bits, as printf treats an int. An Arg holding -1 thus
                // prints as -1 under %d and as FFFFFFFF under %X, so one signed field can serve
                // both.
                std::int32_t s = static_cast<std::int32_t>(a.number);
                negative = s < 0;
                // Negated in 64 bits because the opposite of -2147483648 does not fit in 32.
                v = negative ? std::uint64_t(-std::int64_t(s)) : std::uint64_t(s);
            } else {
                v = static_cast<std::uint32_t>(a.number);
            }
            const unsigned base = (conv == 'X' || conv == 'x') ? 16 : 10;
            char rev[32];
            int rl = 0;
            // Digits come out lowest first and are turned round below. Testing at the end makes
            // zero give one digit, "0", instead of an empty text.
            do {
                unsigned d = static_cast<unsigned>(v % base);
                rev[rl++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
                v /= base;
            } while (v != 0);
            while (rl > 0) {
                digits[len++] = rev[--rl];
            }
        }
        // The sign counts towards the width. Blanks go before it and zeros after it: -5 under %04d
        // has a body of 2 and becomes "-005", under %4d it becomes "  -5".
        int body = len + (negative ? 1 : 0);
        if (!left && !zero) {
            for (int pad = body; pad < width; ++pad) {
                emit(' ');
            }
        }
        if (negative) {
            emit('-');
        }
        if (!left && zero) {
            for (int pad = body; pad < width; ++pad) {
                emit('0');
            }
        }
        for (int i = 0; i < len; ++i) {
            emit(digits[i]);
        }
        // '-' wins over '0': both paddings above are skipped when `left` is set, since zeros after
        // the digits would change the number.
        if (left) {
            for (int pad = body; pad < width; ++pad) {
                emit(' ');
            }
        }
    }
    piece[n] = 0;
    out.put(piece);
}

// ---------------------------------------------------------------------------------------------------------
// The message's fields, each bounded by the message's size.

class Message {
public:
    // Only a view: `p` must stay readable for `size` bytes as long as the object is used. The
    // bounds come from this argument; the size stored in the message is not consulted.
    Message(const unsigned char* p, std::uint32_t size) : _p(p), _size(size) {}

    // The sum is made in 64 bits so that it cannot wrap: in 32 bits, 0xFFFFFFFE + 4 would be 2 and
    // pass the test.
    bool has(std::uint32_t offset, std::uint32_t bytes) const {
        return std::uint64_t(offset) + bytes <= _size;
    }
    std::optional<std::uint32_t> u8(std::uint32_t o) const {
        return has(o, 1) ? std::optional<std::uint32_t>(_p[o]) : std::nullopt;
    }
    std::optional<std::int32_t> s8(std::uint32_t o) const {
        return has(o, 1) ? std::optional<std::int32_t>(static_cast<std::int8_t>(_p[o])) : std::nullopt;
    }
    std::optional<std::uint32_t> u16(std::uint32_t o) const {
        return has(o, 2) ? std::optional<std::uint32_t>(load_u16(_p + o)) : std::nullopt;
    }
    std::optional<std::uint32_t> u32(std::uint32_t o) const {
        return has(o, 4) ? std::optional<std::uint32_t>(load_u32(_p + o)) : std::nullopt;
    }
    // "%d" of a 32-bit field: signed.
    Arg w(std::uint32_t o) const {
        // A mask read this way still prints correctly under %08X, because format takes the value
        // back to 32 unsigned bits.
        auto v = u32(o);
        return v ? Arg::num(static_cast<std::int32_t>(*v)) : Arg::absent();
    }
    Arg h(std::uint32_t o) const { return Arg::opt(u16(o)); }
    Arg b(std::uint32_t o) const { return Arg::opt(u8(o)); }

    std::uint32_t size() const { return _size; }
    std::uint32_t kind() const { return u32(offsetof(ov9k::LogMessageHeader, kind)).value_or(0); }
    // An absent class gives a value no byte can have, so it matches no class in the dispatch; a
    // default of 0 would pass for the analogue class.
    std::uint32_t msgClass() const { return u8(CLASS_OFFSET).value_or(0xFFFFFFFFu); }
    std::uint32_t flag() const { return u8(FLAG_OFFSET).value_or(0); }
    bool hasWord() const { return has(ov9k::MONITOR_WORD_OFFSET, 4); }
    // The default of 0 would look like a real word, so DecodeBoardMessage checks hasWord() before
    // it calls a decoder.
    std::uint32_t word() const { return u32(ov9k::MONITOR_WORD_OFFSET).value_or(0); }
    std::uint32_t words() const { return ov9k::monitor_word_count(_size); }
    Arg attic() const { return w(offsetof(ov9k::LogMessageHeader, attic)); }
    Arg lineNo() const { return w(offsetof(ov9k::LogMessageHeader, lineNo)); }

    // Offsets within the whole message: where the board message starts plus the field's place in
    // it.
    static constexpr std::uint32_t CLASS_OFFSET =
        offsetof(ov9k::MonitorMessage, msg) + offsetof(ov9k::BoardMessage, msgClass);
    static constexpr std::uint32_t FLAG_OFFSET =
        offsetof(ov9k::MonitorMessage, msg) + offsetof(ov9k::BoardMessage, flag);

private:
    const unsigned char* _p;
    std::uint32_t _size;
};

// The analogue word's parts.
struct Word {
    std::uint32_t raw;
    std::uint32_t line() const { return raw & 0xFFFF; }
    std::uint32_t p() const { return (raw >> 16) & 0xFF; }
    std::uint32_t top() const { return raw >> 24; } // opcode or receipt code
    std::uint32_t group() const { return (raw >> 16) & 0xF; }
    std::uint32_t byte1() const { return (raw >> 8) & 0xFF; }
};

// ---------------------------------------------------------------------------------------------------------
// Analogue commands (class 0, kind 2).

using Special = void (*)(Out&, const Message&, Word);

// A row needs a text or a special function: without a special one, analogue_command passes the
// text on unchecked. When both are set, the function wins.
struct CommandRow {
    std::uint8_t opcode;
    const char* text; // arguments by the text's placeholders: "L:%02d>" takes line, a second one p
    Special special;  // rows whose arguments or text follow their own rule
};

// Counts percent signs, not conversions, so a literal "%%" in a row's text would count as two
// arguments.
int placeholders(const char* text) {
    int n = 0;
    for (const char* t = text; *t; ++t) {
        if (*t == '%') {
            ++n;
        }
    }
    return n;
}

// Turns a row's text into a call with as many arguments as it shows. 0x81070003 gives "L:03> Set
// NOISE volume 07". p is unsigned here, so 0xFF prints as 255, and a text with a third placeholder
// would show "?" there.
void by_placeholders(Out& out, const char* text, Word w) {
    switch (placeholders(text)) {
    case 0:
        format(out, text, {});
        break;
    case 1:
        format(out, text, {Arg::num(w.line())});
        break;
    default:
        format(out, text, {Arg::num(w.line()), Arg::num(w.p())});
        break;
    }
}

// The bytes are not printed in the order they lie in: level is at 62, type at 60, volume at 61.
// Only the volume is signed, so 0xFA there prints as -6dB.
void cmd_ec_nlp(Out& o, const Message& m, Word w) {
    format(o, "L:%02d> Set EC NLP parameters. Level:%ddB Type:%d Volume:%ddB",
           {Arg::num(w.line()), m.b(62), m.b(60), Arg::opt(m.s8(61))});
}
// The word count tells two layouts apart: the longer one adds a 32-bit value at offset 68. With
// any other count the text stays empty, unlike the FXO command below, which prints "?" for fields
// that are absent.
void cmd_fxs_params(Out& o, const Message& m, Word w) {
    if (m.words() == 3) {
        format(o, "L:%02d> Set FXS params. HookUpT=%d HookDownT=%d FlashT=%d PulseDurT=%d PulsePauseT=%d",
               {Arg::num(w.line()), m.h(60), m.h(62), m.h(64), m.b(66), m.b(67)});
    } else if (m.words() == 4) {
        format(o,
               "L:%02d> Set FXS params. HookUpT=%d HookDownT=%d FlashT=%d PulseDurT=%d PulsePauseT=%d "
               "PulseDialHiU=%d",
               {Arg::num(w.line()), m.h(60), m.h(62), m.h(64), m.b(66), m.b(67), m.w(68)});
    }
}
void cmd_fxo_params(Out& o, const Message& m, Word w) {
    format(o, "L:%02d> Set FXO params. OutHookUpT=%d InHookUpT=%d HookDownT=%d PulseDurT=%d PulsePauseT=%d",
           {Arg::num(w.line()), m.h(60), m.h(62), m.h(64), m.b(66), m.b(67)});
}
// Only a nonzero p gives a text; with zero the decoded column stays empty.
void cmd_h100_terminator(Out& o, const Message&, Word w) {
    if (w.p() != 0) {
        format(o, "Set H100 terminator", {});
    }
}
// p is the index into these texts, so their order is part of the protocol and the range test must
// come before the lookup. The three numbers are read from bytes 60, 63 and 62, in that order.
void cmd_h100_link(Out& o, const Message& m, Word w) {
    static const char* const texts[] = {
        "Link 'H.100ts->H.100res'. H.100res:%02d H.100Line&TS:[%02d:%02d]",
        "Link 'H.100res->H.100ts'. H.100res:%02d H.100Line&TS:[%02d:%02d]",
        "Unlink 'H.100ts->H.100res'. H.100res:%02d H.100Line&TS:[%02d:%02d]",
        "Unlink 'H.100res->H.100ts'. H.100res:%02d H.100Line&TS:[%02d:%02d]",
    };
    if (w.p() < 4) {
        format(o, texts[w.p()], {m.b(60), m.b(63), m.b(62)});
    } else {
        format(o, "Unknown H.100 command", {});
    }
}
// The low four bits of p choose the source: 0 to 9 name an attic, 10 is H.100, 11 to 15 this
// board. Bits 4 to 6 hold the line and bit 7 is ignored. For p = 0x23 the text is "Sync from 3
// attic, 2 line".
void cmd_sync_source(Out& o, const Message&, Word w) {
    std::uint32_t s = w.p() % 16;
    if (s <= 9) {
        format(o, "Sync from %d attic, %d line", {Arg::num(s), Arg::num((w.p() >> 4) & 7)});
    } else if (s == 10) {
        format(o, "Sync from H.100", {});
    } else {
        format(o, "Sync from this board", {});
    }
}
void cmd_tone_any_freq(Out& o, const Message& m, Word w) {
    format(o, "L:%02d> Generate tone any freq %02d", {Arg::num(w.line()), m.w(60)});
}
void cmd_polarity(Out& o, const Message&, Word w) {
    format(o,
           w.p() != 0 ? "L:%02d> Set FXS params. Polarity REVERSE"
                      : "L:%02d> Set FXS params. Polarity NORMAL",
           {Arg::num(w.line())});
}
void cmd_power_level(Out& o, const Message&, Word w) {
    format(o, "L:%02d> Set FXS power level to '%s'",
           {Arg::num(w.line()), Arg::str(w.p() == 1 ? "SHORT line" : "LONG line")});
}
void cmd_hook(Out& o, const Message&, Word w) {
    format(o, w.p() != 0 ? "L:%02d> Set HOOK UP" : "L:%02d> Set HOOK DOWN", {Arg::num(w.line())});
}
void cmd_vox_mode(Out& o, const Message&, Word w) {
    format(o, "L:%02d> Set VOX mode %02X", {Arg::num(w.line()), Arg::num(w.p())});
}
// 4 selects the first name and every other value the second; only an absent byte prints "?".
void cmd_caller_id(Out& o, const Message& m, Word w) {
    auto b60 = m.u8(60);
    format(o, "L:%02d> Generate CallerID. Type='%s'",
           {Arg::num(w.line()), b60 ? Arg::str(*b60 == 4 ? "SMDF" : "MDMF") : Arg::absent()});
}
// p selects the operation here. The line printed comes from the 32-bit field at offset 60, not
// from the low half of the command word as in most other commands.
void cmd_resources(Out& o, const Message& m, Word w) {
    switch (w.p()) {
    case 0:
        format(o, "L:%02d> ICOS UNLINK", {m.w(60)});
        break;
    case 1:
        format(o, "L:%02d> VOICE FREE", {m.w(60)});
        break;
    case 0x80:
        format(o, "L:%02d> ICOS LINK. Mask=%02X A:%d CH:%d ", {m.w(60), m.w(72), m.h(66), m.h(64)});
        break;
    case 0x81: {
        auto w68 = m.u32(68); // an unsigned word: its top byte never spreads into Rec
        // Rec is everything above the low byte, 24 bits: 0x00000503 gives Rec:5. The shift needs
        // the value present, hence the test, while Play reads byte 68 on its own and needs just
        // that byte.
        format(o, "L:%02d> VOICE ALLOC. A:%d CH:%d Rec:%d Play:%d",
               {m.w(60), m.h(66), m.h(64), w68 ? Arg::num(*w68 >> 8) : Arg::absent(), m.b(68)});
        break;
    }
    default:
        format(o, "L:%02d> UNKNOWN 0xCF00XXXX COMMAND", {m.w(60)});
        break;
    }
}
// One opcode carries two commands: a lone command word sets the level held in p, a longer message
// brings two 16-bit durations and p is not printed.
void cmd_dtmf(Out& o, const Message& m, Word w) {
    if (m.words() == 1) {
        format(o, "L:%02d> Set DTMF dial LEVEL %02d", {Arg::num(w.line()), Arg::num(w.p())});
    } else {
        format(o, "L:%02d> Set DTMF params. Dur=%d ms Pause=%d ms", {Arg::num(w.line()), m.h(60), m.h(62)});
    }
}
// The gain is signed, which by_placeholders cannot show: p = 0xFE prints as -2.
void cmd_rx_gain(Out& o, const Message&, Word w) {
    format(o, "L:%02d> Set Rx hardware GAIN mode %d",
           {Arg::num(w.line()), Arg::num(static_cast<std::int8_t>(w.p()))});
}
void cmd_tx_gain(Out& o, const Message&, Word w) {
    format(o, "L:%02d> Set Tx hardware GAIN mode %d",
           {Arg::num(w.line()), Arg::num(static_cast<std::int8_t>(w.p()))});
}
void cmd_ring_filter(Out& o, const Message& m, Word w) {
    format(o, "L:%02d> Set Ring detect filter param = %d", {Arg::num(w.line()), m.h(60)});
}
// The range test guards the table: a p of 4 or more prints "unknown".
void cmd_passive_mode(Out& o, const Message&, Word w) {
    static const char* const volts[] = {"70V", "60V", "48V", "30V"};
    format(o, "L:%02d> Set FXS params. Passive mode U=%s",
           {Arg::num(w.line()), Arg::str(w.p() < 4 ? volts[w.p()] : "unknown")});
}

// The order of the rows is free, since they are looked up through an index by opcode; of two rows
// with the same opcode the later one would win. A text with a single placeholder shows the line
// and leaves p out.
const CommandRow kAnalogueCommands[] = {
    {0x41, nullptr, cmd_ec_nlp},
    {0x42, nullptr, cmd_fxs_params},
    {0x43, nullptr, cmd_fxo_params},
    {0x71, "L:%02d> Set polarity reversal detect mode %02d", nullptr},
    {0x81, "L:%02d> Set NOISE volume %02d", nullptr},
    {0x85, "Set CONF on (include)", nullptr},
    {0x86, "Set CONF off (exclude)", nullptr},
    {0x87, "Reset CONF (exclude all)", nullptr},
    {0x88, "L:%02d> Set REST EC mode %02d", nullptr},
    {0x89, nullptr, cmd_h100_terminator},
    {0x8A, nullptr, cmd_h100_link},
    {0x8C, "L:%02d> Set ARL RecNoiseLevel %02d", nullptr},
    {0x8D, "L:%02d> Set DTMF filter mode %02d", nullptr},
    {0x8F, nullptr, cmd_sync_source},
    {0x91, "L:%02d> Set HOOK level detection %02d", nullptr},
    {0x92, "L:%02d> Set RING level detection %02d", nullptr},
    {0x94, "L:%02d> Set PBX tone type %02d", nullptr},
    {0x95, nullptr, cmd_tone_any_freq},
    {0x96, "L:%02d> Generate PBX tone %02d", nullptr},
    {0x99, "L:%02d> Set VOX start level %02d", nullptr},
    {0x9A, "L:%02d> Set VOX stop duration %02d", nullptr},
    {0x9D, "L:%02d> Set VAD sensibility %02d", nullptr},
    {0xA1, "L:%02d> ARL RecDynamic %02d", nullptr},
    {0xA2, "L:%02d> ARL RecTime %02d", nullptr},
    {0xA3, "L:%02d> ARL PlayDynamic %02d", nullptr},
    {0xA4, "L:%02d> ARL PlayTime %02d", nullptr},
    {0xA5, "L:%02d> FilterMode???", nullptr},
    {0xA6, "L:%02d> Set AON mode %02d", nullptr},
    {0xA7, "L:%02d> Set ACCU start level %02d", nullptr},
    {0xA8, "L:%02d> Set ACCU stop time %02d", nullptr},
    {0xA9, "L:%02d> Set ACCU mode %02d", nullptr},
    {0xAA, "L:%02d> Set level indicator mode %02d", nullptr},
    {0xAB, "L:%02d> Set AON signal level %02d", nullptr},
    {0xAC, "L:%02d> Set AON signal delay %02d", nullptr},
    {0xAD, "L:%02d> Set AON signal duration %02d", nullptr},
    {0xAE, "L:%02d> Set AON request count %02d", nullptr},
    {0xAF, "L:%02d> Set EC mode %02d", nullptr},
    {0xB0, nullptr, cmd_polarity},
    {0xB1, "L:%02d> Set RECORD mode %02d", nullptr},
    {0xB2, nullptr, cmd_power_level},
    {0xB3, "L:%02d> Set GAIN level %02d", nullptr},
    {0xB5, nullptr, cmd_hook},
    {0xBD, "L:%02d> Make FLASH", nullptr},
    {0xBF, nullptr, cmd_vox_mode},
    {0xC1, nullptr, cmd_caller_id},
    {0xC6, "L:%02d> Set PLAY mode %02d", nullptr},
    {0xC7, "L:%02d> Set PLAY volume %02d", nullptr},
    {0xC8, "Dial PULSE", nullptr},
    {0xC9, "Dial TONE", nullptr},
    {0xCA, "Set LINK", nullptr},
    {0xCB, "Set UNLINK", nullptr},
    {0xCF, nullptr, cmd_resources},
    {0xD1, "L:%02d> Set RING to FXS", nullptr},
    {0xD2, "L:%02d> Set LOCK to FXS", nullptr},
    {0xD3, "L:%02d> Set BREAK line detect MODE %02d", nullptr},
    {0xD4, "L:%02d> Set BREAK line detect LEVEL %02d", nullptr},
    {0xD5, nullptr, cmd_dtmf},
    {0xD6, "L:%02d> Set PBX tone generate LEVEL %02d", nullptr},
    {0xD7, "L:%02d> Set TONE any freq generate LEVEL %02d", nullptr},
    {0xD8, "L:%02d> Set DTMF sensibility %02d", nullptr},
    {0xD9, nullptr, cmd_rx_gain},
    {0xDA, nullptr, cmd_tx_gain},
    {0xDB, nullptr, cmd_ring_filter},
    {0xDE, nullptr, cmd_passive_mode},
};

// Opcode -> row, built once.
const std::array<const CommandRow*, 256>& analogue_command_index() {
    // Initialised on the first call, which C++ guarantees to happen once even with several
    // threads. The entries point into the static table, so they stay valid; a null entry marks an
    // opcode without a row.
    static const auto index = [] {
        std::array<const CommandRow*, 256> a{};
        for (const CommandRow& row : kAnalogueCommands) {
            a[row.opcode] = &row;
        }
        return a;
    }();
    return index;
}

void analogue_command(Out& out, const Message& m) {
    Word w{m.word()};
    // No range test is needed: the opcode is the top byte, and the index has 256 entries.
    const CommandRow* row = analogue_command_index()[w.top()];
    if (row == nullptr) {
        format(out, "Unknown OV9K command", {});
    } else if (row->special != nullptr) {
        row->special(out, m, w);
    } else {
        by_placeholders(out, row->text, w);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Analogue receipts (class 0, kind 3).

const char* const kStatusReceipts[25] = {
    "L:%02d> STATUS. Hook DOWN",
    "L:%02d> STATUS. RING",
    "L:%02d> STATUS. Hook UP, OUTGOING",
    "L:%02d> STATUS. Hook UP, INCOMING",
    "L:%02d> STATUS. No TONE",
    "L:%02d> STATUS. DIAL TONE",
    "L:%02d> STATUS. BACK RING",
    "L:%02d> STATUS. BUSY",
    "L:%02d> STATUS. FAX seance begin. 1100 Hz.",
    nullptr,
    nullptr,
    "L:%02d> STATUS. LINE BREAK",
    "L:%02d> STATUS. FLASH detected",
    "L:%02d> STATUS. TONE number DIALED",
    "L:%02d> STATUS. AON number COMPLETE",
    "L:%02d> STATUS. PULSE number DIALED",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "L:%02d> STATUS. FAX seance begin. 2100 Hz.",
};

void resources_report(Out& out, const Message& m);

// The group selects the meaning and the top byte is a code within it. An unknown status code
// prints "Unknown OV9K receipt", but an unknown group, or an unknown code in group 0xF, leaves the
// text empty.
void analogue_receipt(Out& out, const Message& m) {
    Word w{m.word()};
    const Arg line = Arg::num(w.line());
    switch (w.group()) {
    case 0x1: {
        // Codes past the table and the null gaps inside it (9, 10 and 16 to 23) end up in the same
        // branch. 0x02010005 has code 2 and gives "L:05> STATUS. Hook UP, OUTGOING".
        const char* text = w.top() < 25 ? kStatusReceipts[w.top()] : nullptr;
        if (text != nullptr) {
            format(out, text, {line});
        } else {
            format(out, "Unknown OV9K receipt", {});
        }
        break;
    }
    case 0x3:
        // The remainder keeps the result to one digit: code 10 prints as 0, and 0x17030002, with
        // code 23, gives "L:02> Number dialed 3".
        format(out, "L:%02d> Number dialed %d", {line, Arg::num(w.top() % 10)});
        break;
    case 0x4:
        format(out, "L:%02d> Number defined from AON or CallerID", {line});
        break;
    case 0x6:
        format(out, "L:%02d> VOX", {line});
        break;
    // 0x0B070002 has code 11, the twelfth digit of the table: "L:02> DTMF detected 'C'".
    case 0x7:
        // Codes past the table's 16 digits print '?'.
        format(out, "L:%02d> DTMF detected '%c'",
               {line, Arg::chr(w.top() < 16 ? DtmfDigitTable[w.top()] : '?')});
        break;
    case 0xA:
        format(out, "L:%02d> Polarity revers detected", {line});
        break;
    case 0xE:
        resources_report(out, m);
        break;
    case 0xF:
        switch (w.top()) {
        case 10:
            format(out, "L:%02d> RECEIPT. VAD", {line});
            break;
        case 11:
            format(out, "L:%02d> RECEIPT. ACCU START", {line});
            break;
        case 12:
            format(out, "L:%02d> RECEIPT. ACCU STOP", {line});
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Resources report (receipt group 0xE).

const char* coder_name(std::uint32_t type) {
    // Serves decoders too, once the caller has cleared the top bit of their type. Types 1 and 5
    // share a name, so the number printed beside it is what tells them apart.
    switch (type) {
    case 1:
    case 5:
        return "GSM";
    case 2:
        return "G.711 MuLow";
    case 3:
        return "G.711 A-Low";
    case 4:
        return "PCM";
    case 6:
        return "G.729";
    case 7:
        return "G.723 MPMLQ";
    case 8:
        return "G.723 ACELP";
    case 17:
        return "FAX receiver";
    case 18:
        return "FAX sender";
    default:
        return "Unknown";
    }
}

const char* icos_name(std::uint32_t type) {
    static const char* const names[] = {
        "ICOS const",         "EchoCanceler", "DTMF detector", "Simple PBX tones detector",
        "PBX tones detector", "AON",          "Caller ID"};
    // The range is tested before the subtraction, which would wrap for a type below 0x40. Type
    // 0x45 takes index 5, "AON".
    return type >= 0x40 && type <= 0x46 ? names[type - 0x40] : "Unknown";
}

// Tells which lookup names an entry. A row whose entry text has a %s needs one other than None, or
// the name prints as empty.
enum class EntryName { None, Coder, Icos, Decoder };

struct ResourceClass {
    std::uint8_t cls;
    const char* header;
    const char* entry;
    EntryName name;
};

// `header` takes the two counts, `entry` the type, the weight and, where it has a third
// placeholder, the name. The longest entry, an ICOS line with "Simple PBX tones detector", comes
// to 62 characters with its newline and just fits in a report line.
const ResourceClass kResourceClasses[] = {
    {0x00, "+ CONST TypeCount=%d  ResCount=%d\n", "|- ResType=%02X  ResWeight=%-5d \n", EntryName::None},
    {0x01, "+ CODER TypeCount=%d  ResCount=%d\n", "|- ResType=%02X  ResWeight=%5d Name:%s\n",
     EntryName::Coder},
    {0x40, "+ ICOS TypeCount=%d  ResCount=%d\n", "|- ResType=%02X  ResWeight=%-5d Name:%s\n",
     EntryName::Icos},
    {0x60, "+ CONF TypeCount=%d ResCount=%d\n", "|- ResType=%02X  ResWeight=%-5d\n", EntryName::None},
    {0x70, "+ SUMM TypeCount=%d  ResCount=%d\n", "|- ResType=%02X  ResWeight=%-5d\n", EntryName::None},
    {0x81, "+ DECODER TypeCount=%d  ResCount=%d\n", "|- ResType=%02X  ResWeight=%-5d Name:%s\n",
     EntryName::Decoder},
};

// One line of the report: formatted on its own, cut at its 63 characters, then appended.
void report_line(Out& area, const char* fmt, std::initializer_list<Arg> args) {
    // The newline is part of the formatted text, so a line that is cut loses it and the next one
    // follows on directly. Check the length when a text or a name grows.
    wchar_t line[REPORT_LINE_MAX + 1];
    Out lineOut(line, sizeof line / sizeof line[0]);
    format(lineOut, fmt, args);
    for (std::size_t i = 0; i < lineOut.length(); ++i) {
        area.put(line[i]);
    }
}

// The report is a head with a length and a version, then groups: a group word followed by its
// entry words. It is built in a separate area by many short format calls, so the 1023-character
// limit of one call does not apply to the whole.
void resources_report(Out& out, const Message& m) {
    using ov9k::ResourceReport;
    constexpr std::uint32_t at_length = ov9k::RESOURCE_REPORT_OFFSET + offsetof(ResourceReport, length);
    constexpr std::uint32_t at_version = ov9k::RESOURCE_REPORT_OFFSET + offsetof(ResourceReport, softVersion);
    constexpr std::uint32_t at_groups = ov9k::RESOURCE_REPORT_OFFSET + sizeof(ResourceReport);
    wchar_t areaBuf[REPORT_AREA];
    Out area(areaBuf, REPORT_AREA);
    // An absent length counts as 0: it prints as "Length=0", not "?", and no group is read. An
    // absent version does print "?".
    const std::uint32_t length = m.u16(at_length).value_or(0);
    format(area, "\nBegin receipt: Length=%d SoftVersion=%08X",
           {Arg::num(length), Arg::opt(m.u32(at_version))});
    if (length > ov9k::RESOURCE_REPORT_HEAD_WORDS) {
        area.put(L'\n');
        // The groups never reach past the message, whatever Length says.
        const std::uint32_t inMessage = m.size() > at_groups ? (m.size() - at_groups) / 4 : 0;
        // Length counts the head's words as well; the enclosing test keeps this subtraction from
        // wrapping. The smaller bound wins: with 10 words declared but 14 bytes left in the
        // message, three whole words are read.
        const std::uint32_t declared = length - ov9k::RESOURCE_REPORT_HEAD_WORDS;
        std::uint32_t remaining = declared < inMessage ? declared : inMessage;
        std::uint32_t at = at_groups;
        // Takes the next word and counts it off. Call it only while `remaining` is above 0, as
        // both loops do; at 0 the decrement would wrap and the outer loop would run on far past
        // the message.
        auto next = [&] {
            std::uint32_t v = m.u32(at).value_or(0);
            at += 4;
            --remaining;
            return v;
        };
        while (remaining > 0) {
            std::uint32_t group = next();
            // 0x01020005 is class 1 with two types and five resources: "+ CODER TypeCount=2
            // ResCount=5".
            std::uint32_t cls = group >> 24, typeCount = (group >> 16) & 0xFF, resCount = group & 0xFFFF;
            const ResourceClass* rc = nullptr;
            for (const ResourceClass& c : kResourceClasses) {
                if (c.cls == cls) {
                    rc = &c;
                }
            }
            if (rc == nullptr) {
                // Only this one word is skipped. Its count has no known meaning, so the next word
                // is tried as a group again.
                report_line(area, "* Unknow data=%08X\n", {Arg::num(group)});
                continue;
            }
            report_line(area, rc->header, {Arg::num(typeCount), Arg::num(resCount)});
            // The type count comes from the message, so the words left bound the loop as well; a
            // group cut short prints the entries it has.
            for (std::uint32_t i = 0; i < typeCount && remaining > 0; ++i) {
                std::uint32_t entry = next();
                // 0x0005000C is type 5 with weight 12; the top byte is ignored.
                std::uint32_t type = (entry >> 16) & 0xFF, weight = entry & 0xFFFF;
                const char* name = nullptr;
                switch (rc->name) {
                case EntryName::Coder:
                    name = coder_name(type);
                    break;
                case EntryName::Icos:
                    name = icos_name(type);
                    break;
                case EntryName::Decoder:
                    // Decoder types are looked up without their top bit: 0x86 is named as type 6,
                    // "G.729", though ResType still prints 86.
                    name = coder_name(type & 0x7F);
                    break;
                case EntryName::None:
                    break;
                }
                // The name is null for the classes without one; their texts have no %s, so it is
                // never looked at.
                report_line(area, rc->entry, {Arg::num(type), Arg::num(weight), Arg::str(name)});
            }
        }
    }
    // The copy is bounded a second time, by the caller's capacity, which may be smaller than the
    // area.
    for (std::size_t i = 0; i < area.length(); ++i) {
        out.put(areaBuf[i]);
    }
}

// ---------------------------------------------------------------------------------------------------------
// E1 (class 10).

struct E1Row {
    // Rows are found by sub-family and operation together, as the same operation number means
    // different things in each. A text must take A and L in that order.
    ov9k::E1SubFamily subFamily;
    std::uint8_t operation;
    const char* text; // takes A and L
};

// Control operations 0x0B, 0x0D and 0x12 are not listed: they print a field of their own and are
// handled in e1_message before the search.
const E1Row kE1Commands[] = {
    {ov9k::E1_CTRL, 0x01, "E1 ctrl A:%d L:%d> Set sync params"},
    {ov9k::E1_CTRL, 0x08, "E1 ctrl A:%d L:%d> Set EDSS1 params"},
    {ov9k::E1_CTRL, 0x09, "E1 ctrl A:%d L:%d> Set SS7 params"},
    {ov9k::E1_CCP, 0x01, "E1 CCP A:%d L:%d> ALERTING"},
    {ov9k::E1_CCP, 0x05, "E1 CCP A:%d L:%d> SETUP"},
    {ov9k::E1_CCP, 0x07, "E1 CCP A:%d L:%d> CONNECT"},
    {ov9k::E1_CCP, 0x0D, "E1 CCP A:%d L:%d> SETUP_ACK"},
    {ov9k::E1_CCP, 0x46, "E1 CCP A:%d L:%d> RESTART"},
    {ov9k::E1_CCP, 0x4D, "E1 CCP A:%d L:%d> RELEASE"},
    {ov9k::E1_CCP, 0x5A, "E1 CCP A:%d L:%d> RELEASE_COMPLETE"},
    {ov9k::E1_CCP, 0x7B, "E1 CCP A:%d L:%d> INFORM"},
};

// Kept apart from the commands because a number can differ in meaning by direction; control 0x02,
// for one, is known only as a receipt.
const E1Row kE1Receipts[] = {
    {ov9k::E1_CCP, 0x01, "E1 CCP A:%d L:%d> ALERTING"},
    {ov9k::E1_CCP, 0x05, "E1 CCP A:%d L:%d> SETUP"},
    {ov9k::E1_CCP, 0x07, "E1 CCP A:%d L:%d> CONNECT"},
    {ov9k::E1_CCP, 0x0D, "E1 CCP A:%d L:%d> SETUP_ACK"},
    {ov9k::E1_CCP, 0x4D, "E1 CCP A:%d L:%d> RELEASE"},
    {ov9k::E1_CCP, 0x5A, "E1 CCP A:%d L:%d> RELEASE_COMPLETE"},
    {ov9k::E1_CCP, 0x7B, "E1 CCP A:%d L:%d> INFORM"},
    {ov9k::E1_CTRL, 0x02, "E1 ctrl A:%d L:%d> Sync established"},
    {ov9k::E1_CTRL, 0x03, "E1 ctrl A:%d L:%d> Sync lost"},
    {ov9k::E1_CTRL, 0x04, "E1 ctrl A:%d L:%d> Sync D-channel established"},
    {ov9k::E1_CTRL, 0x05, "E1 ctrl A:%d L:%d> Sync D-channel lost"},
    {ov9k::E1_CTRL, 0x4E, "E1 ctrl A:%d L:%d> RESTART_ACK"},
    {ov9k::E1_MON, 0x02, "E1 mon Q.931 A:%d L:%d"},
    {ov9k::E1_MON, 0x03, "E1 mon Q.921 A:%d L:%d"},
};

// The text of a sub-family's operation not in its table.
const char* e1_unknown(bool command, std::uint32_t subFamily) {
    // A null result would crash format, so e1_message must first turn away every pair that gives
    // null here: monitor commands and unknown sub-families. A new sub-family has to be added in
    // both places.
    switch (subFamily) {
    case ov9k::E1_CCP:
        return command ? "E1 CCP A:%d L:%d> Unknown E1 command" : "E1 CCP A:%d L:%d> Unknown E1 receipt";
    case ov9k::E1_CTRL:
        return command ? "E1 ctrl A:%d L:%d> Unknown" : "E1 ctrl A:%d L:%d> Unknown E1 receipt";
    case ov9k::E1_MON:
        return command ? nullptr : "E1 mon A:%d L:%d> Unknown E1 receipt";
    default:
        return nullptr;
    }
}

void e1_message(Out& out, const Message& m, bool command) {
    // The sub-family comes from bits 8 to 15 of the word and the operation from byte 63, while A
    // and L come from the log header.
    const std::uint32_t subFamily = Word{m.word()}.byte1();
    const auto operation = m.u8(63);
    const Arg a = m.attic(), l = m.lineNo();
    if (subFamily != ov9k::E1_CCP && subFamily != ov9k::E1_CTRL && (command || subFamily != ov9k::E1_MON)) {
        return; // the monitor sub-family has receipts only
    }
    // A message of fewer than 64 bytes has no operation byte but still has a sub-family, so it
    // gets that family's unknown text.
    if (!operation) {
        format(out, e1_unknown(command, subFamily), {a, l});
        return;
    }
    // Limited to commands: a receipt with one of these numbers goes on to the table search and the
    // unknown text.
    if (command && subFamily == ov9k::E1_CTRL) {
        switch (*operation) {
        case 0x0B: {
            auto w64 = m.u32(64);
            static const char* const protocols[] = {"EDSS1", "SS7", "R1.5", "R2"};
            format(out, "E1 STS A:%d L:%d> ", {a, l});
            // Values start at 1, so 3 gives "R1.5". The range is tested before 1 is subtracted,
            // since 0 would wrap. This second write simply continues the text begun above.
            out.put(!w64 ? "?" : (*w64 >= 1 && *w64 <= 4) ? protocols[*w64 - 1] : "Unknown");
            return;
        }
        case 0x0D: {
            // 0 and 1 have names of their own, and every other value counts as "Short".
            auto h66 = m.u16(66);
            format(out, "E1 ctrl A:%d L:%d> Set E1 line haul. %s",
                   {a, l,
                    !h66 ? Arg::absent()
                         : Arg::str(*h66 == 0   ? "Unknown"
                                    : *h66 == 1 ? "Long"
                                                : "Short")});
            return;
        }
        case 0x12:
            // The mask starts at offset 66, so the message must reach 70 bytes; otherwise "?" is
            // printed.
            format(out, "E1 ctrl A:%d L:%d> Set time-slot mask %08X", {a, l, Arg::opt(m.u32(66))});
            return;
        default:
            break;
        }
    }
    const E1Row* begin = command ? std::begin(kE1Commands) : std::begin(kE1Receipts);
    const E1Row* end = command ? std::end(kE1Commands) : std::end(kE1Receipts);
    for (const E1Row* row = begin; row != end; ++row) {
        if (row->subFamily == subFamily && row->operation == *operation) {
            format(out, row->text, {a, l});
            return;
        }
    }
    format(out, e1_unknown(command, subFamily), {a, l});
}

// ---------------------------------------------------------------------------------------------------------
// Oscilloscope switch (class 0x47) and line-monitor commands (class 0x48).

void osc_switch(Out& out, const Message& m) {
    // An absent flag reads as 0 and is shown as OFF.
    format(out, m.flag() != 0 ? "L%d>Osciloscope record ON" : "L%d>Osciloscope record OFF",
           {Arg::num(Word{m.word()}.line())});
}

// The position in this list is the code less the first set code, so a text added in the middle
// would shift all those after it. Each takes the line and the 32-bit value at offset 60.
const char* const kVesmonSetTexts[] = {
    "L%d>Set:PacketLength =%d",
    "L%d>Set:DescremblerType =%d",
    "L%d>Set:Mask B1 =%08X",
    "L%d>Set:Mask B2 =%08X",
    "L%d>Set:Mask D =%08X",
    "L%d>Set:Mask 1 =%08X",
    "L%d>Set:Mask 0 =%08X",
    "L%d>Set:MaskParity =%08X",
    "L%d>Set:Reorder D =%d",
    "L%d>Set:DSP DetectTask =%d",
    "L%d>Set:IncomingSoundFormat =%d",
    "L%d>Set:OutgoingSoundFormat =%d",
    "L%d>Set:Script =%d",
    "L%d>Set:VAD level =%d",
    "L%d>Set:AGC level =%d",
    "L%d>Set:EmulateSizeBlockOn10ms =%d",
};
// With 16 texts the valid codes are 9 to 24; the upper bound follows the size of the list.
constexpr std::uint32_t VESMON_FIRST_SET_CODE = 9;

struct VesmonCommandRow {
    std::uint8_t code;
    const char* text;
};
const VesmonCommandRow kVesmonCommands[] = {
    {1, "L%d>Cmd:Monitoring ON"},        {2, "L%d>Cmd:Monitoring OFF"},  {4, "L%d>Cmd:StreamDataRecord ON"},
    {5, "L%d>Cmd:StreamDataRecord OFF"}, {10, "L%d>Cmd:EmulateData ON"}, {11, "L%d>Cmd:EmulateData OFF"},
};

void vesmon_command(Out& out, const Message& m) {
    const std::uint32_t word = m.word();
    const std::uint32_t kind = word >> 24, line = (word >> 16) & 0xFF, code = (word >> 8) & 0xFF;
    if (kind == 0x30) {
        if (code >= VESMON_FIRST_SET_CODE && code < VESMON_FIRST_SET_CODE + std::size(kVesmonSetTexts)) {
            format(out, kVesmonSetTexts[code - VESMON_FIRST_SET_CODE], {Arg::num(line), m.w(60)});
        } else {
            format(out, "L%d>Set:Unknown command", {Arg::num(line)});
        }
    } else if (kind == 0x40) {
        // These codes have gaps, so they are searched for. They are a separate numbering: 10 is
        // EmulateData here but DescremblerType among the set commands.
        for (const VesmonCommandRow& row : kVesmonCommands) {
            if (row.code == code) {
                format(out, row.text, {Arg::num(line)});
                return;
            }
        }
        format(out, "L%d>Cmd:Unknown command", {Arg::num(line)});
    } else {
        format(out, "VESMON Unknown command", {});
    }
}

} // namespace

void DecodeBoardMessage(const unsigned char* message, std::uint32_t size, wchar_t* out,
                        std::size_t capacity) {
    // Made before any test, so that every early return below leaves the caller a terminated, empty
    // text.
    Out o(out, capacity);
    if (message == nullptr) {
        return;
    }
    const Message m(message, size);
    const std::uint32_t kind = m.kind();
    // An absent kind reads as 0 and stops here too. From this point on the decoders can take the
    // command word as present.
    if ((kind != ov9k::LOG_KIND_CMD && kind != ov9k::LOG_KIND_MSG) || !m.hasWord()) {
        return; // a message without its command word has nothing to decode
    }
    const bool command = kind == ov9k::LOG_KIND_CMD;
    switch (m.msgClass()) {
    case ov9k::MSG_CLASS_LINE:
        command ? analogue_command(o, m) : analogue_receipt(o, m);
        break;
    case ov9k::MSG_CLASS_E1:
        e1_message(o, m, command);
        break;
    case ov9k::MSG_CLASS_OSC:
        // This class and the next have texts for commands only; their receipts give an empty text.
        if (command) {
            osc_switch(o, m);
        }
        break;
    case ov9k::MSG_CLASS_VESMON:
        if (command) {
            vesmon_command(o, m);
        }
        break;
    default:
        break;
    }
}

} // namespace drvlogger
