// The Shrink encoder: exact code sequences on small inputs, the rules for
// widening, capping and clearing read back from the emitted code stream,
// round trips through the decoder, and a check by an independent decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "compress/pack.h"
#include "compress/shrink.h"
#include "support/decode_memory.h"
#include "support/support.h"
#include "support/zipbuild.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One encoder state for every test, as a worker keeps it from file to file.
PackEngines engines;

Bytes shrink(const Bytes &data, bool text, uint32_t u) {
    Bytes out;
    const PackResult r = pack_memory(engines, PACK_SHRINK, data.data(),
                                     static_cast<uint32_t>(data.size()), text, u, &out);
    EXPECT_EQ(r.size, out.size());
    EXPECT_EQ(r.method, 1);
    EXPECT_EQ(r.version, 10);
    EXPECT_EQ(r.flags, 0);
    return out;
}
Bytes shrink(const Bytes &data, bool text) {
    return shrink(data, text, static_cast<uint32_t>(data.size()));
}

// One decoder serves every call, as in a program.
testsupport::MemoryDecoder &decoder() {
    static testsupport::MemoryDecoder d;
    return d;
}

Bytes unshrink(const Bytes &stream, uint32_t usize) {
    decoder().run(1, 0, stream, usize);
    return decoder().out;
}

// One code as read back from a stream, with the width it was read at.
struct Sent {
    uint32_t code;
    uint32_t width;
    bool control;  // 256 or the sub-code after it
};

// Reads a Shrink stream back as codes, following 256,1 for the width.
std::vector<Sent> codes_of(const Bytes &s) {
    std::vector<Sent> out;
    size_t bit = 0, total = s.size() * 8;
    uint32_t width = 9;
    auto next = [&](uint32_t w, uint32_t &v) {
        if (bit + w > total) return false;
        v = 0;
        for (uint32_t i = 0; i < w; ++i, ++bit) v |= ((s[bit / 8] >> (bit % 8)) & 1u) << i;
        return true;
    };
    uint32_t v;
    while (next(width, v)) {
        if (v != 256) {
            out.push_back({v, width, false});
            continue;
        }
        out.push_back({v, width, true});
        uint32_t sub;
        if (!next(width, sub)) break;
        out.push_back({sub, width, true});
        if (sub == 1) ++width;
    }
    return out;
}

size_t count_control(const std::vector<Sent> &codes, uint32_t sub) {
    size_t n = 0;
    for (size_t i = 0; i + 1 < codes.size(); ++i)
        if (codes[i].control && codes[i].code == 256 && codes[i + 1].code == sub) ++n;
    return n;
}

uint32_t max_data_code(const std::vector<Sent> &codes) {
    uint32_t m = 0;
    for (const Sent &c : codes)
        if (!c.control && c.code > m) m = c.code;
    return m;
}

// Printable bytes only (text weight 0): the text test calls them text.
Bytes printable_random(size_t n, uint32_t seed) {
    Bytes b = testsupport::random_bytes(n, seed);
    for (uint8_t &c : b) c = static_cast<uint8_t>(0x20 + c % 95);
    return b;
}

// Random bytes from 0x80..0x9F: not text, and with only 1024 pairs the first
// string of 384 or more is sent before code 512 is handed out, while the
// ratio is still poor.
Bytes poor_binary(size_t n, uint32_t seed) {
    Bytes b = testsupport::random_bytes(n, seed);
    for (uint8_t &c : b) c = static_cast<uint8_t>(0x80 + (c & 31));
    return b;
}

// Builds inputs in which the encoder meets only strings it has to send as
// single bytes: every appended byte follows the pending byte in a pair the
// encoder does not hold, so each step sends one byte code and stores one
// pair. Codes are then handed out one per step, in the order the rules give.
struct PairWalk {
    Bytes bytes;
    std::set<uint32_t> live;  // pairs (a << 8 | b) the encoder holds
    uint32_t turn[256] = {};
    uint32_t lo = 0, span = 256;  // alphabet: lo .. lo + span - 1

