// The encoder and decoder through files: the page sizes and bytes the format fixes, round trips of real
// pictures, and bad input.
#include "Bmp.h"
#include "FaxDecoder.h"
#include "FaxEncoder.h"
#include "FaxPage.h"
#include "fax_bits.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace tolv;
using namespace tolv_test;

namespace {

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

std::uint32_t encode(const std::string& fax, const std::string& bmp, std::uint32_t fine,
                     std::uint32_t stretch = 0) {
    TFaxParams p = params_for(fax, bmp, fine, stretch);
    auto encoder = std::make_unique<TFaxEncoder>(&p);
    return encoder->dwEncodePage();
}

std::uint32_t decode(TFaxParams& p) {
    TFaxDecoder decoder(&p);
    return decoder.dwDecode();
}

// What a decoded page file must hold for a picture coded in fine or standard mode: the picture's coded
// rows under the preamble row(s), on the drawing page of the size class, scaled and framed.
} // namespace

// Builds the expected page with TFaxPage alone, without the encoder or decoder: draw the coded
// rows on the drawing page, stretch it, then set the final height. firstRow is where the first
// coded row lies, and the result is the pixel bits without file headers. The order matters,
// because rows are placed in drawing-page units before the scaling.
std::vector<std::uint8_t> expected_page(const Picture& pic, bool fine, std::uint32_t firstRow) {
    TFaxPage e;
    EXPECT_EQ(e.dwCreate(1728, fine ? 2550 : 1728), 0u);
    const std::uint32_t preambleRow = fine ? 0 : 1;
    // Ten marks of 2 black pixels at columns 7, 16 and so on up to 88, one every 9 pixels, in the
    // row above the picture.
    for (std::uint32_t k = 0; k < 10; ++k) {
        e.DrawBlackRun(7 + 9 * k, preambleRow, 2);
    }
    std::uint32_t row = firstRow;
    // y walks the source rows and row the drawing-page rows. Standard mode takes every second
    // source row but leaves no gap between the drawn ones: with firstRow 2, source row 4 goes to
    // row 4; in fine mode with firstRow 1 it goes to row 5.
    for (std::uint32_t y = 0; y < 2444; y += fine ? 1 : 2, ++row) {
        for (std::uint32_t x = 0; x < 1728; ++x) {
            if (pic.black[y][x]) {
                e.DrawBlackRun(x, row, 1);
            }
        }
    }
    // Standard rows are stretched by 3600 / 1728, about 2.08, which makes up for the skipped
    // source rows; fine rows shrink by 2444 / 2550, about 0.96.
    EXPECT_EQ(e.dwStretch(1728, fine ? 2444 : 3600), 0u);
    EXPECT_EQ(e.dwSetHeight(2444), 0u);
    std::vector<std::uint8_t> bits(e.dwGetImageSize());
    e.dwGetBits(bits.data());
    return bits;
}

namespace {

std::vector<std::uint8_t> pixels_of(const std::vector<std::uint8_t>& pageFile) {
    // A function that returns a value cannot use ASSERT_EQ, which returns nothing, so a wrong size
    // is recorded here and the check below keeps begin() + 62 inside the vector.
    EXPECT_EQ(pageFile.size(), 527966u);
    if (pageFile.size() < 62) {
        return {};
    }
    return std::vector<std::uint8_t>(pageFile.begin() + 62, pageFile.end());
}

} // namespace

class Codec : public testing::Test {
protected:
    TempDir dir;
    std::string white() {
        std::string path = dir.file("white.bmp");
        // The file is written on first use within a test; later calls just give back its path, so
        // a test that encodes several white pages builds the image once.
        if (!exists(path)) {
            write_file(path, bmp_bytes(Picture(1728, 2444), false));
        }
        return path;
    }
};

