// Scenario files (format in boardsim/README.md).
#include "sim_core.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ov9ksim {

using namespace ov9k;

namespace {

// Turns the text of a scenario into one time-ordered list of items for each device. Text goes from
// load_scenario to parse_scenario, which cuts each line into tokens, finds the device, sorts the
// rest into a Fields object and has build_item make the bytes or the action. A step that fails
// returns false with a reason, to which the callers add the line number and then the path. The
// caller's Scenario is replaced only when the whole text has been accepted.
struct Line {
    std::vector<std::string> tokens; // bare words and key=value, quotes resolved
};

// Splits one line at blanks, tabs and carriage returns. Quotes may open anywhere in a token and
// are dropped: text="a b"c becomes the single token text=a bc. A blank line or a pure comment
// succeeds with no tokens, and "" alone gives an empty token.
bool tokenize(const std::string& text, std::vector<std::string>& out, std::string& error) {
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // Seen only where a token would begin, so a#b keeps its '#' and a quoted one is plain
        // text.
        if (c == '#') {
            break;
        }
        std::string tok;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') {
            if (text[i] == '"') {
                ++i;
                bool closed = false;
                while (i < text.size()) {
                    char q = text[i++];
                    if (q == '"') {
                        closed = true;
                        break;
                    }
                    if (q == '\\' && i < text.size()) {
                        char esc = text[i++];
                        switch (esc) {
                        case 'n':
                            tok += '\n';
                            break;
                        case 't':
                            tok += '\t';
                            break;
                        case 'x': {
                            // Exactly two digits must follow, and both must still be on the line.
                            // \x41 gives the one byte 65, 'A'.
                            if (i + 2 > text.size()) {
                                error = "bad \\x escape";
                                return false;
                            }
                            char hex[3] = {text[i], text[i + 1], 0};
                            char* end = nullptr;
                            long v = std::strtol(hex, &end, 16);
                            // strtol stops at the first character that is no hex digit, so \x4g is
                            // refused here.
                            if (*end != '\0') {
                                error = "bad \\x escape";
                                return false;
                            }
                            tok += char(v);
                            i += 2;
                            break;
                        }
                        default:
                            tok += esc;
                        }
                    } else {
                        tok += q;
                    }
                }
                // A quoted text cannot run on to the next line, because each line is split on its
                // own.
                if (!closed) {
                    error = "unterminated string";
                    return false;
                }
            } else {
                tok += text[i++];
            }
        }
        out.push_back(tok);
    }
    return true;
}

// Accepts decimal, 0x hex and octal with a leading 0, and needs the whole text to be a number. out
// may be changed even if the result is false: "12x" leaves 12 in it. The range is left to the
// callers.
bool number(const std::string& s, std::uint64_t& out) {
    if (s.empty() || s[0] == '-') {
        return false;
    }
    char* end = nullptr;
    out = std::strtoull(s.c_str(), &end, 0);
    return *end == '\0';
}