    explicit PairWalk(uint8_t first, uint32_t alphabet_lo = 0, uint32_t alphabet_span = 256)
        : lo(alphabet_lo), span(alphabet_span) {
        bytes.push_back(first);
    }
    uint8_t cur() const { return bytes.back(); }
    bool holds(uint32_t a, uint32_t b) const { return live.count(a << 8 | b) != 0; }
    // Appends b, which must not form a held pair with the pending byte.
    void append(uint8_t b) {
        live.insert(static_cast<uint32_t>(cur()) << 8 | b);
        bytes.push_back(b);
    }
    // One step: a byte that forms no held pair with the pending byte.
    void step() {
        uint32_t a = cur();
        for (;;) {
            uint32_t b = lo + (a + 1 + 37 * turn[a]++) % span;
            if (!holds(a, b)) {
                append(static_cast<uint8_t>(b));
                return;
            }
        }
    }
};

// ---------------------------------------------------------------------------
// Exact output
// ---------------------------------------------------------------------------

TEST(ShrinkExact, OneByteIsOneNineBitCodeInTwoBytes) {
    EXPECT_EQ(shrink(Bytes{'A'}, true), (Bytes{0x41, 0x00}));
    EXPECT_EQ(shrink(Bytes{0xFF}, false), (Bytes{0xFF, 0x00}));
}

TEST(ShrinkExact, EmptyInputSendsNothing) { EXPECT_TRUE(shrink(Bytes{}, false, 0).empty()); }

// The first string code is 257 and codes are handed out in sequence:
// AB=257, BA=258, ABA=259, which the last string then is.
TEST(ShrinkExact, FirstStringCodeIs257) {
    std::vector<Sent> c = codes_of(shrink(Bytes{'A', 'B', 'A', 'B', 'A', 'B', 'A'}, true));
    std::vector<uint32_t> got;
    for (const Sent &s : c) got.push_back(s.code);
    EXPECT_EQ(got, (std::vector<uint32_t>{'A', 'B', 257, 259}));
}

// ---------------------------------------------------------------------------
// Code growth
// ---------------------------------------------------------------------------

// Handing out codes 512 and above widens nothing; sending one does, and the
// 256,1 pair goes out at 9 bits right before it.
TEST(ShrinkWidth, GrowsOnlyWhenAWideCodeIsSent) {
    PairWalk walk('a', 0x20, 95);
    // 300 stores: codes 257..556 are handed out, only bytes are sent
    std::vector<std::pair<uint32_t, uint32_t>> pairs;  // (pair, code)
    for (uint32_t i = 0; i < 300; ++i) {
        uint32_t a = walk.cur();
        walk.step();
        pairs.push_back({a << 8 | walk.cur(), 257 + i});
    }
    std::vector<Sent> narrow = codes_of(shrink(walk.bytes, true));
    EXPECT_EQ(count_control(narrow, 1), 0u);
    EXPECT_LT(max_data_code(narrow), 256u);

    // now send the pair stored in code 520: a fresh pair first, so that the
    // string starts at its first byte, then its two bytes and one more
    uint32_t pair520 = pairs[520 - 257].first;
    uint8_t a = static_cast<uint8_t>(pair520 >> 8), x = static_cast<uint8_t>(pair520);
    while (walk.holds(walk.cur(), a)) walk.step();
    walk.append(a);
    walk.bytes.push_back(x);
    walk.bytes.push_back('~');
    std::vector<Sent> wide = codes_of(shrink(walk.bytes, true));
    ASSERT_EQ(count_control(wide, 1), 1u);
    size_t i = 0;
    while (!(wide[i].control && wide[i].code == 256)) ++i;
    EXPECT_EQ(wide[i].width, 9u);
    EXPECT_EQ(wide[i + 1].code, 1u);
    EXPECT_EQ(wide[i + 2].code, 520u);
    EXPECT_EQ(wide[i + 2].width, 10u);
}

