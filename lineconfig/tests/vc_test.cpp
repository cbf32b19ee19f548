// Compiled twice: against the wide build (VC_WIDE, wide paths and descriptions) and against the 8-bit build.
#include "lineconfig/vesmonconfig.h"

#include "ov9ktest/temp_folder.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vstring = std::basic_string<vc_char>;

#if defined(VC_WIDE)
constexpr std::string_view PREFIX = "vcw_"; // the two test programs' files tell apart
#else
constexpr std::string_view PREFIX = "vca_";
#endif

// Each char becomes one vc_char with no code page conversion, so only ASCII comes out right in the
// wide build. Text with bytes from 0x80 up needs a real conversion, as in
// ScriptBytesInTheDescription.
vstring widen(std::string_view ascii) {
    return vstring(ascii.begin(), ascii.end());
}

// Reads up to the terminating zero, so a null pointer must not get here. In the wide build the
// cast keeps only the low byte of each character, which is exact for ASCII descriptions only.
std::string narrow(const vc_char* text) {
    std::string out;
    for (; *text != 0; ++text) {
        out += static_cast<char>(*text);
    }
    return out;
}

// These 31 characters count towards the 255 at which the expected descriptions are cut.
const std::string DESCRIPTION_PREFIX = "VesmonConfig v. 1.1.1.0 Error: ";

// The payload of one list node without its link, so that whole lists compare as vectors.
struct Word {
    std::uint32_t command, value1, value2;
    bool operator==(const Word&) const = default;
};
// Lets gtest print a mismatching word readably. The longest text is 36 characters, with both
// values at ten digits, so the buffer has room to spare.
std::ostream& operator<<(std::ostream& os, const Word& w) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{0x%08X, %u, %u}", w.command, w.value1, w.value2);
    return os << buf;
}

// Expected word of one setting. The flags are 0x80 for TO_ATC and 0 for FROM_ATC or a variable
// without direction; a setting with ALL is expected as two words, the 0 one first. A value missing
// from the script is expected as 0.
Word set(int line, int code, int flags, std::uint32_t v1, std::uint32_t v2 = 0) {
    return {vc_make_word(VC_KIND_SET, std::uint8_t(line), std::uint8_t(code), std::uint8_t(flags)), v1, v2};
}
// Expected word of one command: flags and both values are zero.
Word cmd(int line, int code) {
    return {vc_make_word(VC_KIND_CMD, std::uint8_t(line), std::uint8_t(code), 0), 0, 0};
}

// Copies the nodes in list order, so the result stays usable after vc_clear_list. A null head
// gives an empty vector.
std::vector<Word> words(const vc_list* node) {
    std::vector<Word> out;
    for (; node != nullptr; node = node->next) {
        out.push_back({node->command, node->value1, node->value2});
    }
    return out;
}

// Writes the script byte for byte and returns its name.
std::string write_script(std::string_view name, std::string_view content) {
    // A relative name, so the file lands in whatever folder is current, which is the fixture's
    // while a test runs.
    std::string path = std::string(PREFIX) + std::string(name);
    // Binary mode keeps "\n" from turning into "\r\n" on Windows, and the explicit size lets zero
    // bytes through. The stream is a temporary: it is flushed and closed at the end of this
    // statement, before the parser opens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(content.data(), std::streamsize(content.size()));
    return path;
}

// The scripts are written in a temporary folder of the test's own, the current folder while it runs. Its name
// is short: a long relative path to a script must stay within Windows' path limit.
class VesmonConfig : public ::testing::Test {
protected:
    // The list belongs to the library and grows from parse to parse, so each test starts and ends
    // with an empty one. The last error code is not reset by this.
    void SetUp() override { vc_clear_list(); }
    void TearDown() override { vc_clear_list(); }

    // As a member it exists before SetUp and goes after TearDown, so the folder is there for every
    // script a test writes.
    ov9ktest::CurrentTempFolder folder{std::string(PREFIX) + "test"};

