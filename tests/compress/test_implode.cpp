// The Implode encoder: mode and tree choice, the exact items it sends at the
// edges that matter, the closing bit, files longer than one input block, the
// two searches agreeing byte for byte, and round trips through the project's
// decoder and through the peer tools.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/crc32.h"
#include "compress/implode.h"
#include "compress/pack.h"
#include "decompress/sf_tables.h"
#include "support/decode_memory.h"
#include "support/support.h"
#include "support/zipbuild.h"

namespace {

using testsupport::random_bytes;
using testsupport::text_bytes;
using Bytes = std::vector<uint8_t>;

struct Imploded {
    Bytes data;      // the compressed stream
    uint16_t flags;  // general-purpose flags the encoder asked for
    uint32_t crc;    // CRC-32 of the input as the input path computed it
};

Imploded implode_bytes(const Bytes &in, bool text, int fast = 1) {
    // One encoder state for every test, as a worker keeps it from file to file.
    static PackEngines engines;
    Imploded r;
    engines.implode_fast_search = fast;
    const uint32_t n = static_cast<uint32_t>(in.size());
    const PackResult p = pack_memory(engines, PACK_IMPLODE, in.data(), n, text, n, &r.data);
    EXPECT_EQ(p.method, 6);
    EXPECT_EQ(p.version, 10);
    EXPECT_EQ(p.size, r.data.size());
    r.flags = p.flags;
    r.crc = ~p.crc;
    return r;
}

// ---------------------------------------------------------------------------
// An item reader of its own: trees through the shared table routines, codes
// matched bit by bit. It checks what the encoder sends, independently of the
// encoder's own code tables.
// ---------------------------------------------------------------------------

struct Item {
    bool literal;
    uint32_t value;  // literal byte, or match length
    uint32_t dist;   // match distance
    uint32_t len_symbol;
    uint32_t extra;  // extra length byte (len_symbol 63)
    bool operator==(const Item &) const = default;
};

struct Parsed {
    bool big = false;
    std::vector<Bytes> trees;  // packed bytes of each tree sent, in order
    std::vector<Item> items;
    Bytes decoded;
    size_t end_bit = 0;  // stream bit just after the last item
    bool ok = true;
};

struct BitReader {
    const Bytes &b;
    size_t pos = 0;
    bool over = false;
    uint32_t get(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i, ++pos) {
            if (pos / 8 >= b.size()) {
                over = true;
                continue;
            }
            v |= ((b[pos / 8] >> (pos % 8)) & 1u) << i;
        }
        return v;
    }
};

struct Tree {
    std::vector<uint8_t> lens;
    std::vector<uint16_t> codes;
    int decode(BitReader &r) const {
        uint32_t got = 0;
        for (uint32_t l = 1; l <= 16; ++l) {
            got |= r.get(1) << (l - 1);
            for (size_t s = 0; s < lens.size(); ++s)
                if (lens[s] == l && (codes[s] & ((1u << l) - 1)) == got) return static_cast<int>(s);
        }
        return -1;
    }
};

Tree read_tree(BitReader &r, uint16_t n, Bytes &packed) {
    Tree t;
    const uint32_t k = r.get(8);
    packed.clear();
    for (uint32_t i = 0; i <= k; ++i) packed.push_back(static_cast<uint8_t>(r.get(8)));
    t.lens.resize(n);
    t.codes.resize(n);
    EXPECT_EQ(EXPAND_BIT_TAB(t.lens.data(), packed.data(), n, static_cast<uint16_t>(packed.size())),
              0);
    uint8_t scratch[SF_SCRATCH_SIZE];
    GEN_TABLE(t.codes.data(), t.lens.data(), scratch, n);
    return t;
}

