// The line-setup script parser. Compiled once per build: vc_char is wchar_t in the wide build (VC_WIDE) and
// char in the 8-bit build. The script itself is 8-bit text in both builds; only the path and the description
// follow the build's character type.
#include "lineconfig/vesmonconfig.h"

#include "platform/stdio.h"
#include "platform/text.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>

namespace {

using std::string_view;

// Name, direction and value tokens are held in 24 characters. A longer token is never cut down into a valid
// one: it makes its line an error of the token's place (see the parsers below).
constexpr std::size_t TOKEN_CHARS = 24;
// A script is read in pieces of at most this many characters; a longer text line gives several pieces.
constexpr int PIECE_CHARS = 79;

// ---------------------------------------------------------------------------------------------------------
// Tables.

struct Variable {
    string_view name;
    std::uint8_t code;
    bool direction; // a setting must name a direction
};

constexpr std::array<Variable, 42> VARIABLES{{
    {"SET_LINE", 0, false},        {"UNSET_LINE", 31, false},
    {"BITRATE", 1, true},          {"BITCODING", 2, true},
    {"PAUSE_ATC2TA", 3, true},     {"PAUSE_TA2ATC", 4, true},
    {"THRESHOLD_ATC_HI", 5, true}, {"THRESHOLD_ATC_LO", 6, true},
    {"THRESHOLD_TA_HI", 7, true},  {"THRESHOLD_TA_LO", 8, true},
    {"DAC_ATC_LO", 25, true},      {"DAC_ATC_HI", 26, true},
    {"DAC_TA_LO", 27, true},       {"DAC_TA_HI", 28, true},
    {"ADC_GAIN_ATC", 29, true},    {"ADC_GAIN_TA", 30, true},
    {"PACKET_LENGTH", 9, true},    {"DESCREMBLER_TYPE", 10, true},
    {"MASK_B1", 11, true},         {"MASK_B2", 12, true},
    {"MASK_D", 13, true},          {"MASK_1", 14, true},
    {"MASK_0", 15, true},          {"MASK_PARITY", 16, true},
    {"REORDER_D", 17, true},       {"DSP_DETECT_TASK", 18, true},
    {"IN_SOUND_FORMAT", 19, true}, {"OUT_SOUND_FORMAT", 20, true},
    {"SCRIPT", 21, false},         {"VAD_LEVEL", 22, true},
    {"AGC_LEVEL", 23, true},       {"EMUL_SIZE_10MS", 24, false},
    {"MASK_DESC", 32, true},       {"CFG_FREQ_PERIOD", 33, false},
    {"CFG_DATA_FIXED", 34, false}, {"CFG_BIT_ENABLE", 35, false},
    {"CFG_SELECTOR", 36, false},   {"CFG_LB_START_SEQ", 37, false},
    {"CFG_LB_MASK", 38, false},    {"CFG_HB_START_SEQ", 39, false},
    {"CFG_HB_MASK", 40, false},    {"CFG_LH_COUNT", 41, false},
}};

constexpr bool every_code_once() {
    bool seen[VARIABLES.size()] = {};
    for (const Variable& v : VARIABLES) {
        if (v.code >= VARIABLES.size() || seen[v.code] || v.name.size() > TOKEN_CHARS) {
            return false;
        }
        seen[v.code] = true;
    }
    return true;
}
static_assert(every_code_once(), "every parameter code from 0 to 41 once, names within a token");

struct Command {
    string_view name;
    std::uint8_t code;
};
constexpr std::array<Command, 2> COMMANDS{{{"MONITOR_ON", MONITOR_ON}, {"MONITOR_OFF", MONITOR_OFF}}};

struct Direction {
    string_view name;
    int count;             // words a setting gives
    std::uint8_t flags[2]; // their flags, in order
};
constexpr std::array<Direction, 3> DIRECTIONS{{
    {"TO_ATC", 1, {VC_DIR_TO_ATC, 0}},
    {"FROM_ATC", 1, {VC_DIR_FROM_ATC, 0}},
    {"ALL", 2, {VC_DIR_FROM_ATC, VC_DIR_TO_ATC}},
}};

// Formats of the error texts, indexed by code: "%s" is a text, "%d" a number, taken in order from the path,
// the line counter and the error's own arguments.
constexpr std::array<string_view, VC_ERR_COUNT> ERROR_TEXTS{{
    "No errors!",
    "Not set pointer to callback-function",
    "File '%s' not open!",
    "%s(%d): ERROR no pair break!",
    "%s(%d): ERROR '%s' - unknown section name",
    "%s(%d): ERROR wrong section format",
    "%s(%d): ERROR cannot close section - no open section",
    "%s(%d): ERROR this section cannot close opened section",
    "%s(%d): ERROR cannot close section of <line%d> by section of <line%d>",
    "%s(%d): ERROR section already open",
    "%s(%d): ERROR no open section",
    "reserve string 2",
    "reserve string 3",
    "reserve string 4",
    "reserve string 5",
    "reserve string 6",
    "%s(%d): ERROR unknown variable name <%s>",
    "%s(%d): ERROR wrong format of config-string",
    "%s(%d): ERROR direction set wrong",
    "%s(%d): ERROR variable <%s> havent direction",
    "%s(%d): ERROR not set direction for variable <%s>",
    "%s(%d): ERROR <%s> - wrong format for value field",
    "config: reserve string 1",
    "config: reserve string 2",
    "config: reserve string 3",
    "config: reserve string 4",
    "config: reserve string 5",
    "%s(%d): ERROR use format 'line<N> <COMMAND_NAME>'",
    "%s(%d): ERROR unknown command \"%s\"",
    "%s(%d): ERROR wrong line number",
}};

// ---------------------------------------------------------------------------------------------------------
// Library state: one per process, not locked.

struct State {
    vc_char description[VC_DESCRIPTION_CHARS] = {};
    vc_list* head = nullptr;
    vc_list* tail = nullptr;
    const vc_char* path = nullptr; // the running parse's path, referred to for error texts
    int line = 0;
    int lastError = VC_ERR_NO_ERROR;
};
State g_state;

void append(std::uint32_t word, std::uint32_t value1, std::uint32_t value2) {
    vc_list* node = new vc_list{nullptr, word, value1, value2};
    if (g_state.tail != nullptr) {
        g_state.tail->next = node;
    } else {
        g_state.head = node;
    }
    g_state.tail = node;
}

// ---------------------------------------------------------------------------------------------------------
// Description: written in place, never more than VC_DESCRIPTION_CHARS - 1 characters.

class DescriptionWriter {
public:
    DescriptionWriter() { g_state.description[0] = 0; }