    // Parses `content`; `head` keeps the sentinel when the library does not write it.
    int parse(std::string_view content, const vc_list*& head) {
        // The path is kept because error descriptions start with it, and the tests build their
        // expected text from it.
        path_ = write_script("case.txt", content);
        // Starting from the sentinel tells "not written" apart from "written as null", which is
        // what a successful parse of a script without words gives on an empty list.
        vc_list* h = sentinel();
        int code = vc_parsing_file(widen(path_).c_str(), &h);
        head = h;
        return code;
    }
    // The whole list as it stands: a script of nothing hands out the head.
    std::vector<Word> list() {
        // This is itself a successful parse, so it empties the error description: check
        // description() before calling it. It uses its own file and leaves path_ alone.
        vc_list* h = sentinel();
        EXPECT_EQ(vc_parsing_file(widen(write_script("empty.txt", "")).c_str(), &h), 0);
        // An untouched pointer yields no words instead of the sentinel's own zero word, which
        // would look like a real entry.
        return h == sentinel() ? std::vector<Word>{} : words(h);
    }
    // Only the address matters. Being static, it is the same in every call and can never equal a
    // node made by the library.
    static vc_list* sentinel() {
        static vc_list node{};
        return &node;
    }
    std::string description() const { return narrow(vc_get_last_error_description()); }

    // Name of the script last given to parse(); list() does not change it.
    std::string path_;
};

// ---------------------------------------------------------------------------------------------------------

struct ScriptCase {
    // Names the row in failure messages through SCOPED_TRACE.
    const char* label;
    // A std::string and not a char pointer, since some scripts hold zero bytes; those rows pass
    // the length explicitly.
    std::string script;
    // 0 for success, otherwise both the returned code and the one from vc_get_last_error.
    int code;
    std::vector<Word> words; // the list after the parse (also the words before an error)
    std::string text;        // for an error: the description after the path
};

// Builds tokens and lines of an exact length. For example, "BITRATE" plus 18 fill characters makes
// a 25-character name, and the error shows it cut to 24, with 17 of them left.
std::string piece(char fill, std::size_t n) {
    return std::string(n, fill);
}

