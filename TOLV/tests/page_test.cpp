/*
 * Checks the fax page raster and the BMP header code against pictures small or regular enough to
 * work out by hand. The page tests create a page, paint it with lines, black runs or an image,
 * then read it back through single-pixel queries or as bottom-up DIB bytes in which a 0 bit is
 * black. The scaling and framing tests compare operations that change a page's height with the
 * same result built on a second page. The BMP tests need no page: they check the 62 header bytes
 * written, the headers accepted, and whether a claimed width and height fit the data. Status 0
 * means success throughout.
 */
#include "Bmp.h"
#include "FaxPage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace tolv;

namespace {

// A 1-bit image in DIB form, bottom-up, all pixels `white`, with one helper to paint pixels.
struct Dib {
    std::uint32_t w, h;
    bool whiteFirst; // palette order: true when bit 0 is white
    std::vector<std::uint8_t> bits;
    // The fill byte is the white index repeated, so unused bits at the end of a row also read as
    // white.
    Dib(std::uint32_t width, std::uint32_t height, bool whiteIsZero)
        : w(width), h(height), whiteFirst(whiteIsZero),
          bits(static_cast<std::size_t>(dib_row_bytes(width) * height), whiteIsZero ? 0x00 : 0xFF) {}
    void black(std::uint32_t x, std::uint32_t yFromTop) {
        // Rows are stored bottom-up: with h = 100, yFromTop = 0 lands in stored row 99.
        std::uint8_t* row = bits.data() + (h - 1 - yFromTop) * dib_row_bytes(w);
        // The leftmost pixel is the highest bit of its byte: x = 10 is byte 1, mask 0x20.
        std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (x & 7));
        if (whiteFirst) {
            row[x / 8] |= mask;
        } else {
            row[x / 8] &= static_cast<std::uint8_t>(~mask);
        }
    }
    // The image points into bits, so it must not be used after this Dib is gone. The last value
    // passes on the palette order, so that Draw can tell which bit value is black.
    BitImage image() const { return BitImage{bits.data(), w, h, dib_row_bytes(w), false, whiteFirst}; }
};

std::uint32_t count_black(const TFaxPage& p) {
    std::uint32_t n = 0;
    for (std::uint32_t y = 0; y < p.dwGetHeight(); ++y) {
        for (std::uint32_t x = 0; x < p.dwGetWidth(); ++x) {
            n += p.bIsBlack(x, y);
        }
    }
    return n;
}

} // namespace

TEST(FaxPage, CreatesWhiteAndReportsTheImageSize) {
    TFaxPage p;
    ASSERT_EQ(p.dwCreate(1728, 2444), 0u);
    // 1728 pixels take 216 bytes, already a multiple of 4, and 216 * 2444 = 527904.
    EXPECT_EQ(p.dwGetImageSize(), 527904u);
    EXPECT_EQ(p.dwCreate(10, 10), 1u); // already created
    std::vector<std::uint8_t> bits(p.dwGetImageSize());
    ASSERT_EQ(p.dwGetBits(bits.data()), 0u);
    for (std::uint8_t b : bits) {
        ASSERT_EQ(b, 0xFF);
    }
    p.Destroy();
    EXPECT_FALSE(p.bCreated());
    EXPECT_EQ(p.dwGetBits(bits.data()), 1u);
}

TEST(FaxPage, LinesAreDrawnWithoutTheirEndPointAndClippedToThePage) {
    TFaxPage p;
    ASSERT_EQ(p.dwCreate(1728, 20), 0u);
    p.MoveTo(7, 3);
    p.LineTo(9, 3);
    EXPECT_TRUE(p.bIsBlack(7, 3));
    EXPECT_TRUE(p.bIsBlack(8, 3));
    EXPECT_FALSE(p.bIsBlack(9, 3));
    EXPECT_FALSE(p.bIsBlack(6, 3));
    p.MoveTo(1700, 5);
    p.LineTo(5000, 5); // beyond the right edge
    EXPECT_TRUE(p.bIsBlack(1727, 5));
    EXPECT_FALSE(p.bIsBlack(1699, 5));
    p.MoveTo(0, 25);
    p.LineTo(100, 25); // below the page: nothing
    // Two pixels from the first line (7 and 8), plus 1700 to 1727 from the clipped one, which is
    // 28.
    EXPECT_EQ(count_black(p), 2u + 28u);
    // The decoder's run drawing: a run past the edge is cut.
    p.DrawBlackRun(1720, 10, 0xFFFFFFFFu);
    // Only columns 1720 to 1727 remain, 8 pixels. With this length, start plus length wraps in 32
    // bits to 1719, so a clip based on that sum would draw nothing.
    EXPECT_EQ(count_black(p), 2u + 28u + 8u);
}

