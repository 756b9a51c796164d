// The explode engine on hand-built imploded streams: trees, items, window
// flushes, the end of input and trees the 8-bit tables cannot decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/zipfmt.h"
#include "decompress/sf_tables.h"
#include "support/decode_memory.h"
#include "support/implode_trees.h"
#include "support/support.h"
#include "support/zipbuild.h"

namespace {

using testsupport::BitWriter;

// ---------------------------------------------------------------------------
// A small test-only imploder: writes given trees and items.
// ---------------------------------------------------------------------------

struct Item {
    bool literal;
    uint8_t byte;       // literal
    uint32_t distance;  // match: 1..dictionary size
    uint32_t length;    // match: minrep..minrep + 318
    int raw_width = 0;  // not 0: `raw` written as it stands (no item; damage on purpose)
    uint32_t raw = 0;
};
Item lit(uint8_t b) { return {true, b, 0, 0}; }
Item match(uint32_t distance, uint32_t length) { return {false, 0, distance, length}; }

struct Tree {
    std::vector<uint8_t> lens;
    std::vector<uint16_t> codes;
};

Tree make_tree(const std::vector<uint8_t> &lens) {
    Tree t{lens, std::vector<uint16_t>(lens.size())};
    uint8_t scratch[SF_SCRATCH_SIZE];
    GEN_TABLE(t.codes.data(), lens.data(), scratch, static_cast<uint16_t>(lens.size()));
    return t;
}

// Packed form: runs of up to 16 equal lengths, preceded by the count byte.
void put_tree(BitWriter &w, const std::vector<uint8_t> &lens) {
    std::vector<uint8_t> packed;
    for (size_t i = 0; i < lens.size();) {
        size_t run = 1;
        while (i + run < lens.size() && run < 16 && lens[i + run] == lens[i]) run++;
        packed.push_back(static_cast<uint8_t>(((run - 1) << 4) | (lens[i] - 1)));
        i += run;
    }
    w.put_byte(static_cast<uint8_t>(packed.size() - 1));
    for (uint8_t b : packed) w.put_byte(b);
}

struct Trees {
    std::vector<uint8_t> lit, len, dist;  // lit empty: two trees
};

// Writes the trees and items for the given flags; returns the stream.
std::vector<uint8_t> implode_items(uint16_t flags, const Trees &trees,
                                   const std::vector<Item> &items) {
    const bool three = (flags & 4) != 0;
    const uint32_t hshift = (flags & 2) ? 7 : 6;
    const uint32_t minrep = three ? 3 : 2;
    BitWriter w;
    Tree lt, nt = make_tree(trees.len), dt = make_tree(trees.dist);
    if (three) {
        lt = make_tree(trees.lit);
        put_tree(w, trees.lit);
    }
    put_tree(w, trees.len);
    put_tree(w, trees.dist);
    for (const Item &it : items) {
        if (it.raw_width != 0) {
            w.put(it.raw, it.raw_width);
            continue;
        }
        if (it.literal) {
            w.put(1, 1);
            if (three)
                w.put(lt.codes[it.byte], lt.lens[it.byte]);
            else
                w.put(it.byte, 8);
            continue;
        }
        uint32_t d = it.distance - 1;
        w.put(0, 1);
        w.put(d & ((1u << hshift) - 1), static_cast<int>(hshift));
        uint32_t ds = d >> hshift;
        w.put(dt.codes[ds], dt.lens[ds]);
        uint32_t s = std::min<uint32_t>(it.length - minrep, 63);
        w.put(nt.codes[s], nt.lens[s]);
        if (s == 63) w.put(it.length - minrep - 63, 8);
    }
    return w.bytes();
}

// What the items mean: matches reaching before the start copy zeros.
std::vector<uint8_t> expand_items(const std::vector<Item> &items) {
    std::vector<uint8_t> out;
    for (const Item &it : items) {
        if (it.raw_width != 0) continue;
        if (it.literal) {
            out.push_back(it.byte);
            continue;
        }
        for (uint32_t k = 0; k < it.length; k++) {
            size_t pos = out.size();
            out.push_back(pos >= it.distance ? out[pos - it.distance] : 0);
        }
    }
    return out;
}

// Random items over a small alphabet so that matches and literals mix.
std::vector<Item> random_items(std::mt19937 &rng, size_t count, uint32_t dict, uint32_t minrep) {
    std::vector<Item> items;
    for (size_t i = 0; i < count; i++) {
        uint32_t r = rng() % 16;
        if (r < 7) {
            items.push_back(lit(static_cast<uint8_t>(r < 4 ? 'a' + rng() % 4 : rng())));
        } else {
            uint32_t distance = r < 11 ? 1 + rng() % 64 : 1 + rng() % dict;
            uint32_t length = r == 15 ? minrep + 63 + rng() % 256 : minrep + rng() % 70;
            items.push_back(match(distance, length));
        }
    }
    return items;
}

// The archiver's fixed trees (expanded).
Trees fixed_trees(uint16_t flags) {
    using namespace testsupport;
    Trees t;
    if (flags & 4) {
        t.lit = expand_packed(big_lit, 256);
        t.len = expand_packed(big_len, 64);
        t.dist = expand_packed(big_dist, 64);
    } else {
        t.len = expand_packed(bin_len, 64);
        t.dist = expand_packed(bin_dist, 64);
    }
    return t;
}

// A random complete tree: start from one leaf and split random leaves (no
// deeper than 16) until there are n, then deal the lengths out at random.
std::vector<uint8_t> random_complete_tree(std::mt19937 &rng, size_t n, uint32_t max_len) {
    std::vector<uint8_t> leaves = {0};
    while (leaves.size() < n) {
        size_t i = rng() % leaves.size();
        if (leaves[i] >= max_len) continue;
        leaves[i]++;
        leaves.push_back(leaves[i]);
    }
    std::shuffle(leaves.begin(), leaves.end(), rng);
    return leaves;
}

// ---------------------------------------------------------------------------
// Running the engine on memory
// ---------------------------------------------------------------------------

struct Decoded {
    std::vector<uint8_t> out;
    uint32_t crc;  // complement of the register, as the caller compares it
    int status;    // the method routine's result
};

// One decoder serves every call, as in a program.
testsupport::MemoryDecoder &decoder() {
    static testsupport::MemoryDecoder d;
    return d;
}

Decoded run_explode(uint16_t flags, const std::vector<uint8_t> &stream, uint32_t usize) {
    Decoded d;
    d.status = decoder().run(6, flags, stream, usize);
    d.out = decoder().out;
    d.crc = ~decoder().crc();
    return d;
}

void expect_roundtrip(uint16_t flags, const Trees &trees, const std::vector<Item> &items) {
    std::vector<uint8_t> want = expand_items(items);
    std::vector<uint8_t> stream = implode_items(flags, trees, items);
    Decoded d = run_explode(flags, stream, static_cast<uint32_t>(want.size()));
    ASSERT_EQ(d.out.size(), want.size());
    for (size_t i = 0; i < want.size(); i++)
        ASSERT_EQ(d.out[i], want[i]) << "first difference at byte " << i;
    EXPECT_EQ(d.crc, CALC_CRC(want.data(), want.size(), 0xFFFFFFFFu) ^ 0xFFFFFFFFu);
}

constexpr uint16_t all_flags[] = {0, 2, 4, 6};
uint32_t minrep_of(uint16_t flags) { return (flags & 4) ? 3 : 2; }
uint32_t dict_of(uint16_t flags) { return (flags & 2) ? 8192 : 4096; }

// ---------------------------------------------------------------------------
// Items
// ---------------------------------------------------------------------------

TEST(Explode, FirstItemIsMatchIntoZeroedHistory) {
    for (uint16_t flags : all_flags) {
        SCOPED_TRACE(flags);
        // a match at the very start, reaching as far back as the dictionary allows
        expect_roundtrip(flags, fixed_trees(flags),
                         {match(dict_of(flags), 40), lit('x'), match(2, 10), match(1, 5)});
    }
}

TEST(Explode, LongestMatchesUseTheExtraByte) {
    // minrep + 63 + 255: 320 with two trees, 321 with three
    for (uint16_t flags : all_flags) {
        SCOPED_TRACE(flags);
        uint32_t longest = minrep_of(flags) + 63 + 255;
        EXPECT_EQ(longest, (flags & 4) ? 321u : 320u);
        std::vector<Item> items = {
            lit('a'), lit('b'),          match(2, longest),         match(3, minrep_of(flags) + 63),
            lit('c'), match(1, longest), match(5, minrep_of(flags))};
        expect_roundtrip(flags, fixed_trees(flags), items);
    }
}

TEST(Explode, RandomItemsAcrossManyWindowFlushes) {
    std::mt19937 rng(12345);
    for (uint16_t flags : all_flags) {
        SCOPED_TRACE(flags);
        // enough items for dozens of window parts, distances up to the dictionary
        std::vector<Item> items = random_items(rng, 60000, dict_of(flags), minrep_of(flags));
        expect_roundtrip(flags, fixed_trees(flags), items);
    }
}

TEST(Explode, OutputStopsAtUncompressedSize) {
    std::mt19937 rng(99);
    std::vector<Item> items = random_items(rng, 20000, 4096, 2);
    std::vector<uint8_t> want = expand_items(items);
    std::vector<uint8_t> stream = implode_items(0, fixed_trees(0), items);
    // sizes inside the first window part, at a part boundary and in the last part
    for (uint32_t usize : {0u, 1u, 0x2000u, 0x2001u, static_cast<uint32_t>(want.size() / 2),
                           static_cast<uint32_t>(want.size() - 1)}) {
        SCOPED_TRACE(usize);
        Decoded d = run_explode(0, stream, usize);
        ASSERT_EQ(d.out.size(), usize);
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), want.begin()));
        EXPECT_EQ(d.crc, CALC_CRC(want.data(), usize, 0xFFFFFFFFu) ^ 0xFFFFFFFFu);
    }
}

