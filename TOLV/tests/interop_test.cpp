// Interoperability with an independent Group 3 implementation (netpbm's g3topbm and pbmtog3): the
// encoder's coded lines are standard T.4, and standard Group 3 data behind a DCS header decodes.
#include "FaxDecoder.h"
#include "FaxEncoder.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace tolv;
using namespace tolv_test;

std::vector<std::uint8_t> expected_page(const Picture& pic, bool fine, std::uint32_t firstRow);

#if !defined(_WIN32)

namespace {

// Rows of a P4 file of width 1728 (216 bytes a row), after its header.
std::vector<std::uint8_t> pbm_rows(const std::vector<std::uint8_t>& f, std::uint32_t& rows) {
    std::string text(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(f.size(), 32)));
    unsigned w = 0, h = 0;
    int used = 0;
    rows = 0;
    if (std::sscanf(text.c_str(), "P4 %u %u%n", &w, &h, &used) != 2 || w != 1728) {
        return {};
    }
    rows = h;
    return std::vector<std::uint8_t>(f.begin() + used + 1, f.end());
}

} // namespace

class Interop : public testing::Test {
protected:
    TempDir dir;
    Picture pic = detailed_picture();
    void SetUp() override {
        if (!have("g3topbm") || !have("pbmtog3")) {
            GTEST_SKIP() << "netpbm is not installed";
        }
    }
    std::vector<std::uint8_t> g3topbm(const std::vector<std::uint8_t>& g3, std::uint32_t& rows) {
        write_file(dir.file("in.g3"), g3);
        std::string cmd =
            "g3topbm -reversebits '" + dir.file("in.g3") + "' > '" + dir.file("out.pbm") + "' 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return pbm_rows(read_file(dir.file("out.pbm")), rows);
    }
};

TEST_F(Interop, EncodedPageIsStandardGroup3) {
    write_file(dir.file("pic.bmp"), bmp_bytes(pic, false));
    TFaxParams p;
    std::memset(&p, 0, sizeof p);
    std::strcpy(p.szFaxFile, dir.file("pic.dcs").c_str());
    std::strcpy(p.szBmpFile, dir.file("pic.bmp").c_str());
    p.dwFineMode = 1;
    ASSERT_EQ(std::make_unique<TFaxEncoder>(&p)->dwEncodePage(), 0u);
    std::vector<std::uint8_t> fax = read_file(dir.file("pic.dcs"));
    std::vector<std::uint8_t> expected = pbm_bytes(pic);
    std::uint32_t rows = 0;
    std::vector<std::uint8_t> want = pbm_rows(expected, rows);

    // Without the 24-byte header the stream starts with the first line; T.4 puts an EOL before a page's
    // first line, so a decoder that synchronises on it takes that line as lead-in and gives the rest.
    std::uint32_t got = 0;
    std::vector<std::uint8_t> rest = g3topbm(std::vector<std::uint8_t>(fax.begin() + 24, fax.end()), got);
    EXPECT_EQ(got, 2443u);
    EXPECT_TRUE(rest == std::vector<std::uint8_t>(want.begin() + 216, want.end()));

    // With the preamble's closing EOL in front (its last two bytes), every line comes back exactly.
    std::vector<std::uint8_t> all = g3topbm(std::vector<std::uint8_t>(fax.begin() + 22, fax.end()), got);
    EXPECT_EQ(got, 2444u);
    EXPECT_TRUE(all == want);
}

TEST_F(Interop, StandardGroup3BehindADcsHeaderDecodes) {
    write_file(dir.file("pic.pbm"), pbm_bytes(pic));
    ASSERT_TRUE(run_pbmtog3(dir.file("pic.pbm"), dir.file("std.g3")));
    std::vector<std::uint8_t> g3 = read_file(dir.file("std.g3"));
    ASSERT_FALSE(g3.empty());
    write_file(dir.file("std.dcs"), dcs_wrapped(g3));

    TFaxParams p;
    std::memset(&p, 0, sizeof p);
    std::strcpy(p.szFaxFile, dir.file("std.dcs").c_str());
    std::strcpy(p.szBmpFile, dir.file("std.bmp").c_str());
    ASSERT_EQ(TFaxDecoder(&p).dwDecode(), 0u);
    EXPECT_EQ(p.dwPageCount, 1u);
    EXPECT_EQ(p.dwPageClass, 1u);
    // pbmtog3 starts with an EOL of its own, which ends an empty line after the preamble's: the picture
    // starts on row 2 of the drawing page.
    std::vector<std::uint8_t> page = read_file(dir.file("std-Page-1.bmp"));
    ASSERT_EQ(page.size(), 527966u);
    EXPECT_TRUE(std::vector<std::uint8_t>(page.begin() + 62, page.end()) == expected_page(pic, true, 2));
}

#endif
