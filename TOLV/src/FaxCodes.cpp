/*
 * Turns one list of code words, written as strings of 0 and 1, into the constant tables for coding
 * and decoding runs. For each colour, build() packs every word into two encoder forms and threads
 * it into a binary tree with add_code, adding the EOL last. It then checks the shape of the
 * finished tree and has build_fast derive the multi-bit lookup tables from it. That order matters,
 * since the lookup entries hold node numbers and leaf values copied from the tree. All of this
 * happens during compilation, and code_tables hands out the result.
 */
#include "FaxCodes.h"

namespace tolv {

namespace {

struct RunCode {
    std::uint16_t run;
    const char* white;
    const char* black;
};

// ITU-T T.4, tables 1 to 3: terminating codes, make-up codes, and the extended make-up codes that both
// colours share. First bit on the line first.
constexpr RunCode kRunCodes[] = {
    {0, "00110101", "0000110111"},
    {1, "000111", "010"},
    {2, "0111", "11"},
    {3, "1000", "10"},
    {4, "1011", "011"},
    {5, "1100", "0011"},
    {6, "1110", "0010"},
    {7, "1111", "00011"},
    {8, "10011", "000101"},
    {9, "10100", "000100"},
    {10, "00111", "0000100"},
    {11, "01000", "0000101"},
    {12, "001000", "0000111"},
    {13, "000011", "00000100"},
    {14, "110100", "00000111"},
    {15, "110101", "000011000"},
    {16, "101010", "0000010111"},
    {17, "101011", "0000011000"},
    {18, "0100111", "0000001000"},
    {19, "0001100", "00001100111"},
    {20, "0001000", "00001101000"},
    {21, "0010111", "00001101100"},
    {22, "0000011", "00000110111"},
    {23, "0000100", "00000101000"},
    {24, "0101000", "00000010111"},
    {25, "0101011", "00000011000"},
    {26, "0010011", "000011001010"},
    {27, "0100100", "000011001011"},
    {28, "0011000", "000011001100"},
    {29, "00000010", "000011001101"},
    {30, "00000011", "000001101000"},
    {31, "00011010", "000001101001"},
    {32, "00011011", "000001101010"},
    {33, "00010010", "000001101011"},
    {34, "00010011", "000011010010"},
    {35, "00010100", "000011010011"},
    {36, "00010101", "000011010100"},
    {37, "00010110", "000011010101"},
    {38, "00010111", "000011010110"},
    {39, "00101000", "000011010111"},
    {40, "00101001", "000001101100"},
    {41, "00101010", "000001101101"},
    {42, "00101011", "000011011010"},
    {43, "00101100", "000011011011"},
    {44, "00101101", "000001010100"},
    {45, "00000100", "000001010101"},
    {46, "00000101", "000001010110"},
    {47, "00001010", "000001010111"},
    {48, "00001011", "000001100100"},
    {49, "01010010", "000001100101"},
    {50, "01010011", "000001010010"},
    {51, "01010100", "000001010011"},
    {52, "01010101", "000000100100"},
    {53, "00100100", "000000110111"},
    {54, "00100101", "000000111000"},
    {55, "01011000", "000000100111"},
    {56, "01011001", "000000101000"},
    {57, "01011010", "000001011000"},
    {58, "01011011", "000001011001"},
    {59, "01001010", "000000101011"},
    {60, "01001011", "000000101100"},
    {61, "00110010", "000001011010"},
    {62, "00110011", "000001100110"},
    {63, "00110100", "000001100111"},
    {64, "11011", "0000001111"},
    {128, "10010", "000011001000"},
    {192, "010111", "000011001001"},
    {256, "0110111", "000001011011"},
    {320, "00110110", "000000110011"},
    {384, "00110111", "000000110100"},
    {448, "01100100", "000000110101"},
    {512, "01100101", "0000001101100"},
    {576, "01101000", "0000001101101"},
    {640, "01100111", "0000001001010"},
    {704, "011001100", "0000001001011"},
    {768, "011001101", "0000001001100"},
    {832, "011010010", "0000001001101"},
    {896, "011010011", "0000001110010"},
    {960, "011010100", "0000001110011"},
    {1024, "011010101", "0000001110100"},
    {1088, "011010110", "0000001110101"},
    {1152, "011010111", "0000001110110"},
    {1216, "011011000", "0000001110111"},
    {1280, "011011001", "0000001010010"},
    {1344, "011011010", "0000001010011"},
    {1408, "011011011", "0000001010100"},
    {1472, "010011000", "0000001010101"},
    {1536, "010011001", "0000001011010"},
    {1600, "010011010", "0000001011011"},
    {1664, "011000", "0000001100100"},
    {1728, "010011011", "0000001100101"},
    {1792, "00000001000", "00000001000"},
    {1856, "00000001100", "00000001100"},
    {1920, "00000001101", "00000001101"},
    {1984, "000000010010", "000000010010"},
    {2048, "000000010011", "000000010011"},
    {2112, "000000010100", "000000010100"},
    {2176, "000000010101", "000000010101"},
    {2240, "000000010110", "000000010110"},
    {2304, "000000010111", "000000010111"},
    {2368, "000000011100", "000000011100"},
    {2432, "000000011101", "000000011101"},
    {2496, "000000011110", "000000011110"},
    {2560, "000000011111", "000000011111"},
};
// 64 terminating codes, 27 make-up codes up to 1728 and 13 shared ones up to 2560 make 104. With
// the duplicate check in build() this means that no table entry is left unfilled.
static_assert(sizeof(kRunCodes) / sizeof(kRunCodes[0]) == kCodeEntries);

// Eleven zeros and a one, entered in both colours' trees.
constexpr const char* kEol = "000000000001";

constexpr std::uint32_t length_of(const char* bits) {
    std::uint32_t n = 0;
    while (bits[n] != '\0') {
        ++n;
    }
    return n;
}

// Run 63 gives 63, run 64 gives 64, run 1728 gives 90 and run 2560 gives 103, the last entry. A
// run such as 65 would also land on 64, so build() refuses runs from 64 up that are not multiples
// of 64.
constexpr std::uint32_t entry_index(std::uint32_t run) {
    return run < 64 ? run : 63 + run / 64;
}

// Any inconsistency in the list (a code that is a prefix of another, a bad character, a tree that does not
// come out at exactly 108 nodes with every branch used) throws, which stops the compilation.
constexpr void add_code(TreeNode* tree, std::uint32_t& used, const char* bits, std::uint16_t value) {
    std::uint32_t node = 0;
    std::uint32_t n = length_of(bits);
    // 13 is also kFastBits + kMoreBits: a longer code could not be settled by the two lookups.
    if (n == 0 || n > 13) {
        throw "bad code length";
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        if (bits[i] != '0' && bits[i] != '1') {
            throw "bad code character";
        }
        std::uint32_t b = bits[i] == '1' ? 1 : 0;
        std::uint16_t& next = tree[node].next[b];
        if (i + 1 == n) {
            // The last bit needs a free branch: a leaf here means the same code twice, a node
            // number means a longer code runs through it.
            if (next != kInvalid) {
                throw "code is a prefix of another";
            }
            next = kLeaf;
            tree[node].value[b] = value;
        } else {
            if (next == kLeaf) {
                throw "another code is a prefix of this one";
            }
            // Nodes are numbered in order of creation and shared by codes with the same start. For
            // black, "11" (run 2) creates a node after its first 1, and "10" (run 3) then takes
            // that node's other branch.
            if (next == kInvalid) {
                if (used >= kTreeNodes) {
                    throw "tree larger than 108 nodes";
                }
                next = static_cast<std::uint16_t>(used++);
            }
            node = next;
        }
    }
}

// The zeros before the first one bit and after the last of the `length` bits that lead from the root to
// where `bits` (first bit in bit 0) end, as table entry fields.
constexpr std::uint32_t zero_fields(std::uint32_t bits, std::uint32_t length) {
    // 15 cannot be mistaken for a real count, as at most 13 bits come in.
    std::uint32_t leading = kFastNoOne;
    std::uint32_t trailing = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        if ((bits >> i) & 1) {
            if (leading == kFastNoOne) {
                leading = i;
            }
            // Each one bit restarts the count, so only the zeros after the last one remain. White
            // run 3, "1000", gives 0 leading and 3 trailing.
            trailing = 0;
        } else {
            ++trailing;
        }
    }
    return leading << 18 | trailing << 22;
}

// The table entry for `bits` (first bit in bit 0, `count` of them) walked from `node`, `used` bits having
// led there from the root along `path` (first bit in bit 0).
constexpr std::uint32_t fast_entry(const TreeNode* tree, std::uint32_t node, std::uint32_t used,
                                   std::uint32_t path, std::uint32_t bits, std::uint32_t count,
                                   bool mayContinue) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t b = (bits >> i) & 1;
        const std::uint32_t next = tree[node].next[b];
        const std::uint32_t length = used + i + 1;
        // Only the bits walked so far are kept, placed above the `used` bits of the path; the
        // lookahead beyond the code must not count as its zeros.
        const std::uint32_t all = path | (bits & ((1u << (i + 1)) - 1)) << used;
        if (next == kLeaf) {
            const std::uint32_t value = tree[node].value[b];
            // White run 2 is "0111", so each index whose low four bits are 1110 gets value 2,
            // length 4 and one leading zero: 0x44002. The EOL is left to the bit walk because its
            // value 7777 does not fit the 12-bit run field and would spill into the length.
            return value == kEolValue ? kFastWalk << 16
                                      : value | length << 12 | kFastCode << 16 | zero_fields(all, length);
        }
        if (next == kInvalid) {
            // The length includes the bit that left the tree: "000000001" is invalid after 9 bits
            // with 8 leading zeros.
            return length << 12 | kFastInvalid << 16 | zero_fields(all, length);
        }
        node = next;
    }
    // fast_node shifts without a mask, so this kind carries no zero counts above the node number.
    return mayContinue ? node << 18 | kFastMore << 16 : kFastWalk << 16;
}

