// Unshrink on hand-built code streams: each case is a list of codes with the
// width each is written at, and the bytes the decoder must output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/decode_memory.h"
#include "support/support.h"

namespace {

using testsupport::BitWriter;

// One code of a hand-built stream and the width it is written at.
struct Code {
    uint32_t value;
    int width;
};

std::vector<uint8_t> pack(const std::vector<Code> &codes) {
    BitWriter bw;
    for (const Code &c : codes) bw.put(c.value, c.width);
    return bw.bytes();
}

// Decodes a method 1 stream from memory, declaring more bytes than any case
// decodes to; returns every byte output. One decoder serves every call, as in
// a program, so entries follow each other.
testsupport::MemoryDecoder &shared_decoder() {
    static testsupport::MemoryDecoder decoder;
    return decoder;
}
std::vector<uint8_t> unshrink(const std::vector<uint8_t> &stream) {
    shared_decoder().run(1, 0, stream, UINT64_MAX);
    return shared_decoder().out;
}

std::string text_of(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

constexpr uint32_t A = 'A', B = 'B', C = 'C', D = 'D';

struct StreamCase {
    const char *name;
    std::vector<Code> codes;
    std::string expected;
};

// 9-bit codes unless noted.
Code c9(uint32_t v) { return {v, 9}; }

const std::vector<StreamCase> &stream_cases() {
    static const std::vector<StreamCase> cases = {
        {"OneCodeIsOneByte", {c9(A)}, "A"},
        {"FirstStringIs257", {c9(A), c9(B), c9(257)}, "ABAB"},
        // 257 is the code this very step defines: previous string + its first byte
        {"PendingCodeOfSingleByte", {c9(A), c9(257)}, "AAA"},
        {"PendingCodeOfString", {c9(A), c9(B), c9(257), c9(259)}, "ABABABA"},
        // 256,1 at 9 bits; every later code is read at 10 bits
        {"WidenReadsNextAtNewWidth", {c9(A), c9(256), c9(1), {B, 10}, {257, 10}}, "ABAB"},
        {"WidenToThirteen",
         {c9(A),
          c9(256),
          c9(1),
          {256, 10},
          {1, 10},
          {256, 11},
          {1, 11},
          {256, 12},
          {1, 12},
          {B, 13},
          {257, 13}},
         "ABAB"},
        // a fifth widening would pass 13 bits: the entry ends there
        {"WidenPastThirteenEnds",
         {c9(A),
          c9(256),
          c9(1),
          {256, 10},
          {1, 10},
          {256, 11},
          {1, 11},
          {256, 12},
          {1, 12},
          {256, 13},
          {1, 13},
          {B, 14}},
         "A"},
        {"BadSubCodeEnds", {c9(A), c9(256), c9(3), c9(B)}, "A"},
        {"SubCodeZeroEnds", {c9(A), c9(256), c9(0), c9(B)}, "A"},
        // 257=AB, 258=BC are no prefixes: the clear frees both; (C,D) then
        // takes 257, the lowest freed code
        {"ClearReusesLowestFreed", {c9(A), c9(B), c9(C), c9(256), c9(2), c9(D), c9(257)}, "ABCDCD"},
        // 257=AB is the prefix of 259=(AB)C and survives; 258 and 259 are freed,
        // (C,D) goes to 258, and 257 still means AB
        {"ClearKeepsPrefixes",
         {c9(A), c9(B), c9(257), c9(C), c9(256), c9(2), c9(D), c9(258), c9(257)},
         "ABABCDCDAB"},
        // after the clear the previous code (257) is free: a pending code
        // cannot be built and is skipped; the next byte is stored as (257, C)
        {"PendingWithFreedPreviousIsSkipped",
         {c9(A), c9(B), c9(257), c9(256), c9(2), c9(300), c9(C)},
         "ABABC"},
        // (258, D) is stored in 257 after the clear freed 258: 257 has a free
        // prefix and decodes as previous string + its first byte + D
        {"DefinedCodeWithFreePrefix",
         {c9(A), c9(B), c9(C), c9(258), c9(256), c9(2), c9(D), c9(257)},
         "ABCBCDDDD"},
        // the clear frees 257 and (257, C) is stored in 257 itself: a cycle
        // that only damaged or pathological data reaches; the walk must stop
        {"SelfReferenceEndsTheEntry",
         {c9(A), c9(B), c9(257), c9(256), c9(2), c9(C), c9(257), c9(D)},
         "ABABC"},
        // a damaged first code: only its low 8 bits are output
        {"FirstCodeAbove255", {c9(300), c9(257), c9(A)}, std::string("\x2C", 1) + "A"},
        {"TrailingBitsIgnored", {c9(A), {0x7F, 7}}, "A"},
        {"EmptyInput", {}, ""},
    };
    return cases;
}

class UnshrinkStreams : public ::testing::TestWithParam<size_t> {};

TEST_P(UnshrinkStreams, DecodesToExpectedBytes) {
    const StreamCase &tc = stream_cases()[GetParam()];
    EXPECT_EQ(text_of(unshrink(pack(tc.codes))), tc.expected) << tc.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, UnshrinkStreams, ::testing::Range<size_t>(0, stream_cases().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return std::string(stream_cases()[info.param].name);
                         });

// Sending only bytes fills codes 257..8191 in sequence; the add that would
// need code 8192 ends the entry after its byte was output: quietly when the
// stream ends there, as damage when more codes follow (no encoder sends any).
TEST(UnshrinkTable, FullTableWithoutClearEnds) {
    for (int more : {0, 1, 2}) {
        SCOPED_TRACE(more);
        std::vector<Code> codes(1 + 7936, c9(A));
        for (int i = 0; i < more; ++i) codes.push_back(c9(B));
        testsupport::MemoryDecoder &d = shared_decoder();
        EXPECT_EQ(d.run(1, 0, pack(codes), UINT64_MAX), more ? DEC_DAMAGED : DEC_OK);
        EXPECT_EQ(text_of(d.out), std::string(7937, 'A'));
    }
}

// A string as long as the table allows (7936 bytes) decodes completely and
// crosses the 2048-byte staging area.
TEST(UnshrinkTable, LongestChainDecodes) {
    // A then 257, 258, ...: each pending code adds one byte to the string
    std::vector<Code> codes{c9(A)};
    int width = 9;
    uint32_t total = 1;
    for (uint32_t code = 257; code < 8192; ++code) {
        if (code >= (1u << width)) {
            codes.push_back({256, width});
            codes.push_back({1, width});
            ++width;
        }
        codes.push_back({code, width});
        total += code - 255;
    }
    std::vector<uint8_t> out = unshrink(pack(codes));
    EXPECT_EQ(out.size(), total);
    EXPECT_EQ(text_of(out), std::string(total, 'A'));
}

// The output stops at the entry's declared size: a stream that decodes to
// more ends with DEC_OVER_SIZE after exactly that many bytes, however far past
// it the stream goes; one that decodes to exactly that size is whole.
TEST(UnshrinkOutput, StopsAtTheDeclaredSize) {
    std::vector<Code> long_run(4002, c9(A));  // 4002 codes, 4002 bytes
    struct Case {
        const char *name;
        std::vector<uint8_t> stream;
        uint64_t declared;
        int status;
        std::string out;
    } cases[] = {
        {"two strings past two bytes", pack({c9(A), c9(B), c9(257)}), 2, DEC_OVER_SIZE, "AB"},
        {"exactly the declared size", pack({c9(A), c9(B), c9(257)}), 4, DEC_OK, "ABAB"},
        {"4002 bytes declared as 2", pack(long_run), 2, DEC_OVER_SIZE, "AA"},
        {"declared 0", pack({c9(A)}), 0, DEC_OVER_SIZE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::MemoryDecoder &d = shared_decoder();
        EXPECT_EQ(d.run(1, 0, c.stream, c.declared), c.status);
        EXPECT_EQ(text_of(d.out), c.out);
        EXPECT_EQ(d.io().out_count, c.out.size());
    }
}

// Data no encoder writes is reported as damage: the bytes before it are
// output (the stream cases above) and the status says DEC_DAMAGED.
TEST(UnshrinkDamage, FoundDamageIsReported) {
    for (const StreamCase &c : stream_cases()) {
        const std::string name = c.name;
        const bool damaged = name == "WidenPastThirteenEnds" || name == "BadSubCodeEnds" ||
                             name == "SubCodeZeroEnds" || name == "SelfReferenceEndsTheEntry";
        SCOPED_TRACE(name);
        testsupport::MemoryDecoder &d = shared_decoder();
        EXPECT_EQ(d.run(1, 0, pack(c.codes), UINT64_MAX), damaged ? DEC_DAMAGED : DEC_OK);
        EXPECT_EQ(text_of(d.out), c.expected);
    }
}

// Arbitrary bytes end quietly: no crash, no hang, bounded output. (Under the
// sanitizers this also checks every table access.)
TEST(UnshrinkDamage, RandomStreamsEndQuietly) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        std::vector<uint8_t> junk = testsupport::random_bytes(1 + seed * 7 % 3000, seed);
        std::vector<uint8_t> out = unshrink(junk);
        // at most one string of 7938 bytes per 9-bit code
        EXPECT_LE(out.size(), (junk.size() * 8 / 9 + 1) * 7938) << seed;
    }
}

// Nothing of one entry leaks into the next: a clean entry after a damaged
// one decodes exactly, and a damaged entry decodes to the same bytes
// whatever came before it.
TEST(UnshrinkDamage, NextEntryStartsClean) {
    std::vector<uint8_t> junk = testsupport::random_bytes(5000, 77);
    unshrink(junk);
    EXPECT_EQ(text_of(unshrink(pack({c9(A), c9(B), c9(257), c9(258)}))), "ABABBA");
    // 259 (undefined) first, then 0, then 257 = (259, 0) whose prefix is
    // free, then 480, whose pending case walks 257 into 259's stale slots
    const std::vector<uint8_t> stale_walk = {0x03, 0x01, 0x04, 0x04, 0xFF};
    std::vector<uint8_t> fresh = unshrink(stale_walk);
    unshrink(pack({c9(A), c9(B), c9(C), c9(D), c9(A)}));  // defines 257..260
    EXPECT_EQ(unshrink(stale_walk), fresh);
    for (uint32_t seed = 1; seed <= 50; ++seed) {
        std::vector<uint8_t> a = testsupport::random_bytes(3000, seed);
        std::vector<uint8_t> b = testsupport::random_bytes(3000, seed + 1000);
        std::vector<uint8_t> first = unshrink(a);
        unshrink(b);
        EXPECT_EQ(unshrink(a), first) << seed;
    }
}

}  // namespace
