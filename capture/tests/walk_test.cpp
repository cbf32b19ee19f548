#include "capture/walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace ov9k;

namespace {

// A message of `size` bytes (at least a frame) with the given magic; the rest is a pattern.
void append(std::vector<std::uint8_t>& buf, std::uint32_t size, std::uint32_t magic = DRIVER_MESSAGE_MAGIC,
            std::uint32_t pad = 0) {
    std::size_t at = buf.size();
    // A size beyond any buffer is written as a bare frame.
    std::uint32_t bytes = size > (1u << 20) ? 8 : std::max<std::uint32_t>(size, 8);
    buf.resize(at + bytes + pad, 0x5A);
    std::memcpy(&buf[at], &size, 4);
    std::memcpy(&buf[at + 4], &magic, 4);
}

struct Seen {
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> sizes;
};

// Walks a heap copy of exactly `fill` bytes, so that a read past the fill shows under AddressSanitizer.
WalkResult walk(const std::vector<std::uint8_t>& data, std::uint32_t fill, Spacing spacing,
                std::uint32_t minSize, Seen& seen) {
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[fill ? fill : 1]);
    if (fill) {
        std::memcpy(exact.get(), data.data(), fill);
    }
    const std::uint8_t* base = exact.get();
    return walk_messages(exact.get(), fill, minSize, spacing, [&](const std::uint8_t* m, std::uint32_t size) {
        seen.offsets.push_back(std::uint32_t(m - base));
        seen.sizes.push_back(size);
    });
}

struct WalkCase {
    const char* name;
    std::vector<std::uint32_t> sizes; // messages laid out as the device spaces them
    std::uint32_t badMagicAt;         // index of the message with a wrong magic, or ~0
    std::int64_t fillDelta;           // fill = laid-out bytes + delta
    Spacing spacing;
    std::uint32_t minSize;
    WalkEnd end;
    std::vector<std::uint32_t> offsets; // offsets handed over
};

class WalkCases : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkCases, HandsOverWholeMessagesOnly) {
    const WalkCase& c = GetParam();
    std::vector<std::uint8_t> buf;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        std::uint32_t pad = 0;
        if (c.spacing == Spacing::Round4) {
            pad = std::uint32_t(vesmon_spacing(c.sizes[i]) - c.sizes[i]);
        }
        append(buf, c.sizes[i], i == c.badMagicAt ? 0xEBCD00AEu : DRIVER_MESSAGE_MAGIC, pad);
    }
    std::uint32_t fill = std::uint32_t(std::int64_t(buf.size()) + c.fillDelta);
    buf.resize(std::max<std::size_t>(buf.size(), fill), 0);
    Seen seen;
    WalkResult r = walk(buf, fill, c.spacing, c.minSize, seen);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(seen.offsets, c.offsets);
    EXPECT_EQ(r.messages, c.offsets.size());
    if (c.end == WalkEnd::Complete) {
        EXPECT_EQ(r.offset, fill);
    }
}

constexpr std::uint32_t NONE = ~0u;
constexpr Spacing EX = Spacing::Exact;
constexpr Spacing R4 = Spacing::Round4;

INSTANTIATE_TEST_SUITE_P(
    Buffers, WalkCases,
    ::testing::Values(
        WalkCase{"EmptyFill", {}, NONE, 0, EX, 44, WalkEnd::Complete, {}},
        WalkCase{"FirstMagicWrong", {60, 48}, 0, 0, EX, 44, WalkEnd::WrongMagic, {}},
        WalkCase{"ThirdMagicWrong", {60, 48, 44, 50}, 2, 0, EX, 44, WalkEnd::WrongMagic, {0, 60}},
        WalkCase{"LogMessagesNotRounded", {60, 48}, NONE, 0, EX, 44, WalkEnd::Complete, {0, 60}},
        WalkCase{"OddSizesBackToBack", {45, 47, 44}, NONE, 0, EX, 44, WalkEnd::Complete, {0, 45, 92}},
        WalkCase{"VesmonRoundedToFour", {45, 40}, NONE, 0, R4, 32, WalkEnd::Complete, {0, 48}},
        // The last message's rounding lies beyond the fill: 45 bytes in a fill of 45.
        WalkCase{"VesmonLastUnrounded", {40, 45}, NONE, -3, R4, 32, WalkEnd::Complete, {0, 40}},
        WalkCase{"HeaderTooShort", {60, 43, 60}, NONE, 0, EX, 44, WalkEnd::TooShort, {0}},
        WalkCase{"VesmonTooShort", {32, 31}, NONE, 1, R4, 32, WalkEnd::TooShort, {0}},
        WalkCase{"SizeZeroEndsWalk", {44, 0}, NONE, 0, EX, 44, WalkEnd::TooShort, {0}},
        WalkCase{"ReachesPastFill", {60, 48}, NONE, -1, EX, 44, WalkEnd::PastFill, {0}},
        WalkCase{"HugeSize", {60, 0xFFFFFFFFu}, NONE, 0, EX, 44, WalkEnd::PastFill, {0}},
        // Trailing bytes too few to hold a frame: nothing is read from them.
        WalkCase{"TailShorterThanFrame", {60}, NONE, 5, EX, 44, WalkEnd::TooShort, {0}},
        WalkCase{"TailShorterThanFrameVesmon", {33}, NONE, 7, R4, 32, WalkEnd::TooShort, {0}}),
    [](const ::testing::TestParamInfo<WalkCase>& p) { return std::string(p.param.name); });

TEST(Walk, HandlerCanStopTheWalk) {
    std::vector<std::uint8_t> buf;
    append(buf, 44);
    append(buf, 44);
    append(buf, 44);
    int calls = 0;
    WalkResult r = walk_log_messages(buf.data(), std::uint32_t(buf.size()),
                                     [&](const std::uint8_t*, std::uint32_t) { return ++calls < 2; });
    EXPECT_EQ(r.end, WalkEnd::Stopped);
    EXPECT_EQ(r.offset, 44u);
    EXPECT_EQ(calls, 2);
}

TEST(Walk, WrongMagicReportsItsOffset) {
    std::vector<std::uint8_t> buf;
    append(buf, 48);
    append(buf, 48, 0);
    WalkResult r = walk_vesmon_messages(buf.data(), std::uint32_t(buf.size()), [](auto, auto) {});
    EXPECT_EQ(r.end, WalkEnd::WrongMagic);
    EXPECT_EQ(r.offset, 48u);
    EXPECT_EQ(r.messages, 1u);
}

} // namespace