// The root table must be filled first, because its kFastMore entries name the nodes that get a
// second table. Rows of `more` for other nodes stay zero, which would read as a code of length 0,
// so that table may only be indexed with a node from such an entry.
constexpr void build_fast(CodeTables& t, int colour) {
    const TreeNode* tree = t.tree[colour];
    for (std::uint32_t bits = 0; bits < (1u << kFastBits); ++bits) {
        t.fast[colour][bits] = fast_entry(tree, 0, 0, 0, bits, kFastBits, true);
    }
    // The nodes that kFastBits bits lead to, with the path that leads there.
    for (std::uint32_t path = 0; path < (1u << kFastBits); ++path) {
        const std::uint32_t e = t.fast[colour][path];
        if (fast_kind(e) == kFastMore) {
            for (std::uint32_t bits = 0; bits < (1u << kMoreBits); ++bits) {
                // Lengths and zero counts run from the root, hence the 9 bits used and the path
                // passed in. A tree node has just one path to it, so no row is written twice with
                // different counts.
                t.more[colour][fast_node(e)][bits] =
                    fast_entry(tree, fast_node(e), kFastBits, path, bits, kMoreBits, false);
            }
        }
    }
}

constexpr CodeTables build() {
    CodeTables t{};
    for (int colour = 0; colour < 2; ++colour) {
        for (std::uint32_t i = 0; i < kTreeNodes; ++i) {
            // Zero would be a link back to the root, so unused branches have to be marked
            // explicitly.
            t.tree[colour][i] = TreeNode{{kInvalid, kInvalid}, {0, 0}};
        }
        // Node 0 is the root, so the first node handed out is 1.
        std::uint32_t used = 1;
        bool seen[kCodeEntries] = {};
        for (const RunCode& rc : kRunCodes) {
            const char* bits = colour == 0 ? rc.white : rc.black;
            std::uint32_t index = entry_index(rc.run);
            // Runs above 2560 fail the index test: 2624 would give 104, one past the end.
            if (index >= kCodeEntries || seen[index] || (rc.run >= 64 && rc.run % 64 != 0)) {
                throw "bad run length";
            }
            seen[index] = true;
            std::uint32_t n = length_of(bits);
            std::uint32_t code = 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                code |= (bits[i] == '1' ? 1u : 0u) << (31 - i);
            }
            // White run 2, "0111", becomes 0x70000004. A code of 13 bits reaches down to bit 19,
            // well clear of the length in bits 0 to 4.
            t.code[colour][index] = code | n;
            std::uint32_t stream = 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                stream |= (bits[i] == '1' ? 1u : 0u) << i;
            }
            // The same code in stream order is 0x0400000E, its first bit, the 0, now in bit 0.
            t.stream[colour][index] = stream | (n << 24);
            add_code(t.tree[colour], used, bits, rc.run);
        }
        add_code(t.tree[colour], used, kEol, kEolValue);
        if (used != kTreeNodes) {
            throw "tree not of 108 nodes";
        }
        // Only the four strings that start like the EOL and leave it are unused branches.
        std::uint32_t invalid = 0;
        for (std::uint32_t i = 0; i < kTreeNodes; ++i) {
            invalid += (t.tree[colour][i].next[0] == kInvalid) + (t.tree[colour][i].next[1] == kInvalid);
        }
        // The counts must add up: 108 nodes have 216 branches, of which 107 lead to nodes, 105 are
        // leaves (104 runs and the EOL) and 4 remain. Those are eight, nine or ten zeros followed
        // by a one, and twelve zeros.
        if (invalid != 4) {
            throw "unexpected unused branches";
        }
        build_fast(t, colour);
    }
    return t;
}

constexpr CodeTables kTables = build();

} // namespace

// The reference is to a constant with static storage, so it stays valid for the whole run and
// needs no set-up call.
const CodeTables& code_tables() {
    return kTables;
}

} // namespace tolv