// Across varied inputs every run of 256,1 pairs is followed by a code that
// needs exactly the new width, and 256 is only ever followed by 1 or 2.
TEST(ShrinkWidth, EveryWideningIsNeeded) {
    std::vector<Bytes> inputs = {testsupport::text_bytes(300000, 1),
                                 testsupport::random_bytes(100000, 2), Bytes(200000, 0),
                                 printable_random(60000, 3)};
    for (size_t n = 0; n < inputs.size(); ++n) {
        std::vector<Sent> c = codes_of(shrink(inputs[n], n != 1));
        for (size_t i = 0; i + 1 < c.size(); ++i) {
            if (!(c[i].control && c[i].code == 256)) continue;
            ASSERT_TRUE(c[i + 1].code == 1 || c[i + 1].code == 2) << n;
            if (c[i + 1].code != 1) continue;
            size_t j = i + 2;
            while (j + 1 < c.size() && c[j].control) j += 2;
            ASSERT_LT(j, c.size());
            EXPECT_GE(c[j].code, 1u << (c[j].width - 1)) << "input " << n << " at " << i;
            i = j - 1;
        }
    }
}

// ---------------------------------------------------------------------------
// Caps and clears
// ---------------------------------------------------------------------------

// Without a cap the table is full after 7935 strings: the 7936th code sent
// is followed by 256,2.
TEST(ShrinkClear, FirstClearWhenTableIsFull) {
    std::vector<Sent> c = codes_of(shrink(printable_random(60000, 9), true));
    size_t data = 0, i = 0;
    for (; i + 1 < c.size(); ++i) {
        if (c[i].control && c[i].code == 256 && c[i + 1].code == 2) break;
        if (!c[i].control) ++data;
    }
    ASSERT_LT(i + 1, c.size());
    EXPECT_EQ(data, 7936u);
}

struct CapCase {
    const char *name;
    bool text;
    uint32_t size;
    bool widens;  // any 256,1 in the stream
};

// A small non-text file that compresses badly is capped at the first
// checkpoint and keeps 9-bit codes, clearing over and over; from 24576 bytes
// on, or for text, the first checkpoint does not cap.
TEST(ShrinkClear, CapAtFirstCheckpoint) {
    const CapCase cases[] = {
        {"binary_small", false, 20000, false},
        {"binary_just_below", false, 24575, false},
        {"binary_at_limit", false, 24576, true},
        {"text_small", true, 20000, true},
    };
    for (const CapCase &tc : cases) {
        Bytes data = poor_binary(tc.size, 11);
        std::vector<Sent> c = codes_of(shrink(data, tc.text));
        EXPECT_EQ(count_control(c, 1) > 0, tc.widens) << tc.name;
        if (!tc.widens) {
            EXPECT_LT(max_data_code(c), 512u) << tc.name;
            EXPECT_GE(count_control(c, 2), 5u) << tc.name;
        }
        EXPECT_EQ(unshrink(shrink(data, tc.text), tc.size), data) << tc.name;
    }
}

// The uncompressed size from the directory decides, not the bytes read.
TEST(ShrinkClear, DirectorySizeDecidesTheFirstCap) {
    Bytes data = poor_binary(20000, 11);
    EXPECT_GT(count_control(codes_of(shrink(data, false, 30000)), 1), 0u);
    EXPECT_EQ(count_control(codes_of(shrink(data, false, 20000)), 1), 0u);
}

// The table fills with 9-bit codes (only bytes sent), then the first code of
// 384 or more comes with next_code at 8192. A cap above 8192 would hand out
// code 8192; instead the table is full and is cleared right after that code.
Bytes cap_at_full_table_input() {
    PairWalk walk(0x80);
    std::vector<uint32_t> pair_at;  // pair of each code from 257
    while (pair_at.size() < 7935) {
        uint32_t a = walk.cur();
        walk.step();
        pair_at.push_back(a << 8 | walk.cur());
    }
    // the latest pair that starts with the pending byte: a code near 8191
    uint32_t code = 0;
    for (uint32_t i = 0; i < pair_at.size(); ++i)
        if ((pair_at[i] >> 8) == walk.cur()) code = 257 + i;
    EXPECT_GE(code, 4096u);
    walk.bytes.push_back(static_cast<uint8_t>(pair_at[code - 257]));
    walk.bytes.push_back(0x00);  // ends the string: a miss
    for (int i = 0; i < 2000; ++i) walk.bytes.push_back(static_cast<uint8_t>(i * 7));
    return walk.bytes;
}

