// The library's three exports, through the shared library, and the BMP images they accept.
#include "TOLV/TOLV.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tolv_test;

namespace {

// Zeroing the block first gives strncpy its terminator, since it copies at most one byte less than
// each field holds, and starts dwPageCount and dwPageClass at 0, which the no-page test relies on.
TFaxParams params_for(const std::string& fax, const std::string& bmp, std::uint32_t fine = 1,
                      std::uint32_t stretch = 0) {
    TFaxParams p;
    std::memset(&p, 0, sizeof p);
    std::strncpy(p.szFaxFile, fax.c_str(), sizeof p.szFaxFile - 1);
    std::strncpy(p.szBmpFile, bmp.c_str(), sizeof p.szBmpFile - 1);
    p.dwFineMode = fine;
    p.dwStretch = stretch;
    return p;
}

// Works on a whole page file: 62 header bytes, then 216-byte rows with the bottom one first. For
// yFromTop 0 the row starts at 62 + 2443 * 216 = 527750, the last 216 bytes of the file; a 0 bit
// is black.
bool black_at(const std::vector<std::uint8_t>& pageFile, std::uint32_t x, std::uint32_t yFromTop) {
    const std::uint8_t* row = pageFile.data() + 62 + (2443 - yFromTop) * 216;
    return (row[x / 8] & (0x80u >> (x % 8))) == 0;
}

} // namespace

class Api : public testing::Test {
protected:
    TempDir dir;
    std::uint32_t encode(const std::vector<std::uint8_t>& bmp, std::uint32_t fine = 1,
                         std::uint32_t stretch = 0) {
        write_file(dir.file("in.bmp"), bmp);
        // The encoder appends to a fax file that exists, so a leftover from an earlier call would
        // grow instead of being replaced, and would upset the check that a refused image leaves no
        // fax file.
        std::filesystem::remove(dir.file("in.dcs"));
        TFaxParams p = params_for(dir.file("in.dcs"), dir.file("in.bmp"), fine, stretch);
        return dwTOLVBmpToFax(&p);
    }
};

TEST_F(Api, NullParametersAndEmptyNames) {
    EXPECT_EQ(dwTOLVBmpToFax(nullptr), 87u);
    EXPECT_EQ(dwTOLVFaxToBmp(nullptr), 87u);
    EXPECT_EQ(dwTOLVStolenFaxToBmp(nullptr), 87u);

    write_file(dir.file("w.bmp"), bmp_bytes(Picture(64, 64), false));
    TFaxParams p = params_for("", dir.file("w.bmp"));
    EXPECT_EQ(dwTOLVBmpToFax(&p), 87u);
    p = params_for(dir.file("x.dcs"), "");
    EXPECT_EQ(dwTOLVBmpToFax(&p), 87u);
    EXPECT_FALSE(exists(dir.file("x.dcs"))); // refused before the fax file is touched
    p = params_for("", dir.file("out.bmp"));
    EXPECT_EQ(dwTOLVFaxToBmp(&p), 87u);
    p = params_for(dir.file("missing.dcs"), dir.file("out.bmp"));
    EXPECT_EQ(dwTOLVFaxToBmp(&p), 2u);
    // Names must end inside their 260 bytes.
    for (int which = 0; which < 2; ++which) {
        p = params_for(dir.file("x.dcs"), dir.file("w.bmp"));
        // All 260 bytes are set, so the field has no terminator left; round 0 spoils the fax name
        // and round 1 the image name, and both directions must answer 206 for either.
        std::memset(which == 0 ? p.szFaxFile : p.szBmpFile, 'a', 260);
        EXPECT_EQ(dwTOLVBmpToFax(&p), 206u);
        EXPECT_EQ(dwTOLVFaxToBmp(&p), 206u);
    }
}

TEST_F(Api, BothDecodingNamesGiveTheSamePagesAndBlock) {
    write_file(dir.file("pic.bmp"), bmp_bytes(detailed_picture(), true));
    TFaxParams e = params_for(dir.file("f.dcs"), dir.file("pic.bmp"), 0);
    ASSERT_EQ(dwTOLVBmpToFax(&e), 0u);
    // The second call appends the same picture, which makes the two pages expected below.
    ASSERT_EQ(dwTOLVBmpToFax(&e), 0u);
    TFaxParams a = params_for(dir.file("f.dcs"), dir.file("a.bmp"), 0);
    TFaxParams b = params_for(dir.file("f.dcs"), dir.file("b.bmp"), 0);
    ASSERT_EQ(dwTOLVFaxToBmp(&a), 0u);
    ASSERT_EQ(dwTOLVStolenFaxToBmp(&b), 0u);
    EXPECT_EQ(a.dwPageCount, 2u);
    EXPECT_EQ(a.dwPageCount, b.dwPageCount);
    EXPECT_EQ(a.dwPageClass, b.dwPageClass);
    EXPECT_EQ(std::memcmp(a.szFaxFile, b.szFaxFile, sizeof a.szFaxFile), 0);
    for (int i = 1; i <= 2; ++i) {
        std::vector<std::uint8_t> pa = read_file(dir.file("a-Page-" + std::to_string(i) + ".bmp"));
        EXPECT_EQ(pa.size(), 527966u);
        EXPECT_EQ(pa, read_file(dir.file("b-Page-" + std::to_string(i) + ".bmp")));
    }
}