    void put(vc_char c) {
        if (length_ < VC_DESCRIPTION_CHARS - 1) {
            g_state.description[length_++] = c;
            g_state.description[length_] = 0;
        }
    }
    bool full() const { return length_ >= VC_DESCRIPTION_CHARS - 1; }

    // The library's own texts: ASCII.
    void put_ascii(string_view text) {
        for (char c : text) {
            put(vc_char(c));
        }
    }
    // Script text: 8-bit in the ANSI code page, at most one piece long.
    void put_script(string_view text) {
#if defined(VC_WIDE)
        wchar_t wide[PIECE_CHARS];
        int n = 0;
        if (!text.empty() && text.size() <= std::size_t(PIECE_CHARS)) {
            n = plat::multibyte_to_wide(plat::CP_ACP, text.data(), int(text.size()), wide, PIECE_CHARS);
        }
        if (n > 0) {
            for (int i = 0; i < n; ++i) {
                put(wide[i]);
            }
            return;
        }
        for (char c : text) {
            put(static_cast<unsigned char>(c) < 0x80 ? wchar_t(c) : L'?');
        }
#else
        put_ascii(text);
#endif
    }
    // The caller's path, of any length: only what fits is read.
    void put_path(const vc_char* path) {
        for (; path != nullptr && *path != 0 && !full(); ++path) {
            put(*path);
        }
    }
    void put_number(int value) {
        char digits[12];
        int n = 0;
        unsigned v = value < 0 ? 0u - unsigned(value) : unsigned(value);
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (value < 0) {
            put(vc_char('-'));
        }
        while (n > 0) {
            put(vc_char(digits[--n]));
        }
    }

private:
    int length_ = 0;
};

struct Arg {
    enum Kind { PATH, TEXT, NUMBER } kind;
    string_view text;
    int number;
};

// Fills `format`'s "%s" and "%d" from `args` in order; a placeholder without a fitting argument stays empty.
void put_formatted(DescriptionWriter& out, string_view format, const Arg* args, std::size_t count) {
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 >= format.size() || (format[i + 1] != 's' && format[i + 1] != 'd')) {
            out.put(vc_char(c));
            continue;
        }
        bool wantText = format[++i] == 's';
        if (next >= count) {
            continue;
        }
        const Arg& a = args[next++];
        if (wantText && a.kind == Arg::PATH) {
            out.put_path(g_state.path);
        } else if (wantText && a.kind == Arg::TEXT) {
            out.put_script(a.text);
        } else if (!wantText && a.kind == Arg::NUMBER) {
            out.put_number(a.number);
        }
    }
}

