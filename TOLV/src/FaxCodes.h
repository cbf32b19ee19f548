// ITU-T T.4 one-dimensional (modified Huffman) run codes, in the two forms the codec uses: per colour a
// table of 104 encoder entries and a decoding tree of 108 nodes. Both are built at compile time from one
// list of code words, so encoder and decoder cannot disagree.
#pragma once

#include <cstdint>

namespace tolv {

// Encoder entry: the code left-aligned (first bit in bit 31), its length in bits 0 to 4.
// Entry i (0..63) is the terminating code of run i; entry 63 + k (1..40) the make-up code of 64 * k.
constexpr std::uint32_t kCodeEntries = 104;

// Decoding tree node: per input bit the next node (below kTreeNodes), kLeaf or kInvalid, and the value.
struct TreeNode {
    std::uint16_t next[2];
    std::uint16_t value[2];
};
static_assert(sizeof(TreeNode) == 8);

constexpr std::uint32_t kTreeNodes = 108;
constexpr std::uint16_t kLeaf = 0xFFFE;
constexpr std::uint16_t kInvalid = 0xFFFF;
constexpr std::uint16_t kEolValue = 7777;

// Several bits at a time, read from the same trees: per colour an entry for each value of the next
// kFastBits bits from the root (first bit in bit 0), and for the codes longer than that an entry for each
// value of the next kMoreBits bits from the node that the first ones lead to.
constexpr std::uint32_t kFastBits = 9;
constexpr std::uint32_t kMoreBits = 4;
// Entry: bits 0 to 11 the run length, 12 to 15 the bits used (counted from the root), 16 and 17 the kind;
// then for kind more bits 18 to 24 the node reached, for the others bits 18 to 21 the zeros before the first
// one bit of the bits used (15: they are all zeros) and 22 to 25 the zeros after the last.
enum FastKind : std::uint32_t {
    kFastCode = 0,    // a run code of that length
    kFastInvalid = 1, // the bits form no code
    kFastWalk = 2,    // the EOL code, or anything the table does not settle: walk bit by bit
    kFastMore = 3,    // a longer code: look up the next bits from the node given
};
constexpr std::uint32_t fast_value(std::uint32_t e) {
    return e & 0xFFF;
}
constexpr std::uint32_t fast_length(std::uint32_t e) {
    return (e >> 12) & 0xF;
}
constexpr std::uint32_t fast_kind(std::uint32_t e) {
    return (e >> 16) & 3;
}
constexpr std::uint32_t fast_node(std::uint32_t e) {
    return e >> 18;
}
constexpr std::uint32_t kFastNoOne = 15;
constexpr std::uint32_t fast_leading_zeros(std::uint32_t e) {
    return (e >> 18) & 0xF;
}
constexpr std::uint32_t fast_trailing_zeros(std::uint32_t e) {
    return (e >> 22) & 0xF;
}

struct CodeTables {
    std::uint32_t code[2][kCodeEntries]; // [0] white, [1] black
    // The same codes in stream order: first bit in bit 0, the length in bits 24 to 31.
    std::uint32_t stream[2][kCodeEntries];
    TreeNode tree[2][kTreeNodes];
    std::uint32_t fast[2][1u << kFastBits];
    std::uint32_t more[2][kTreeNodes][1u << kMoreBits];
};

// The one instance, a compile-time constant.
const CodeTables& code_tables();

inline std::uint32_t code_length(std::uint32_t entry) {
    return entry & 0x1F;
}

} // namespace tolv