TEST_F(Codec, AllWhitePageSizesAndHeaderBytes) {
    // An all-white line is 384 bits of code and fill plus a 12-bit EOL, 49.5 bytes. 2444 lines
    // make 120978 bytes and 1222 make 60489; the remaining 36 bytes are the same in both modes.
    struct Case {
        std::uint32_t fine;
        std::size_t size;
        std::uint8_t octet2;
    } cases[] = {{1, 121014, 0x22}, {0, 60525, 0x20}};
    for (const Case& c : cases) {
        std::string fax = dir.file("white" + std::to_string(c.fine) + ".dcs");
        ASSERT_EQ(encode(fax, white(), c.fine), 0u);
        std::vector<std::uint8_t> f = read_file(fax);
        ASSERT_EQ(f.size(), c.size);
        std::vector<std::uint8_t> header = page_header(c.fine != 0);
        EXPECT_TRUE(std::equal(header.begin(), header.end(), f.begin()));
        EXPECT_EQ(f[5], c.octet2);
        // The coded lines are exactly the all-white lines of the format.
        EXPECT_EQ(f, white_page(c.fine != 0));
    }
}

TEST_F(Codec, LineStartingBlackAndLongLinesAndRunsOf64) {
    // Row 0: black pixel at column 0, then white. Row 1: alternating pixels (more than 384 code bits).
    // Row 2: a black run of exactly 64 pixels from column 100.
    Picture p(1728, 2444);
    // A coded line starts with a white run, so a black first pixel needs a white run of length 0
    // in front of it.
    p.black[0][0] = true;
    for (std::uint32_t x = 0; x < 1728; x += 2) {
        p.black[1][x + 1] = true;
    }
    for (std::uint32_t x = 100; x < 164; ++x) {
        p.black[2][x] = true;
    }
    write_file(dir.file("p.bmp"), bmp_bytes(p, true));
    ASSERT_EQ(encode(dir.file("p.dcs"), dir.file("p.bmp"), 1), 0u);
    std::vector<std::uint8_t> f = read_file(dir.file("p.dcs"));

    BitWriter expected;
    expected.bytes(page_header(true));
    // Row 0: white 0, black 1, white 1727 (1664 + 63).
    expected.bits("00110101"
                  "010"
                  "011000"
                  "00110100");
    // The codes of row 0 take 8 + 3 + 6 + 8 = 25 bits; zeros fill the line up to 384 bits before
    // its EOL.
    expected.zeros(384 - 25);
    expected.eol();
    // Row 1: white 1, black 1, ... 864 pairs; no fill.
    for (int i = 0; i < 864; ++i) {
        expected.bits("000111"
                      "010");
    }
    // Each white and black pair takes 6 + 3 = 9 bits, so the line is 7776 bits long, far past 384,
    // and its EOL follows at once.
    expected.eol();
    // Row 2: white 100 (64 + 36), black 64 (make-up 64 + terminating 0), white 1564 (1536 + 28).
    expected.bits("11011"
                  "00010101"
                  "0000001111"
                  "0000110111"
                  "010011001"
                  "0011000");
    expected.zeros(384 - 46);
    expected.eol();
    // The last byte is left out because it may be partly filled, and in the fax file the code of
    // row 3 would then go on in the same byte.
    std::vector<std::uint8_t> head(expected.data().begin(), expected.data().end() - 1);
    ASSERT_GT(f.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), f.begin()));
    // The last byte holds the last EOL's one bit and nothing above it.
    EXPECT_NE(f.back(), 0);
    // A value with one bit set has no bits in common with itself less one, as in 0x08 & 0x07 = 0;
    // the check above rules out zero, which would pass too.
    EXPECT_EQ(f.back() & (f.back() - 1), 0);
}

TEST_F(Codec, RoundTripsADetailedPictureInBothModes) {
    Picture pic = detailed_picture();
    write_file(dir.file("pic.bmp"), bmp_bytes(pic, false));
    for (std::uint32_t fine : {1u, 0u}) {
        std::string fax = dir.file("pic" + std::to_string(fine) + ".dcs");
        ASSERT_EQ(encode(fax, dir.file("pic.bmp"), fine), 0u);
        TFaxParams p = params_for(fax, dir.file("out" + std::to_string(fine) + ".bmp"));
        ASSERT_EQ(decode(p), 0u);
        EXPECT_EQ(p.dwPageCount, 1u);
        // The block given to the decoder asks for fine mode both times, so a class of 0 for the
        // standard fax must come from the fax data.
        EXPECT_EQ(p.dwPageClass, fine ? 1u : 0u);
        std::vector<std::uint8_t> page = read_file(dir.file("out" + std::to_string(fine) + "-Page-1.bmp"));
        BmpHeaders expectedHeaders = bmp_page_headers(1728, 2444, 527904);
        ASSERT_GE(page.size(), 62u);
        EXPECT_EQ(std::memcmp(page.data(), &expectedHeaders, 62), 0);
        EXPECT_EQ(pixels_of(page), expected_page(pic, fine != 0, fine ? 1 : 2)) << "fine " << fine;
    }
}

