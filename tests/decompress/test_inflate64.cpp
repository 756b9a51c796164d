// The Deflate64 decoder on hand-built streams: every block type, the longest length (code 285
// and its 16 extra bits), the distance codes 30 and 31, codes long enough for the second-level
// tables, output across many flushes; damaged streams, streams cut anywhere, streams longer than
// the declared size and a failing output. The same streams in a ZIP are checked against 7zz.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "decompress/inflate64.h"
#include "support/decode_memory.h"
#include "support/deflate64_stream.h"
#include "support/support.h"
#include "support/zipbuild.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::D64Token;
using testsupport::Deflate64Stream;
using testsupport::lit;
using testsupport::match;
using testsupport::MemoryDecoder;

constexpr int DEFLATE64 = 9;

struct Sample {
    Bytes stream;
    Bytes expected;
};

// Writes blocks into one stream and keeps what they mean.
struct SampleBuilder {
    Deflate64Stream s;
    Bytes out;
    void stored(const Bytes &b, bool last = false) {
        s.stored(b, last);
        out.insert(out.end(), b.begin(), b.end());
    }
    void fixed(const std::vector<D64Token> &t, bool last = false) {
        s.fixed(t, last);
        testsupport::expand(out, t);
    }
    void dynamic(const std::vector<D64Token> &t, bool last = false) {
        s.dynamic(t, last);
        testsupport::expand(out, t);
    }
    Sample done() const { return {s.bytes(), out}; }
};

// Matches at the edges of every distance code from 29 on, and the longest length, once at
// least 65,536 bytes have been output.
std::vector<D64Token> far_matches() {
    return {match(65538, 40000), match(7, 32768),   match(9, 32769), match(11, 49152),
            match(13, 49153),    match(300, 65536), match(3, 65536), lit('!')};
}

// A complete code whose lengths run 1, 2, .., 15, 15 over the given symbols.
std::vector<uint8_t> chain_lengths(size_t n, const std::vector<uint32_t> &symbols) {
    std::vector<uint8_t> lens(n, 0);
    for (size_t i = 0; i < symbols.size(); ++i)
        lens[symbols[i]] = static_cast<uint8_t>(i + 1 < symbols.size() ? i + 1 : i);
    return lens;
}

