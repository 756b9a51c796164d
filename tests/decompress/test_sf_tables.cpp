// Packed Shannon-Fano trees: reading, expansion, code assignment and the
// 8-bit decode tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "decompress/sf_tables.h"
#include "support/implode_trees.h"

namespace {

using testsupport::big_dist;
using testsupport::big_len;
using testsupport::big_lit;
using testsupport::bin_dist;
using testsupport::bin_len;
using testsupport::expand_packed;
using testsupport::text_dist;
using testsupport::text_len;

// Byte source for READ_SF_TABLES over a vector.
std::vector<uint8_t> src_bytes;
// The callback ignores its context argument, so vector and position are shared state: a test sets
// both before each read, or the reader carries on from the previous case.
size_t src_pos;
// At the end it returns -1 without advancing, so src_pos counts only bytes really delivered: {3,
// 0xF5, 0xF5} ends at 3 however often the reader asks again.
int next_src_byte(void *) { return src_pos < src_bytes.size() ? src_bytes[src_pos++] : -1; }

// GEN_TABLE works in a scratch area that the caller supplies and that is dropped on return. The
// symbol count goes in as 16 bits because a literal tree has 256 symbols, one too many for a byte.
std::vector<uint16_t> codes_for(const std::vector<uint8_t> &lens) {
    std::vector<uint16_t> codes(lens.size());
    uint8_t scratch[SF_SCRATCH_SIZE];
    GEN_TABLE(codes.data(), lens.data(), scratch, static_cast<uint16_t>(lens.size()));
    return codes;
}

// ---------------------------------------------------------------------------
// Reading packed trees
// ---------------------------------------------------------------------------

struct ReadCase {
    const char *what;
    uint16_t n;
    // The first byte is the number of packed bytes less one. In each packed byte the high nibble
    // is the run length less one and the low nibble the code length less one, so 0xF5 is 16
    // symbols of 6 bits and {3, four times 0xF5} fills 64 symbols.
    std::vector<uint8_t> input;
    int result;       // READ_SF_TABLES result
    size_t consumed;  // bytes taken from the input
};

TEST(SfTablesRead, PackedTreesGoodAndBad) {
    const ReadCase cases[] = {
        {"four runs of 16 symbols of 6 bits", 64, {3, 0xF5, 0xF5, 0xF5, 0xF5, 0x77}, 0, 5},
        {"count byte equal to the symbol count", 64, {64, 0xF5, 0xF5, 0xF5, 0xF5}, 1, 1},
        {"count byte above the symbol count", 64, {200}, 1, 1},
        {"largest count byte of a literal tree", 256,
         [] {
             std::vector<uint8_t> v(257, 0x00);  // 256 runs of one 1-bit symbol
             // 255 announces 256 packed bytes, the most that one count byte can express. So many
             // 1-bit codes could never form a usable tree, yet the result is 0: reading checks
             // that the runs fill the symbol count, not that the lengths make a complete code.
             v[0] = 255;
             return v;
         }(),
         0, 257},
        {"runs of two lengths", 64, {3, 0xF5, 0xF5, 0xF5, 0xF6, 0xF5}, 0, 5},
        {"a run passes the symbol count", 64, {3, 0xF5, 0xF5, 0xE5, 0x15}, 1, 5},
        {"input ends in the count byte", 64, {}, 1, 0},
        {"input ends in the packed bytes", 64, {3, 0xF5, 0xF5}, 1, 3},
        {"runs need more bytes than the count announces", 64, {1, 0xF5, 0xF5, 0xF5, 0xF5}, 1, 3},
        {"bytes left over after the last symbol are consumed",
         64,
         {5, 0xF5, 0xF5, 0xF5, 0xF5, 0x11, 0x22, 9},
         0,
         7},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.what);
        src_bytes = c.input;
        src_pos = 0;
        // The buffer starts out non-zero and its contents are not compared here; the tests of
        // EXPAND_BIT_TAB below check the expanded lengths.
        std::vector<uint8_t> lens(c.n, 0xEE);
        EXPECT_EQ(READ_SF_TABLES(lens.data(), c.n, next_src_byte, nullptr), c.result);
        // The position matters as much as the result, since whatever is read next starts there.
        // With a count byte of 5, six packed bytes are taken although four fill the tree, which
        // leaves the trailing 9 unread at position 7.
        EXPECT_EQ(src_pos, c.consumed);
    }
}