TEST_F(Codec, BothPaletteOrdersGiveTheSameFaxFile) {
    Picture pic = detailed_picture();
    write_file(dir.file("a.bmp"), bmp_bytes(pic, false));
    write_file(dir.file("b.bmp"), bmp_bytes(pic, true));
    ASSERT_EQ(encode(dir.file("a.dcs"), dir.file("a.bmp"), 1), 0u);
    ASSERT_EQ(encode(dir.file("b.dcs"), dir.file("b.bmp"), 1), 0u);
    EXPECT_EQ(read_file(dir.file("a.dcs")), read_file(dir.file("b.dcs")));
    TFaxPage pa, pb;
    ASSERT_EQ(pa.dwLoadBmp(1728, 2444, dir.file("a.bmp").c_str(), 0), 0u);
    ASSERT_EQ(pb.dwLoadBmp(1728, 2444, dir.file("b.bmp").c_str(), 0), 0u);
    // The flag of bmp_bytes puts white first in the palette when true. Reading the order back
    // proves that the two inputs really differed, so equal fax files mean the loader evened them
    // out.
    EXPECT_EQ(pa.dwGetPaletteOrder(), 0u);
    EXPECT_EQ(pb.dwGetPaletteOrder(), 1u);
}

TEST_F(Codec, StandardModeCodesOnlyEvenRows) {
    Picture p(1728, 2444);
    // Every odd row is solid black and every even row white, so coding a single odd row would make
    // the file differ from a white page.
    for (std::uint32_t y = 1; y < 2444; y += 2) {
        p.black[y].assign(1728, true);
    }
    write_file(dir.file("odd.bmp"), bmp_bytes(p, false));
    ASSERT_EQ(encode(dir.file("odd.dcs"), dir.file("odd.bmp"), 0), 0u);
    EXPECT_EQ(read_file(dir.file("odd.dcs")), white_page(false));
}

TEST_F(Codec, PagesAppendAndDecodeToOneFileEach) {
    Picture pic = detailed_picture();
    write_file(dir.file("pic.bmp"), bmp_bytes(pic, false));
    ASSERT_EQ(encode(dir.file("one.dcs"), white(), 1), 0u);
    ASSERT_EQ(encode(dir.file("two.dcs"), dir.file("pic.bmp"), 0), 0u);
    ASSERT_EQ(encode(dir.file("both.dcs"), white(), 1), 0u);
    ASSERT_EQ(encode(dir.file("both.dcs"), dir.file("pic.bmp"), 0), 0u);
    std::vector<std::uint8_t> joined = read_file(dir.file("one.dcs"));
    std::vector<std::uint8_t> second = read_file(dir.file("two.dcs"));
    // Encoding into an existing file must add the same bytes as a page coded alone, with nothing
    // shared or rewritten at the join.
    joined.insert(joined.end(), second.begin(), second.end());
    EXPECT_EQ(read_file(dir.file("both.dcs")), joined);

    ASSERT_EQ(encode(dir.file("both.dcs"), white(), 1), 0u);
    TFaxParams p = params_for(dir.file("both.dcs"), dir.file("page.bmp"));
    ASSERT_EQ(decode(p), 0u);
    EXPECT_EQ(p.dwPageCount, 3u);
    EXPECT_EQ(p.dwPageClass, 1u);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(read_file(dir.file("page-Page-" + std::to_string(i) + ".bmp")).size(), 527966u);
    }
    EXPECT_FALSE(exists(dir.file("page-Page-4.bmp")));
}

