// The decoder against the bit-by-bit reference (reference_decoder.h), through both of its entries: the fax
// file to page files, and the in-memory one that the fuzzer uses. Real pages (ours and netpbm's), the edge
// cases of the format, and many damaged pages made from a fixed seed: the same page count, size classes
// and pixels every time.
#include "FaxDecoder.h"
#include "FaxEncoder.h"
#include "fax_bits.h"
#include "reference_decoder.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

using namespace tolv;
using namespace tolv_test;

namespace {

struct Collect : TPageSink {
    DecodeResult result;
    std::vector<std::uint8_t> bits;
    std::uint32_t dwPutPage(const TFaxPage& page, std::uint32_t number, std::uint32_t sizeClass) override {
        EXPECT_EQ(number, result.digests.size() + 1);
        EXPECT_EQ(page.dwGetWidth(), 1728u);
        EXPECT_EQ(page.dwGetHeight(), 2444u);
        bits.resize(page.dwGetImageSize());
        page.dwGetBits(bits.data());
        result.add(bits.data(), bits.size(), sizeClass);
        return 0;
    }
};

constexpr std::uint32_t kUnsetCount = 77;
constexpr std::uint32_t kUnsetClass = 78;

TFaxParams params_with(const std::string& fax, const std::string& pattern) {
    TFaxParams p;
    std::memset(&p, 0, sizeof p);
    std::strncpy(p.szFaxFile, fax.c_str(), sizeof p.szFaxFile - 1);
    std::strncpy(p.szBmpFile, pattern.c_str(), sizeof p.szBmpFile - 1);
    p.dwPageCount = kUnsetCount;
    p.dwPageClass = kUnsetClass;
    return p;
}

void expect_same(const DecodeResult& want, const DecodeResult& got, const std::string& what) {
    EXPECT_EQ(got.status, want.status) << what;
    EXPECT_EQ(got.pageCount, want.pageCount) << what;
    EXPECT_EQ(got.pageClass, want.pageClass) << what;
    EXPECT_EQ(got.classes, want.classes) << what;
    ASSERT_EQ(got.digests.size(), want.digests.size()) << what;
    for (std::size_t i = 0; i < want.digests.size(); ++i) {
        if (got.digests[i] == want.digests[i]) {
            continue;
        }
        std::string where;
        if (i < want.pages.size() && i < got.pages.size() && got.pages[i].size() == 2444 * 216 &&
            want.pages[i].size() == 2444 * 216) {
            for (std::size_t b = 0; b < 2444 * 216 && where.empty(); ++b) {
                const std::size_t at = (2443 - b / 216) * 216 + b % 216; // from the top row down
                if (got.pages[i][at] != want.pages[i][at]) {
                    where =
                        ", first on row " + std::to_string(b / 216) + " from byte " + std::to_string(b % 216);
                }
            }
        }
        ADD_FAILURE() << what << ": page " << i + 1 << " differs" << where;
        return;
    }
}

} // namespace

class Differential : public testing::Test {
protected:
    TempDir dir;
    int files = 0;

    // Both entries against the reference. The file entry writes a page file per page, so it is left out
    // where there are hundreds.
    void check(const std::vector<std::uint8_t>& input, const std::string& what, bool viaFile = true) {
        const DecodeResult want = ReferenceDecoder::decode(input, kUnsetCount, kUnsetClass);

        Collect sink;
        TFaxParams m = params_with("", "");
        auto memory = std::make_unique<TFaxDecoder>(&m);
        sink.result.status =
            memory->dwDecodeBytes(input.data(), static_cast<std::uint32_t>(input.size()), &sink);
        sink.result.pageCount = m.dwPageCount;
        sink.result.pageClass = m.dwPageClass;
        expect_same(want, sink.result, what + " (in memory)");

        if (!viaFile) {
            return;
        }
        const std::string name = "in" + std::to_string(files++);
        write_file(dir.file(name + ".dcs"), input);
        TFaxParams f = params_with(dir.file(name + ".dcs"), dir.file(name + ".bmp"));
        DecodeResult got;
        got.status = std::make_unique<TFaxDecoder>(&f)->dwDecode();
        got.pageCount = f.dwPageCount;
        got.pageClass = f.dwPageClass;
        for (std::uint32_t n = 1;; ++n) {
            const std::string page = dir.file(name + "-Page-" + std::to_string(n) + ".bmp");
            if (!exists(page)) {
                break;
            }
            std::vector<std::uint8_t> bytes = read_file(page);
            EXPECT_EQ(bytes.size(), 527966u) << what;
            if (bytes.size() > 62) {
                got.add(bytes.data() + 62, bytes.size() - 62, 0);
            }
            std::filesystem::remove(page);
        }
        std::filesystem::remove(dir.file(name + ".dcs"));
        got.classes = want.classes; // page files do not tell their class; the memory entry checked them
        expect_same(want, got, what + " (page files)");
    }