// Sets the last error, writes its description and returns the code. `extra` follows the path and the line.
int fail(int code, std::initializer_list<Arg> extra = {}) {
    g_state.lastError = code;
    DescriptionWriter out;
    string_view format = ERROR_TEXTS[std::size_t(code)];
    Arg args[6] = {{Arg::PATH, {}, 0}, {Arg::NUMBER, {}, g_state.line}};
    std::size_t count = 2;
    for (const Arg& a : extra) {
        if (count < std::size(args)) {
            args[count++] = a;
        }
    }
    // "VesmonConfig v. %s Error: %s" with the version and the error's text; the writer cuts it at 255.
    out.put_ascii("VesmonConfig v. " VC_VERSION_TEXT " Error: ");
    put_formatted(out, format, args, count);
    return code;
}

// A format of 256 characters or more could not fit the description at all; none is that long.
static_assert([] {
    for (string_view f : ERROR_TEXTS) {
        if (f.size() >= std::size_t(VC_DESCRIPTION_CHARS)) {
            return false;
        }
    }
    return true;
}());

Arg text(string_view t) {
    return {Arg::TEXT, t.substr(0, TOKEN_CHARS), 0};
}
Arg number(int n) {
    return {Arg::NUMBER, {}, n};
}

// ---------------------------------------------------------------------------------------------------------
// Tokens.

constexpr string_view SETTING_SEPARATORS = " \t=";
constexpr string_view WHITE_SPACE = " \t\r\n\v\f";

// The next token of `s` at or after `from`; empty (with pos npos) when there is none.
struct Token {
    std::size_t pos = string_view::npos;
    string_view text;
    explicit operator bool() const { return pos != string_view::npos; }
    std::size_t end() const { return pos + text.size(); }
};

Token next_token(string_view s, std::size_t from, string_view separators) {
    std::size_t b = s.find_first_not_of(separators, from);
    if (b == string_view::npos) {
        return {};
    }
    std::size_t e = s.find_first_of(separators, b);
    return {b, s.substr(b, e == string_view::npos ? string_view::npos : e - b)};
}