// Reads items until usize bytes are decoded.
Parsed parse(const Imploded &z, size_t usize) {
    Parsed p;
    p.big = (z.flags & 6) == 6;
    BitReader r{z.data};
    Tree lit, len, dist;
    p.trees.resize(p.big ? 3 : 2);
    if (p.big) lit = read_tree(r, 256, p.trees[0]);
    len = read_tree(r, 64, p.trees[p.big ? 1 : 0]);
    dist = read_tree(r, 64, p.trees[p.big ? 2 : 1]);
    const uint32_t min_match = p.big ? 3 : 2, low = p.big ? 7 : 6;
    const size_t history = p.big ? 8192 : 4096;
    Bytes out(history, 0);  // zeros before the first byte
    while (out.size() - history < usize && !r.over) {
        Item it{};
        if (r.get(1)) {
            it.literal = true;
            it.value = p.big ? static_cast<uint32_t>(lit.decode(r)) : r.get(8);
            out.push_back(static_cast<uint8_t>(it.value));
        } else {
            const uint32_t lowbits = r.get(low);
            const int ds = dist.decode(r);
            const int ls = len.decode(r);
            if (ds < 0 || ls < 0) {
                p.ok = false;
                break;
            }
            it.dist = ((static_cast<uint32_t>(ds) << low) | lowbits) + 1;
            it.len_symbol = static_cast<uint32_t>(ls);
            it.value = it.len_symbol + min_match;
            if (it.len_symbol == 63) {
                it.extra = r.get(8);
                it.value += it.extra;
            }
            for (uint32_t i = 0; i < it.value; ++i) out.push_back(out[out.size() - it.dist]);
        }
        p.items.push_back(it);
    }
    p.ok = p.ok && !r.over && out.size() - history == usize;
    p.end_bit = r.pos;
    p.decoded.assign(out.begin() + static_cast<long>(history), out.end());
    return p;
}

Item lit(uint8_t b) { return Item{true, b, 0, 0, 0}; }
Item match(uint32_t len, uint32_t dist, bool big) {
    const uint32_t mm = big ? 3 : 2;
    const uint32_t s = std::min(len - mm, 63u);
    return Item{false, len, dist, s, len - mm >= 63 ? len - mm - 63 : 0};
}

// Round trip through the project's decoder, in memory.
Bytes explode_bytes(const Imploded &z, uint32_t usize, uint32_t *crc_out) {
    static testsupport::MemoryDecoder decoder;
    decoder.run(6, z.flags, z.data, usize);
    *crc_out = ~decoder.crc();
    return decoder.out;
}

uint32_t crc_of(const Bytes &b) { return ~CALC_CRC(b.data(), b.size(), 0xFFFFFFFFu); }

Bytes repeat(size_t n, uint8_t v) { return Bytes(n, v); }
Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---------------------------------------------------------------------------
// Mode and trees
// ---------------------------------------------------------------------------

TEST(ImplodeMode, TreesAndFlagsFollowClassAndSize) {
    const Bytes text_len = {0x02, 0x01, 0x12, 0x23, 0x14, 0x15, 0x36,
                            0x37, 0x68, 0x89, 0x9A, 0xDB, 0x3C, 0x05};
    const Bytes text_dist = {0x12, 0x13, 0x44, 0xC5, 0xF6, 0x96, 0xF7};
    const Bytes bin_len = {0x00, 0x12, 0x03, 0x24, 0x15, 0x36, 0x27, 0x38,
                           0x39, 0x6A, 0x7B, 0x4C, 0x9D, 0x6E, 0x1F, 0x09};
    const Bytes bin_dist = {0x01, 0x13, 0x34, 0xE5, 0xF6, 0x96, 0xF7};
    const Bytes big_len = {0x01, 0x22, 0x23, 0x14, 0x15, 0x36, 0x37,
                           0x68, 0x89, 0x9A, 0xDB, 0x3C, 0x05};
    const Bytes big_dist = {0x12, 0x23, 0x14, 0xE5, 0xF6, 0x96, 0xF7};
    struct Case {
        const char *what;
        size_t size;
        bool text;
        uint16_t flags;
        std::vector<Bytes> trees;  // literal tree checked by its size only
    } cases[] = {
        {"text just below 5632 bytes", 5631, true, 0, {text_len, text_dist}},
        {"text of 5632 bytes", 5632, true, 6, {Bytes(98), big_len, big_dist}},
        {"large non-text file", 70000, false, 0, {bin_len, bin_dist}},
        {"small non-text file", 321, false, 0, {bin_len, bin_dist}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes in = c.text ? text_bytes(c.size, 7) : random_bytes(c.size, 7);
        const Imploded z = implode_bytes(in, c.text);
        EXPECT_EQ(z.flags, c.flags);
        const Parsed p = parse(z, in.size());
        ASSERT_TRUE(p.ok);
        ASSERT_EQ(p.trees.size(), c.trees.size());
        for (size_t i = 0; i < c.trees.size(); ++i) {
            if (c.trees[i].size() == 98)
                EXPECT_EQ(p.trees[i].size(), 98u);
            else
                EXPECT_EQ(p.trees[i], c.trees[i]);
        }
        EXPECT_EQ(p.decoded, in);
        EXPECT_EQ(z.crc, crc_of(in));
    }
}

// ---------------------------------------------------------------------------
// Exact items
// ---------------------------------------------------------------------------

struct ItemCase {
    std::string what;
    Bytes in;
    bool text;
    std::vector<Item> first_items;  // the stream must begin with these
};

void check_items(const ItemCase &c) {
    SCOPED_TRACE(c.what);
    const Imploded z = implode_bytes(c.in, c.text);
    const Parsed p = parse(z, c.in.size());
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.decoded, c.in);
    ASSERT_GE(p.items.size(), c.first_items.size());
    for (size_t i = 0; i < c.first_items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.items[i], c.first_items[i]);
    }
}