    std::vector<std::uint8_t> encoded(const Picture& pic, bool fine) {
        write_file(dir.file("pic.bmp"), bmp_bytes(pic, false));
        std::filesystem::remove(dir.file("pic.dcs"));
        TFaxParams p = params_with(dir.file("pic.dcs"), dir.file("pic.bmp"));
        p.dwFineMode = fine ? 1 : 0;
        p.dwStretch = 0;
        EXPECT_EQ(std::make_unique<TFaxEncoder>(&p)->dwEncodePage(), 0u);
        return read_file(dir.file("pic.dcs"));
    }
};

TEST_F(Differential, PagesOfTheEncoder) {
    const std::vector<std::uint8_t> fine = encoded(detailed_picture(), true);
    const std::vector<std::uint8_t> standard = encoded(detailed_picture(), false);
    check(fine, "detailed fine page");
    check(standard, "detailed standard page");
    std::vector<std::uint8_t> both = fine;
    both.insert(both.end(), standard.begin(), standard.end());
    both.insert(both.end(), fine.begin(), fine.end());
    check(both, "three pages");
    check(encoded(noisy_picture(20), true), "noisy fine page");
    check(encoded(text_picture(), false), "text standard page");
    // The reader's buffer ends at other places in the codes.
    for (std::size_t shift : {1, 2, 3, 5}) {
        std::vector<std::uint8_t> shifted(shift, 0x00);
        shifted.insert(shifted.end(), both.begin(), both.end());
        check(shifted, "three pages behind " + std::to_string(shift) + " zero bytes");
    }
}

#if !defined(_WIN32)
TEST_F(Differential, PagesOfNetpbm) {
    if (!have("pbmtog3")) {
        GTEST_SKIP() << "netpbm is not installed";
    }
    struct Case {
        const char* what;
        Picture pic;
    } cases[] = {
        {"detailed", detailed_picture()},
        {"noisy", noisy_picture(30)},
        {"text", text_picture()},
    };
    for (const Case& c : cases) {
        write_file(dir.file("pic.pbm"), pbm_bytes(c.pic));
        ASSERT_TRUE(run_pbmtog3(dir.file("pic.pbm"), dir.file("pic.g3")));
        std::vector<std::uint8_t> g3 = read_file(dir.file("pic.g3"));
        check(dcs_wrapped(g3), std::string(c.what) + " page of pbmtog3");
        check(g3, std::string(c.what) + " page of pbmtog3 without a header");
    }
}
#endif

TEST_F(Differential, EdgeCasesOfTheFormat) {
    const std::vector<std::uint8_t> white = white_page(true);
    auto cut = [](const std::vector<std::uint8_t>& v, std::size_t n) {
        return std::vector<std::uint8_t>(v.begin(),
                                         v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size())));
    };
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases = {
        {"empty", {}},
        {"one byte", {0x80}},
        {"header only", cut(white, 24)},
        {"cut after 10 lines", cut(white, 24 + 10 * 50)},
        {"cut after 30 lines", cut(white, 24 + 30 * 50)},
        {"cut in the middle", cut(white, white.size() / 2)},
        {"cut inside the closing EOLs", cut(white, white.size() - 5)},
        {"zeros", std::vector<std::uint8_t>(100000, 0x00)},
        {"ones", std::vector<std::uint8_t>(100000, 0xFF)},
        {"standard white page", white_page(false)},
    };
    // Random bytes.
    std::vector<std::uint8_t> noise(300000);
    std::uint32_t seed = 7;
    for (auto& b : noise) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    cases.emplace_back("random bytes", noise);
    {
        // Short pages closed by six EOLs, then lines after the last one.
        BitWriter w;
        w.eol();
        for (int i = 0; i < 3; ++i) {
            w.bits("010011011"
                   "00110101");
            w.eol();
        }
        for (int i = 0; i < 5; ++i) {
            w.eol();
        }
        for (int i = 0; i < 24; ++i) {
            w.bits("0111"
                   "11");
            w.eol();
        }
        cases.emplace_back("short page and lines after it", w.data());
    }
    {
        // Over 4000 lines, runs past the right edge (white 2560 and 1792 make-up codes), black runs long
        // and short, codes with no room for their EOL, and a file that ends in zeros and starts with a one.
        BitWriter w;
        w.bit(true);
        w.eol();
        for (int i = 0; i < 4200; ++i) {
            if (i % 3 == 0) {
                w.bits("000000011111"); // white 2560
                w.bits("0111");         // white 2
            } else {
                w.bits("0111");          // white 2
                w.bits("0000001100101"); // black 1728
                w.bits("000011");        // black 13
            }
            if (i % 7 == 0) {
                w.bits("0000000001"); // invalid: skip to the EOL
            }
            w.eol();
        }
        w.zeros(40);
        cases.emplace_back("tall page with long runs", w.data());
    }
    {
        // EOLs with and without fill, and EOLs in a row before the first run of a page.
        BitWriter w;
        for (int page = 0; page < 3; ++page) {
            for (int i = 0; i < 4; ++i) {
                w.eol();
            }
            for (int i = 0; i < 30; ++i) {
                w.bits("1000");  // white 3
                w.bits("10");    // black 3
                w.zeros(i % 13); // fill of 0 to 12 bits
                w.eol();
            }
            for (int i = 0; i < 6; ++i) {
                w.eol();
            }
        }
        cases.emplace_back("fill and absorbed EOLs", w.data());
    }
    for (const auto& [what, bytes] : cases) {
        check(bytes, what);
    }
}