TEST(ShrinkMended, CapNeverPassesTheTable) {
    Bytes data = cap_at_full_table_input();
    ASSERT_LT(data.size(), 24576u);
    Bytes packed = shrink(data, false);
    std::vector<Sent> c = codes_of(packed);
    // four widenings straight to 13 bits, the long code, then the clear
    size_t i = 0;
    while (!(c[i].control && c[i].code == 256)) ++i;
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(c[i + 2 * k].code, 256u);
        EXPECT_EQ(c[i + 2 * k + 1].code, 1u);
    }
    EXPECT_EQ(c[i + 8].width, 13u);
    EXPECT_GE(c[i + 8].code, 4096u);
    EXPECT_EQ(c[i + 9].code, 256u);
    EXPECT_EQ(c[i + 10].code, 2u);
    EXPECT_EQ(unshrink(packed, static_cast<uint32_t>(data.size())), data);
}

// Sends only bytes and code 257 until the table is full; after the clear
// (257 survives) the first checkpoint caps the table at 1024. At the next
// clear the encoder frees 257, which stale entries above 1024 still name as
// their prefix; then 257 is reused and sent. A decoder that counted the
// stale entries would keep 257 and decode it wrongly.
Bytes stale_prefix_input() {
    const uint8_t A = 0x41, B = 0x42;
    PairWalk walk(A);
    walk.append(B);  // 257 = AB
    uint32_t stores = 1, next_k = 0;
    // Phase 1: fill codes 258..8191; now and then send 257 followed by a new byte
    while (stores < 7935) {
        if (stores % 25 == 0 && stores + 2 <= 7935 && next_k < 256 && !walk.holds(walk.cur(), A)) {
            walk.append(A);
            walk.bytes.push_back(B);                               // AB is held: 257 goes on
            walk.bytes.push_back(static_cast<uint8_t>(next_k++));  // (257, k) is new
            stores += 2;
            continue;
        }
        walk.step();
        ++stores;
    }
    // The miss that clears: only 257 survives, and the pending pair goes to 258.
    uint32_t before = walk.cur();
    walk.step();
    walk.live.clear();
    walk.live.insert(A << 8 | B);
    walk.live.insert(before << 8 | walk.cur());
    std::vector<std::pair<uint32_t, uint32_t>> phase2;  // (pair, code)
    uint32_t code = 259;
    while (code < 600) {
        uint32_t a = walk.cur();
        walk.step();
        phase2.push_back({a << 8 | walk.cur(), code++});
    }
    // First code of 384 or more: a pair stored in [384, 512)
    uint32_t trigger_pair = 0;
    for (auto &[pair, c] : phase2)
        if (c >= 400 && c < 512 && !walk.holds(walk.cur(), pair >> 8)) {
            trigger_pair = pair;
            break;
        }
    EXPECT_NE(trigger_pair, 0u);
    walk.append(static_cast<uint8_t>(trigger_pair >> 8));
    ++code;
    walk.bytes.push_back(static_cast<uint8_t>(trigger_pair));
    walk.bytes.push_back(static_cast<uint8_t>(walk.cur() ^ 0x55));  // miss: the long code is sent
    ++code;
    // Phase 3: fill up to 1023, the capped table's end
    while (code < 1024) {
        walk.step();
        ++code;
    }
    // Second clear: the encoder frees 257; the pending pair takes it.
    uint8_t p0 = walk.cur();
    walk.step();  // the miss that clears; stores (p0, p1) in 257
    uint8_t p1 = walk.cur();
    walk.live.clear();
    walk.live.insert(trigger_pair);
    walk.live.insert(static_cast<uint32_t>(p0) << 8 | p1);
    for (int i = 0; i < 20; ++i) walk.step();
    // send 257 = p0 p1
    while (walk.holds(walk.cur(), p0)) walk.step();
    walk.append(p0);
    walk.bytes.push_back(p1);
    for (int i = 0; i < 10; ++i) walk.bytes.push_back(static_cast<uint8_t>(0xF0 + i));
    return walk.bytes;
}