std::vector<std::pair<const char *, std::function<Sample()>>> sound_streams() {
    const Bytes random = testsupport::random_bytes(70000, 3);
    const Bytes text = testsupport::text_bytes(3000, 4);
    return {
        {"StoredBlocks",
         [=] {
             SampleBuilder b;
             b.stored(Bytes(text.begin(), text.begin() + 5));
             b.stored({});
             b.stored(Bytes(random.begin(), random.begin() + 65535), true);
             return b.done();
         }},
        {"FixedBlock",
         [=] {
             SampleBuilder b;
             auto t = testsupport::literals(Bytes(text.begin(), text.begin() + 200));
             t.push_back(match(258, 1));              // code 284 at its top
             t.push_back(match(259, 3));              // code 285, the first length past Deflate's
             t.push_back(D64Token{3, 100, 0, true});  // code 285 with no extra value
             t.push_back(match(65538, 7));            // code 285 at its top, short distance
             b.fixed(t, true);
             return b.done();
         }},
        {"FixedFarDistances",
         [=] {
             SampleBuilder b;
             b.stored(Bytes(random.begin(), random.begin() + 50000));
             b.stored(Bytes(random.begin() + 50000, random.begin() + 66000));
             b.fixed(far_matches(), true);
             return b.done();
         }},
        {"DynamicFarDistances",
         [=] {
             SampleBuilder b;
             b.stored(Bytes(random.begin(), random.begin() + 65535));
             b.stored(Bytes(random.begin() + 65535, random.begin() + 66000));
             auto t = far_matches();
             auto more = testsupport::literals(text);
             t.insert(t.end(), more.begin(), more.end());
             b.dynamic(t, true);
             return b.done();
         }},
        {"DynamicLongCodes",
         [=] {
             // literal, length and distance codes of every length up to 15 bits, after
             // enough stored bytes for the far distances
             SampleBuilder b;
             b.stored(Bytes(random.begin(), random.begin() + 65535));
             b.stored(Bytes(random.begin() + 65535, random.begin() + 67000));
             const std::vector<uint32_t> lit_syms = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',
                                                     'i', 'j', 256, 257, 270, 284, 285, 'z'};
             const std::vector<uint32_t> dist_syms = {0, 1,  2,  3,  4,  5, 6,  7,
                                                      8, 16, 29, 30, 31, 9, 10, 11};
             const auto ll = chain_lengths(286, lit_syms), dl = chain_lengths(32, dist_syms);
             std::vector<D64Token> t;
             for (uint32_t sym : lit_syms)
                 if (sym < 256) t.push_back(lit(static_cast<uint8_t>(sym)));
             // lengths of codes 257, 270, 284 and 285; distances of codes 0, 4, 16, 29, 30, 31
             for (const D64Token &m : {match(3, 1), match(24, 5), match(257, 300), match(3, 30000),
                                       match(1000, 40000), match(259, 60000)})
                 t.push_back(m);
             b.s.dynamic_with(ll, dl, t, true);
             testsupport::expand(b.out, t);
             return b.done();
         }},
        {"MixedBlocksMatchAcross",
         [=] {
             SampleBuilder b;
             b.stored(Bytes(text.begin(), text.begin() + 1000));
             b.fixed({match(500, 1000), lit('x'), match(20, 3)});
             b.dynamic({match(1500, 1521), lit('y'), match(6, 6)});
             b.stored(Bytes(text.begin() + 1000, text.begin() + 1010));
             b.fixed({match(3000, 2000)}, true);
             return b.done();
         }},
        {"ShortDistancesOverlap",
         [=] {
             SampleBuilder b;
             std::vector<D64Token> t = testsupport::literals({1, 2, 3, 4, 5, 6, 7, 8});
             for (uint32_t d = 1; d <= 8; ++d) t.push_back(match(1000 + d, d));
             b.dynamic(t, true);
             return b.done();
         }},
        {"ManyFlushes",
         [=] {
             // several MB: long matches reaching back across the window's slides
             SampleBuilder b;
             b.stored(Bytes(random.begin(), random.begin() + 60000));
             std::vector<D64Token> t;
             for (int i = 0; i < 60; ++i) {
                 t.push_back(match(65538, 60000));
                 t.push_back(lit(static_cast<uint8_t>(i)));
                 t.push_back(match(1000 + i, 65536));
             }
             b.dynamic(t);
             b.stored(Bytes(text.begin(), text.begin() + 100));
             b.fixed({match(65538, 65536)}, true);
             return b.done();
         }},
        {"EmptyFixedBlock",
         [] {
             SampleBuilder b;
             b.fixed({}, true);
             return b.done();
         }},
    };
}

uint32_t crc_of(const Bytes &b) { return CALC_CRC(b.data(), b.size(), 0xFFFFFFFFu); }

TEST(Inflate64, SoundStreamsDecodeToTheirBytes) {
    // the programs' input buffer, and the smallest (its tail moves on every refill)
    MemoryDecoder big, small(0x800);
    for (const auto &[name, make] : sound_streams()) {
        SCOPED_TRACE(name);
        const Sample s = make();
        for (MemoryDecoder *d : {&big, &small}) {
            EXPECT_EQ(d->run(DEFLATE64, 0, s.stream, s.expected.size()), DEC_OK);
            EXPECT_TRUE(d->out == s.expected) << d->out.size() << " bytes of " << s.expected.size();
            EXPECT_EQ(d->crc(), crc_of(s.expected));
            // data after the last block is never read as a stream
            Bytes trailing = s.stream;
            trailing.insert(trailing.end(), {0xFF, 0xFF, 0xFF, 0xFF});
            EXPECT_EQ(d->run(DEFLATE64, 0, trailing, s.expected.size()), DEC_OK);
        }
    }
}

