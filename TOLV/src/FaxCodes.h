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

struct CodeTables {
    std::uint32_t code[2][kCodeEntries]; // [0] white, [1] black
    // The same codes in stream order: first bit in bit 0, the length in bits 24 to 31.
    std::uint32_t stream[2][kCodeEntries];
    TreeNode tree[2][kTreeNodes];
};

// The one instance, a compile-time constant.
const CodeTables& code_tables();

inline std::uint32_t code_length(std::uint32_t entry) {
    return entry & 0x1F;
}

} // namespace tolv