TEST(SfTablesRead, ExpandWritesRunsInSymbolOrder) {
    // 1 symbol of 1 bit, 2 of 2 bits, 16 of 16 bits, 45 of 8 bits
    std::vector<uint8_t> lens(64, 0);
    // The runs add up to exactly 64: 1 + 2 + 16 + 16 + 16 + 13, the last three all of 8 bits.
    const uint8_t packed[] = {0x00, 0x11, 0xFF, 0xF7, 0xF7, 0xC7};
    ASSERT_EQ(EXPAND_BIT_TAB(lens.data(), packed, 64, sizeof packed), 0);
    std::vector<uint8_t> want = {1, 2, 2};
    want.insert(want.end(), 16, 16);
    want.insert(want.end(), 45, 8);
    EXPECT_EQ(lens, want);
}

TEST(SfTablesRead, RunPastTheCountWritesNothingOfIt) {
    std::vector<uint8_t> lens(64, 0);
    // Three runs of 16 and one of 15 fill symbols 0 to 62. The last byte asks for two more where
    // one place is left, so expansion fails with -1, whereas READ_SF_TABLES reports its failures
    // as 1.
    const uint8_t packed[] = {0xF5, 0xF5, 0xF5, 0xE6, 0x17};
    EXPECT_EQ(EXPAND_BIT_TAB(lens.data(), packed, 64, sizeof packed), -1);
    EXPECT_EQ(lens[62], 7);
    EXPECT_EQ(lens[63], 0);  // the 2-symbol run did not fit and left no trace
}

// ---------------------------------------------------------------------------
// Code assignment
// ---------------------------------------------------------------------------

struct CodeCase {
    const char *what;
    std::vector<uint8_t> lens;
    // Expected values hold the first code bit in bit 0. For lengths 3, 1, 3, 2 the codes in
    // reading order are 001, 1, 000 and 01, which are stored as 4, 1, 0 and 2.
    std::vector<uint16_t> codes;
};

TEST(SfTablesGenTable, CodeWordsOfSmallTrees) {
    const CodeCase cases[] = {
        // codes first bit first: 0 -> 1, 1 -> 01, 2 -> 00
        {"lengths 1, 2, 2", {1, 2, 2}, {1, 2, 0}},
        // equal lengths: the higher symbol gets the smaller code (11, 10, 01, 00)
        {"four codes of 2 bits", {2, 2, 2, 2}, {3, 1, 2, 0}},
        // longest codes get the smallest values whatever the symbol order
        {"lengths 3, 1, 3, 2", {3, 1, 3, 2}, {4, 1, 0, 2}},
    };
    for (const CodeCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(codes_for(c.lens), c.codes);
    }
}

TEST(SfTablesGenTable, SixtyFourCodesOfSixBits) {
    std::vector<uint16_t> codes = codes_for(std::vector<uint8_t>(64, 6));
    EXPECT_EQ(codes[63], 0);
    EXPECT_EQ(codes[0], 0x3F);
    // symbol s has code 63 - s, reversed in 6 bits
    for (uint32_t s = 0; s < 64; s++) {
        uint32_t code = 63 - s, rev = 0;
        // Bit b of the code moves to bit 5 - b. Symbol 62, for example, has code 000001, which is
        // stored as 0x20.
        for (int b = 0; b < 6; b++) rev |= ((code >> b) & 1) << (5 - b);
        EXPECT_EQ(codes[s], rev) << "symbol " << s;
    }
}

TEST(SfTablesGenTable, FullLiteralTreeOfOneLength) {
    // 256 symbols of 8 bits: the 8-bit position counters wrap and must still
    // sort exactly
    std::vector<uint16_t> codes = codes_for(std::vector<uint8_t>(256, 8));
    for (uint32_t s = 0; s < 256; s++) {
        uint32_t code = 255 - s, rev = 0;
        for (int b = 0; b < 8; b++) rev |= ((code >> b) & 1) << (7 - b);
        ASSERT_EQ(codes[s], rev) << "symbol " << s;
    }
}

