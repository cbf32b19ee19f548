/*
 * Drives the decoder's state machine one bit at a time on pages built in memory and checks the
 * line counts, size classes and black runs that come out. Machine owns the decoder and its drawing
 * pages, and at each page end it notes the result, resets the decoder and binds the next page. The
 * helpers turn rows into column pairs so that a whole row is compared at once. The last tests
 * cover how page file names are built from a pattern and when they are refused.
 */
#include "FaxDecoder.h"
#include "fax_bits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace tolv;
using tolv_test::BitWriter;

namespace {

// The decoder's state at a page end, copied out because the same decoder goes on to the next page.
struct PageEnd {
    std::uint32_t line, sizeClass;
};

// Runs the bits through the state machine as the second pass does, drawing on `pages` in turn (one
// drawing page per page end, created at the height given), and records each page end.
struct Machine {
    // The decoder gets the address of params, and later of elements of pages, so a Machine must
    // not be copied or its pages resized while it is in use.
    TFaxParams params{};
    TFaxDecoder decoder{&params};
    std::vector<PageEnd> ends;
    std::vector<TFaxPage> pages;

    explicit Machine(std::size_t count, std::uint32_t height) : pages(count) {
        for (auto& p : pages) {
            p.dwCreate(1728, height);
        }
        decoder.BindPage(&pages[0]);
    }
    void feed(const std::vector<std::uint8_t>& bytes) {
        for (std::uint8_t b : bytes) {
            for (int i = 0; i < 8; ++i) {
                // Bits go in lowest first: 0x80 is seven zeros and then a one. Reading from the
                // top bit would scramble every code.
                if (decoder.dwProcessBit((b >> i) & 1) == 1) {
                    // Both values are read before ResetPage, because the line count starts afresh
                    // for the next page.
                    ends.push_back({decoder.dwGetLine(), decoder.dwGetSizeClass()});
                    decoder.ResetPage();
                    // ends has just grown, so its size is the index of the next page: after the
                    // first end it is 1. Once the pages are used up, no other is bound.
                    if (ends.size() < pages.size()) {
                        decoder.BindPage(&pages[ends.size()]);
                    }
                }
            }
        }
    }
};

// Black runs of one row as [first, last] column pairs.
std::vector<std::pair<std::uint32_t, std::uint32_t>> runs(const TFaxPage& p, std::uint32_t y) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> r;
    for (std::uint32_t x = 0; x < p.dwGetWidth(); ++x) {
        if (p.bIsBlack(x, y)) {
            std::uint32_t start = x;
            while (x + 1 < p.dwGetWidth() && p.bIsBlack(x + 1, y)) {
                ++x;
            }
            r.emplace_back(start, x);
        }
    }
    return r;
}

// Ten black runs two pixels wide, nine columns apart: 7 to 8, 16 to 17, and so on up to 88 to 89.
std::vector<std::pair<std::uint32_t, std::uint32_t>> preamble_runs() {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> r;
    for (std::uint32_t k = 0; k < 10; ++k) {
        r.emplace_back(7 + 9 * k, 8 + 9 * k);
    }
    return r;
}