template <class Table> auto find_name(const Table& table, string_view name) -> decltype(&table[0]) {
    if (name.size() > TOKEN_CHARS) {
        return nullptr;
    }
    for (const auto& row : table) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

// "0x" and hexadecimal digits of either case, or decimal digits; reading stops at the first character that
// does not fit, and a token without leading digits is 0. False for a value that 32 bits cannot hold (above
// 0xFFFFFFFF, or negative) and for a token longer than its storage, whose digits would otherwise be cut.
bool read_value(string_view t, std::uint32_t& value) {
    if (t.size() > TOKEN_CHARS) {
        return false;
    }
    std::uint64_t v = 0;
    if (t.size() >= 2 && t[0] == '0' && t[1] == 'x') {
        for (std::size_t i = 2; i < t.size(); ++i) {
            char c = t[i];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) {
                break;
            }
            v = v * 16 + std::uint64_t(d);
            if (v > 0xFFFFFFFFu) {
                return false;
            }
        }
    } else {
        if (t.size() >= 2 && t[0] == '-' && t[1] >= '0' && t[1] <= '9') {
            return false;
        }
        for (char c : t) {
            if (c < '0' || c > '9') {
                break;
            }
            v = v * 10 + std::uint64_t(c - '0');
            if (v > 0xFFFFFFFFu) {
                return false;
            }
        }
    }
    value = std::uint32_t(v);
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// The script.

enum class Section { NONE, CONFIG, COMMAND };

class ScriptReader {
public:
    explicit ScriptReader(std::FILE* f) : f_(f) {}

    // Reads the whole script; 0 or the code of the first error (already reported).
    int run() {
        for (;;) {
            ++g_state.line;
            if (!read_piece()) {
                break;
            }
            // A NUL ends the piece's text, as it ends any string.
            string_view line(piece_, std::strlen(piece_));
            std::size_t hash = line.find('#');
            if (hash != string_view::npos) {
                line = line.substr(0, hash);
            }
            if (line.find_first_not_of(WHITE_SPACE) == string_view::npos) {
                continue;
            }
            int code = handle(line);
            if (code != 0) {
                return code;
            }
        }
        // A read that failed part-way is not a complete script.
        if (std::ferror(f_)) {
            return fail(VC_ERR_FILE_NOT_OPEN);
        }
        return 0;
    }

private:
    // The next piece: up to PIECE_CHARS characters of one text line, without its newline. A text line of
    // exactly PIECE_CHARS characters is one piece. CR LF counts as one newline wherever the runtime's text
    // mode leaves it in. False at the end of the file.
    bool read_piece() {
        std::size_t n = 0;
        bool any = false;
        while (n < std::size_t(PIECE_CHARS)) {
            int c = next_char();
            if (c == EOF) {
                break;
            }
            any = true;
            if (c == '\n') {
                piece_[n] = 0;
                return true;
            }
            piece_[n++] = char(c);
        }
        piece_[n] = 0;
        if (n == std::size_t(PIECE_CHARS)) {
            int c = next_char();
            if (c != '\n') {
                unread(c);
            }
        }
        return any;
    }

    // getc with look-ahead of our own: the runtime guarantees only one ungetc, and a CR that is not part of a
    // CR LF may need two.
    int raw_char() { return pushed_ > 0 ? back_[--pushed_] : std::getc(f_); }
    void unread(int c) {
        if (pushed_ < 2) {
            back_[pushed_++] = c;
        }
    }

    int next_char() {
        int c = raw_char();
        if (c == '\r') {
            int d = raw_char();
            if (d == '\n') {
                return '\n';
            }
            unread(d);
        }
        return c;
    }

    int handle(string_view line) {
        bool open = line.find('{') != string_view::npos;
        bool close = line.find('}') != string_view::npos;
        if (open != close) {
            return fail(VC_ERR_SECTION_NO_PAIR);
        }
        if (open) {
            return header(line);
        }
        switch (section_) {
        case Section::NONE:
            return fail(VC_ERR_SECTION_NOT_OPEN);
        case Section::CONFIG:
            return setting(line);
        case Section::COMMAND:
            return command(line);
        }
        return 0;
    }

    int header(string_view line) {
        char buf[PIECE_CHARS + 1];
        std::size_t n = 0;
        for (char c : line) {
            if (c != ' ' && c != '\t') {
                buf[n++] = c;
            }
        }
        string_view h(buf, n);
        if (h.size() < 2 || h.front() != '{' || h.back() != '}') {
            return fail(VC_ERR_SECTION_WRONG_FORMAT);
        }
        bool closing = h[1] == '/';
        Section kind;
        int lineNo = 0;
        constexpr string_view COMMAND_WORD = "COMMAND";
        constexpr string_view CONFIG_WORD = "CONFIGline";
        std::size_t at = h.find(COMMAND_WORD);
        if (at != string_view::npos) {
            std::size_t after = at + COMMAND_WORD.size();
            if (after >= h.size() || h[after] != '}') {
                return fail(VC_ERR_SECTION_WRONG_FORMAT);
            }
            kind = Section::COMMAND;
        } else {
            std::size_t word = closing ? 2 : 1;
            std::size_t digit = word + CONFIG_WORD.size();
            if (h.substr(word, CONFIG_WORD.size()) != CONFIG_WORD || digit + 1 >= h.size() ||
                h[digit + 1] != '}') {
                return fail(VC_ERR_SECTION_WRONG_FORMAT);
            }
            kind = Section::CONFIG;
            lineNo = int(static_cast<unsigned char>(h[digit])) - '0';
        }
        if (!closing) {
            if (section_ != Section::NONE) {
                return fail(VC_ERR_SECTION_ALREADY_OPEN);
            }
            section_ = kind;
            sectionLine_ = lineNo;
            return 0;
        }
        if (section_ == Section::NONE) {
            return fail(VC_ERR_SECTION_CLOSE_NONE);
        }
        if (section_ != kind) {
            return fail(VC_ERR_SECTION_CLOSE_OTHER);
        }
        if (kind == Section::CONFIG && lineNo != sectionLine_) {
            return fail(VC_ERR_SECTION_CLOSE_LINE, {number(sectionLine_), number(lineNo)});
        }
        section_ = Section::NONE;
        return 0;
    }

    // NAME [TO_ATC | FROM_ATC | ALL] = VALUE1 [VALUE2]
    int setting(string_view line) {
        Token name = next_token(line, 0, SETTING_SEPARATORS);
        if (!name) {
            return fail(VC_ERR_CONFIG_WRONG_FORMAT); // a line of "=" signs and blanks only
        }
        const Variable* var = find_name(VARIABLES, name.text);
        if (var == nullptr) {
            return fail(VC_ERR_CONFIG_UNKNOWN_VAR, {text(name.text)});
        }
        Token after = next_token(line, name.end(), SETTING_SEPARATORS);
        std::size_t equals = line.find('=');
        if (!after || equals == string_view::npos) {
            return fail(VC_ERR_CONFIG_WRONG_FORMAT);
        }
        const Direction* dir = nullptr;
        if (after.pos < equals) {
            dir = find_name(DIRECTIONS, after.text);
            if (dir == nullptr) {
                return fail(VC_ERR_CONFIG_DIR_WRONG);
            }
        }
        if (var->direction && dir == nullptr) {
            return fail(VC_ERR_CONFIG_DIR_NOT_SET, {text(var->name)});
        }
        if (!var->direction && dir != nullptr) {
            return fail(VC_ERR_CONFIG_DIR_NO_NEED, {text(var->name)});
        }
        Token first = dir != nullptr ? next_token(line, equals + 1, SETTING_SEPARATORS) : after;
        std::uint32_t value1 = 0;
        std::uint32_t value2 = 0;
        if (!first || !read_value(first.text, value1)) {
            return fail(VC_ERR_CONFIG_VAR_WRONG, {text(var->name)});
        }
        Token second = next_token(line, first.end(), SETTING_SEPARATORS);
        if (second && !read_value(second.text, value2)) {
            return fail(VC_ERR_CONFIG_VAR_WRONG, {text(var->name)});
        }
        auto lineByte = std::uint8_t(sectionLine_);
        if (dir == nullptr) {
            append(vc_make_word(VC_KIND_SET, lineByte, var->code, VC_DIR_FROM_ATC), value1, value2);
            return 0;
        }
        for (int i = 0; i < dir->count; ++i) {
            append(vc_make_word(VC_KIND_SET, lineByte, var->code, dir->flags[i]), value1, value2);
        }
        return 0;
    }

    // line<N> <COMMAND_NAME>
    int command(string_view line) {
        Token first = next_token(line, 0, WHITE_SPACE);
        Token second = next_token(line, first.end(), WHITE_SPACE);
        if (second && next_token(line, second.end(), WHITE_SPACE)) {
            return fail(VC_ERR_COMMAND_WRONG_LINE);
        }
        // The token must begin with "line": one that merely contains it further on would take an unrelated
        // character as the line.
        if (first.text.size() > TOKEN_CHARS || first.text.substr(0, 4) != "line") {
            return fail(VC_ERR_COMMAND_WRONG_LINE);
        }
        if (first.text.size() < 5 || first.text[4] < '0' || first.text[4] > '8') {
            return fail(VC_ERR_COMMAND_WRONG_LINE_NUMBER);
        }
        const Command* cmd = second ? find_name(COMMANDS, second.text) : nullptr;
        if (cmd == nullptr) {
            return fail(VC_ERR_COMMAND_UNKNOWN, {text(second.text)});
        }
        append(vc_make_word(VC_KIND_CMD, std::uint8_t(first.text[4] - '0'), cmd->code, 0), 0, 0);
        return 0;
    }

    std::FILE* f_;
    int back_[2] = {};
    int pushed_ = 0;
    char piece_[PIECE_CHARS + 1] = {};
    Section section_ = Section::NONE;
    int sectionLine_ = 0;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::FILE* open_script(const vc_char* path) {
    if (path == nullptr) {
        return nullptr;
    }
#if defined(VC_WIDE)
    return plat::wfsopen(path, L"r", plat::SH_DENYNO);
#else
    return plat::fsopen(path, "r", plat::SH_DENYNO);
#endif
}

} // namespace

int vc_parsing_file(const vc_char* path, vc_list** list) {
    g_state.description[0] = 0;
    g_state.path = path;
    g_state.line = 0;
    // Closed on every return, and when a node's allocation throws.
    std::unique_ptr<std::FILE, FileCloser> file(open_script(path));
    if (!file) {
        return fail(VC_ERR_FILE_NOT_OPEN);
    }
    int code = ScriptReader(file.get()).run();
    if (code != 0) {
        return code;
    }
    if (list != nullptr) {
        *list = g_state.head;
    }
    return 0;
}

void vc_clear_list() {
    vc_list* node = g_state.head;
    g_state.head = nullptr;
    g_state.tail = nullptr;
    while (node != nullptr) {
        vc_list* next = node->next;
        delete node;
        node = next;
    }
}

int vc_get_last_error() {
    return g_state.lastError;
}

const vc_char* vc_get_last_error_description() {
    return g_state.description;
}