// Complete trees give prefix-free codes that fill the code space: every
// 16-bit pattern starts with exactly one code.
TEST(SfTablesGenTable, FixedTreesArePrefixFreeAndComplete) {
    struct Tree {
        const char *name;
        const std::vector<uint8_t> &packed;
        uint16_t n;
    } trees[] = {{"literal", big_lit, 256},         {"binary length", bin_len, 64},
                 {"binary distance", bin_dist, 64}, {"text length", text_len, 64},
                 {"text distance", text_dist, 64},  {"8K length", big_len, 64},
                 {"8K distance", big_dist, 64}};
    for (const Tree &t : trees) {
        SCOPED_TRACE(t.name);
        std::vector<uint8_t> lens = expand_packed(t.packed, t.n);
        std::vector<uint16_t> codes = codes_for(lens);
        std::vector<uint8_t> hits(65536, 0);
        for (uint32_t s = 0; s < t.n; s++) {
            // A code with bits set above its own length would start the marking loop too far up
            // and leave patterns unmarked.
            ASSERT_LT(codes[s], 1u << lens[s]);
            // Stepping by 2 to the power of the length visits each pattern whose low bits equal
            // the code; a 6-bit code marks 1024 of the 65536.
            for (uint32_t i = codes[s]; i < 65536; i += 1u << lens[s]) hits[i]++;
        }
        // A count of 0 means a gap in the code space, and 2 or more means that one code is the
        // prefix of another or equal to it.
        for (uint32_t i = 0; i < 65536; i++) ASSERT_EQ(hits[i], 1) << "pattern " << i;
    }
}

// ---------------------------------------------------------------------------
// Decode tables
// ---------------------------------------------------------------------------

// The decoder's tables under test.
SfTables sf;

// An empty lit stands for a set without a literal tree; the literal lengths and codes then stay
// zero. The other two trees are always loaded.
void load_trees(const std::vector<uint8_t> &lit, const std::vector<uint8_t> &len,
                const std::vector<uint8_t> &dist, uint16_t minrep) {
    // sf is shared by the tests and sets, so it is cleared first; otherwise entries of the
    // previous trees could survive and answer a lookup.
    std::memset(&sf, 0, sizeof sf);
    if (!lit.empty()) {
        std::copy(lit.begin(), lit.end(), sf.lit_lens);
        std::vector<uint16_t> c = codes_for(lit);
        std::copy(c.begin(), c.end(), sf.lit_codes);
        gen_ncode_tabs(sf);
    }
    std::copy(len.begin(), len.end(), sf.len_lens);
    std::copy(dist.begin(), dist.end(), sf.dist_lens);
    std::vector<uint16_t> c = codes_for(len);
    std::copy(c.begin(), c.end(), sf.len_codes);
    c = codes_for(dist);
    std::copy(c.begin(), c.end(), sf.dist_codes);
    // Has to be set before the tables are built, because the length entries hold symbol plus
    // minrep, not the bare symbol.
    sf.minrep = minrep;
    gen_decode_tabs(sf);
}

// Looks a symbol up the way the engine does: b = the next 8 bits.
struct Looked {
    // bits is the full code length, including the bits skipped before a second table was
    // consulted.
    uint32_t value, bits;
};
// The next code bit is in bit 0 of stream. Eight zero bits lead to lit_dec4, which is indexed by
// the following eight, so codes of up to 16 bits can be resolved; its entry counts only the bits
// after the first eight, hence the 8 added.
Looked look_literal(uint32_t stream) {
    uint32_t b = stream & 0xFF;
    if (b == 0) {
        sf_entry e = sf.lit_dec4[(stream >> 8) & 0xFF];
        return {e.value, 8u + e.bits};
    }
    sf_entry e = sf.lit_dec1[b];
    // From 0x80 up, a value in the first table means "look further", so a literal of 0x80 or above
    // can come only from the other tables.
    if (e.value < 0x80) return {e.value, e.bits};
    // Six leading zero bits select the table over bits 6 to 13; otherwise the one over bits 4 to
    // 11 is used. The all-zero byte has to be handled before this, as it would pass this test too.
    if ((b & 0x3F) == 0) {
        e = sf.lit_dec3[(stream >> 6) & 0xFF];
        return {e.value, 6u + e.bits};
    }
    e = sf.lit_dec2[(stream >> 4) & 0xFF];
    return {e.value, 4u + e.bits};
}
Looked look_length(uint32_t stream) {
    uint32_t b = stream & 0xFF;
    if (b == 0) {
        sf_entry e = sf.len_dec3[(stream >> 8) & 0xFF];
        return {e.value, 8u + e.bits};
    }
    sf_entry e = sf.len_dec1[b];
    // The largest real length value in these tests is 63 + 3 = 66, so 0x80 and up is free to mark
    // codes that need the second table.
    if (e.value < 0x80) return {e.value, e.bits};
    e = sf.len_dec2[(stream >> 4) & 0xFF];
    return {e.value, 4u + e.bits};
}