TEST(FaxPage, SmallImageIsCentred) {
    Dib img(100, 100, false);
    for (std::uint32_t y = 0; y < 100; ++y) {
        for (std::uint32_t x = 0; x < 100; ++x) {
            img.black(x, y);
        }
    }
    TFaxPage p;
    ASSERT_EQ(p.dwCreate(1728, 2444), 0u);
    // The caller does the centring: the offsets are 814 and 1172, so the square's last pixel is
    // (913, 1271). The checks below probe both sides of its edges, and the total rules out stray
    // pixels.
    p.Draw(img.image(), (1728 - 100) / 2, (2444 - 100) / 2, 100, 100);
    EXPECT_TRUE(p.bIsBlack(814, 1172));
    EXPECT_TRUE(p.bIsBlack(913, 1271));
    EXPECT_FALSE(p.bIsBlack(813, 1172));
    EXPECT_FALSE(p.bIsBlack(914, 1172));
    EXPECT_FALSE(p.bIsBlack(814, 1171));
    EXPECT_FALSE(p.bIsBlack(814, 1272));
    EXPECT_EQ(count_black(p), 10000u);
}

TEST(FaxPage, BothPaletteOrdersDrawTheSamePicture) {
    Dib a(1728, 2444, false), b(1728, 2444, true);
    for (std::uint32_t i = 0; i < 2444; i += 7) {
        a.black((i * 13) % 1728, i);
        b.black((i * 13) % 1728, i);
        // Column 1727 is the last bit of a row, where a mistake in handling the final byte would
        // show.
        a.black(1727, i);
        b.black(1727, i);
    }
    TFaxPage pa, pb;
    ASSERT_EQ(pa.dwCreate(1728, 2444), 0u);
    ASSERT_EQ(pb.dwCreate(1728, 2444), 0u);
    pa.Draw(a.image(), 0, 0, 1728, 2444);
    pb.Draw(b.image(), 0, 0, 1728, 2444);
    std::vector<std::uint8_t> ba(pa.dwGetImageSize()), bb(pb.dwGetImageSize());
    pa.dwGetBits(ba.data());
    pb.dwGetBits(bb.data());
    EXPECT_EQ(ba, bb);
    EXPECT_TRUE(pa.bIsBlack(1727, 0));
    EXPECT_TRUE(pa.bIsBlack(13 * 7 % 1728, 7));
    // Rows 0, 7, ... 2443 make 350, each with two pixels. The moving one does not meet column 1727
    // in this range, so none is counted twice.
    EXPECT_EQ(count_black(pa), 2u * ((2444 + 6) / 7));
}

TEST(FaxPage, ReducingLetsBlackWinAndEnlargingRepeatsPixels) {
    // 1729 x 10 with one black pixel: scaled to the page, that pixel's column survives the reduction.
    Dib img(1729, 10, false);
    img.black(1000, 4);
    TFaxPage p;
    ASSERT_EQ(p.dwCreate(1728, 2444), 0u);
    p.Draw(img.image(), 0, 0, 1728, 2444);
    std::uint32_t black = count_black(p);
    EXPECT_GE(black, 244u); // 2444 / 10 rows, at least one column
    // A source row covers 244 or 245 page rows, and the black pixel may touch two page columns
    // because 1729 columns do not divide evenly into 1728.
    EXPECT_LE(black, 245u * 2);
    // Reducing many rows to one keeps a single black pixel of any of them.
    Dib tall(8, 1000, true);
    // Each page row stands for 100 source rows, so row 777 falls in page row 7; picking one source
    // row out of each hundred could lose it.
    tall.black(3, 777);
    TFaxPage q;
    ASSERT_EQ(q.dwCreate(8, 10), 0u);
    q.Draw(tall.image(), 0, 0, 8, 10);
    EXPECT_EQ(count_black(q), 1u);
    EXPECT_TRUE(q.bIsBlack(3, 7));
}

