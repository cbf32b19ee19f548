// The lines the dispatcher prints for the debug texts and receipts of any line.
#include "VesmonDevice.h"
#include "console_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Writes each word low byte first whatever the host's order: 0x30010180 becomes 80 01 01 30.
std::string Words(std::initializer_list<std::uint32_t> words) {
    std::string s;
    for (std::uint32_t w : words) {
        for (int i = 0; i < 4; ++i) {
            s += char(w >> (8 * i));
        }
    }
    return s;
}

// One message alone in a fill, padded to 4 as the device lays it: size, magic, 20 bytes the dispatcher does
// not read, subcode 0, code, line, type, payload.
std::vector<unsigned char> Fill(std::uint8_t type, std::uint8_t line, std::uint8_t code,
                                const std::string& payload) {
    std::string m = Words({std::uint32_t(32 + payload.size()), 0xEBCD00AF}) + std::string(20, '\0');
    m += std::string{'\0', char(code), char(line), char(type)};
    m += payload;
    // Rounds up to a multiple of 4 while the size field keeps the true length: 37 bytes become 40
    // and the field still says 37.
    m.resize((m.size() + 3) / 4 * 4, '\xEE');
    return std::vector<unsigned char>(m.begin(), m.end());
}

// printed is the whole console output of the case, compared for equality, so an extra line fails
// it as a missing one does.
struct LinesCase {
    const char* name;
    std::uint8_t type, line, code;
    std::string payload;
    const char* printed;
};

TEST(Dispatch, LinesOfDebugTextsAndReceipts) {
    // The last payload byte is taken as the terminator whatever it is, so "abcd" without one
    // prints "abc". A pair takes 8 bytes: the 20 bytes of the receipt give two pairs and leave 4
    // over. 64000 prints as 0x0000FA00.
    const LinesCase cases[] = {
        {"debug text of 5 bytes with its terminator", 6, 1, 0, std::string("abcd", 5), "Line1 debug> abcd\n"},
        {"debug text of 4 bytes without a terminator", 6, 1, 0, "abcd", "Line1 debug> abc\n"},
        {"empty debug text", 6, 3, 0, "", "Line3 debug> \n"},
        {"receipt code 5: the pairs, not the 4 bytes left over", 80, 2, 5,
         Words({0x30010180, 64000, 0x3002011D, 7, 0xDEADBEEF}),
         "Line2 Qvt:5\n"
         "Line2 Curr Config:\n"
         "    Cfg0 Param1:0x30010180,Param2:0x0000FA00\n"
         "    Cfg1 Param1:0x3002011D,Param2:0x00000007\n"},
        {"receipt code 5 without pairs", 80, 0, 5, "", "Line0 Qvt:5\nLine0 Curr Config:\n"},
        {"receipt of another code: no pairs listed", 80, 2, 1, Words({0x40020100, 0x12345678}),
         "Line2 Qvt:1\n"},
    };
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No line is selected: these texts are printed for whichever line they name.
        CVesmonDevice device;
        const std::vector<unsigned char> fill = Fill(c.type, c.line, c.code, c.payload);
        vesmon_test::CaptureConsole();
        device.DispatchBuffer(fill.data(), std::uint32_t(fill.size()));
        EXPECT_EQ(vesmon_test::CapturedConsole(), c.printed);
    }
}

} // namespace