TEST(ShrinkMended, StalePrefixesDoNotKeepCodes) {
    Bytes data = stale_prefix_input();
    ASSERT_LT(data.size(), 24576u);
    Bytes packed = shrink(data, false);
    std::vector<Sent> c = codes_of(packed);
    EXPECT_EQ(count_control(c, 1), 0u);
    EXPECT_EQ(count_control(c, 2), 2u);
    EXPECT_EQ(unshrink(packed, static_cast<uint32_t>(data.size())), data);
}

// A long run of one byte makes the table a chain; every clear after that
// stores the pending string in its own code, which can never be freed. The
// cap at 512 (a poor start, directory size below 24576) makes this quick: a
// run of 60000 still round-trips through those self-referencing codes, a
// longer one leaves no code to store in, and the encoder gives up so that
// the file is stored, after reading all of it for the CRC.
Bytes self_referencing_input(uint32_t run = 60000) {
    Bytes data = poor_binary(3000, 5);
    data.insert(data.end(), run, 'b');
    return data;
}

TEST(ShrinkMended, DeadTableGivesUp) {
    for (uint32_t run : {60000u, 100000u}) {
        Bytes data = self_referencing_input(run);
        Bytes out;
        const PackResult r = pack_memory(engines, PACK_SHRINK, data.data(),
                                         static_cast<uint32_t>(data.size()), 0, 20000, &out);
        EXPECT_EQ(r.crc, CALC_CRC(data.data(), data.size(), 0xFFFFFFFF)) << run;
        if (run == 60000) {
            EXPECT_EQ(r.size, out.size());
            EXPECT_EQ(unshrink(out, static_cast<uint32_t>(data.size())), data);
        } else {
            EXPECT_EQ(r.size, UINT64_MAX);  // larger than any file: stored
        }
    }
}

// ---------------------------------------------------------------------------
// The stream as the format describes it
// ---------------------------------------------------------------------------

// A reader written from the format's description alone, to judge streams by
// the format rather than by a decoder that may be lenient: each code after
// the first adds the previous code followed by the first byte of this one,
// in the lowest free code; 256,1 widens; 256,2 frees the leaf nodes. A
// stream is outside the format when it sends a code that is neither in use
// nor the one this step defines, when a string's chain runs through a free
// code, or when a control code is damaged. One case of a free code in a
// chain is allowed: a code stored right after a clear has the code sent
// before the clear as its prefix, which the clear may have freed; when that
// prefix is the code this very step defines, it is the previous string and
// its first byte (the way the code this step defines is read), so the string
// is known.
//
// The clear rule is a parameter. EveryLeaf is the format's: every code in
// use that is no prefix of a code in use is freed. BelowCursor looks only at
// the codes below the allocation cursor (one above the last code handed
// out): a leaf above the cursor stays, and a node whose only children lie
// above it is freed, so the next strings get other codes than the encoder's.
enum class ClearRule { EveryLeaf, BelowCursor };

struct FormatRead {
    Bytes out;
    bool valid = true;
    uint32_t clears = 0;        // 256,2 pairs read
    uint32_t clears_above = 0;  // of them, clears with a code in use at or above the cursor
};