TEST_F(Differential, MorePagesThanTheLimit) {
    BitWriter w;
    for (int i = 0; i < 1030; ++i) {
        w.eol();
        w.bits("00110101");
        for (int k = 0; k < 6; ++k) {
            w.eol();
        }
    }
    check(w.data(), "1030 short pages", false);
}

// Damaged copies of a short real page, as a fuzzer makes them: bits flipped, bytes overwritten, ranges
// removed, repeated or moved, EOLs and runs of zeros put in, pages joined.
TEST_F(Differential, DamagedPages) {
    // A page of 120 lines of text: the encoder's page of a picture with text at its top, up to the end of
    // its 120th line, then the eight closing EOLs.
    Picture text = text_picture();
    Picture top(1728, 2444);
    for (std::uint32_t y = 0; y < 120; ++y) {
        top.black[y] = text.black[150 + y];
    }
    const std::vector<std::uint8_t> full = encoded(top, true);
    BitWriter lines;
    std::uint32_t zeros = 0, eols = 0;
    for (std::size_t i = 0; i < full.size() * 8 && eols < 121; ++i) {
        const bool one = (full[i / 8] >> (i % 8)) & 1;
        lines.bit(one);
        eols += one && zeros >= 11 ? 1 : 0;
        zeros = one ? 0 : zeros + 1;
    }
    for (int k = 0; k < 8; ++k) {
        lines.eol();
    }
    const std::vector<std::uint8_t> page = lines.data();
    std::uint32_t seed = 2024;
    auto rnd = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return n == 0 ? 0 : (seed >> 8) % n;
    };
    std::vector<std::uint8_t> other = white_page(false);
    other.resize(4000);
    for (int i = 0; i < 120; ++i) {
        std::vector<std::uint8_t> v = page;
        const int edits = 1 + static_cast<int>(rnd(6));
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rnd(static_cast<std::uint32_t>(v.size()));
            const std::size_t len = 1 + rnd(200);
            switch (rnd(8)) {
            case 0:
                v[at] ^= static_cast<std::uint8_t>(1u << rnd(8));
                break;
            case 1:
                v[at] = static_cast<std::uint8_t>(rnd(256));
                break;
            case 2:
                v.erase(v.begin() + static_cast<std::ptrdiff_t>(at),
                        v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), at + len)));
                break;
            case 3: {
                std::vector<std::uint8_t> piece(
                    v.begin() + static_cast<std::ptrdiff_t>(at),
                    v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), at + len)));
                const std::size_t to = rnd(static_cast<std::uint32_t>(v.size()));
                v.insert(v.begin() + static_cast<std::ptrdiff_t>(to), piece.begin(), piece.end());
                break;
            }
            case 4: {
                // EOLs in a row (enough for a page end now and then), at a bit offset
                BitWriter w;
                w.zeros(rnd(8));
                for (std::uint32_t k = 0, n = 1 + rnd(8); k < n; ++k) {
                    w.eol();
                }
                v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), w.data().begin(), w.data().end());
                break;
            }
            case 5:
                v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), len, 0x00);
                break;
            case 6:
                v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), other.begin(),
                         other.begin() +
                             static_cast<std::ptrdiff_t>(rnd(static_cast<std::uint32_t>(other.size()))));
                break;
            default:
                v.insert(v.end(), page.begin(), page.end());
                break;
            }
            if (v.empty()) {
                v.push_back(0x80);
            }
        }
        check(v, "damaged page " + std::to_string(i), i % 6 == 0);
        if (HasFailure()) {
            return;
        }
    }
}