// One row per rule of the script language. A row that expects an error gives the whole description
// after the path, line number included, so a change in wording or in line counting shows up here.
std::vector<ScriptCase> script_cases() {
    const std::string c1 = "{CONFIGline1}\n";
    const std::string cmds = "{COMMAND}\n";
    return {
        // Settings.
        {"to_atc", "{CONFIGline2}\nBITRATE TO_ATC = 64000\n", 0, {set(2, 1, 0x80, 64000)}, ""},
        {"from_atc", c1 + "BITRATE FROM_ATC = 5\n", 0, {set(1, 1, 0x00, 5)}, ""},
        {"all", c1 + "MASK_B1 ALL = 0xFF 3\n", 0, {set(1, 11, 0x00, 255, 3), set(1, 11, 0x80, 255, 3)}, ""},
        {"no_direction", c1 + "SCRIPT = 7\n", 0, {set(1, 21, 0x00, 7)}, ""},
        {"tabs_and_equals", c1 + "\tCFG_LH_COUNT\t==\t9\t10\n", 0, {set(1, 41, 0, 9, 10)}, ""},
        {"extra_tokens_ignored", c1 + "VAD_LEVEL TO_ATC = 1 2 3 4\n", 0, {set(1, 22, 0x80, 1, 2)}, ""},
        {"comment_after", c1 + "SET_LINE = 1 # two\n", 0, {set(1, 0, 0, 1)}, ""},
        {"direction_no_need",
         c1 + "SCRIPT TO_ATC = 7\n",
         19,
         {},
         "(2): ERROR variable <SCRIPT> havent direction"},
        {"direction_not_set",
         c1 + "BITRATE = 5\n",
         20,
         {},
         "(2): ERROR not set direction for variable <BITRATE>"},
        {"direction_wrong", c1 + "BITRATE UP = 5\n", 18, {}, "(2): ERROR direction set wrong"},
        {"no_equals", c1 + "BITRATE TO_ATC 5\n", 17, {}, "(2): ERROR wrong format of config-string"},
        {"name_only", c1 + "SCRIPT\n", 17, {}, "(2): ERROR wrong format of config-string"},
        {"name_and_equals", c1 + "SCRIPT =\n", 17, {}, "(2): ERROR wrong format of config-string"},
        {"equals_only", c1 + " = = \n", 17, {}, "(2): ERROR wrong format of config-string"},
        {"no_value",
         c1 + "BITRATE TO_ATC =\n",
         21,
         {},
         "(2): ERROR <BITRATE> - wrong format for value field"},
        {"lower_case_name",
         c1 + "bitrate TO_ATC = 5\n",
         16,
         {},
         "(2): ERROR unknown variable name <bitrate>"},
        {"lower_case_direction", c1 + "BITRATE to_atc = 5\n", 18, {}, "(2): ERROR direction set wrong"},
        // Values.
        {"capital_x", c1 + "SCRIPT = 0X10\n", 0, {set(1, 21, 0, 0)}, ""},
        {"digits_then_letters", c1 + "SCRIPT = 12abc\n", 0, {set(1, 21, 0, 12)}, ""},
        {"letters", c1 + "SCRIPT = abc\n", 0, {set(1, 21, 0, 0)}, ""},
        {"hex_either_case", c1 + "SCRIPT = 0xaBcD 0x1g\n", 0, {set(1, 21, 0, 0xABCD, 1)}, ""},
        {"prefix_only", c1 + "SCRIPT = 0x\n", 0, {set(1, 21, 0, 0)}, ""},
        {"largest", c1 + "SCRIPT = 4294967295 0xFFFFFFFF\n", 0, {set(1, 21, 0, 0xFFFFFFFF, 0xFFFFFFFF)}, ""},
        {"leading_zeros", c1 + "SCRIPT = 0x00000000000000FF\n", 0, {set(1, 21, 0, 255)}, ""},
        {"decimal_too_big",
         c1 + "SCRIPT = 4294967296\n",
         21,
         {},
         "(2): ERROR <SCRIPT> - wrong format for value field"},
        {"hex_too_big",
         c1 + "SCRIPT = 1 0x100000000\n",
         21,
         {},
         "(2): ERROR <SCRIPT> - wrong format for value field"},
        {"negative", c1 + "SCRIPT = -5\n", 21, {}, "(2): ERROR <SCRIPT> - wrong format for value field"},
        // Tokens at and beyond their 24 characters.
        {"value_24", c1 + "SCRIPT = " + piece('0', 23) + "7\n", 0, {set(1, 21, 0, 7)}, ""},
        {"value_25",
         c1 + "SCRIPT = " + piece('0', 24) + "7\n",
         21,
         {},
         "(2): ERROR <SCRIPT> - wrong format for value field"},
        {"second_value_25",
         c1 + "SCRIPT = 1 " + piece('1', 25) + "\n",
         21,
         {},
         "(2): ERROR <SCRIPT> - wrong format for value field"},
        {"name_25",
         c1 + "BITRATE" + piece('X', 18) + " TO_ATC = 1\n",
         16,
         {},
         "(2): ERROR unknown variable name <BITRATE" + piece('X', 17) + ">"},
        {"direction_25",
         c1 + "BITRATE TO_ATC" + piece('X', 19) + " = 1\n",
         18,
         {},
         "(2): ERROR direction set wrong"},
        // Commands.
        {"monitor_on", cmds + "line3 MONITOR_ON\n", 0, {cmd(3, MONITOR_ON)}, ""},
        {"monitor_off", cmds + "  line0\tMONITOR_OFF  \n", 0, {cmd(0, MONITOR_OFF)}, ""},
        {"line_digit_then_more", cmds + "line85 MONITOR_ON\n", 0, {cmd(8, MONITOR_ON)}, ""},
        {"line_nine", cmds + "line9 MONITOR_ON\n", 29, {}, "(2): ERROR wrong line number"},
        {"line_without_digit", cmds + "line MONITOR_ON\n", 29, {}, "(2): ERROR wrong line number"},
        {"third_token",
         cmds + "line3 MONITOR_ON now\n",
         27,
         {},
         "(2): ERROR use format 'line<N> <COMMAND_NAME>'"},
        {"no_command", cmds + "line3\n", 28, {}, "(2): ERROR unknown command \"\""},
        {"not_line", cmds + "xyz3 MONITOR_ON\n", 27, {}, "(2): ERROR use format 'line<N> <COMMAND_NAME>'"},
        {"line_later_in_token",
         cmds + "abcd5line MONITOR_ON\n",
         27,
         {},
         "(2): ERROR use format 'line<N> <COMMAND_NAME>'"},
        {"lower_case_command",
         cmds + "line3 monitor_on\n",
         28,
         {},
         "(2): ERROR unknown command \"monitor_on\""},
        {"equals_in_command",
         cmds + "line3 =MONITOR_ON\n",
         28,
         {},
         "(2): ERROR unknown command \"=MONITOR_ON\""},
        {"command_25",
         cmds + "line3 MONITOR_ON" + piece('N', 15) + "\n",
         28,
         {},
         "(2): ERROR unknown command \"MONITOR_ON" + piece('N', 14) + "\""},
        {"line_token_25",
         cmds + "line3" + piece('x', 20) + " MONITOR_ON\n",
         27,
         {},
         "(2): ERROR use format 'line<N> <COMMAND_NAME>'"},
        // Sections.
        {"blanks_in_header", "{ CONFIGline 5 }\nSCRIPT = 1\n{\t/ CONFIGline5}\n", 0, {set(5, 21, 0, 1)}, ""},
        {"no_line_digit", "{CONFIGline}\n", 5, {}, "(1): ERROR wrong section format"},
        {"config_only", "{CONFIG}\n", 5, {}, "(1): ERROR wrong section format"},
        {"two_digits", "{CONFIGline12}\n", 5, {}, "(1): ERROR wrong section format"},
        {"text_before_brace", "x{COMMAND}\n", 5, {}, "(1): ERROR wrong section format"},
        {"command_then_more", "{COMMANDS}\n", 5, {}, "(1): ERROR wrong section format"},
        {"open_brace_only", "{COMMAND\n", 3, {}, "(1): ERROR no pair break!"},
        {"close_brace_only", c1 + "SCRIPT = }\n", 3, {}, "(2): ERROR no pair break!"},
        {"close_other_line",
         c1 + "{/CONFIGline2}\n",
         8,
         {},
         "(2): ERROR cannot close section of <line1> by section of <line2>"},
        {"close_none", "{/COMMAND}\n", 6, {}, "(1): ERROR cannot close section - no open section"},
        {"close_other_kind",
         cmds + "{/CONFIGline0}\n",
         7,
         {},
         "(2): ERROR this section cannot close opened section"},
        {"nested", c1 + "{COMMAND}\n", 9, {}, "(2): ERROR section already open"},
        {"before_any_section", "SCRIPT = 1\n", 10, {}, "(1): ERROR no open section"},
        {"after_closed_section", c1 + "{/CONFIGline1}\nSCRIPT = 1\n", 10, {}, "(3): ERROR no open section"},
        {"line_digit_unchecked", "{CONFIGlineA}\nSCRIPT = 1\n", 0, {set('A' - '0', 21, 0, 1)}, ""},
        {"sections_in_order",
         "{CONFIGline2}\nSCRIPT = 1\n{/CONFIGline2}\n{COMMAND}\nline1 MONITOR_ON\n{/COMMAND}\n"
         "{CONFIGline0}\nSCRIPT = 2\n",
         0,
         {set(2, 21, 0, 1), cmd(1, MONITOR_ON), set(0, 21, 0, 2)},
         ""},
        {"ends_inside_section", "{CONFIGline3}\nBITRATE TO_ATC = 1", 0, {set(3, 1, 0x80, 1)}, ""},
        {"words_before_error_stay",
         c1 + "SCRIPT = 1\nSCRIPT = 2\nNOPE = 3\n",
         16,
         {set(1, 21, 0, 1), set(1, 21, 0, 2)},
         "(4): ERROR unknown variable name <NOPE>"},
        // Reading.
        {"comments_only", "# one\n\n   \t\n#two", 0, {}, ""},
        {"every_piece_counts",
         "\n# c\n  \n{CONFIGline1}\nBITRATE = 1\n",
         20,
         {},
         "(5): ERROR not set direction for variable <BITRATE>"},
        {"crlf", "{CONFIGline1}\r\nSCRIPT = 1\r\n{/CONFIGline1}\r\n", 0, {set(1, 21, 0, 1)}, ""},
        // A 100-character line is two pieces: the second (characters 80 to 100) is a line of its own.
        {"long_line_two_pieces",
         c1 + "#" + piece('x', 78) + "SCRIPT = 4 # rest\nNOPE = 1\n",
         16,
         {set(1, 21, 0, 4)},
         "(4): ERROR unknown variable name <NOPE>"},
        // A line of exactly 79 characters is one piece.
        {"line_of_79",
         c1 + "#" + piece('x', 78) + "\nNOPE = 1\n",
         16,
         {},
         "(3): ERROR unknown variable name <NOPE>"},
        {"line_of_79_crlf",
         c1 + "#" + piece('x', 78) + "\r\nNOPE = 1\n",
         16,
         {},
         "(3): ERROR unknown variable name <NOPE>"},
        {"nul_ends_piece",
         c1 + std::string("SCRIPT = 5\0{ junk\n", 18) + "SCRIPT = 6\n",
         0,
         {set(1, 21, 0, 5), set(1, 21, 0, 6)},
         ""},
        {"binary", std::string("\x01\xff\x80\x00\x7f\x1b", 6), 10, {}, "(1): ERROR no open section"},
    };
}