TEST_F(Codec, TruncatedAndGarbageFilesGiveWhatTheRulesFind) {
    ASSERT_EQ(encode(dir.file("w.dcs"), white(), 1), 0u);
    std::vector<std::uint8_t> whole = read_file(dir.file("w.dcs"));
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint32_t pages;
    } cases[] = {
        {"empty", {}, 0},
        {"header only", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 24), 0},
        {"cut after 10 lines", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 24 + 10 * 50), 0},
        {"cut in the middle", std::vector<std::uint8_t>(whole.begin(), whole.begin() + whole.size() / 2), 1},
        {"zeros", std::vector<std::uint8_t>(100000, 0), 0},
        {"ones", std::vector<std::uint8_t>(100000, 0xFF), 0},
    };
    for (const Case& c : cases) {
        write_file(dir.file("t.dcs"), c.bytes);
        TFaxParams p = params_for(dir.file("t.dcs"), dir.file("t.bmp"));
        // 77 is a marker: when no page is found the decoder must leave the count in the block
        // untouched, which a starting 0 could not show.
        p.dwPageCount = 77;
        p.dwPageClass = 78;
        ASSERT_EQ(decode(p), 0u) << c.what;
        EXPECT_EQ(p.dwPageCount, c.pages ? c.pages : 77u) << c.what;
        EXPECT_EQ(exists(dir.file("t-Page-1.bmp")), c.pages > 0) << c.what;
        // The page of this case is deleted so that the next existence check sees its own result;
        // removing a file that is not there is no error.
        std::filesystem::remove(dir.file("t-Page-1.bmp"));
    }
    // Random bytes: whatever is found, the call succeeds and reads nothing past the file.
    std::vector<std::uint8_t> noise(300000);
    std::uint32_t seed = 7;
    for (auto& b : noise) {
        // A fixed seed makes the noise the same in each run; the unsigned product wraps modulo
        // 2^32, and the top byte is used because the low bits of such a generator repeat soonest.
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    write_file(dir.file("n.dcs"), noise);
    TFaxParams p = params_for(dir.file("n.dcs"), dir.file("n.bmp"));
    EXPECT_EQ(decode(p), 0u);
}

TEST_F(Codec, ShortPageEndedBySixEolsCountsAndBringsOneMore) {
    BitWriter w;
    w.eol();
    // Each line is white 1728 as a make-up code plus a terminating white 0. The last line's own
    // EOL and the five after the loop make the six in a row that end a page.
    for (int i = 0; i < 3; ++i) {
        w.bits("010011011"
               "00110101");
        w.eol();
    }
    for (int i = 0; i < 5; ++i) {
        w.eol();
    }
    // Whatever follows the last page end (here a few more lines) is the extra page at the end of the file.
    for (int i = 0; i < 4; ++i) {
        w.bits("010011011"
               "00110101");
        w.eol();
    }
    write_file(dir.file("s.dcs"), w.data());
    TFaxParams p = params_for(dir.file("s.dcs"), dir.file("s.bmp"));
    ASSERT_EQ(decode(p), 0u);
    EXPECT_EQ(p.dwPageCount, 2u);
    EXPECT_EQ(p.dwPageClass, 0u);
    EXPECT_TRUE(exists(dir.file("s-Page-2.bmp")));
}