FormatRead read_by_format(const Bytes &s, ClearRule rule) {
    constexpr uint32_t CODES = 8192, FIRST = 257;
    std::vector<uint32_t> prefix(CODES, 0);
    std::vector<uint8_t> suffix(CODES, 0), live(CODES, 0);
    uint32_t cursor = FIRST, width = 9;
    bool reuse = false;
    FormatRead r;
    size_t bit = 0;
    const size_t total = s.size() * 8;
    auto next = [&](uint32_t &v) {
        if (bit + width > total) return false;
        v = 0;
        for (uint32_t i = 0; i < width; ++i, ++bit) v |= ((s[bit / 8] >> (bit % 8)) & 1u) << i;
        return true;
    };
    // The string of code c, first byte first; false when its chain meets a
    // free code or does not end.
    auto string_of = [&](uint32_t c, Bytes &str) {
        str.clear();
        bool whole = true;
        for (uint32_t n = 0; c >= FIRST; c = prefix[c], ++n) {
            if (n == CODES) return false;
            whole = whole && live[c];
            str.push_back(suffix[c]);
        }
        str.push_back(static_cast<uint8_t>(c));
        std::reverse(str.begin(), str.end());
        return whole;
    };
    uint32_t x;
    if (!next(x)) return r;
    r.out.push_back(static_cast<uint8_t>(x));
    uint32_t prev = x;
    Bytes str;
    while (next(x)) {
        if (x == 256) {
            uint32_t sub;
            if (!next(sub) || (sub != 1 && sub != 2) || (sub == 1 && width == 13)) {
                r.valid = false;
                break;
            }
            if (sub == 1) {
                ++width;
                continue;
            }
            ++r.clears;
            bool above = false;
            for (uint32_t c = cursor; c < CODES; ++c) above = above || live[c];
            r.clears_above += above;
            const uint32_t high = rule == ClearRule::EveryLeaf ? CODES : cursor;
            std::vector<uint8_t> mark(CODES, 0);
            for (uint32_t c = FIRST; c < high; ++c)
                if (live[c]) mark[prefix[c]] = 1;
            for (uint32_t c = FIRST; c < high; ++c) live[c] = live[c] && mark[c];
            cursor = FIRST;
            reuse = true;
            continue;
        }
        uint32_t n = cursor;  // the code this step defines
        while (reuse && n < CODES && live[n]) ++n;
        if (x < 256) {
            str.assign(1, static_cast<uint8_t>(x));
        } else if (!live[x]) {
            r.valid = string_of(prev, str) && x == n && r.valid;
            str.push_back(str[0]);
        } else if (prefix[x] == n && !live[n]) {
            r.valid = string_of(prev, str) && r.valid;
            str.push_back(str[0]);
            str.push_back(suffix[x]);
        } else {
            r.valid = string_of(x, str) && r.valid;
        }
        r.out.insert(r.out.end(), str.begin(), str.end());
        if (n == CODES) {
            r.valid = false;
            break;
        }
        live[n] = 1;
        prefix[n] = prev;
        suffix[n] = str[0];
        cursor = n + 1;
        prev = x;
    }
    return r;
}

// Pieces of random bytes from 0x80..0x9F between runs of one byte value: not
// text, compresses badly at first (a small file is capped at 512 codes and
// cleared every couple of hundred codes), and the runs send codes that are
// being defined, also right before and right after clears.
Bytes noise_and_runs(size_t n, uint32_t seed) {
    const Bytes r = testsupport::random_bytes(2 * n + 16, seed);
    size_t i = 0;
    auto next = [&]() -> uint32_t { return r[i++ % r.size()]; };
    Bytes b;
    while (b.size() < n) {
        const uint32_t kind = next(), len = next();
        if (kind < 180) {
            for (uint32_t k = 0; k <= len % 128; ++k)
                b.push_back(static_cast<uint8_t>(0x80 + (next() & 31)));
        } else {
            b.insert(b.end(), 2 + len % 58, static_cast<uint8_t>("\x80\x81\x41"[kind % 3]));
        }
    }
    b.resize(n);
    return b;
}