TEST(FaxPage, StretchAndSetHeight) {
    TFaxPage p;
    ASSERT_EQ(p.dwCreate(1728, 3600), 0u);
    p.DrawBlackRun(0, 0, 10);    // top row
    p.DrawBlackRun(0, 2443, 10); // last row kept
    p.DrawBlackRun(0, 2444, 10); // first row dropped
    ASSERT_EQ(p.dwSetHeight(2444), 0u);
    EXPECT_EQ(p.dwGetHeight(), 2444u);
    EXPECT_TRUE(p.bIsBlack(0, 0));
    EXPECT_TRUE(p.bIsBlack(9, 2443));
    // Two runs of 10 survive; the third began on row 2444, just past the new end.
    EXPECT_EQ(count_black(p), 20u);

    TFaxPage q;
    ASSERT_EQ(q.dwCreate(1728, 2000), 0u);
    q.DrawBlackRun(5, 1999, 1);
    ASSERT_EQ(q.dwSetHeight(2444), 0u);
    EXPECT_TRUE(q.bIsBlack(5, 1999));
    EXPECT_EQ(count_black(q), 1u); // 444 white rows added below

    TFaxPage r;
    ASSERT_EQ(r.dwCreate(1728, 1728), 0u);
    r.DrawBlackRun(0, 0, 1728);
    r.DrawBlackRun(100, 1727, 1);
    ASSERT_EQ(r.dwStretch(1728, 3600), 0u);
    EXPECT_EQ(r.dwGetHeight(), 3600u);
    EXPECT_TRUE(r.bIsBlack(1727, 0));
    // Page row 2 maps to 2 * 1728 / 3600 = 0.96, still inside source row 0.
    EXPECT_TRUE(r.bIsBlack(0, 2)); // 3600 / 1728 rows per source row: rows 0 and 1 at least
    EXPECT_TRUE(r.bIsBlack(100, 3599));
    EXPECT_FALSE(r.bIsBlack(0, 1800));
}

// Scaling or framing to fewer rows works in the page's own buffer; the result must be what drawing the old
// page onto a new one (scaling) or copying its top rows (framing) gives.
TEST(FaxPage, FewerRowsInPlaceMatchANewPage) {
    struct Case {
        std::uint32_t width, from, to;
    } cases[] = {{1728, 2550, 2444}, {1728, 4888, 2600}, {1728, 2600, 2444}, {64, 10, 3},
                 {32, 1000, 999},    {1728, 7, 1},       {40, 50, 20}};
    for (const Case& c : cases) {
        for (bool scale : {true, false}) {
            TFaxPage p;
            ASSERT_EQ(p.dwCreate(c.width, c.from), 0u);
            // The seed depends only on the sizes, so the scaled and framed passes start from the
            // same picture and a failure repeats on the next run.
            std::uint32_t seed = c.from * 7 + c.to;
            for (std::uint32_t y = 0; y < c.from; ++y) {
                for (std::uint32_t x = 0; x < c.width; x += 1 + (seed >> 28)) {
                    seed = seed * 1664525u + 1013904223u;
                    // About a third of the steps draw a run of 1 to 5 pixels; the others pass
                    // length 0. Runs near the right edge can reach past it and are clipped.
                    p.DrawBlackRun(x, y, (seed >> 24) % 3 == 0 ? 1 + (seed >> 16) % 5 : 0);
                }
            }
            // The copy must be taken before the page shrinks, since both ways of building the
            // expected page read the old pixels from it.
            std::vector<std::uint8_t> old(p.dwGetImageSize());
            ASSERT_EQ(p.dwGetBits(old.data()), 0u);
            TFaxPage want;
            ASSERT_EQ(want.dwCreate(c.width, c.to), 0u);
            // Rows are padded to 4 bytes: width 40 gives 71 / 32 = 2 words, or 8 bytes, which
            // leaves 24 unused bits.
            const std::uint32_t rowBytes = (c.width + 31) / 32 * 4;
            if (scale) {
                want.Draw(BitImage{old.data(), c.width, c.from, rowBytes, false, false}, 0, 0, c.width, c.to);
                ASSERT_EQ(p.dwStretch(c.width, c.to), 0u);
            } else {
                for (std::uint32_t y = 0; y < c.to; ++y) {
                    for (std::uint32_t x = 0; x < c.width; ++x) {
                        // A clear bit is black. Setting pixels one at a time keeps the expected
                        // page independent of the in-place row moves.
                        if ((old[(c.from - 1 - y) * rowBytes + x / 8] & (0x80u >> (x % 8))) == 0) {
                            want.DrawBlackRun(x, y, 1);
                        }
                    }
                }
                ASSERT_EQ(p.dwSetHeight(c.to), 0u);
            }
            ASSERT_EQ(p.dwGetHeight(), c.to);
            std::vector<std::uint8_t> got(p.dwGetImageSize()), expected(want.dwGetImageSize());
            p.dwGetBits(got.data());
            want.dwGetBits(expected.data());
            // Whole buffers are compared, so the padding bits of the width 40 case must agree as
            // well.
            EXPECT_TRUE(got == expected)
                << c.width << " x " << c.from << " to " << c.to << (scale ? " scaled" : " framed");
        }
    }
}