// The undefined byte at the end lets the bits still held be decoded: items
// ending exactly on the last bit of the input, or with a few pad bits, are
// all output.
TEST(Explode, LastItemEndingAtTheEndOfInput) {
    struct Case {
        const char *what;
        uint16_t flags;
        std::vector<Item> items;
    } cases[] = {
        // after the byte-aligned trees, 8 literals of 9 bits fill exactly 9 bytes
        {"literals filling the last byte",
         0,
         {lit(1), lit(2), lit(3), lit(4), lit(5), lit(6), lit(7), lit(8)}},
        {"a match in the last bits", 0, {lit('q'), lit('r'), match(2, 7)}},
        {"a long match with its extra byte last", 2, {lit('q'), match(1, 320)}},
        {"one literal", 6, {lit('z')}},
        {"no items at all", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_roundtrip(c.flags, fixed_trees(c.flags), c.items);
    }
}

TEST(Explode, TruncatedStreamGivesShortOutput) {
    std::mt19937 rng(5);
    std::vector<Item> items = random_items(rng, 3000, 8192, 3);
    std::vector<uint8_t> want = expand_items(items);
    std::vector<uint8_t> stream = implode_items(6, fixed_trees(6), items);
    for (size_t keep : {stream.size() / 2, stream.size() - 3, static_cast<size_t>(200)}) {
        SCOPED_TRACE(keep);
        std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<long>(keep));
        Decoded d = run_explode(6, cut, static_cast<uint32_t>(want.size()));
        EXPECT_LT(d.out.size(), want.size());
        EXPECT_NE(d.crc, CALC_CRC(want.data(), want.size(), 0xFFFFFFFFu) ^ 0xFFFFFFFFu);
    }
}