TEST_F(VesmonConfig, ScriptTable) {
    for (const ScriptCase& c : script_cases()) {
        // The checks below are EXPECTs, so one failing row does not stop the others, and the trace
        // tells which row it was.
        SCOPED_TRACE(c.label);
        // SetUp runs once for the whole table, so without this the words of earlier rows would
        // still be in the list.
        vc_clear_list();
        const vc_list* head = nullptr;
        int code = parse(c.script, head);
        EXPECT_EQ(code, c.code);
        if (c.code == 0) {
            // If the parser reported success without writing the pointer, head would be the
            // sentinel and add a zero word, so this check would fail even for rows that expect no
            // words.
            EXPECT_EQ(words(head), c.words);
            EXPECT_EQ(description(), "");
        } else {
            EXPECT_EQ(head, sentinel()) << "the caller's pointer is written only on success";
            EXPECT_EQ(vc_get_last_error(), c.code);
            // Must come before list(), whose successful parse empties the description.
            EXPECT_EQ(description(), DESCRIPTION_PREFIX + path_ + c.text);
            // Words read before the error stay in the list though the caller got no head. For
            // words_before_error_stay these are the two SCRIPT settings ahead of NOPE.
            EXPECT_EQ(list(), c.words);
        }
    }
}

// A file that does not open has no line to report: the description quotes the path and has no
// "(N)" part.
TEST_F(VesmonConfig, MissingFile) {
    std::string path = std::string(PREFIX) + "does-not-exist.txt";
    vc_list* head = sentinel();
    EXPECT_EQ(vc_parsing_file(widen(path).c_str(), &head), VC_ERR_FILE_NOT_OPEN);
    EXPECT_EQ(head, sentinel());
    EXPECT_EQ(vc_get_last_error(), VC_ERR_FILE_NOT_OPEN);
    EXPECT_EQ(description(), DESCRIPTION_PREFIX + "File '" + path + "' not open!");
}