// Every symbol of the fixed trees comes back from the tables, whatever bits
// follow its code.
TEST(SfTablesDecode, FixedTreesDecodeExactly) {
    std::vector<uint8_t> lit = expand_packed(big_lit, 256);
    struct Set {
        const char *name;
        std::vector<uint8_t> lit, len, dist;
        uint16_t minrep;
    } sets[] = {{"4K binary", {}, expand_packed(bin_len, 64), expand_packed(bin_dist, 64), 2},
                {"4K text", {}, expand_packed(text_len, 64), expand_packed(text_dist, 64), 2},
                {"8K text", lit, expand_packed(big_len, 64), expand_packed(big_dist, 64), 3}};
    std::mt19937 rng(7);
    for (const Set &set : sets) {
        SCOPED_TRACE(set.name);
        load_trees(set.lit, set.len, set.dist, set.minrep);
        EXPECT_TRUE(sf_fast_tables_exact(sf, !set.lit.empty()));
        for (int trial = 0; trial < 32; trial++) {
            // The random bits are placed directly above each code, so an entry that depends on
            // what follows the code fails in some trial. The fixed seed makes a failure
            // repeatable.
            uint32_t tail = rng();
            for (uint32_t s = 0; s < set.lit.size(); s++) {
                uint32_t stream = sf.lit_codes[s] | (tail << sf.lit_lens[s]);
                Looked r = look_literal(stream);
                ASSERT_EQ(r.value, s);
                ASSERT_EQ(r.bits, sf.lit_lens[s]);
            }
            for (uint32_t s = 0; s < 64; s++) {
                uint32_t stream = sf.len_codes[s] | (tail << sf.len_lens[s]);
                Looked r = look_length(stream);
                ASSERT_EQ(r.value, s + set.minrep);
                ASSERT_EQ(r.bits, sf.len_lens[s]);
                // Distances have a single table indexed by eight bits, so a longer code could not
                // be told apart from others with the same first eight.
                sf_entry d = sf.dist_dec[(sf.dist_codes[s] | (tail << sf.dist_lens[s])) & 0xFF];
                ASSERT_EQ(d.value, s);
                ASSERT_EQ(d.bits, sf.dist_lens[s]);
            }
        }
    }
}

// Trees the 8-bit tables cannot decode must be recognised as such.
TEST(SfTablesDecode, TreesBreakingTheTableConditionsAreRecognised) {
    std::vector<uint8_t> lit = expand_packed(big_lit, 256);
    std::vector<uint8_t> len = expand_packed(big_len, 64), dist = expand_packed(big_dist, 64);
    // distance tree with codes of 9 and 10 bits: 57 x 6, then 4, 5, 7, 8, 9, 10, 10
    std::vector<uint8_t> long_dist(57, 6);
    // The lengths still form a complete code: 57/64 + 1/16 + 1/32 + 1/128 + 1/256 + 1/512 + 2/1024
    // = 1. Only the codes of 9 and 10 bits can therefore make the check refuse the tree.
    for (uint8_t l : {4, 5, 7, 8, 9, 10, 10}) long_dist.push_back(l);
    ASSERT_EQ(long_dist.size(), 64u);

    struct Case {
        const char *what;
        std::vector<uint8_t> lit, len, dist;
        // In the 64 x 6 length tree symbol 63 has the code 000000; followed by two zero bits it
        // gives a zero byte, which the lookup takes for a code longer than 8 bits. Literal 255 of
        // the 256 x 8 tree runs into the same rule.
        bool exact;
    } cases[] = {
        {"the fixed 8K trees", lit, len, dist, true},
        {"all literals 8 bits (0x80 and up short)", std::vector<uint8_t>(256, 8), len, dist, false},
        {"length tree with no code over 8 bits", lit, std::vector<uint8_t>(64, 6), dist, false},
        {"distance codes longer than 8 bits", lit, len, long_dist, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load_trees(c.lit, c.len, c.dist, 3);
        EXPECT_EQ(sf_fast_tables_exact(sf, true), c.exact);
    }
}

}  // namespace