// A stream cut anywhere is truncated, never sound, never damaged; what it outputs is the start
// of the whole.
TEST(Inflate64, EveryCutStreamIsTruncated) {
    SampleBuilder b;
    const Bytes text = testsupport::text_bytes(600, 9);
    b.stored(Bytes(text.begin(), text.begin() + 40));
    b.dynamic({lit('a'), match(100, 30), match(300, 1)});
    b.fixed({lit('b'), match(70, 71)});
    b.dynamic(testsupport::literals(Bytes(text.begin() + 40, text.end())), true);
    const Sample s = b.done();
    MemoryDecoder d(0x800);
    for (size_t cut = 0; cut < s.stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(d.run(DEFLATE64, 0, s.stream.data(), cut, s.expected.size()), DEC_TRUNCATED);
        ASSERT_LE(d.out.size(), s.expected.size());
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), s.expected.begin()));
    }
}

// Padding after a damaged block, so that the damage is met before the data ends.
Bytes padded(Deflate64Stream &s) {
    s.bits().put(0, 32);
    s.bits().put(0, 32);
    return s.bytes();
}

TEST(Inflate64, DamagedStreamsAreDamage) {
    struct Case {
        const char *name;
        std::function<Bytes()> make;
    };
    const std::vector<Case> cases = {
        {"BlockType3",
         [] {
             Deflate64Stream s;
             s.block_header(true, 3);
             return padded(s);
         }},
        {"StoredLengthsDisagree",
         [] {
             Deflate64Stream s;
             s.stored_raw({1, 2, 3, 4, 5}, true, 5, 5);
             return padded(s);
         }},
        {"DistanceBeforeTheStart",
         [] {
             Deflate64Stream s;
             s.fixed({lit('a'), match(3, 2)}, true);
             return padded(s);
         }},
        {"DistanceBeforeTheStartAfterStored",
         [] {
             Deflate64Stream s;
             s.stored(Bytes(10, 'q'), false);
             s.fixed({match(3, 11)}, true);
             return padded(s);
         }},
        {"FixedCode286",
         [] {
             Deflate64Stream s;
             s.block_header(true, 1);
             s.put_code(0xC6, 8);  // the fixed code of literal/length symbol 286
             return padded(s);
         }},
        {"FixedCode287",
         [] {
             Deflate64Stream s;
             s.block_header(true, 1);
             s.put_code(0xC7, 8);
             return padded(s);
         }},
        {"MoreThan286LengthCodes",
         [] {
             Deflate64Stream s;
             std::vector<uint8_t> ll(287, 0);
             ll['a'] = 1;
             ll[256] = 1;
             s.dynamic_with(ll, {1}, {lit('a')}, true);
             return padded(s);
         }},
        {"RepeatWithNothingBefore",
         [] {
             Deflate64Stream s;
             s.block_header(true, 2);
             s.dynamic_header(257, 1, {{16, 0}, {18, 127}, {18, 127}});
             return padded(s);
         }},
        {"RepeatPastTheLastLength",
         [] {
             Deflate64Stream s;
             s.block_header(true, 2);
             s.dynamic_header(257, 1, {{18, 127}, {18, 127}});  // 276 zeros for 258 lengths
             return padded(s);
         }},
        {"OverSubscribedCode",
         [] {
             Deflate64Stream s;
             std::vector<uint8_t> ll(257, 0);
             ll['a'] = ll['b'] = ll['c'] = 1;
             ll[256] = 2;
             s.block_header(true, 2);
             std::vector<uint8_t> all = ll;
             all.push_back(1);
             s.dynamic_header(257, 1, Deflate64Stream::run_length(all));
             return padded(s);
         }},
        {"NoEndOfBlockCode",
         [] {
             Deflate64Stream s;
             std::vector<uint8_t> ll(257, 0);
             ll['a'] = ll['b'] = 1;
             s.block_header(true, 2);
             std::vector<uint8_t> all = ll;
             all.push_back(1);
             s.dynamic_header(257, 1, Deflate64Stream::run_length(all));
             return padded(s);
         }},
        {"UnusedLiteralPattern",
         [] {
             // 'a' is 0, the end of block 10; 11 begins no code
             std::vector<uint8_t> ll(257, 0);
             ll['a'] = 1;
             ll[256] = 2;
             Deflate64Stream bad;
             bad.block_header(true, 2);
             std::vector<uint8_t> all = ll;
             all.push_back(1);
             bad.dynamic_header(257, 1, Deflate64Stream::run_length(all));
             bad.put_code(0, 1);  // 'a'
             bad.put_code(3, 2);  // 11
             return padded(bad);
         }},
        {"UnusedDistancePattern",
         [] {
             // one distance code (0, sent as bit 0): the bit pattern 1 begins no code
             Deflate64Stream s;
             std::vector<uint8_t> ll(258, 0);
             ll['a'] = 1;
             ll[256] = 2;
             ll[257] = 2;
             s.block_header(true, 2);
             std::vector<uint8_t> all = ll;
             all.push_back(1);
             s.dynamic_header(258, 1, Deflate64Stream::run_length(all));
             s.put_code(0, 1);  // 'a'
             s.put_code(3, 2);  // length 3 (symbol 257)
             s.put_code(1, 1);  // no distance code
             return padded(s);
         }},
    };
    MemoryDecoder d;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = c.make();
        EXPECT_EQ(d.run(DEFLATE64, 0, stream, 100000), DEC_DAMAGED);
    }
}