TEST_F(VesmonConfig, PathsThatCannotBeRead) {
    vc_list* head = sentinel();
    // A null path is reported like an empty one, with nothing between the quotes.
    EXPECT_EQ(vc_parsing_file(nullptr, &head), VC_ERR_FILE_NOT_OPEN);
    EXPECT_EQ(description(), DESCRIPTION_PREFIX + "File '' not open!");
    // A folder opens for reading on some systems but reads nothing: not an empty script.
    EXPECT_EQ(vc_parsing_file(VC_TEXT("."), &head), VC_ERR_FILE_NOT_OPEN);
    // Covers both calls above: neither the null path nor the folder wrote the pointer.
    EXPECT_EQ(head, sentinel());
    EXPECT_EQ(vc_parsing_file(VC_TEXT(""), &head), VC_ERR_FILE_NOT_OPEN);
}

// Descriptions are cut at 255 characters, whichever part of the text crosses that limit.
TEST_F(VesmonConfig, LongPathsCutTheDescription) {
    std::string missing(5000, 'a');
    vc_list* head = nullptr;
    EXPECT_EQ(vc_parsing_file(widen(missing).c_str(), &head), VC_ERR_FILE_NOT_OPEN);
    // The prefix and "File '" take 37 characters, so 218 of the 5000 letters remain and the
    // closing quote and "not open!" are lost.
    std::string expected = (DESCRIPTION_PREFIX + "File '" + missing).substr(0, 255);
    EXPECT_EQ(description(), expected);

    // A long path that opens, to a script with an error: the text after the path is cut.
    std::string name = write_script("long.txt", "{COMMAND}\n{/CONFIGline0}\n");
    std::string longPath;
    // Each "./" stays in the same folder, so the path grows without changing the file it names. 95
    // rounds give 190 characters, and the 12 of the name make 202.
    while (longPath.size() < 190) {
        longPath += "./";
    }
    longPath += name;
    EXPECT_EQ(vc_parsing_file(widen(longPath).c_str(), &head), VC_ERR_SECTION_CLOSE_OTHER);
    std::string full = DESCRIPTION_PREFIX + longPath + "(2): ERROR this section cannot close opened section";
    // Without a text over the limit, substr would return it whole and the next check would pass
    // with nothing cut. Here it is 31 + 202 + 51 = 284 characters.
    ASSERT_GT(full.size(), 255u);
    EXPECT_EQ(description(), full.substr(0, 255));
}