TEST(ImplodeItems, LeadingZerosMatchIntoTheHistory) {
    std::vector<ItemCase> cases;
    const Bytes tail = random_bytes(400, 3);
    // k zeros then a non-zero byte: one match of length k at distance 2.
    for (uint32_t k : {2u, 3u, 7u, 8u, 100u, 319u}) {
        Bytes in = cat(repeat(k, 0), Bytes{0x41});
        in = cat(in, tail);
        cases.push_back({"4K, " + std::to_string(k) + " zeros", in, false, {match(k, 2, false)}});
    }
    for (uint32_t k : {3u, 50u, 319u}) {
        Bytes in = cat(repeat(k, 0), Bytes{'a'});
        in = cat(in, text_bytes(6000, 1));
        cases.push_back({"8K, " + std::to_string(k) + " zeros", in, true, {match(k, 2, true)}});
    }
    // 320 zeros or more: the longest match, from the oldest history byte.
    cases.push_back({"4K, 1000 zeros",
                     cat(repeat(1000, 0), tail),
                     false,
                     {match(320, 320, false), match(320, 640, false), match(320, 960, false)}});
    cases.push_back(
        {"8K, 320 zeros", cat(repeat(320, 0), text_bytes(6000, 2)), true, {match(320, 320, true)}});
    // A file of zeros only, shorter than 320 bytes.
    cases.push_back({"4K, 200 zeros only", repeat(200, 0), false, {match(200, 320, false)}});
    for (const ItemCase &c : cases) check_items(c);
}

TEST(ImplodeItems, NoMatchAtDistanceOne) {
    // A run of a byte not seen before: two literals, then distance 2.
    const Bytes head = {0x91, 0x17, 0xC3};
    ItemCase c{"4K run",
               cat(head, repeat(50, 0xAB)),
               false,
               {lit(0x91), lit(0x17), lit(0xC3), lit(0xAB), lit(0xAB), match(48, 2, false)}};
    check_items(c);
    Bytes t = cat(Bytes{'x', 'y'}, repeat(30, 'q'));
    t = cat(t, text_bytes(6000, 4));
    check_items({"8K run", t, true, {lit('x'), lit('y'), lit('q'), lit('q'), match(28, 2, true)}});
}

TEST(ImplodeItems, LongLengthsUseTheExtraByte) {
    // A fresh prefix, then a copy of its first L bytes followed by a byte that
    // ends the match: the copy is one match of exactly L at distance 600.
    std::vector<ItemCase> cases;
    for (uint32_t len : {65u, 66u, 320u}) {
        for (bool big : {false, true}) {
            // The mode follows the text flag, not the bytes: 8K mode codes random bytes too.
            const Bytes prefix = random_bytes(600, 11);
            Bytes in = cat(prefix, Bytes(prefix.begin(), prefix.begin() + len));
            in.push_back(static_cast<uint8_t>(prefix[len] ^ 0x55));
            if (big) in = cat(in, random_bytes(6000, 5));
            cases.push_back({std::string(big ? "8K " : "4K ") + std::to_string(len), in, big, {}});
            ItemCase &c = cases.back();
            const Imploded z = implode_bytes(c.in, big);
            const Parsed p = parse(z, c.in.size());
            ASSERT_TRUE(p.ok);
            // Find the item covering position 600.
            size_t at = 0;
            const Item *found = nullptr;
            for (const Item &it : p.items) {
                if (at == 600) {
                    found = &it;
                    break;
                }
                at += it.literal ? 1 : it.value;
            }
            ASSERT_NE(found, nullptr) << c.what;
            EXPECT_EQ(*found, match(len, 600, big)) << c.what;
        }
    }
    // The symbol and extra byte the Part's examples give.
    EXPECT_EQ(match(65, 1, false).len_symbol, 63u);
    EXPECT_EQ(match(65, 1, false).extra, 0u);
    EXPECT_EQ(match(320, 1, false).extra, 255u);
    EXPECT_EQ(match(66, 1, true).extra, 0u);
    EXPECT_EQ(match(320, 1, true).extra, 254u);
}

