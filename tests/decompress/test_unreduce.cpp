// Unreduce: round trips through a test-only reducer for all four factors,
// and hand-built streams for what a reducer would not produce.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "decompress/helper_reducer.h"
#include "support/decode_memory.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Decoded {
    Bytes out;
    uint32_t crc;  // register after the entry (not complemented)
    int status;    // the method routine's result
};

// One decoder serves every call, as in a program.
Decoded decode(const Bytes &stream, int factor, uint32_t usize) {
    static testsupport::MemoryDecoder decoder;
    Decoded d;
    d.status = decoder.run(factor + 1, 0, stream, usize);
    d.out = decoder.out;
    d.crc = decoder.crc();
    return d;
}

uint32_t crc_of(const Bytes &b) { return CALC_CRC(b.data(), b.size(), 0xFFFFFFFFu); }

Bytes from(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes with_many_144(size_t n) {
    Bytes b = testsupport::random_bytes(n, 99);
    for (size_t i = 0; i < n; i += 3) b[i] = 144;
    return b;
}

Bytes long_run(size_t n) {
    Bytes b = from("start");
    b.insert(b.end(), n, 'a');
    return b;
}

// Data kinds for the round trips: multi-part output (over 8192 bytes, so the
// window flushes), incompressible data, long runs, many DLE bytes, the
// smallest entries.
struct Kind {
    const char *name;
    Bytes data;
};

std::vector<Kind> kinds() {
    return {
        {"text", testsupport::text_bytes(40000, 1)},
        {"random", testsupport::random_bytes(20000, 2)},
        {"zeros", Bytes(30000, 0)},
        {"dle", with_many_144(12000)},
        {"run", long_run(5000)},
        {"empty", {}},
        {"one", {144}},
    };
}

TEST(UnreduceRoundTrip, AllFactorsAndSetSizes) {
    // 0: all 256 sets empty (plain 8-bit intermediate bytes); 1, 2, 3, 32:
    // the largest set size allowed (sets of exactly that size arise for the
    // bytes with that many distinct successors).
    for (size_t max_set : {0u, 1u, 2u, 3u, 32u}) {
        for (const Kind &k : kinds()) {
            for (int factor = 1; factor <= 4; ++factor) {
                SCOPED_TRACE(std::string(k.name) + " factor " + std::to_string(factor) +
                             " max set " + std::to_string(max_set));
                Bytes stream = reducer::reduce(k.data, factor, max_set);
                Decoded d = decode(stream, factor, static_cast<uint32_t>(k.data.size()));
                ASSERT_EQ(d.out, k.data);
                EXPECT_EQ(d.crc, crc_of(k.data));
            }
        }
    }
}

TEST(UnreduceRoundTrip, SetOfThirtyTwoFollowersIsUsed) {
    // Random data gives most bytes more than 32 distinct successors, so full
    // sets with 5 index bits are in use.
    Bytes data = testsupport::random_bytes(30000, 5);
    for (int factor = 1; factor <= 4; ++factor) {
        auto inter = reducer::reduce_lz(data, factor);
        auto sets = reducer::choose_sets(inter, 32);
        size_t full = 0;
        for (auto &s : sets) full += s.size() == 32;
        ASSERT_GT(full, 100u);
        Decoded d =
            decode(reducer::reduce_encode(inter, sets), factor, static_cast<uint32_t>(data.size()));
        EXPECT_EQ(d.out, data);
    }
}

TEST(UnreduceLimits, LongestCopyAndFarthestDistance) {
    for (int factor = 1; factor <= 4; ++factor) {
        SCOPED_TRACE(factor);
        // A long run is coded with copies of the greatest length.
        reducer::LzStats st;
        Bytes run = long_run(3000);
        Bytes stream = reducer::reduce(run, factor, 32, &st);
        EXPECT_EQ(st.max_len, reducer::max_copy_len(factor));
        EXPECT_EQ(decode(stream, factor, static_cast<uint32_t>(run.size())).out, run);

        // A random block repeated exactly as far back as the factor allows.
        const uint32_t back = reducer::max_copy_back(factor);
        Bytes far = testsupport::random_bytes(back, 7 + factor);
        far.insert(far.end(), far.begin(), far.begin() + 200);
        stream = reducer::reduce(far, factor, 32, &st);
        EXPECT_EQ(st.max_back, back);
        EXPECT_EQ(decode(stream, factor, static_cast<uint32_t>(far.size())).out, far);
    }
    EXPECT_EQ(reducer::max_copy_len(1), 385u);
    EXPECT_EQ(reducer::max_copy_len(4), 273u);
}

TEST(UnreduceLimits, CopyBeforeFirstByteGivesZeros) {
    // After an entry that leaves the window full of other bytes.
    Bytes noise = testsupport::random_bytes(20000, 3);
    decode(reducer::reduce(noise, 4), 4, static_cast<uint32_t>(noise.size()));

    Bytes data(600, 0);
    data.push_back('x');
    reducer::LzStats st;
    Bytes stream = reducer::reduce(data, 4, 32, &st);
    ASSERT_GT(st.before_start, 0u);
    EXPECT_EQ(decode(stream, 4, static_cast<uint32_t>(data.size())).out, data);
}

// Hand-built streams: sets given explicitly, then raw intermediate codes.
struct Hand {
    reducer::Bits bits;
    explicit Hand(const reducer::FollowerSets &sets) {
        for (int c = 255; c >= 0; --c) {
            bits.put(static_cast<uint32_t>(sets[c].size()), 6);
            for (uint8_t f : sets[c]) bits.put(f, 8);
        }
    }
    Hand &plain(uint8_t x) {  // a byte whose predecessor's set is empty
        bits.put(x, 8);
        return *this;
    }
    Hand &escaped(uint8_t x) {  // flag 1, then 8 bits
        bits.put(1, 1);
        bits.put(x, 8);
        return *this;
    }
    Hand &index(uint32_t i, int nbits) {
        bits.put(0, 1);
        bits.put(i, nbits);
        return *this;
    }
    Bytes bytes() { return bits.finish(); }
};

TEST(UnreduceStreams, SingleFollowerSpendsOneIndexBit) {
    reducer::FollowerSets sets;
    sets[0] = {'A'};
    sets['A'] = {'B'};
    Bytes s = Hand(sets).index(0, 1).index(0, 1).plain('C').plain('D').bytes();
    EXPECT_EQ(decode(s, 1, 4).out, from("ABCD"));
}

TEST(UnreduceStreams, IndexWidthFollowsSetSize) {
    // Sets of 3 and 5 followers take 2 and 3 index bits.
    reducer::FollowerSets sets;
    sets[0] = {'a', 'b', 'c'};
    sets['c'] = {'p', 'q', 'r', 's', 't'};
    Bytes s = Hand(sets).index(2, 2).index(4, 3).plain('!').bytes();
    EXPECT_EQ(decode(s, 2, 3).out, from("ct!"));
}

TEST(UnreduceStreams, EscapesAndCopies) {
    // Factor 2: mask 0x3F, the distance's high part is V >> 6.
    struct Case {
        const char *name;
        Bytes inter;
        Bytes expect;
    };
    Bytes ext_len = from("abc");
    ext_len.insert(ext_len.end(), 0x3F + 3 + 10 - 3, 'c');  // copy of 0x3F + 3 + 10 one back
    ext_len.insert(ext_len.end(), 3, 'c');
    const Case cases[] = {
        {"dle zero", {'x', 144, 0, 'y'}, {'x', 144, 'y'}},
        {"copy repeats", {'a', 'b', 'c', 144, 1, 2, 'z'}, from("abcabcaz")},
        {"copy one back repeats last byte", {'q', 144, 2, 0}, from("qqqqqq")},
        {"extra length byte", {'a', 'b', 'c', 144, 0x3F, 10, 0}, ext_len},
        {"high distance part", {'k', 144, 0x40 | 1, 0}, Bytes{'k', 0, 0, 0, 0}},  // 257 back: zeros
        {"pending dle at end", {'x', 'y', 144}, from("xy")},
        {"copy cut by end of input", {'a', 144, 5}, from("a")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reducer::FollowerSets none;
        Bytes s = reducer::reduce_encode(c.inter, none);
        // room for more than expected: nothing extra may come out
        Decoded d = decode(s, 2, static_cast<uint32_t>(c.expect.size()) + 50);
        EXPECT_EQ(d.out, c.expect);
    }
}

TEST(UnreduceStreams, DleSequenceBytesSelectFollowerSets) {
    // 144, V and D each become the predecessor of the next byte.
    reducer::FollowerSets sets;
    sets['c'] = {144};
    sets[144] = {1};  // V: length 4, high part 0
    sets[1] = {2};    // D: 3 back
    sets[2] = {'!'};  // the byte after the copy
    Bytes s = Hand(sets)
                  .plain('a')
                  .plain('b')
                  .plain('c')
                  .index(0, 1)
                  .index(0, 1)
                  .index(0, 1)
                  .index(0, 1)
                  .bytes();
    EXPECT_EQ(decode(s, 2, 8).out, from("abcabca!"));
}

TEST(UnreduceStreams, BadSetCountOutputsNothing) {
    struct Case {
        const char *name;
        int bad_at;  // the byte value whose count is bad
        uint32_t count;
    };
    const Case cases[] = {
        {"first set 33", 255, 33}, {"first set 63", 255, 63}, {"later set 40", 7, 40}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reducer::Bits b;
        for (int v = 255; v >= c.bad_at; --v) {
            if (v == c.bad_at) {
                b.put(c.count, 6);
            } else {
                b.put(1, 6);
                b.put('z', 8);
            }
        }
        for (int i = 0; i < 64; ++i) b.put(0x55, 8);
        Bytes s = b.finish();
        Decoded d = decode(s, 3, 100);
        EXPECT_TRUE(d.out.empty());
        EXPECT_EQ(d.crc, 0xFFFFFFFFu);
        EXPECT_EQ(d.status, DEC_BAD_TABLE);
    }
}

TEST(UnreduceStreams, InputEndingInsideTheSetsOutputsNothing) {
    for (size_t len : {0u, 1u, 5u, 40u}) {
        Bytes s = testsupport::random_bytes(len, 11);
        for (auto &x : s) x &= 0x03;  // small counts
        Decoded d = decode(s, 1, 1000);
        EXPECT_TRUE(d.out.empty()) << len;
    }
}

TEST(UnreduceOutput, CutAtUncompressedSize) {
    Bytes data = testsupport::text_bytes(30000, 4);
    Bytes stream = reducer::reduce(data, 3);
    for (uint32_t cut : {0u, 1u, 8191u, 8192u, 8193u, 16384u, 29999u}) {
        SCOPED_TRACE(cut);
        Decoded d = decode(stream, 3, cut);
        EXPECT_EQ(d.out, Bytes(data.begin(), data.begin() + cut));
    }
}

TEST(UnreduceOutput, TruncatedStreamGivesAPrefix) {
    Bytes data = testsupport::text_bytes(20000, 6);
    Bytes stream = reducer::reduce(data, 2);
    for (size_t drop : {1u, 7u, 100u, 3000u}) {
        SCOPED_TRACE(drop);
        Bytes cut(stream.begin(), stream.end() - static_cast<long>(drop));
        Decoded d = decode(cut, 2, static_cast<uint32_t>(data.size()));
        ASSERT_LT(d.out.size(), data.size());
        EXPECT_EQ(d.out, Bytes(data.begin(), data.begin() + static_cast<long>(d.out.size())));
    }
}

TEST(UnreduceOutput, GarbageNeverOverrunsTheWindow) {
    // Random streams decode into whatever they decode into, capped at the
    // entry size; the sanitizer build checks the memory accesses.
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        // legal follower sets of assorted sizes, then random codes
        reducer::FollowerSets sets;
        Bytes pick = testsupport::random_bytes(256 * 33, seed);
        for (int c = 0; c < 256; ++c)
            sets[c].assign(pick.begin() + c * 33 + 1,
                           pick.begin() + c * 33 + 1 + pick[c * 33] % 33);
        Hand h(sets);
        for (uint8_t b : testsupport::random_bytes(20000 + seed * 97, seed + 100)) h.bits.put(b, 8);
        Decoded d = decode(h.bytes(), 1 + seed % 4, 50000);
        EXPECT_LE(d.out.size(), 50000u);
        EXPECT_GT(d.out.size(), 10000u);
    }
}

}  // namespace