// Checks a line number of two digits, reached through lines that parse well.
TEST_F(VesmonConfig, UnknownVariableOnLineTwelve) {
    std::string script = "{CONFIGline1}\n";
    for (int i = 2; i < 12; ++i) {
        script += "SCRIPT = 1\n";
    }
    script += "NOT_A_VARIABLE TO_ATC = 1\n";
    const vc_list* head = nullptr;
    EXPECT_EQ(parse(script, head), VC_ERR_CONFIG_UNKNOWN_VAR);
    EXPECT_EQ(description(),
              DESCRIPTION_PREFIX + path_ + "(12): ERROR unknown variable name <NOT_A_VARIABLE>");
}

TEST_F(VesmonConfig, ScriptBytesInTheDescription) {
    // Script text is 8-bit in the ANSI code page; the wide build shows it converted.
    const vc_list* head = nullptr;
    EXPECT_EQ(parse("{CONFIGline1}\n\xC0\xE1 = 1\n", head), VC_ERR_CONFIG_UNKNOWN_VAR);
    vstring name;
#if defined(VC_WIDE)
    wchar_t wide[4] = {};
    // The length is passed as 2, so no terminator is converted. The test needs exactly two wide
    // characters back, because the expected name is built from that many.
    ASSERT_EQ(plat::multibyte_to_wide(plat::CP_ACP, "\xC0\xE1", 2, wide, 4), 2);
    name = vstring(wide, 2);
#else
    // The 8-bit build passes the script's bytes through unchanged.
    name = "\xC0\xE1";
#endif
    // Compared as vc_char, not through description(): narrow() would drop the high byte of the
    // converted characters in the wide build.
    EXPECT_EQ(vstring(vc_get_last_error_description()),
              widen(DESCRIPTION_PREFIX + path_ + "(2): ERROR unknown variable name <") + name + widen(">"));
}

TEST_F(VesmonConfig, ListGrowsAcrossParsesUntilCleared) {
    const vc_list* first = nullptr;
    // ALL adds two words, so the list holds two after this parse and three after the next.
    ASSERT_EQ(parse("{CONFIGline1}\nMASK_D ALL = 1\n", first), 0);
    const vc_list* second = nullptr;
    ASSERT_EQ(parse("{COMMAND}\nline2 MONITOR_OFF\n", second), 0);
    EXPECT_EQ(second, first) << "the second parse hands out the same list, grown";
    EXPECT_EQ(words(second), (std::vector<Word>{set(1, 13, 0, 1), set(1, 13, 0x80, 1), cmd(2, MONITOR_OFF)}));

    // A failed parse appends its words before the error too.
    const vc_list* failed = nullptr;
    ASSERT_EQ(parse("{COMMAND}\nline4 MONITOR_ON\nline5 NOPE\n", failed), VC_ERR_COMMAND_UNKNOWN);
    // Counted from the first head, which still leads the list: three words from the good parses
    // plus line4's. The failing line5 adds none.
    EXPECT_EQ(words(first).size(), 4u);

    // The heads handed out so far are not used after this point.
    vc_clear_list();
    vc_clear_list(); // an empty list clears at once
    const vc_list* empty = sentinel();
    ASSERT_EQ(parse("# nothing\n", empty), 0);
    // The pointer started as the sentinel, so null here was written by the parser: success on an
    // empty list hands out null.
    EXPECT_EQ(empty, nullptr);
    const vc_list* fresh = nullptr;
    ASSERT_EQ(parse("{COMMAND}\nline0 MONITOR_ON\n", fresh), 0);
    EXPECT_EQ(words(fresh), (std::vector<Word>{cmd(0, MONITOR_ON)}));
}

// A success empties the description but leaves the last error code as it was. Whether a parse
// worked can be told only from its return value, not from vc_get_last_error.
TEST_F(VesmonConfig, LastErrorOutlivesALaterSuccess) {
    const vc_list* head = nullptr;
    ASSERT_EQ(parse("{COMMAND}\nline9 MONITOR_ON\n", head), VC_ERR_COMMAND_WRONG_LINE_NUMBER);
    EXPECT_NE(description(), "");
    ASSERT_EQ(parse("{COMMAND}\nline1 MONITOR_ON\n", head), 0);
    EXPECT_EQ(vc_get_last_error(), VC_ERR_COMMAND_WRONG_LINE_NUMBER);
    EXPECT_EQ(description(), "");
}

} // namespace
