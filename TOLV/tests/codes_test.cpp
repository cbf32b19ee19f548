/*
 * Checks the code tables from both sides: the entries the encoder uses and the trees the decoder
 * walks. Entries are turned into strings of 0 and 1, compared with sample code words, then fed bit
 * by bit through the tree of the same colour, which must give back the run each index stands for.
 * Colour 0 is white and colour 1 is black throughout. The last tests count the tree's slots and
 * check where a walk starts again.
 */
#include "FaxCodes.h"
#include "FaxDecoder.h"

#include <gtest/gtest.h>

#include <string>

using namespace tolv;

namespace {

// Reads the code from bit 31 downwards and stops after code_length bits, so an entry with top bits
// 0111 and length 4 gives "0111" and its length field never gets into the text.
std::string code_string(std::uint32_t entry) {
    std::string s;
    for (std::uint32_t i = 0; i < code_length(entry); ++i) {
        s += (entry & (0x80000000u >> i)) ? '1' : '0';
    }
    return s;
}

// Feeds the bits to a fresh walker; the result of the last step, with `more` false if an earlier step
// already ended the walk.
std::uint32_t walk(int colour, const std::string& bits, std::uint32_t& value, bool& earlyEnd) {
    TCodeTree tree(code_tables().tree[colour]);
    earlyEnd = false;
    std::uint32_t r = kStepMore;
    for (std::size_t i = 0; i < bits.size(); ++i) {
        r = tree.dwStep(bits[i] == '1' ? 1 : 0, &value);
        // A result on the last bit is the expected end; only one that comes while bits remain
        // shows that a shorter code was matched first.
        if (r != kStepMore && i + 1 < bits.size()) {
            earlyEnd = true;
        }
    }
    return r;
}

} // namespace

TEST(T4Codes, SampleCodeWordsFromTheStandard) {
    struct Case {
        int colour;
        std::uint32_t index;
        const char* bits;
    } cases[] = {
        {0, 0, "00110101"},       {1, 0, "0000110111"},
        {0, 1, "000111"},         {1, 1, "010"},
        {0, 2, "0111"},           {1, 2, "11"},
        {0, 7, "1111"},           {1, 3, "10"},
        {0, 63, "00110100"},      {1, 63, "000001100111"},
        {0, 64, "11011"},         {1, 64, "0000001111"},
        {0, 90, "010011011"},     {1, 90, "0000001100101"},
        {0, 91, "00000001000"},   {1, 91, "00000001000"},
        {0, 103, "000000011111"}, {1, 103, "000000011111"},
        {0, 89, "011000"},        {1, 19, "00001100111"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(code_string(code_tables().code[c.colour][c.index]), c.bits) << c.colour << "/" << c.index;
    }
}

TEST(T4Codes, EntriesAreLeftAlignedWithTheirLength) {
    for (int colour = 0; colour < 2; ++colour) {
        for (std::uint32_t i = 0; i < kCodeEntries; ++i) {
            std::uint32_t e = code_tables().code[colour][i];
            std::uint32_t n = code_length(e);
            // These must be ASSERTs: with a length of 0 the mask below would shift by 32, which is
            // undefined for a 32-bit value.
            ASSERT_GE(n, 2u);
            ASSERT_LE(n, 13u);
            // Nothing between the code and the length field.
            EXPECT_EQ(e & ~(0xFFFFFFFFu << (32 - n)) & ~0x1Fu, 0u) << colour << "/" << i;
        }
    }
}

TEST(T4Codes, EveryEncoderEntryDecodesToItsRunInTheTreeOfItsColour) {
    for (int colour = 0; colour < 2; ++colour) {
        for (std::uint32_t i = 0; i < kCodeEntries; ++i) {
            std::uint32_t value = 0;
            bool early = false;
            std::uint32_t r = walk(colour, code_string(code_tables().code[colour][i]), value, early);
            // Indexes 0 to 63 are the runs themselves, later ones are multiples of 64: index 64
            // gives 64, index 90 gives 27 * 64 = 1728 and index 103 gives 40 * 64 = 2560.
            std::uint32_t run = i < 64 ? i : (i - 63) * 64;
            EXPECT_FALSE(early);
            EXPECT_EQ(r, kStepCode);
            EXPECT_EQ(value, run) << colour << "/" << i;
        }
    }
}

TEST(T4Codes, TreesHaveExactlyTheEolAndFourInvalidBranches) {
    for (int colour = 0; colour < 2; ++colour) {
        std::uint32_t value = 0;
        bool early = false;
        EXPECT_EQ(walk(colour, "000000000001", value, early), kStepEol);
        EXPECT_EQ(value, 7777u);
        EXPECT_FALSE(early);
        // After eight zeros only the EOL is left, so a one as the 9th, 10th or 11th bit, or a
        // twelfth zero, is invalid at exactly that bit.
        for (const char* bad : {"000000000000", "00000000001", "0000000001", "000000001"}) {
            EXPECT_EQ(walk(colour, bad, value, early), kStepInvalid) << bad;
            EXPECT_FALSE(early) << bad;
        }
        // Every other slot of the 108 nodes is used.
        int leaves = 0, invalid = 0, inner = 0;
        for (std::uint32_t n = 0; n < kTreeNodes; ++n) {
            for (int b = 0; b < 2; ++b) {
                std::uint16_t next = code_tables().tree[colour][n].next[b];
                leaves += next == kLeaf;
                invalid += next == kInvalid;
                inner += next < kTreeNodes;
            }
        }
        // The three counts add up to 105 + 4 + 107 = 216, the two slots of each of the 108 nodes,
        // so no slot holds anything else; 107 fits one link to each node but the root.
        EXPECT_EQ(leaves, 105);
        EXPECT_EQ(invalid, 4);
        EXPECT_EQ(inner, 107);
    }
}

TEST(T4Codes, WalkerRewindsAfterACodeAndOnRequest) {
    TCodeTree tree(code_tables().tree[1]);
    std::uint32_t value = 0;
    EXPECT_EQ(tree.dwStep(1, &value), kStepMore);
    EXPECT_EQ(tree.dwStep(7, &value), kStepCode); // any nonzero is a one: "11" is black 2
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(tree.dwStep(0, &value), kStepMore);
    // Drops the zero just fed. Without this the next two bits would complete "010", black 1, which
    // also returns kStepCode, so only the check of the value tells the two apart.
    tree.Rewind();
    EXPECT_EQ(tree.dwStep(1, &value), kStepMore);
    EXPECT_EQ(tree.dwStep(0, &value), kStepCode); // "10" is black 3
    EXPECT_EQ(value, 3u);
}