// Streams of many shapes (capped and clearing every few hundred codes, or
// filling all 8192 codes; text pieces in between; text class either way)
// read back exactly by the format's reader and by our decoder. Among them
// are clears with codes in use above the cursor, the case a reader that
// looks only below the cursor gets wrong.
TEST(ShrinkFormat, RandomInputsFollowTheFormat) {
    uint32_t clears = 0, clears_above = 0;
    for (uint32_t seed = 1; seed <= 160; ++seed) {
        const Bytes pick = testsupport::random_bytes(6, seed * 7919);
        const size_t n = 100 + (pick[0] | pick[1] << 8 | pick[2] << 16) % 90000;
        Bytes data = noise_and_runs(n, seed);
        if (pick[3] & 4) {
            const Bytes t = testsupport::text_bytes(n / 2, seed);
            data.insert(data.begin() + static_cast<std::ptrdiff_t>(n / 3), t.begin(), t.end());
        }
        const bool text = pick[4] & 1;
        const uint32_t size = static_cast<uint32_t>(data.size());
        const Bytes packed = shrink(data, text, (pick[5] & 1) ? size + 0x6000 : size);
        const FormatRead r = read_by_format(packed, ClearRule::EveryLeaf);
        EXPECT_TRUE(r.valid) << "seed " << seed;
        EXPECT_TRUE(r.out == data) << "seed " << seed;
        EXPECT_TRUE(unshrink(packed, size) == data) << "seed " << seed;
        clears += r.clears;
        clears_above += r.clears_above;
    }
    EXPECT_GT(clears, 500u);
    EXPECT_GT(clears_above, 0u) << clears;
}

// ---------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------

struct Corpus {
    std::string name;
    Bytes data;
};

std::vector<Corpus> corpus() {
    std::vector<Corpus> c;
    for (uint32_t n : {1u, 2u, 3u, 320u, 321u, 1024u, 24575u, 24576u, 63488u, 63489u, 200000u}) {
        c.push_back({"text" + std::to_string(n), testsupport::text_bytes(n, n)});
        c.push_back({"random" + std::to_string(n), testsupport::random_bytes(n, n)});
        c.push_back({"zeros" + std::to_string(n), Bytes(n, 0)});
    }
    Bytes pattern;
    for (int i = 0; i < 300000; ++i) pattern.push_back(static_cast<uint8_t>("abcabcabd"[i % 9]));
    c.push_back({"pattern", pattern});
    Bytes mixed = testsupport::text_bytes(100000, 5);
    Bytes rnd = testsupport::random_bytes(50000, 6);
    mixed.insert(mixed.end(), rnd.begin(), rnd.end());
    mixed.insert(mixed.end(), 70000, 0xAA);
    c.push_back({"mixed", mixed});
    c.push_back({"zeros_1M", Bytes(1 << 20, 0)});
    c.push_back({"cap_at_full_table", cap_at_full_table_input()});
    c.push_back({"stale_prefix", stale_prefix_input()});
    return c;
}

TEST(ShrinkRoundTrip, DecoderRestoresEveryInput) {
    for (const Corpus &item : corpus()) {
        for (bool text : {false, true}) {
            Bytes packed = shrink(item.data, text);
            uint32_t usize = static_cast<uint32_t>(item.data.size());
            Bytes back = unshrink(packed, usize);
            ASSERT_EQ(back.size(), item.data.size()) << item.name << " text=" << text;
            EXPECT_TRUE(back == item.data) << item.name << " text=" << text;
            EXPECT_EQ(~decoder().crc(),
                      CALC_CRC(item.data.data(), item.data.size(), 0xFFFFFFFF) ^ 0xFFFFFFFF)
                << item.name;
        }
    }
}

// Output longer than the input is completed, and the output of a file does
// not depend on what was compressed before it.
TEST(ShrinkRoundTrip, IncompressibleAndRepeatable) {
    Bytes rnd = testsupport::random_bytes(30000, 42);
    Bytes first = shrink(rnd, false);
    EXPECT_GT(first.size(), rnd.size());
    shrink(testsupport::text_bytes(100000, 1), true);
    shrink(cap_at_full_table_input(), false);
    EXPECT_EQ(shrink(rnd, false), first);
    EXPECT_EQ(unshrink(first, 30000), rnd);
}