TEST_F(Api, NoPageFoundLeavesTheBlockAlone) {
    // 0x55 alternates 0 and 1 bits, so the eleven zeros in a row that an EOL needs never occur and
    // no page can be found.
    write_file(dir.file("junk.dcs"), std::vector<std::uint8_t>(5000, 0x55));
    TFaxParams p = params_for(dir.file("junk.dcs"), dir.file("j.bmp"), 0);
    EXPECT_EQ(dwTOLVFaxToBmp(&p), 0u);
    EXPECT_EQ(p.dwPageCount, 0u);
    EXPECT_EQ(p.dwPageClass, 0u);
}

TEST_F(Api, ReadOnlyFaxFileIsRefused) {
    write_file(dir.file("w.bmp"), bmp_bytes(Picture(64, 64), false));
    TFaxParams e = params_for(dir.file("ro.dcs"), dir.file("w.bmp"));
    ASSERT_EQ(dwTOLVBmpToFax(&e), 0u);
    std::filesystem::permissions(dir.file("ro.dcs"), std::filesystem::perms::owner_read);
    // Some users, such as root, can write despite the permission bits; the trial open finds this
    // out, as the expected 5 could not occur then.
    if (std::ofstream(dir.file("ro.dcs"), std::ios::app)) {
        GTEST_SKIP() << "this user may write read-only files";
    }
    TFaxParams d = params_for(dir.file("ro.dcs"), dir.file("ro.bmp"));
    EXPECT_EQ(dwTOLVFaxToBmp(&d), 5u);
}

TEST_F(Api, BadImagesAreRefusedWith11) {
    std::vector<std::uint8_t> good = bmp_bytes(Picture(64, 8), false);
    // Returns a copy of the good file patched from offset `at`, with bytes that would fall past
    // its end dropped; `good` itself stays unchanged for the next case.
    auto with = [&good](std::size_t at, std::vector<std::uint8_t> bytes) {
        std::vector<std::uint8_t> f = good;
        for (std::size_t i = 0; i < bytes.size() && at + i < f.size(); ++i) {
            f[at + i] = bytes[i];
        }
        return f;
    };
    std::vector<std::uint8_t> longInfo = good;
    longInfo.at(14) = 52; // a longer info header: the palette is then read from the wrong place
    longInfo.insert(longInfo.begin() + 54, 12, 0x11);
    std::vector<std::uint8_t> eightBit = with(28, {8, 0});
    // Multi-byte fields are little-endian: the pixel offset is at 10, width at 18, height at 22,
    // bit count at 28 and palette at 54. The overflow case sets both sizes to 0x7FFFFFFF, whose
    // rows of 2^28 bytes times the height come near 2^59 bytes, beyond 32 bits.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"empty file", {}},
        {"shorter than the headers", std::vector<std::uint8_t>(good.begin(), good.begin() + 40)},
        {"not BM", with(0, {'B', 'A'})},
        {"4-bit", with(28, {4, 0})},
        {"8-bit", eightBit},
        {"two greys", with(54, {0x80, 0x80, 0x80, 0, 0xC0, 0xC0, 0xC0, 0})},
        {"longer info header", longInfo},
        {"pixel data short", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
        {"height beyond the data", with(22, {0x00, 0x00, 0x01, 0x00})},
        {"width and height overflow", with(18, {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F})},
        {"negative width", with(18, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"offset past the end", with(10, {0xFF, 0xFF, 0x00, 0x00})},
        {"zero height", with(22, {0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode(c.bytes), 11u) << c.what;
        EXPECT_FALSE(exists(dir.file("in.dcs"))) << c.what;
    }
}

TEST_F(Api, OtherAcceptedImages) {
    // Wider than the page (scaled even with stretching off), top-down, and with the pixels at an offset.
    Picture wide(1729, 10);
    wide.black[5][1000] = true;
    std::vector<std::uint8_t> topDown = bmp_bytes(Picture(64, 8), true);
    topDown[22] = 0xF8; // height -8
    topDown[23] = topDown[24] = topDown[25] = 0xFF;
    std::vector<std::uint8_t> offset = bmp_bytes(Picture(64, 8), false);
    offset[10] = 70;
    offset.insert(offset.begin() + 62, 8, 0xAA);
    for (const auto& bmp : {bmp_bytes(wide, false), topDown, offset}) {
        EXPECT_EQ(encode(bmp), 0u);
        EXPECT_TRUE(exists(dir.file("in.dcs")));
    }
    // The loop left the fax of its last image in place, so the wide one is encoded again before it
    // is decoded.
    ASSERT_EQ(encode(bmp_bytes(wide, false)), 0u);
    TFaxParams d = params_for(dir.file("in.dcs"), dir.file("wide.bmp"));
    ASSERT_EQ(dwTOLVFaxToBmp(&d), 0u);
    std::vector<std::uint8_t> page = read_file(dir.file("wide-Page-1.bmp"));
    ASSERT_EQ(page.size(), 527966u);
    std::uint32_t blackRows = 0;
    for (std::uint32_t y = 0; y < 2444; ++y) {
        // Either column counts, since 1000 * 1728 / 1729 is 999.4, between the two. The source row
        // becomes about 244 page rows, and decoding a fine page scales 2550 rows to 2444, leaving
        // near 235.
        blackRows += black_at(page, 999, y) || black_at(page, 1000, y);
    }
    EXPECT_GE(blackRows, 200u); // one source row of ten covers a tenth of the page
}