// A tree that leaves part of its code space unused (decoded by the wide tables): bits no code
// begins with, in the middle of the data, are damage; what came before them is output. The same
// bits where the data ends are the padding of the last byte and end the entry quietly.
TEST(Explode, BitsNoCodeBeginsWithAreDamage) {
    Trees trees = fixed_trees(6);
    trees.lit.assign(256, 9);  // half of the code space
    const Tree lt = make_tree(trees.lit);
    uint32_t unused = 0;
    while (std::find(lt.codes.begin(), lt.codes.end(), unused) != lt.codes.end()) ++unused;
    ASSERT_LT(unused, 512u);
    const Item no_code{true, 0, 0, 0, 10, 1u | (unused << 1)};  // literal flag, then the bits
    std::mt19937 rng(9);
    const std::vector<Item> before = random_items(rng, 500, 8192, 3);
    const std::vector<Item> after = random_items(rng, 50, 8192, 3);
    const std::vector<uint8_t> want = expand_items(before);
    std::vector<Item> items = before;
    items.push_back(no_code);
    items.insert(items.end(), after.begin(), after.end());
    Decoded d = run_explode(6, implode_items(6, trees, items), 1u << 20);
    EXPECT_TRUE(decoder().state().ex.wide);
    EXPECT_EQ(d.status, DEC_DAMAGED);
    ASSERT_GE(d.out.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), d.out.begin()));
    // the stream's end: whatever the last bits are, no damage
    expect_roundtrip(6, trees, before);
    EXPECT_EQ(decoder().io().status, DEC_OK);
}

// ---------------------------------------------------------------------------
// Bad trees
// ---------------------------------------------------------------------------