// A stream longer than the declared size outputs exactly that size and says so; one that ends
// short of it is the caller's to judge.
TEST(Inflate64, OutputStopsAtTheDeclaredSize) {
    const Sample s = sound_streams()[7].second();  // ManyFlushes: several MB
    ASSERT_GT(s.expected.size(), 3000000u);
    MemoryDecoder d;
    for (uint64_t declared : {uint64_t{0}, uint64_t{1}, uint64_t{70000}, uint64_t{1} << 20,
                              uint64_t{s.expected.size() - 1}}) {
        SCOPED_TRACE(declared);
        EXPECT_EQ(d.run(DEFLATE64, 0, s.stream, declared), DEC_OVER_SIZE);
        ASSERT_EQ(d.out.size(), declared);
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), s.expected.begin()));
    }
    EXPECT_EQ(d.run(DEFLATE64, 0, s.stream, s.expected.size() + 10), DEC_OK);
    EXPECT_EQ(d.out.size(), s.expected.size());
}

TEST(Inflate64, AFailedWriteStopsTheDecoder) {
    const Sample s = sound_streams()[7].second();
    MemoryDecoder d;
    d.fail_after = 100000;
    EXPECT_EQ(d.run(DEFLATE64, 0, s.stream, s.expected.size()), DEC_WRITE_FAILED);
    EXPECT_LE(d.out.size(), 100000u);
}

// The hand-built streams mean to 7zz what they mean to the decoder: each one, stored as a
// Deflate64 entry with the CRC-32 of the expected bytes, tests clean.
TEST(Inflate64Peer, SevenZipAgreesWithTheHandBuiltStreams) {
    if (!testsupport::require_tool("7zz")) return;
    testsupport::TempDir t;
    testzip::Archive a;
    for (const auto &[name, make] : sound_streams()) {
        const Sample s = make();
        testzip::Entry e;
        e.name = name;
        e.data.assign(s.expected.begin(), s.expected.end());
        e.raw = std::string(s.stream.begin(), s.stream.end());
        e.method = DEFLATE64;
        e.version_needed = 21;
        a.entries.push_back(e);
    }
    ASSERT_TRUE(testsupport::write_file(t / "hand.zip", testzip::build(a).bytes));
    const testsupport::RunResult r =
        testsupport::run_program({testsupport::tool_path("7zz"), "t", t / "hand.zip"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