TEST(ImplodeItems, NearestOfEqualLengthsOldestOfFullLength) {
    // "WXYZ" three times, each followed by a different byte: the third copy
    // matches both earlier ones for 4 bytes and takes the nearer one.
    Bytes in = {0x10, 0x20, 0x30, 0x40, 0x01, 0x10, 0x20, 0x30,
                0x40, 0x02, 0x10, 0x20, 0x30, 0x40, 0x03};
    const Imploded z = implode_bytes(in, false);
    const Parsed p = parse(z, in.size());
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.decoded, in);
    EXPECT_EQ(p.items[p.items.size() - 2], match(4, 5, false));
    // Two full-length copies of a 320-byte block: the third copy takes the
    // oldest one (distance 640), found first.
    const Bytes blk = random_bytes(320, 9);
    Bytes in2 = cat(cat(cat(blk, blk), blk), Bytes{1, 2, 3});
    const Parsed p2 = parse(implode_bytes(in2, false), in2.size());
    ASSERT_TRUE(p2.ok);
    size_t at = 0;
    bool seen = false;
    for (const Item &it : p2.items) {
        if (at == 640) {
            EXPECT_EQ(it, match(320, 640, false));
            seen = true;
        }
        at += it.literal ? 1 : it.value;
    }
    EXPECT_TRUE(seen);
}

TEST(ImplodeItems, LazyStepTakesTheLongerMatchOneByteLater) {
    // "abc" and "bcdefg" seen before; at "abcdefg" the match "abc" (3) loses
    // to "bcdefg" (6) one byte later: a literal, then the longer match.
    Bytes in = {'a',  'b', 'c', 0x01, 'b', 'c', 'd', 'e', 'f', 'g',
                0x02, 'a', 'b', 'c',  'd', 'e', 'f', 'g', 0x03};
    const Parsed p = parse(implode_bytes(in, false), in.size());
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.decoded, in);
    const std::vector<Item> want = {lit('a'), match(6, 8, false), lit(0x03)};
    ASSERT_GE(p.items.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), p.items.end() - 3));
    // A match of 8 or more gets no lazy step, even when one byte later is longer.
    Bytes in2 = {'a', 'b', 'c', 'd',  'e', 'f', 'g', 'h', 0x01, 'b', 'c', 'd', 'e', 'f', 'g', 'h',
                 'i', 'j', 'k', 0x02, 'a', 'b', 'c', 'd', 'e',  'f', 'g', 'h', 'i', 'j', 'k', 0x03};
    const Parsed p2 = parse(implode_bytes(in2, false), in2.size());
    ASSERT_TRUE(p2.ok);
    const std::vector<Item> want2 = {match(8, 20, false), match(3, 12, false), lit(0x03)};
    EXPECT_TRUE(std::equal(want2.begin(), want2.end(), p2.items.end() - 3));
}

// ---------------------------------------------------------------------------
// Stream end
// ---------------------------------------------------------------------------