// Appends to out, so several calls build up one run of bytes. Separators may stand anywhere:
// "0_1,02" gives the bytes 01 02. An empty text is valid and adds nothing, and a refused text
// leaves out as it was.
bool hex_bytes(const std::string& s, Bytes& out) {
    std::string digits;
    for (char c : s) {
        if (c == '_' || c == ',') {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        digits += c;
    }
    // Counted after the separators are gone, since two digits are needed for each byte.
    if (digits.size() % 2) {
        return false;
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        out.push_back(std::uint8_t(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

// Holds what follows the item name on a line, split into bare words and key=value pairs. It also
// records which keys were asked for, so that a misspelt key becomes an error instead of being
// passed over.
class Fields {
public:
    // from skips the tokens that are already dealt with: parse_scenario passes 3, for time, device
    // and item.
    explicit Fields(const std::vector<std::string>& toks, std::size_t from) {
        for (std::size_t i = from; i < toks.size(); ++i) {
            // Only the first '=' splits, so a=b=c has the key a and the value b=c. Quotes are gone
            // by now, so a quoted word that contains '=' is a pair too.
            std::size_t eq = toks[i].find('=');
            if (eq == std::string::npos) {
                words.push_back(toks[i]);
            } else {
                kv.emplace_back(toks[i].substr(0, eq), toks[i].substr(eq + 1));
            }
        }
    }
    // Does not mark the key as used, so the caller still has to read it before all_used.
    bool has(const char* key) const {
        for (auto& p : kv) {
            if (p.first == key) {
                return true;
            }
        }
        return false;
    }
    // Gives the first value of a key and marks the key as used, or returns null. The pointer leads
    // into kv and holds only as long as this object and its list stay unchanged.
    const std::string* raw(const char* key) {
        for (auto& p : kv) {
            if (p.first == key) {
                used.push_back(key);
                return &p.second;
            }
        }
        return nullptr;
    }
    // A missing key is no error and leaves out alone, so the caller's starting value is the
    // default. max is inclusive.
    bool num(const char* key, std::uint64_t& out, std::uint64_t max, std::string& error) {
        const std::string* v = raw(key);
        if (!v) {
            return true;
        }
        if (!number(*v, out) || out > max) {
            error = std::string("bad value of ") + key + "=";
            return false;
        }
        return true;
    }
    // Has to come after the last read of a field, because a key not yet read counts as unknown.
    bool all_used(std::string& error) const {
        for (auto& p : kv) {
            bool ok = false;
            for (auto& u : used) {
                ok = ok || u == p.first;
            }
            if (!ok) {
                error = "unknown field '" + p.first + "'";
                return false;
            }
        }
        return true;
    }
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> kv;
    std::vector<std::string> used;
};

// Both forms are compared exactly, so lower case is not accepted. out is set only on a match.
bool parse_device(const std::string& s, DeviceId& out) {
    for (int d = 0; d < DEV_COUNT; ++d) {
        std::string full = device_name(DeviceId(d));
        if (s == full || s == full.substr(8)) { // "ORVEL9K_VESMON" or "VESMON"
            out = DeviceId(d);
            return true;
        }
    }
    return false;
}

constexpr std::uint64_t U32 = 0xFFFFFFFFull;

// Fills the item for one line, whose time and line number are already set. Message items leave
// kind as it came and fill bytes, while the others set a kind and their own fields. Only built
// messages reach the overrides at the end: raw, the read actions and the refusals return earlier.
bool build_item(const std::string& what, Fields& f, DeviceId dev, ScenarioItem& item, std::string& error) {
    // Read before the item is looked at, so handle= is accepted on each kind of item, also where
    // it has no effect.
    std::uint64_t handle = INVALID_BOARD_HANDLE;
    if (!f.num("handle", handle, U32, error)) {
        return false;
    }
    // The words are joined into one run of bytes, taken as they are. The return comes before the
    // overrides, so size= or time= is an unknown field here.
    if (what == "raw") {
        for (auto& w : f.words) {
            if (!hex_bytes(w, item.bytes)) {
                error = "bad hex '" + w + "'";
                return false;
            }
        }
        return f.all_used(error);
    }
    if (what == "zero-read" || what == "hold-read" || what == "disconnect") {
        item.kind = what == "zero-read"   ? ScenarioItem::ZeroRead
                    : what == "hold-read" ? ScenarioItem::HoldRead
                                          : ScenarioItem::Disconnect;
        // until= is read for hold-read alone, which makes it an unknown field on the other two.
        if (what == "hold-read") {
            if (const std::string* until = f.raw("until")) {
                if (until->empty()) {
                    error = "until= needs a file name";
                    return false;
                }
                item.untilPath = *until;
            }
        }
        return f.all_used(error);
    }
    if (what == "refuse" || what == "refuse-write") {
        std::uint64_t code = 0, status = plat::err::INVALID_FUNCTION, count = 0;
        item.kind = what == "refuse" ? ScenarioItem::Refuse : ScenarioItem::RefuseWrite;
        if (what == "refuse") {
            const std::string* c = f.raw("code");
            // code=0 is refused because "any" leaves code at 0, and the two could not be told
            // apart afterwards.
            if (!c || (*c != "any" && (!number(*c, code) || code > U32 || code == 0))) {
                error = "refuse needs code=CODE or code=any";
                return false;
            }
        } else if (dev != DEV_VESMON) {
            error = "refuse-write belongs to VESMON";
            return false;
        }
        if (!f.num("status", status, U32, error) || !f.num("count", count, U32, error)) {
            return false;
        }
        if (status == 0) {
            error = "a refusal needs a nonzero status";
            return false;
        }
        item.code = std::uint32_t(code);
        item.status = std::uint32_t(status);
        item.count = std::uint32_t(count);
        return f.all_used(error);
    }

    // Shared by the message kinds below, each with its own meaning for the places. A field that is
    // not given stays 0.
    std::uint64_t v[8] = {};
    if (what == "cmd" || what == "msg") {
        // The limits match the casts further down: 0xFF for a byte and U32 for 32 bits, so no
        // value is cut short.
        if (!f.num("class", v[0], 0xFF, error) || !f.num("flag", v[1], 0xFF, error) ||
            !f.num("word", v[2], U32, error) || !f.num("attic", v[3], U32, error) ||
            !f.num("line", v[4], U32, error)) {
            return false;
        }
        std::vector<std::uint32_t> params;
        if (const std::string* p = f.raw("params")) {
            std::stringstream ss(*p);
            std::string one;
            // An empty entry fails in number, so "1,,2" is refused. A comma at the very end adds
            // no entry, and an empty params= gives an empty list.
            while (std::getline(ss, one, ',')) {
                std::uint64_t x;
                if (!number(one, x) || x > U32) {
                    error = "bad params=";
                    return false;
                }
                params.push_back(std::uint32_t(x));
            }
        }
        item.bytes = build_board_message(what == "cmd" ? LOG_KIND_CMD : LOG_KIND_MSG, std::uint32_t(handle),
                                         std::uint8_t(v[0]), std::uint8_t(v[1]), std::uint32_t(v[2]), params,
                                         std::uint32_t(v[3]), std::uint32_t(v[4]));
    } else if (what == "txt") {
        const std::string* t = f.raw("text");
        item.bytes = build_text_message(std::uint32_t(handle), t ? *t : std::string());
        // Leaving text= out differs from giving an empty one: the message is cut back to its bare
        // header, and its size field is set to match.
        if (!t) {
            item.bytes.resize(LOG_MESSAGE_HEADER_SIZE);
            patch_u32(item.bytes, 0, LOG_MESSAGE_HEADER_SIZE);
        }
    } else if (what == "log") {
        Bytes body;
        if (!f.num("kind", v[0], U32, error) || !f.num("attic", v[1], U32, error) ||
            !f.num("line", v[2], U32, error)) {
            return false;
        }
        if (const std::string* b = f.raw("body")) {
            if (!hex_bytes(*b, body)) {
                error = "bad body=";
                return false;
            }
        }
        item.bytes = build_log_message(std::uint32_t(v[0]), std::uint32_t(handle), body, std::uint32_t(v[1]),
                                       std::uint32_t(v[2]));
    } else if (what == "trace") {
        // These starting values apply to fields that the line leaves out, as num does not touch
        // them.
        std::uint64_t level = TRACE_INFO, ctx = 0, origin = 0xB0, tag = 0, ticks = 0, num = 0;
        if (!f.num("level", level, 0xFF, error) || !f.num("ctx", ctx, 0xFF, error) ||
            !f.num("origin", origin, 0xFF, error) || !f.num("ticks", ticks, U32, error) ||
            !f.num("number", num, 0xFFFF, error)) {
            return false;
        }
        // origin=0xHL: hi nibble, lo nibble (bits 28-31 and 24-27 of the tag).
        tag = trace_tag(std::uint8_t(ctx), std::uint8_t(origin >> 4), std::uint8_t(origin & 0xF));
        // Read after the tag has been worked out, so tag= replaces the value made from ctx= and
        // origin= as a whole.
        if (!f.num("tag", tag, U32, error)) {
            return false;
        }
        const std::string* name = f.raw("name");
        const std::string* text = f.raw("text");
        item.bytes = build_trace_message(std::uint32_t(handle), std::uint8_t(level), std::uint32_t(tag),
                                         std::uint32_t(ticks), std::uint16_t(num), name ? *name : "",
                                         text ? *text : "");
    } else if (what == "vmsg") {
        // samples= is a count and may go up to 65536, which makes 131072 bytes of payload.
        if (!f.num("type", v[0], 0xFF, error) || !f.num("line", v[1], 0xFF, error) ||
            !f.num("code", v[2], 0xFF, error) || !f.num("subcode", v[3], 0xFF, error) ||
            !f.num("samples", v[4], 0x10000, error)) {
            return false;
        }
        Bytes payload;
        if (const std::string* p = f.raw("payload")) {
            if (!hex_bytes(*p, payload)) {
                error = "bad payload=";
                return false;
            }
        }
        // The parts of a payload keep a fixed order, whatever their order on the line: the bytes
        // of payload=, then the text with a closing zero, then the samples.
        if (const std::string* t = f.raw("text")) {
            payload.insert(payload.end(), t->begin(), t->end());
            payload.push_back(0);
        }
        // With no samples there would be no element at position at, so its address must not be
        // taken.
        if (v[4] > 0) {
            Signal s;
            std::size_t at = payload.size();
            // Each sample takes two bytes. After 3 bytes of payload, samples=4 grows it to 11 and
            // filling starts at position 3.
            payload.resize(at + v[4] * 2);
            s.fill(std::uint8_t(v[1]), 0, std::uint32_t(v[4]), &payload[at]);
        }
        // The word takes its parts in the reverse of the order in which they were read: subcode,
        // code, line, type.
        item.bytes = build_vesmon_message(
            vesmon_word(std::uint8_t(v[3]), std::uint8_t(v[2]), std::uint8_t(v[1]), std::uint8_t(v[0])),
            payload.data(), std::uint32_t(payload.size()));
    } else {
        error = "unknown item '" + what + "'";
        return false;
    }
    // These overrides are applied to the finished message, so a scenario can send a size or magic
    // that does not fit the content.
    std::uint64_t size = 0, magic = 0, time = 0;
    // Zero is a value that a line may ask for, so the presence of the key decides about an
    // override, not the number.
    bool hasSize = f.has("size"), hasMagic = f.has("magic"), hasTime = f.has("time");
    if (!f.num("size", size, U32, error) || !f.num("magic", magic, U32, error) ||
        !f.num("time", time, ~0ull, error)) {
        return false;
    }
    if (hasTime) {
        if (what == "vmsg") {
            error = "a VesmonMessage has no time stamp";
            return false;
        }
        // The time is stored as two 32-bit halves, the low one first: time=0x100000002 puts 2 at
        // offset 16 and 1 at offset 20.
        patch_u32(item.bytes, 16, std::uint32_t(time));
        patch_u32(item.bytes, 20, std::uint32_t(time >> 32));
    }
    if (hasSize) {
        patch_u32(item.bytes, 0, std::uint32_t(size));
    }
    if (hasMagic) {
        patch_u32(item.bytes, 4, std::uint32_t(magic));
    }
    // Built messages take no bare words, so "txt hello" is refused and has to be text=hello.
    if (!f.words.empty()) {
        error = "unexpected '" + f.words[0] + "'";
        return false;
    }
    return f.all_used(error);
}

} // namespace

// Collects into a Scenario of its own and hands it over at the end, so out is unchanged after an
// error. Text without items is valid and gives empty lists.
bool parse_scenario(const std::string& text, Scenario& out, std::string& error) {
    Scenario s;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    // Kept for each device, so the devices' lines may be mixed freely: VESMON at 500 may be
    // followed by TRACER at 100.
    std::uint64_t lastAt[DEV_COUNT] = {};
    int lastDev = -1;
    // Adds the line number and returns false, so an error can be reported and returned in one
    // statement.
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        std::vector<std::string> toks;
        std::string why;
        if (!tokenize(line, toks, why)) {
            return fail(why);
        }
        // Skipped lines have been counted already, so the numbers in errors match the file.
        if (toks.empty()) {
            continue;
        }
        if (toks.size() < 3) {
            return fail("expected TIME DEVICE ITEM");
        }
        DeviceId dev;
        if (!parse_device(toks[1], dev)) {
            return fail("unknown device '" + toks[1] + "'");
        }
        bool join = toks[0] == "+";
        std::uint64_t at = 0;
        if (join) {
            // Besides the same device, the item before must hold message bytes, since an action
            // has none to extend. lastDev starts at -1, so '+' cannot open a scenario. Several '+'
            // lines in a row extend the same item.
            if (lastDev != int(dev) || s.items[dev].empty() ||
                s.items[dev].back().kind != ScenarioItem::Data) {
                return fail("'+' joins a message to the read of the line before, on the same device");
            }
            at = lastAt[dev];
        } else if (!number(toks[0], at)) {
            return fail("bad time '" + toks[0] + "'");
        }
        // Equal times are allowed. A joined line passes because it took over the last time.
        if (at < lastAt[dev]) {
            return fail("times of a device may not go back");
        }
        ScenarioItem item;
        item.atMs = at;
        item.lineNo = lineNo;
        Fields f(toks, 3);
        if (!build_item(toks[2], f, dev, item, why)) {
            return fail(why);
        }
        if (join) {
            if (item.kind != ScenarioItem::Data) {
                return fail("only messages can join a read");
            }
            // Only the bytes of a joined message are kept, and the item stays under the time and
            // line number of its first line. Messages of 24 and 30 bytes become one item of 54.
            Bytes& prev = s.items[dev].back().bytes;
            prev.insert(prev.end(), item.bytes.begin(), item.bytes.end());
        } else {
            s.items[dev].push_back(std::move(item));
        }
        lastAt[dev] = at;
        lastDev = int(dev);
    }
    out = std::move(s);
    return true;
}

bool load_scenario(const std::string& path, Scenario& out, std::string& error) {
    // Binary mode hands the bytes over unchanged. Lines that end in a carriage return and newline
    // still work, because tokenize treats the first as a blank.
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot open '" + path + "'";
        return false;
    }
    std::stringstream ss;
    // Reads the whole file at once. An empty file gives an empty text, which parse_scenario
    // accepts.
    ss << f.rdbuf();
    if (!parse_scenario(ss.str(), out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace ov9ksim