TEST_F(Codec, TrailingZeroBytesLeaveThePagesAsTheyAre) {
    // Received faxes often end in zero fill. Both passes count zeros from the file's start, so the fill
    // cannot make an EOL of the first one bit ('*' of "*DCS") in the second pass alone.
    Picture pic = detailed_picture();
    write_file(dir.file("pic.bmp"), bmp_bytes(pic, false));
    ASSERT_EQ(encode(dir.file("fine.dcs"), dir.file("pic.bmp"), 1), 0u);
    ASSERT_EQ(encode(dir.file("two.dcs"), dir.file("pic.bmp"), 1), 0u);
    ASSERT_EQ(encode(dir.file("two.dcs"), dir.file("pic.bmp"), 0), 0u);
    // Two pages behind a one bit and a white code, then six EOLs: were that one bit an EOL, the six
    // EOLs would end a page that the first pass never saw.
    BitWriter w;
    w.bit(true);
    w.bits("0111"); // white 2
    for (int page = 0; page < 2; ++page) {
        for (int i = 0; i < 6; ++i) {
            w.eol();
        }
        // The two pages differ in the black run, 3 pixels against 4, so pages lost, merged or
        // swapped would show in the compared files. The EOL of the last line adds to the six that
        // follow it.
        for (int i = 0; i < 30; ++i) {
            w.bits("1000");                   // white 3
            w.bits(page == 0 ? "10" : "011"); // black 3 or 4
            w.eol();
        }
    }
    for (int i = 0; i < 6; ++i) {
        w.eol();
    }
    struct Base {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint32_t pages;
    } bases[] = {
        {"fine page", read_file(dir.file("fine.dcs")), 1},
        {"fine and standard page", read_file(dir.file("two.dcs")), 2},
        {"pages behind a white code and six EOLs", w.data(), 2},
    };
    // The page files of `bytes` decoded, in order; the block's outputs in `p`.
    auto pages_of = [this](const std::vector<std::uint8_t>& bytes, TFaxParams& p) {
        write_file(dir.file("in.dcs"), bytes);
        p = params_for(dir.file("in.dcs"), dir.file("out.bmp"));
        std::vector<std::vector<std::uint8_t>> files;
        EXPECT_EQ(decode(p), 0u);
        for (std::uint32_t n = 1; exists(dir.file("out-Page-" + std::to_string(n) + ".bmp")); ++n) {
            const std::string page = dir.file("out-Page-" + std::to_string(n) + ".bmp");
            files.push_back(read_file(page));
            // Page files are deleted once read: without that, a later call finding fewer pages
            // would still count the old ones.
            std::filesystem::remove(page);
        }
        return files;
    };
    for (const Base& b : bases) {
        TFaxParams want;
        const std::vector<std::vector<std::uint8_t>> wantPages = pages_of(b.bytes, want);
        ASSERT_EQ(want.dwPageCount, b.pages) << b.what;
        ASSERT_EQ(wantPages.size(), b.pages) << b.what;
        // These fills are 8, 16, 24 and 128 zero bits, on both sides of the eleven zeros an EOL
        // needs.
        for (std::size_t fill : {1, 2, 3, 16}) {
            std::vector<std::uint8_t> filled = b.bytes;
            filled.insert(filled.end(), fill, 0x00);
            TFaxParams got;
            const std::vector<std::vector<std::uint8_t>> gotPages = pages_of(filled, got);
            const std::string what = std::string(b.what) + " and " + std::to_string(fill) + " zero bytes";
            EXPECT_EQ(got.dwPageCount, want.dwPageCount) << what;
            EXPECT_EQ(got.dwPageClass, want.dwPageClass) << what;
            ASSERT_EQ(gotPages.size(), wantPages.size()) << what;
            for (std::size_t i = 0; i < wantPages.size(); ++i) {
                EXPECT_TRUE(gotPages[i] == wantPages[i]) << what << ": page " << i + 1 << " differs";
            }
        }
    }
}

TEST_F(Codec, AtMost1024PagesAreWritten) {
    // 1100 short pages: an EOL, one line, six EOLs each.
    BitWriter w;
    // One page takes 12 + 8 + 72 = 92 bits, so the 1100 pages come to about 12.6 KB.
    for (int i = 0; i < 1100; ++i) {
        w.eol();
        w.bits("00110101");
        for (int k = 0; k < 6; ++k) {
            w.eol();
        }
    }
    write_file(dir.file("many.dcs"), w.data());
    TFaxParams p = params_for(dir.file("many.dcs"), dir.file("m"));
    ASSERT_EQ(decode(p), 0u);
    EXPECT_EQ(p.dwPageCount, 1024u);
    EXPECT_TRUE(exists(dir.file("m-Page-1024")));
    EXPECT_FALSE(exists(dir.file("m-Page-1025")));
}