// Tests the rows from `from` up to but not including `to`. A row of 1728 pixels is 216 bytes, and
// a white pixel is a set bit, so a white row is all 0xFF.
bool rows_white(const TFaxPage& p, std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t y = from; y < to; ++y) {
        const std::uint8_t* row = p.pGetRow(y);
        for (std::uint32_t i = 0; i < 216; ++i) {
            if (row[i] != 0xFF) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

TEST(FaxDecoderMachine, EolIsAOneAfterElevenZeros) {
    TFaxParams params{};
    TFaxDecoder d(&params);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(d.dwCheckEol(0), 0u);
    }
    // This one also clears the zeros counted so far; otherwise the eleven that follow would not be
    // a test of exactly eleven.
    EXPECT_EQ(d.dwCheckEol(1), 0u); // ten zeros only
    for (int i = 0; i < 11; ++i) {
        d.dwCheckEol(0);
    }
    EXPECT_EQ(d.dwCheckEol(1), kStepEol);
    EXPECT_EQ(d.dwCheckEol(1), 0u); // the one reset the count
}

TEST(FaxDecoderMachine, FinePageDecodesTo2444LinesWithThePreambleOnRowZero) {
    Machine run(1, 2550);
    run.feed(tolv_test::white_page(true));
    // Stops the test here if no page end was seen, since ends[0] would then not exist.
    ASSERT_EQ(run.ends.size(), 1u);
    EXPECT_EQ(run.ends[0].line, 2444u);
    EXPECT_EQ(run.ends[0].sizeClass, 1u);
    EXPECT_EQ(runs(run.pages[0], 0), preamble_runs());
    EXPECT_TRUE(rows_white(run.pages[0], 1, 2550));
}

TEST(FaxDecoderMachine, StandardPageDecodesTo1223LinesWithThePreambleOnRowOne) {
    Machine run(1, 1728);
    run.feed(tolv_test::white_page(false));
    ASSERT_EQ(run.ends.size(), 1u);
    EXPECT_EQ(run.ends[0].line, 1223u);
    EXPECT_EQ(run.ends[0].sizeClass, 0u);
    EXPECT_TRUE(runs(run.pages[0], 0).empty());
    EXPECT_EQ(runs(run.pages[0], 1), preamble_runs());
    EXPECT_TRUE(rows_white(run.pages[0], 2, 1728));
}

TEST(FaxDecoderMachine, NextPageHeaderIsLineDataOnItsRowZero) {
    std::vector<std::uint8_t> file = tolv_test::white_page(true);
    std::vector<std::uint8_t> second = file;
    file.insert(file.end(), second.begin(), second.end());
    Machine run(2, 2550);
    run.feed(file);
    ASSERT_EQ(run.ends.size(), 2u);
    EXPECT_EQ(run.ends[0].line, 2444u);
    // The same bytes gave 2444 lines as the first page. There the header comes before the first
    // EOL and is not drawn; after a page end it counts as one more line and moves the preamble
    // down to row 1.
    EXPECT_EQ(run.ends[1].line, 2445u);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> header = {
        {51, 56}, {100, 105}, {111, 113}, {117, 1727}};
    EXPECT_EQ(runs(run.pages[1], 0), header);
    EXPECT_EQ(runs(run.pages[1], 1), preamble_runs());
    EXPECT_TRUE(rows_white(run.pages[1], 2, 2550));
}

TEST(FaxDecoderMachine, ShortPageEndsButIsNotClosed) {
    BitWriter w;
    w.eol(); // sync
    for (int i = 0; i < 5; ++i) {
        // A make-up code needs a terminating code after it, so a full white line is 1728 + 0.
        w.bits("010011011"); // white 1728
        w.bits("00110101");  // white 0
        w.eol();
    }
    // With the EOL of the last line these make six in a row, which ends the page.
    for (int i = 0; i < 5; ++i) {
        w.eol();
    }
    Machine run(1, 1728);
    run.feed(w.data());
    ASSERT_EQ(run.ends.size(), 1u);
    EXPECT_EQ(run.ends[0].line, 10u); // five lines and the five EOLs after them: not subtracted
    EXPECT_EQ(run.ends[0].sizeClass, 0u);
    EXPECT_EQ(run.decoder.dwGetPagesClosed(), 0u);
}

TEST(FaxDecoderMachine, InvalidCodeSkipsToTheNextEol) {
    BitWriter w;
    w.eol();
    w.bits("11");         // white 2 starts? "11" is a prefix of white codes; continue to an invalid:
    w.bits("0000000001"); // ... white "11" + ... ends somewhere; then garbage
    w.eol();
    w.bits("0111"); // white 2
    w.bits("11");   // black 2 at column 2
    w.eol();
    Machine run(1, 100);
    run.feed(w.data());
    // The first EOL only synchronises, and the two after it each count a line. The damaged line
    // thus still takes row 0 and the good one lands on row 1, where white 2 fills columns 0 and 1
    // and black 2 fills 2 and 3.
    EXPECT_EQ(run.decoder.dwGetLine(), 2u);
    EXPECT_EQ(runs(run.pages[0], 1), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 3}}));
}

// The page number goes in before the last dot of the whole pattern, even when that dot is in a
// directory name, and at the end when there is no dot.
TEST(PageNames, BuiltFromThePattern) {
    struct Case {
        const char* pattern;
        std::uint32_t number;
        const char* name;
    } cases[] = {
        {"C:\\fax\\in.bmp", 1, "C:\\fax\\in-Page-1.bmp"},
        {"C:\\fax\\in.bmp", 1024, "C:\\fax\\in-Page-1024.bmp"},
        {"out", 2, "out-Page-2"},
        {"dir.x\\out", 1, "dir-Page-1.x\\out"},
        {"a.b.c", 3, "a.b-Page-3.c"},
    };
    for (const Case& c : cases) {
        char out[260];
        // out is not initialised, so it may be compared only after the call has reported success.
        ASSERT_EQ(build_page_name(c.pattern, c.number, out), 0u) << c.pattern;
        EXPECT_STREQ(out, c.name);
    }
}

TEST(PageNames, ANameThatWouldNotFitIsRefused) {
    char pattern[260];
    char out[260];
    // 253 characters + "-Page-1" = 260: one too many.
    std::memset(pattern, 'a', 249);
    // Copies five bytes to take the terminator along: 249 + 4 = 253 characters.
    std::memcpy(pattern + 249, ".bmp", 5);
    EXPECT_EQ(build_page_name(pattern, 1, out), 206u);
    // 252 + 7 = 259 fits exactly.
    std::memset(pattern, 'a', 248);
    std::memcpy(pattern + 248, ".bmp", 5);
    ASSERT_EQ(build_page_name(pattern, 1, out), 0u);
    EXPECT_EQ(std::strlen(out), 259u);
    // The pattern that just fitted for page 1 fails for page 10, as "-Page-10" is one character
    // longer: 252 + 8 = 260, with no room for the terminator.
    EXPECT_EQ(build_page_name(pattern, 10, out), 206u);
    // A pattern without its terminator inside the block.
    std::memset(pattern, 'b', sizeof pattern);
    EXPECT_EQ(build_page_name(pattern, 1, out), 206u);
}