TEST(BmpFile, PageHeadersMatchTheFileLayout) {
    BmpHeaders h = bmp_page_headers(1728, 2444, 527904);
    const std::uint8_t expected[62] = {
        'B',  'M',  0x5E, 0x0E, 0x08, 0x00, 0,    0,    0,    0,    62, 0, 0, 0, // file header, size 527966
        40,   0,    0,    0,    0xC0, 0x06, 0,    0,    0x8C, 0x09, 0,  0, 1, 0,
        1,    0,                                        // size, 1728, 2444, planes, bits
        0,    0,    0,    0,    0x20, 0x0E, 0x08, 0x00, // no compression, image 527904
        0x74, 0x12, 0,    0,    0x74, 0x12, 0,    0,    // 4724 pels per metre
        2,    0,    0,    0,    0,    0,    0,    0,    // two colours used
        0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0};   // black, white
    // A byte comparison also requires the structure to have no gaps between its fields: 14 + 40 +
    // 8 = 62.
    EXPECT_EQ(std::memcmp(&h, expected, 62), 0);
}

TEST(BmpFile, HeaderChecks) {
    struct Case {
        const char* what;
        char b, m;
        std::uint16_t bitCount;
        std::uint8_t p0, p1;
        // whiteFirst is compared only for accepted headers, so its value in the rejected rows has
        // no effect.
        std::uint32_t status, whiteFirst;
    } cases[] = {
        {"black first", 'B', 'M', 1, 0x00, 0xFF, 0, 0}, {"white first", 'B', 'M', 1, 0xFF, 0x00, 0, 1},
        {"not BM", 'B', 'A', 1, 0x00, 0xFF, 11, 0},     {"4-bit", 'B', 'M', 4, 0x00, 0xFF, 11, 0},
        {"8-bit", 'B', 'M', 8, 0x00, 0xFF, 11, 0},      {"two greys", 'B', 'M', 1, 0x40, 0xC0, 11, 0},
        {"two blacks", 'B', 'M', 1, 0x00, 0x00, 11, 0},
    };
    for (const Case& c : cases) {
        BmpHeaders h{};
        h.file.bfType[0] = c.b;
        h.file.bfType[1] = c.m;
        h.file.bfOffBits = 62;
        h.info.biWidth = 16;
        h.info.biHeight = 2;
        h.info.biBitCount = c.bitCount;
        h.palette[0] = {c.p0, c.p0, c.p0, 0x55}; // the reserved byte is not compared
        h.palette[1] = {c.p1, c.p1, c.p1, 0x77};
        BmpImageInfo info{};
        EXPECT_EQ(bmp_parse_headers(h, info), c.status) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(info.whiteFirst, c.whiteFirst) << c.what;
            EXPECT_EQ(info.width, 16u);
        }
    }
    BmpHeaders zero{}; // a file shorter than 62 bytes reads as zeros
    BmpImageInfo info{};
    // Zeros lack the BM mark, so such a file is refused like any other bad header.
    EXPECT_EQ(bmp_parse_headers(zero, info), 11u);
}

TEST(BmpFile, GeometryMustFitTheData) {
    std::vector<std::uint8_t> data(64, 0xFF);
    struct Case {
        const char* what;
        std::uint32_t w, h;
        std::uint64_t bytes;
        std::uint32_t status;
    } cases[] = {
        {"fits", 32, 16, 64, 0},
        {"one row short", 32, 17, 64, 11},
        {"data shorter than claimed", 33, 8, 63, 11},
        {"zero width", 0, 8, 64, 11},
        {"zero height", 8, 0, 64, 11},
        {"width overflows", 0xFFFFFFF0u, 1, 64, 11},
        {"huge both", 0x7FFFFFFFu, 0x7FFFFFFFu, 64, 11},
        {"top-down fits", 32, static_cast<std::uint32_t>(-16), 64, 0},
        {"most negative height", 32, 0x80000000u, 64, 11},
    };
    for (const Case& c : cases) {
        BmpImageInfo info{62, c.w, c.h, 0};
        BitImage image{};
        EXPECT_EQ(bmp_describe(info, data.data(), c.bytes, image), c.status) << c.what;
    }
    // A negative height marks rows stored from the top; the description carries the flag and the
    // positive count, 16.
    BmpImageInfo topDown{62, 32, static_cast<std::uint32_t>(-16), 1};
    BitImage image{};
    ASSERT_EQ(bmp_describe(topDown, data.data(), 64, image), 0u);
    EXPECT_TRUE(image.topDown);
    EXPECT_TRUE(image.invert);
    EXPECT_EQ(image.height, 16u);
}