TEST(Explode, BadTreeIsReportedAndNothingIsOutput) {
    struct Case {
        const char *what;
        uint16_t flags;
        std::vector<uint8_t> stream;
    } cases[] = {
        {"length tree count byte equal to 64",
         0,
         {64, 0xF5, 0xF5, 0xF5, 0xF5, 3, 0xF5, 0xF5, 0xF5, 0xF5, 0xFF}},
        {"distance tree count byte above 64", 2, {3, 0xF5, 0xF5, 0xF5, 0xF5, 0xC8, 0xFF, 0xFF}},
        {"literal tree runs pass 256 symbols",
         4,
         {16, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7,
          0xF7, 0xF7, 0xF7}},
        {"length tree needs more bytes than announced",
         0,
         {0, 0xF5, 0xF5, 0xF5, 0xF5, 3, 0xF5, 0xF5, 0xF5, 0xF5}},
        {"input ends inside the distance tree", 0, {3, 0xF5, 0xF5, 0xF5, 0xF5, 3, 0xF5}},
        {"empty entry", 6, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = run_explode(c.flags, c.stream, 1000);
        EXPECT_TRUE(d.out.empty());
        EXPECT_EQ(d.status, DEC_BAD_TABLE);
    }
}

// ---------------------------------------------------------------------------
// Trees from other writers
// ---------------------------------------------------------------------------

TEST(Explode, TreesTheFastTablesCannotReadDecodeExactly) {
    std::mt19937 rng(2024);
    Trees fixed = fixed_trees(6);
    // distance codes of up to 10 bits (complete: 57 x 6, then 4, 5, 7, 8, 9, 10, 10)
    std::vector<uint8_t> long_dist(57, 6);
    for (uint8_t l : {4, 5, 7, 8, 9, 10, 10}) long_dist.push_back(l);

    struct Case {
        const char *what;
        Trees trees;
        bool wide;  // expected: decoded by the wide tables
    } cases[] = {
        {"the fixed trees", fixed, false},
        {"all literals of 8 bits", {std::vector<uint8_t>(256, 8), fixed.len, fixed.dist}, true},
        {"no length code over 8 bits", {fixed.lit, std::vector<uint8_t>(64, 6), fixed.dist}, true},
        {"distance codes over 8 bits", {fixed.lit, fixed.len, long_dist}, true},
        {"literal 0xFF with a 1-bit code",
         {[] {
              std::vector<uint8_t> l(256, 9);  // 254 x 9 bits, 8 bits, 1 bit
              l[254] = 8;
              l[255] = 1;
              return l;
          }(),
          fixed.len, fixed.dist},
         true},
    };
    for (const Case &c : cases) {
        for (uint16_t flags : {4, 6}) {
            SCOPED_TRACE(std::string(c.what) + " flags " + std::to_string(flags));
            // every byte value, and matches of every distance symbol and length symbol
            std::vector<Item> items;
            for (uint32_t b = 0; b < 256; b++) items.push_back(lit(static_cast<uint8_t>(b)));
            for (uint32_t s = 0; s < 64; s++)
                items.push_back(match(1 + (s << ((flags & 2) ? 7 : 6)) + s % 7, 3 + (s * 5) % 64));
            std::vector<Item> more = random_items(rng, 3000, dict_of(flags), 3);
            items.insert(items.end(), more.begin(), more.end());
            expect_roundtrip(flags, c.trees, items);
            EXPECT_EQ(decoder().state().ex.wide != 0, c.wide);
        }
    }
}

TEST(Explode, RandomCompleteTreesDecodeExactly) {
    std::mt19937 rng(77);
    int wide_entries = 0;
    for (int trial = 0; trial < 24; trial++) {
        uint16_t flags = all_flags[trial % 4];
        SCOPED_TRACE("trial " + std::to_string(trial) + " flags " + std::to_string(flags));
        Trees t;
        uint32_t max_len = 8 + trial % 9;  // 8..16
        if (flags & 4) t.lit = random_complete_tree(rng, 256, max_len);
        t.len = random_complete_tree(rng, 64, max_len);
        t.dist = random_complete_tree(rng, 64, max_len);
        expect_roundtrip(flags, t, random_items(rng, 4000, dict_of(flags), minrep_of(flags)));
        wide_entries += decoder().state().ex.wide;
    }
    // random trees nearly always break the 8-bit tables' conditions; the
    // fixed trees of the other tests cover the 8-bit tables
    EXPECT_GT(wide_entries, 0);
}

// ---------------------------------------------------------------------------
// Whole archives: the extractor on hand-built imploded entries, and the peer
// tools as an independent check of the hand-built streams
// ---------------------------------------------------------------------------

struct Entry {
    std::string name;
    uint16_t flags;
    std::vector<uint8_t> data;   // the compressed data
    std::vector<uint8_t> plain;  // what it decodes to
};

Entry make_entry(const std::string &name, uint16_t flags, const Trees &trees,
                 const std::vector<Item> &items) {
    return {name, flags, implode_items(flags, trees, items), expand_items(items)};
}

std::string build_archive(const std::vector<Entry> &entries) {
    std::vector<testzip::Entry> zipped;
    for (const Entry &e : entries) {
        testzip::Entry z = testzip::stored(e.name, std::string(e.plain.begin(), e.plain.end()));
        z.method = 6;
        z.flags = e.flags;
        z.raw = std::string(e.data.begin(), e.data.end());
        zipped.push_back(z);
    }
    return testzip::zip(zipped);
}

std::string as_string(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// Path of one of our programs, from this test's own build directory.
std::string prog(const std::string &name) { return testsupport::bin(name); }

std::vector<Entry> sample_entries() {
    std::mt19937 rng(31);
    Trees fixed = fixed_trees(6);
    std::vector<uint8_t> long_dist(57, 6);
    for (uint8_t l : {4, 5, 7, 8, 9, 10, 10}) long_dist.push_back(l);
    std::vector<Entry> entries;
    for (uint16_t flags : all_flags)
        entries.push_back(make_entry("fixed" + std::to_string(flags) + ".bin", flags,
                                     fixed_trees(flags),
                                     random_items(rng, 9000, dict_of(flags), minrep_of(flags))));
    entries.push_back(make_entry("wide8.bin", 6,
                                 {std::vector<uint8_t>(256, 8), fixed.len, long_dist},
                                 random_items(rng, 9000, 8192, 3)));
    entries.push_back(
        make_entry("random.bin", 4,
                   {random_complete_tree(rng, 256, 13), random_complete_tree(rng, 64, 12),
                    random_complete_tree(rng, 64, 11)},
                   random_items(rng, 9000, 4096, 3)));
    return entries;
}

TEST(ExplodeArchive, ExtractorDecodesHandBuiltEntries) {
    ASSERT_TRUE(testsupport::require_program("loosenf"));
    testsupport::TempDir dir;
    std::vector<Entry> entries = sample_entries();
    ASSERT_TRUE(testsupport::write_file(dir / "hand.zip", build_archive(entries)));

    auto tested = testsupport::run_program({prog("loosenf"), "-t", "hand.zip"}, "", dir.path());
    EXPECT_EQ(tested.exit_code, 0);

    ASSERT_TRUE(testsupport::make_dirs(dir / "out"));
    auto extracted =
        testsupport::run_program({prog("loosenf"), "hand.zip", "out/"}, "", dir.path());
    EXPECT_EQ(extracted.exit_code, 0);
    for (const Entry &e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_TRUE(testsupport::read_file(dir / ("out/" + e.name)) == as_string(e.plain));
    }
}

// Independent decoders agree with the hand-built streams, so the streams the
// tests above rely on are true imploded data.
TEST(ExplodeArchive, PeerToolsAcceptHandBuiltEntries) {
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::write_file(dir / "hand.zip", build_archive(sample_entries())));
    if (testsupport::require_tool("unzip")) {
        const std::string unzip = testsupport::tool_path("unzip");
        EXPECT_EQ(testsupport::run_program({unzip, "-tq", "hand.zip"}, "", dir.path()).exit_code,
                  0);
    }
    if (testsupport::require_tool("7zz")) {
        const std::string sz = testsupport::tool_path("7zz");
        EXPECT_EQ(testsupport::run_program({sz, "t", "hand.zip"}, "", dir.path()).exit_code, 0);
    }
}

TEST(ExplodeArchive, BadTreeSkipsOnlyItsEntry) {
    ASSERT_TRUE(testsupport::require_program("loosenf"));
    testsupport::TempDir dir;
    std::mt19937 rng(8);
    Entry good = make_entry("good.bin", 0, fixed_trees(0), random_items(rng, 2000, 4096, 2));
    Entry bad = good;
    bad.name = "bad.bin";
    bad.data[0] = 64;  // length tree count byte not below 64
    ASSERT_TRUE(testsupport::write_file(dir / "mixed.zip", build_archive({bad, good})));
    ASSERT_TRUE(testsupport::make_dirs(dir / "out"));
    auto r = testsupport::run_program({prog("loosenf"), "mixed.zip", "out/"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(testsupport::read_file(dir / "out/good.bin") == as_string(good.plain));
    EXPECT_FALSE(testsupport::read_file(dir / "out/bad.bin") == as_string(bad.plain));
}

}  // namespace