TEST_F(Codec, APageNameThatWouldNotFitIsRefused) {
    ASSERT_EQ(encode(dir.file("w.dcs"), white(), 0), 0u);
    // The directory, one separator, 254 less the directory's length and 4 for the extension add up
    // to 259 characters, leaving one byte of the 260 for the terminator. A page name adds -Page-1,
    // 7 more, and comes to 266.
    std::string pattern = dir.file(std::string(254 - dir.path.size(), 'n') + ".bmp");
    ASSERT_EQ(pattern.size(), 259u); // fits the block; its page names do not
    TFaxParams p = params_for(dir.file("w.dcs"), pattern);
    p.dwPageCount = 0;
    EXPECT_EQ(decode(p), 206u);
    EXPECT_EQ(p.dwPageCount, 0u);
}

TEST_F(Codec, LoadedImagesAreCentredOrScaled) {
    Picture square(100, 100);
    for (auto& row : square.black) {
        row.assign(100, true);
    }
    write_file(dir.file("sq.bmp"), bmp_bytes(square, true));
    Picture wide(1729, 10);
    wide.black[5][1000] = true;
    write_file(dir.file("wide.bmp"), bmp_bytes(wide, false));
    // Centring gives (1728 - 100) / 2 = 814 and (2444 - 100) / 2 = 1172 as first column and row.
    // In the wide image, row 5 of 10 covers 5 * 244.4 = 1222 up to 6 * 244.4 = 1466.4, so 1466 is
    // its last row.
    struct Case {
        const char* what;
        const char* file;
        std::uint32_t stretch;
        std::uint32_t x0, x1, y0, y1; // the black rectangle, inclusive
    } cases[] = {
        {"100 x 100 centred", "sq.bmp", 0, 814, 913, 1172, 1271},
        {"100 x 100 stretched", "sq.bmp", 1, 0, 1727, 0, 2443},
        {"1729 x 10 scaled without stretching", "wide.bmp", 0, 1000, 1000, 1222, 1466},
    };
    for (const Case& c : cases) {
        TFaxPage page;
        ASSERT_EQ(page.dwLoadBmp(1728, 2444, dir.file(c.file).c_str(), c.stretch), 0u) << c.what;
        std::uint32_t black = 0;
        // The minima start above the page's coordinates and the maxima at 0, so a page without
        // black keeps 9999 and fails.
        std::uint32_t minX = 9999, maxX = 0, minY = 9999, maxY = 0;
        for (std::uint32_t y = 0; y < 2444; ++y) {
            for (std::uint32_t x = 0; x < 1728; ++x) {
                if (page.bIsBlack(x, y)) {
                    ++black;
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
            }
        }
        EXPECT_EQ(minX, c.x0) << c.what;
        EXPECT_EQ(maxX, c.x1) << c.what;
        EXPECT_EQ(minY, c.y0) << c.what;
        EXPECT_EQ(maxY, c.y1) << c.what;
        // A count equal to the area of the bounding box shows that the rectangle is solid, with no
        // gaps inside it; for the centred square that is 10000 pixels.
        EXPECT_EQ(black, (maxX - minX + 1) * (maxY - minY + 1)) << c.what;
    }
    TFaxPage page;
    ASSERT_EQ(page.dwCreate(8, 8), 0u);
    // Loading needs a page that holds no bits yet; one that does is refused with 1.
    EXPECT_EQ(page.dwLoadBmp(1728, 2444, dir.file("sq.bmp").c_str(), 0), 1u); // already created
    TFaxPage missing;
    EXPECT_EQ(missing.dwLoadBmp(1728, 2444, dir.file("none.bmp").c_str(), 0), 2u);
}

TEST_F(Codec, SavedPageFileHasTheExactHeader) {
    TFaxPage page;
    ASSERT_EQ(page.dwCreate(1728, 2444), 0u);
    // Eight black pixels at the top left clear exactly the first byte of the top row, which lies
    // in the file at 62 + 2443 * 216 = 527750.
    page.DrawBlackRun(0, 0, 8);
    ASSERT_EQ(page.dwSaveBmp(dir.file("p.bmp").c_str()), 0u);
    std::vector<std::uint8_t> f = read_file(dir.file("p.bmp"));
    ASSERT_EQ(f.size(), 527966u);
    BmpHeaders h = bmp_page_headers(1728, 2444, 527904);
    EXPECT_EQ(std::memcmp(f.data(), &h, 62), 0);
    EXPECT_EQ(f[62 + 2443 * 216], 0x00); // the top row is stored last
    EXPECT_EQ(f[62], 0xFF);
    // It loads back as the same page.
    TFaxPage back;
    ASSERT_EQ(back.dwLoadBmp(1728, 2444, dir.file("p.bmp").c_str(), 0), 0u);
    std::vector<std::uint8_t> a(527904), b(527904);
    page.dwGetBits(a.data());
    back.dwGetBits(b.data());
    EXPECT_EQ(a, b);
    EXPECT_EQ(page.dwSaveBmp(""), 87u);
}

// The loader's in-memory entry (the fuzzer's) answers every image as the file entry does.
TEST_F(Codec, ImagesLoadFromMemoryAsFromTheirFiles) {
    // 100 pixels fill 12.5 of a row's 16 bytes, so row padding is tested too.
    Picture pic(100, 37);
    for (std::uint32_t y = 0; y < pic.h; ++y) {
        for (std::uint32_t x = 0; x < pic.w; ++x) {
            // The black pixels follow a slanted pattern, so a row or column shifted by one changes
            // the page.
            pic.black[y][x] = (x * 7 + y * 3) % 11 < 4;
        }
    }
    const std::vector<std::uint8_t> good = bmp_bytes(pic, true);
    auto with = [&good](std::size_t at, std::vector<std::uint8_t> bytes) {
        std::vector<std::uint8_t> f = good;
        for (std::size_t i = 0; i < bytes.size() && at + i < f.size(); ++i) {
            f[at + i] = bytes[i];
        }
        return f;
    };
    std::vector<std::uint8_t> offset = good;
    offset[10] = 70;
    offset.insert(offset.begin() + 62, 8, 0xAA);
    // In the top-down case the height 0xFFFFFFDB is -37, the same 37 rows counted from the top.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"good", good},
        {"black first", bmp_bytes(pic, false)},
        {"wider than the page", bmp_bytes(Picture(1729, 3), false)},
        {"pixels at an offset", offset},
        {"top-down", with(22, {0xDB, 0xFF, 0xFF, 0xFF})},
        {"empty", {}},
        {"headers cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 40)},
        {"pixel data short", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
        {"not BM", with(0, {'B', 'A'})},
        {"8-bit", with(28, {8, 0})},
        {"two greys", with(54, {0x80, 0x80, 0x80, 0, 0xC0, 0xC0, 0xC0, 0})},
        {"offset past the end", with(10, {0xFF, 0xFF, 0x00, 0x00})},
        {"zero height", with(22, {0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        write_file(dir.file("m.bmp"), c.bytes);
        for (std::uint32_t stretch : {0u, 1u}) {
            TFaxPage fromFile;
            TFaxPage fromMemory;
            const std::uint32_t status = fromFile.dwLoadBmp(1728, 2444, dir.file("m.bmp").c_str(), stretch);
            // In the empty case data() may be null with size 0, and the answer must still match
            // the file's.
            EXPECT_EQ(fromMemory.dwLoadBmpBytes(1728, 2444, c.bytes.data(),
                                                static_cast<std::uint32_t>(c.bytes.size()), stretch),
                      status)
                << c.what;
            ASSERT_EQ(fromMemory.bCreated(), fromFile.bCreated()) << c.what;
            if (status == 0) {
                std::vector<std::uint8_t> a(fromFile.dwGetImageSize()), b(fromMemory.dwGetImageSize());
                fromFile.dwGetBits(a.data());
                fromMemory.dwGetBits(b.data());
                EXPECT_TRUE(a == b) << c.what << ", stretch " << stretch;
                EXPECT_EQ(fromMemory.dwGetPaletteOrder(), fromFile.dwGetPaletteOrder()) << c.what;
            }
        }
    }
}