// ---------------------------------------------------------------------------
// An independent decoder
// ---------------------------------------------------------------------------

// A one-entry archive holding `packed` as a method 1 entry.
std::string zip_of(const std::string &name, const Bytes &data, const Bytes &packed) {
    testzip::Entry e = testzip::stored(name, std::string(data.begin(), data.end()));
    e.method = 1;
    e.raw = std::string(packed.begin(), packed.end());
    return testzip::zip({e});
}

TEST(ShrinkPeer, IndependentDecoderAccepts) {
    ASSERT_TRUE(testsupport::require_tool("7zz"));
    testsupport::TempDir tmp;
    std::vector<Corpus> items = {
        {"text", testsupport::text_bytes(400000, 3)},
        {"random_small", testsupport::random_bytes(20000, 4)},
        {"random_large", testsupport::random_bytes(150000, 5)},
        {"zeros", Bytes(300000, 0)},
        {"cap_at_full_table", cap_at_full_table_input()},
        {"stale_prefix", stale_prefix_input()},
        {"self_referencing_codes", self_referencing_input()},
    };
    for (const Corpus &item : items) {
        for (bool text : {false, true}) {
            std::string path = tmp / (item.name + (text ? "_t" : "_b") + ".zip");
            // the directory size of a short file lets the first cap happen
            uint32_t u = std::min<uint32_t>(static_cast<uint32_t>(item.data.size()), 20000);
            ASSERT_TRUE(testsupport::write_file(
                path, zip_of("data.bin", item.data, shrink(item.data, text, u))));
            testsupport::RunResult r = testsupport::run_program({"/usr/bin/env", "7zz", "t", path});
            EXPECT_EQ(r.exit_code, 0) << item.name << " text=" << text << "\n" << r.out;
        }
    }
}

// A non-text file of 821 bytes, capped at 512 codes. 511 is sent right
// before the first clear, so the string stored right after it names 511 as
// its prefix, and 511 (handed out again) stays in use through the second
// clear. At the third, the last code handed out is 508 and 511, a leaf by
// then, lies above it: the format frees 511 and keeps its prefix 482; a
// reader that looks only below the cursor keeps 511 and frees 482, and reads
// the last code sent (482) as another string. unzip as installed here reads
// it that way: it may pass the entry, and when it does not, its bytes must
// be exactly those of that reading, so that no other difference hides
// behind the known one.
TEST(ShrinkPeer, LeafAboveTheCursorIsFreed) {
    const Bytes data = noise_and_runs(821, 1188);
    const Bytes packed = shrink(data, false);
    const FormatRead format = read_by_format(packed, ClearRule::EveryLeaf);
    EXPECT_TRUE(format.valid);
    EXPECT_TRUE(format.out == data);
    EXPECT_EQ(format.clears, 3u);
    EXPECT_EQ(format.clears_above, 1u);
    EXPECT_TRUE(unshrink(packed, static_cast<uint32_t>(data.size())) == data);
    const FormatRead below = read_by_format(packed, ClearRule::BelowCursor);
    ASSERT_EQ(below.out.size(), data.size());
    EXPECT_FALSE(below.out == data);

    testsupport::TempDir tmp;
    const std::string path = tmp / "leaf.zip";
    ASSERT_TRUE(testsupport::write_file(path, zip_of("leaf.bin", data, packed)));
    if (testsupport::require_tool("7zz")) {
        EXPECT_EQ(testsupport::run_program({"/usr/bin/env", "7zz", "t", path}).exit_code, 0);
    }
    if (testsupport::require_tool("unzip")) {
        const testsupport::RunResult t =
            testsupport::run_program({"/usr/bin/env", "unzip", "-tq", path});
        if (t.exit_code != 0) {
            const testsupport::RunResult p =
                testsupport::run_program({"/usr/bin/env", "unzip", "-p", path});
            EXPECT_EQ(p.out, std::string(below.out.begin(), below.out.end()));
        }
    }
}

}  // namespace