TEST(ImplodeEnd, ShortFilesAndTheClosingBit) {
    struct Case {
        const char *what;
        Bytes in;
        bool on_boundary;  // the last item ends on a byte boundary
    } cases[] = {
        {"one byte: one 9-bit literal", {0x42}, false},
        {"eight different bytes: 72 bits", {1, 2, 3, 4, 5, 6, 7, 8}, true},
        {"empty input", {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Imploded z = implode_bytes(c.in, false);
        const Parsed p = parse(z, c.in.size());
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.decoded, c.in);
        EXPECT_EQ(p.items.size(), c.in.size());  // literals only
        for (const Item &it : p.items) EXPECT_TRUE(it.literal);
        EXPECT_EQ(p.end_bit % 8 == 0, c.on_boundary);
        if (c.on_boundary) {
            EXPECT_EQ(z.data.size() * 8, p.end_bit);
        } else {
            // One 1 bit just above the last code, zeros after it, nothing more.
            ASSERT_EQ(z.data.size(), p.end_bit / 8 + 1);
            const uint8_t last = z.data.back();
            EXPECT_EQ(last >> (p.end_bit % 8), 1);
        }
    }
    // The one-byte file, bit for bit: trees, then 1 and 0x42 LSB first, then the marker.
    const Imploded one = implode_bytes({0x42}, false);
    const size_t trees = 2 + 16 + 7;
    ASSERT_EQ(one.data.size(), trees + 2);
    EXPECT_EQ(one.data[trees], 0x85);      // 1, then 0x42's low 7 bits
    EXPECT_EQ(one.data[trees + 1], 0x02);  // 0x42's top bit 0, then the marker
}

// ---------------------------------------------------------------------------
// Sizes, blocks and both searches
// ---------------------------------------------------------------------------

// Inputs of every kind the encoder meets, at sizes around the block edges.
std::vector<std::pair<std::string, Bytes>> corpus() {
    std::vector<std::pair<std::string, Bytes>> c;
    c.push_back({"text 8K mode, 3 blocks exactly", text_bytes(3 * 4096, 1)});
    c.push_back({"text 4K mode, block multiple", cat(Bytes(8192, 'a'), Bytes())});
    c.push_back({"binary, 2 blocks exactly", random_bytes(2 * 8192, 2)});
    c.push_back({"binary longer than one input block",
                 cat(random_bytes(40000, 3), cat(repeat(30000, 0), random_bytes(30000, 4)))});
    c.push_back({"text longer than one input block", text_bytes(200000, 5)});
    Bytes zeros_with_noise(150000, 0);
    for (size_t i = 0; i < zeros_with_noise.size(); i += 7)
        zeros_with_noise[i] = static_cast<uint8_t>(i * 31);
    c.push_back({"zeros with short differences", zeros_with_noise});
    Bytes records;
    for (int i = 0; i < 3000; ++i) {
        const std::string r =
            "record " + std::to_string(i % 97) + ";value=" + std::to_string(i * 7 % 13) + "\n";
        records.insert(records.end(), r.begin(), r.end());
    }
    c.push_back({"repetitive records", records});
    Bytes runs;
    for (int i = 0; i < 4000; ++i) {
        runs.insert(runs.end(), static_cast<size_t>(1 + i % 9),
                    static_cast<uint8_t>(i % 3 ? 0 : i));
    }
    c.push_back({"short runs", runs});
    c.push_back({"periodic binary", [] {
                     Bytes b;
                     const Bytes unit = random_bytes(37, 8);
                     while (b.size() < 70000) b = cat(b, unit);
                     return b;
                 }()});
    c.push_back({"zeros only, 64 KB", repeat(65536, 0)});
    // Runs of zeros between bytes of a tiny alphabet: long chains of equal
    // keys at every length, ending anywhere near the ends of the blocks.
    for (const auto &[shortest, spread] : {std::pair{2u, 7u}, std::pair{10u, 20u}}) {
        Bytes zr;
        uint32_t x = 12345 + shortest;
        while (zr.size() < 300000) {
            x = x * 1103515245u + 12345u;
            zr.insert(zr.end(), shortest + (x >> 16) % spread, 0);
            zr.push_back(static_cast<uint8_t>(1 + (x >> 24) % 3));
        }
        c.push_back(
            {"zero runs of " + std::to_string(shortest) + " or more between three bytes", zr});
    }
    return c;
}

TEST(ImplodeData, RoundTripsAndBothSearchesAgree) {
    for (const auto &[what, in] : corpus()) {
        for (bool text : {false, true}) {
            SCOPED_TRACE(what + (text ? " (as text)" : " (as binary)"));
            const Imploded fast = implode_bytes(in, text, 1);
            const Imploded plain = implode_bytes(in, text, 0);
            ASSERT_EQ(fast.data, plain.data);
            EXPECT_EQ(fast.crc, crc_of(in));
            const Parsed p = parse(fast, in.size());
            ASSERT_TRUE(p.ok);
            ASSERT_EQ(p.decoded, in);
            uint32_t out_crc = 0;
            EXPECT_EQ(explode_bytes(fast, static_cast<uint32_t>(in.size()), &out_crc), in);
            EXPECT_EQ(out_crc, crc_of(in));
        }
    }
}

TEST(ImplodeData, OutputDoesNotDependOnEarlierFiles) {
    // Every file starts from zeroed history and fresh indexes: the same bytes
    // whatever was compressed before, in either mode.
    const auto files = corpus();
    std::vector<Bytes> forward;
    for (const auto &[what, in] : files)
        forward.push_back(implode_bytes(in, what.find("text") != std::string::npos).data);
    for (size_t i = files.size(); i-- > 0;) {
        SCOPED_TRACE(files[i].first);
        EXPECT_EQ(
            implode_bytes(files[i].second, files[i].first.find("text") != std::string::npos).data,
            forward[i]);
    }
}

TEST(ImplodeData, SizesAroundTheEdges) {
    // Every size near the block sizes, the lookahead and the mode threshold.
    const Bytes big_text = text_bytes(100000, 9);
    const Bytes big_bin = random_bytes(100000, 9);
    for (size_t size :
         {0u,     1u,     2u,     3u,     4u,     319u,   320u,   321u,   640u,   4095u,  4096u,
          4097u,  4416u,  5631u,  5632u,  8191u,  8192u,  8193u,  8511u,  8512u,  12288u, 12289u,
          16384u, 32768u, 40960u, 40961u, 45055u, 49152u, 49153u, 73728u, 73729u, 90112u, 90113u}) {
        for (int kind = 0; kind < 3; ++kind) {
            Bytes in =
                kind == 0   ? Bytes(big_text.begin(), big_text.begin() + static_cast<long>(size))
                : kind == 1 ? Bytes(big_bin.begin(), big_bin.begin() + static_cast<long>(size))
                            : repeat(size, 0);
            for (bool text : {false, true}) {
                SCOPED_TRACE(std::to_string(size) + " kind " + std::to_string(kind) +
                             (text ? " text" : ""));
                const Imploded z = implode_bytes(in, text);
                ASSERT_EQ(z.data, implode_bytes(in, text, 0).data);
                const Parsed p = parse(z, in.size());
                ASSERT_TRUE(p.ok);
                ASSERT_EQ(p.decoded, in);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Peer tools
// ---------------------------------------------------------------------------

// A one-entry archive holding the stream as method 6, with the CRC the input path computed.
std::string wrap_zip(const std::string &name, const Imploded &z, const Bytes &in) {
    testzip::Entry e = testzip::stored(name, std::string(in.begin(), in.end()));
    e.method = 6;
    e.flags = z.flags;
    e.raw = std::string(z.data.begin(), z.data.end());
    e.crc = z.crc;
    return testzip::zip({e});
}

TEST(ImplodePeers, UnzipAnd7zzDecodeOurStreams) {
    ASSERT_TRUE(testsupport::require_tool("unzip"));
    testsupport::TempDir dir;
    int n = 0;
    for (const auto &[what, in] : corpus()) {
        for (bool text : {false, true}) {
            SCOPED_TRACE(what + (text ? " (as text)" : " (as binary)"));
            const Imploded z = implode_bytes(in, text);
            const std::string zip = dir / ("t" + std::to_string(n++) + ".zip");
            ASSERT_TRUE(testsupport::write_file(zip, wrap_zip("data.bin", z, in)));
            const auto t =
                testsupport::run_program({"/usr/bin/env", "unzip", "-t", zip}, "", dir.path());
            EXPECT_EQ(t.exit_code, 0) << t.out;
            const auto x = testsupport::run_program(
                {"/usr/bin/env", "unzip", "-p", zip, "data.bin"}, "", dir.path());
            EXPECT_EQ(x.exit_code, 0);
            EXPECT_TRUE(x.out == std::string(in.begin(), in.end()));
            if (testsupport::require_tool("7zz")) {
                const auto s =
                    testsupport::run_program({"/usr/bin/env", "7zz", "t", zip}, "", dir.path());
                EXPECT_EQ(s.exit_code, 0) << s.out;
            }
        }
    }
}

}  // namespace
