// compress/implode.cpp - the Implode encoder (ZIP method 6).
//
// How it works
// ------------
// The file is read in blocks (8192 bytes in 4K mode, 4096 in 8K mode) into a
// window laid out as
//
//   [0, dict + 320)        history: the last dict + 320 bytes before the block
//                          (zeros before the file's first byte)
//   [E, E + block)         the current block, E = dict + 320
//
// Every block is one pass. A pass indexes the positions from the start of its
// range up to `end` (the last position at which a search starts: 320 bytes
// before the end of a full block, so that a match of the longest length never
// runs past the bytes read; min_match before the end of the data in the last
// pass), codes its positions, and slides the window by one block.
//
// The index is a counting sort of the positions by a short hash (2 bytes in
// 4K mode, 3 in 8K): runs of positions sharing a hash, ascending. A search at
// p walks its run from the oldest position still inside the dictionary up to
// p - 2 (a match is never at distance 1), and takes
//   - the first (oldest) candidate whose match reaches the longest length
//     allowed at p (320, less near the end of the data), at once;
//   - otherwise the longest match, the nearest one among equal lengths.
// A match shorter than 8 gets one lazy step: when the search at p + 1 finds a
// strictly longer match, p is sent as a literal and the match at p + 1 is
// taken. There is no lazy step after a lazy step, and none at the last two
// search positions of a pass. These rules decide the output byte for byte.
//
// Traps:
//  - The first pass indexes the 320 zero bytes just before the data, so a file
//    starting with zeros starts with a match into the zeroed history (the
//    decoder supplies the same zeros). In 8K mode the second pass indexes from
//    block + 320 bytes back, which takes in more of that history.
//  - A short hand-out from the input path in the middle of the file is not the
//    end of the file: fill_window keeps asking until the block is full or the
//    input is exhausted, so blocks always start at multiples of the block size.
//  - When the last code does not end on a byte boundary, a 1 bit is set just
//    above it (the decoder reads an undefined byte at the end of its input and
//    the marker keeps what it decodes from it harmless).
//
// The fast search
// ---------------
// The plain walk looks at every position sharing the short hash, which costs a
// lot on data where many positions do (text, where the hash mixes many byte
// strings; long stretches of zeros with short differences in between; tables
// and repetitive records). the fast search (the default) reaches the same
// decisions another way; PackEngines::implode_fast_search = 0 keeps the plain walk, and the
// tests require both to give the same bytes.
//  - Several blocks are read ahead and indexed at once (a group): a search
//    only ever looks at the dict bytes before it, so a larger range changes no
//    candidate. The first pass and the second 8K pass keep their own ranges.
//  - The short index is keyed on the first two bytes themselves (4K) or a
//    16-bit hash of the first three (8K), and keeps the first 8 bytes of every
//    entry beside it: one XOR gives most candidates' common length without
//    touching the window. Its runs hold the same candidates in the same order.
//  - When a short run is long, chains keyed on the first 6, 12, 24 and 48
//    bytes take over. Every candidate of k key bytes or more is on p's chain
//    of that level, so a level with such a candidate decides the result: its
//    chain, walked nearest first, gives the nearest of the longest matches,
//    and a match reaching the allowed maximum sends the search to the oldest
//    end of the short run for the oldest such match. A level without one
//    bounds every candidate below its key length, and the level under it is
//    walked up to that bound. The search starts at the lowest level whose
//    chain is short, so the long chains of repetitive data are never walked
//    in full unless they hold the answer.
#include "compress/implode.h"

#include <cstring>

#include "compress/pack.h"

namespace {

// ---------------------------------------------------------------------------
// Fixed trees and their code words
// ---------------------------------------------------------------------------

constexpr uint8_t tree_bin_len[] = {0x00, 0x12, 0x03, 0x24, 0x15, 0x36, 0x27, 0x38,
                                    0x39, 0x6A, 0x7B, 0x4C, 0x9D, 0x6E, 0x1F, 0x09};
constexpr uint8_t tree_bin_dist[] = {0x01, 0x13, 0x34, 0xE5, 0xF6, 0x96, 0xF7};
constexpr uint8_t tree_text_len[] = {0x02, 0x01, 0x12, 0x23, 0x14, 0x15, 0x36,
                                     0x37, 0x68, 0x89, 0x9A, 0xDB, 0x3C, 0x05};
constexpr uint8_t tree_text_dist[] = {0x12, 0x13, 0x44, 0xC5, 0xF6, 0x96, 0xF7};
constexpr uint8_t tree_big_len[] = {0x01, 0x22, 0x23, 0x14, 0x15, 0x36, 0x37,
                                    0x68, 0x89, 0x9A, 0xDB, 0x3C, 0x05};
constexpr uint8_t tree_big_dist[] = {0x12, 0x23, 0x14, 0xE5, 0xF6, 0x96, 0xF7};
constexpr uint8_t tree_big_lit[] = {
    0x0A, 0x7B, 0x07, 0x06, 0x1B, 0x06, 0xBB, 0x0C, 0x4B, 0x03, 0x09, 0x07, 0x0B, 0x09,
    0x0B, 0x09, 0x07, 0x16, 0x07, 0x08, 0x06, 0x05, 0x06, 0x07, 0x06, 0x05, 0x36, 0x07,
    0x16, 0x17, 0x0B, 0x0A, 0x06, 0x08, 0x0A, 0x0B, 0x05, 0x06, 0x15, 0x04, 0x06, 0x17,
    0x05, 0x0A, 0x08, 0x05, 0x06, 0x15, 0x06, 0x0A, 0x25, 0x06, 0x08, 0x07, 0x18, 0x0A,
    0x07, 0x0A, 0x08, 0x0B, 0x07, 0x0B, 0x04, 0x25, 0x04, 0x25, 0x04, 0x0A, 0x06, 0x04,
    0x05, 0x14, 0x05, 0x09, 0x34, 0x07, 0x06, 0x17, 0x09, 0x1A, 0x2B, 0xFC, 0xFC, 0xFC,
    0xFB, 0xFB, 0xFB, 0x0C, 0x0B, 0x2C, 0x0B, 0x2C, 0x0B, 0x3C, 0x0B, 0x2C, 0x2B, 0xAC};
static_assert(sizeof tree_big_lit == 98);

// Bit length and code word of every symbol of one tree.
template <unsigned N>
struct CodeTable {
    uint8_t len[N];
    uint16_t code[N];
};

// Expands a packed tree and assigns the codes: symbols sorted by bit length
// (lower symbols first among equals), codes handed out from the end of that
// list, longest codes smallest, so within one length the higher symbol gets
// the smaller code. The code word is the 16-bit left-aligned code reversed,
// so that sending it least significant bit first sends the code's first bit
// first. The decoder builds its tables the same way from the same bytes.
template <unsigned N, size_t P>
constexpr CodeTable<N> make_codes(const uint8_t (&packed)[P]) {
    CodeTable<N> t{};
    unsigned s = 0;
    for (size_t i = 0; i < P; ++i) {
        const unsigned count = (packed[i] >> 4) + 1u;
        const unsigned bits = (packed[i] & 15u) + 1u;
        for (unsigned k = 0; k < count; ++k) t.len[s++] = static_cast<uint8_t>(bits);
    }
    if (s != N) throw "packed tree does not describe every symbol";

    unsigned first[17] = {};  // position of the first symbol of each length
    for (unsigned i = 0; i < N; ++i) ++first[t.len[i]];
    unsigned below = 0;
    for (unsigned l = 1; l <= 16; ++l) {
        const unsigned c = first[l];
        first[l] = below;
        below += c;
    }
    uint8_t sorted_len[N] = {};
    {
        unsigned next[17] = {};
        for (unsigned l = 1; l <= 16; ++l) next[l] = first[l];
        for (unsigned i = 0; i < N; ++i) sorted_len[next[t.len[i]]++] = t.len[i];
    }
    uint16_t sorted_code[N] = {};
    uint16_t code = 0, inc = 0;
    unsigned last = 0;
    for (unsigned i = N; i-- > 0;) {
        code = static_cast<uint16_t>(code + inc);
        if (sorted_len[i] != last) {
            last = sorted_len[i];
            inc = static_cast<uint16_t>(1u << (16 - last));
        }
        sorted_code[i] = code;
    }
    for (unsigned i = 0; i < N; ++i) {
        const uint16_t c = sorted_code[first[t.len[i]]++];
        uint16_t r = 0;
        for (unsigned b = 0; b < 16; ++b)
            if (c & (1u << b)) r = static_cast<uint16_t>(r | (1u << (15 - b)));
        t.code[i] = r;
    }
    return t;
}

// Every fixed tree fills its code space exactly.
template <unsigned N>
constexpr bool complete(const CodeTable<N> &t) {
    uint32_t space = 0;
    for (unsigned i = 0; i < N; ++i) space += 1u << (16 - t.len[i]);
    return space == 0x10000;
}

constexpr CodeTable<64> codes_bin_len = make_codes<64>(tree_bin_len);
constexpr CodeTable<64> codes_bin_dist = make_codes<64>(tree_bin_dist);
constexpr CodeTable<64> codes_text_len = make_codes<64>(tree_text_len);
constexpr CodeTable<64> codes_text_dist = make_codes<64>(tree_text_dist);
constexpr CodeTable<64> codes_big_len = make_codes<64>(tree_big_len);
constexpr CodeTable<64> codes_big_dist = make_codes<64>(tree_big_dist);
constexpr CodeTable<256> codes_big_lit = make_codes<256>(tree_big_lit);
static_assert(complete(codes_bin_len) && complete(codes_bin_dist) && complete(codes_text_len) &&
              complete(codes_text_dist) && complete(codes_big_len) && complete(codes_big_dist) &&
              complete(codes_big_lit));
// All distance codes are at most 8 bits, which the packing of a match relies on.
constexpr bool dist_codes_short(const CodeTable<64> &t) {
    for (unsigned i = 0; i < 64; ++i)
        if (t.len[i] > 8) return false;
    return true;
}
static_assert(dist_codes_short(codes_bin_dist) && dist_codes_short(codes_text_dist) &&
              dist_codes_short(codes_big_dist));

// ---------------------------------------------------------------------------
// Modes
// ---------------------------------------------------------------------------

constexpr uint32_t MAX_MATCH = 320;      // longest match, and the lookahead kept past `end`
constexpr uint32_t LAZY_LIMIT = 8;       // matches shorter than this get the lazy step
constexpr uint32_t WINDOW_SIZE = 12608;  // dict + 320 + block in both modes
// The fast search reads several blocks ahead and indexes them together (see
// implode_loop); its buffer holds dict + 320 + group * block bytes.
constexpr uint32_t BUF_SIZE = 8192 + MAX_MATCH + 10 * 4096;
constexpr uint32_t HASH_COUNT = 2296;        // short-hash values 0..2295
constexpr uint32_t FAST_HASH_COUNT = 65536;  // the fast search's short index (see Mode::fast_hash)
// The fast search's long indexes: level k is keyed on the first
// level_key[k] bytes of each position.
constexpr uint32_t LEVELS = 4;
constexpr uint32_t level_key[LEVELS] = {6, 12, 24, 48};
constexpr uint32_t LONG_KEY = level_key[0];
constexpr uint32_t LONG_HASH_BITS = 14;
constexpr uint32_t LONG_HASH_COUNT = 1u << LONG_HASH_BITS;
constexpr uint32_t LEVEL_LIMIT =
    64;  // a long chain with more candidates sends the search a level up
constexpr uint32_t PLAIN_LIMIT = 24;  // short runs up to this many candidates are walked directly

template <bool Big>
struct Mode {
    static constexpr uint32_t dict = Big ? 8192 : 4096;
    static constexpr uint32_t min_match = Big ? 3 : 2;
    static constexpr uint32_t block = Big ? 4096 : 8192;
    static constexpr uint32_t low_bits = Big ? 7 : 6;  // distance bits sent as they are
    static constexpr uint32_t E = dict + MAX_MATCH;    // where each block is read
    static_assert(dict + MAX_MATCH + block == WINDOW_SIZE);
    static constexpr uint32_t group = Big ? 10 : 4;  // blocks per index build (fast search)
    static_assert(E + group * block <= BUF_SIZE);

    // The first byte fixes the second (4K); the first two fix the third (8K).
    static uint32_t hash(const uint8_t *b) {
        if constexpr (Big)
            return 4u * (b[0] + b[1]) + b[2];
        else
            return 5u * b[0] + 4u * b[1];
    }
    // The fast search's short index is keyed on the first two bytes
    // themselves (4K), or on a 16-bit hash of the first three (8K), which
    // mixes far fewer byte strings in one run than the hash above. A run then
    // holds the same candidates as before, in the same order, and fewer others.
    static uint32_t fast_hash(const uint8_t *b) {
        if constexpr (Big)
            return ((b[0] | b[1] << 8 | static_cast<uint32_t>(b[2]) << 16) * 2654435761u) >> 16;
        else
            return b[0] | b[1] << 8;
    }
    // The bytes the hash does not fix agree.
    static bool same_head(const uint8_t *q, const uint8_t *p) {
        if constexpr (Big)
            return q[0] == p[0] && q[1] == p[1];
        else
            return q[0] == p[0];
    }
};

// Code words of one file: the mode's trees, with the flag bit of a literal
// (1) and of a match (0) folded in so that each part goes out in one call.
struct ItemCodes {
    uint32_t lit[256];  // literal: flag bit, then the byte or its code
    uint8_t lit_bits[256];
    uint32_t dist[64];      // distance high bits' code, shifted past flag and low bits
    uint8_t dist_bits[64];  // flag + low bits + code length
    uint32_t len[64];
    uint8_t len_bits[64];
};

// ---------------------------------------------------------------------------
// Encoder state
// ---------------------------------------------------------------------------

constexpr uint32_t OUT_SIZE = 4096;  // staging buffer, handed on when full
static_assert(HASH_COUNT <= FAST_HASH_COUNT);

// Common length of the bytes from q and from p, counted from `from` up to max.
// Runs forward, so a match may overlap p.
inline uint32_t common_length(const uint8_t *q, const uint8_t *p, uint32_t from, uint32_t max) {
    uint32_t n = from;
    while (n + 8 <= max) {
        uint64_t a, b;
        std::memcpy(&a, q + n, 8);
        std::memcpy(&b, p + n, 8);
        const uint64_t x = a ^ b;
        if (x) return n + (static_cast<uint32_t>(__builtin_ctzll(x)) >> 3);
        n += 8;
    }
    while (n < max && q[n] == p[n]) ++n;
    return n;
}

struct Match {
    uint32_t len;  // below min_match: none
    uint32_t dist;
};
}  // namespace

// One worker's Implode encoder: the window and the indexes, kept from file to
// file (each pass builds what it reads), and the state of the current file.
// The routines are the steps described at the top of this file.
struct ImplodeState {
    uint8_t window[BUF_SIZE + 16];
    // Short-hash index of the current pass: runs of positions per hash value.
    uint16_t run_next[FAST_HASH_COUNT];  // oldest entry of each run not yet known too old
    uint16_t pos_index[BUF_SIZE];
    uint16_t slot[BUF_SIZE];        // where each indexed position sits in pos_index
    uint16_t short_hash[BUF_SIZE];  // hash of each indexed position
    uint64_t key[BUF_SIZE];         // fast search: the 8 bytes at pos_index[i], at i
    // Chains of the long keys (fast search only), built on first use per range.
    struct Level {
        uint16_t head[LONG_HASH_COUNT];  // newest position of each key hash, 0 for none
        uint16_t prev[BUF_SIZE];         // next older position with the same key hash, 0 at the end
        uint32_t hash[BUF_SIZE];         // key hash of each position (before its reduction)
        uint32_t hashed;                 // hash holds the positions of the range up to here
        uint32_t chained;                // the chains hold the positions of the range up to here
    } level[LEVELS];
    uint32_t index_first;  // positions indexed for the current pass or group
    uint32_t index_last;
    uint32_t data_end;  // one past the last byte read

    // Short-index build scratch: hash_count is zero between builds.
    uint16_t hash_count[FAST_HASH_COUNT];
    uint16_t hash_seen[BUF_SIZE];  // the hashes present, in order of appearance

    // The current file; a new file starts from `f = {}`.
    struct File {
        ItemCodes codes = {};
        uint32_t start_level = 0;  // long level the fast search starts at
        // Bit output: bits not yet stored, least significant first.
        uint64_t acc = 0;
        uint32_t acc_bits = 0;
        uint32_t out_len = 0;
        uint8_t out[OUT_SIZE + 8] = {};
        uint64_t total = 0;  // bytes handed to put_compressed for this file
    } f;
    Packer *pk = nullptr;  // input path and compressed output of the current file
    bool fast = true;      // the fast search (PackEngines::implode_fast_search)

    // ---------------------------------------------------------------------------
    // Bit output
    // ---------------------------------------------------------------------------

    void flush_out() {
        put_compressed(*pk, f.out, f.out_len);
        f.total += f.out_len;
        f.out_len = 0;
    }

    // Sends the low n bits of v (n <= 32), least significant first.
    inline void put_bits(uint32_t v, uint32_t n) {
        f.acc |= static_cast<uint64_t>(v) << f.acc_bits;
        f.acc_bits += n;
        if (f.acc_bits >= 32) {
            const uint32_t w = static_cast<uint32_t>(f.acc);
            uint8_t *o = f.out + f.out_len;
            o[0] = static_cast<uint8_t>(w);
            o[1] = static_cast<uint8_t>(w >> 8);
            o[2] = static_cast<uint8_t>(w >> 16);
            o[3] = static_cast<uint8_t>(w >> 24);
            f.out_len += 4;
            f.acc >>= 32;
            f.acc_bits -= 32;
            if (f.out_len >= OUT_SIZE) flush_out();
        }
    }

    // A packed tree: its byte count minus 1, then the bytes (byte-aligned: only
    // ever sent at the start of the stream).
    void put_tree(const uint8_t *packed, uint32_t n) {
        put_bits(n - 1, 8);
        for (uint32_t i = 0; i < n; ++i) put_bits(packed[i], 8);
    }

    // Ends the stream: a 1 bit just above the last code when it does not end on a
    // byte boundary, then the remaining bytes.
    void finish_bits() {
        if (f.acc_bits & 7) {
            f.acc |= static_cast<uint64_t>(1) << f.acc_bits;
            f.acc_bits = (f.acc_bits + 7) & ~7u;
        }
        while (f.acc_bits) {
            f.out[f.out_len++] = static_cast<uint8_t>(f.acc);
            f.acc >>= 8;
            f.acc_bits -= 8;
        }
        flush_out();
    }

    template <bool Big>
    void set_codes(const CodeTable<64> &len, const CodeTable<64> &dist) {
        using M = Mode<Big>;
        ItemCodes &c = f.codes;
        for (unsigned b = 0; b < 256; ++b) {
            if constexpr (Big) {
                c.lit[b] = 1u | static_cast<uint32_t>(codes_big_lit.code[b]) << 1;
                c.lit_bits[b] = static_cast<uint8_t>(1 + codes_big_lit.len[b]);
            } else {
                c.lit[b] = 1u | b << 1;
                c.lit_bits[b] = 9;
            }
        }
        for (unsigned s = 0; s < 64; ++s) {
            c.dist[s] = static_cast<uint32_t>(dist.code[s]) << (1 + M::low_bits);
            c.dist_bits[s] = static_cast<uint8_t>(1 + M::low_bits + dist.len[s]);
            c.len[s] = len.code[s];
            c.len_bits[s] = len.len[s];
        }
    }

    inline void send_literal(uint8_t b) { put_bits(f.codes.lit[b], f.codes.lit_bits[b]); }

    // A match of length len at distance d: flag 0, the low bits of d - 1, the
    // code of its high bits, the length symbol, and for long matches one byte more.
    template <bool Big>
    inline void send_match(uint32_t len, uint32_t d) {
        using M = Mode<Big>;
        const uint32_t dm = d - 1;
        const uint32_t hi = dm >> M::low_bits;
        put_bits(f.codes.dist[hi] | (dm & ((1u << M::low_bits) - 1)) << 1, f.codes.dist_bits[hi]);
        const uint32_t extra = len - M::min_match;
        if (extra < 63) {
            put_bits(f.codes.len[extra], f.codes.len_bits[extra]);
        } else {
            put_bits(f.codes.len[63] | (extra - 63) << f.codes.len_bits[63],
                     f.codes.len_bits[63] + 8u);
        }
    }

    // ---------------------------------------------------------------------------
    // Input
    // ---------------------------------------------------------------------------

    // Reads one block to dst: keeps asking the input path until the block is
    // full or the file has ended. Returns the count.
    template <bool Big>
    uint32_t fill_window(uint8_t *dst) {
        using M = Mode<Big>;
        uint32_t n = 0;
        while (n < M::block) {
            const uint32_t got = read_input(*pk, dst + n, M::block - n);
            if (got == 0) break;
            n += got;
        }
        return n;
    }

    // ---------------------------------------------------------------------------
    // Index
    // ---------------------------------------------------------------------------

    // Counting sort of the positions first..last by their hash values hv[x]:
    // afterwards cursor[h] is where the run of h starts in index (runs ascending)
    // and slot[x] is where x sits. The runs follow each other in the order their
    // hashes first appear in the range: a search only ever walks inside its own
    // run, so their order is free, and this way only the hashes present are
    // visited instead of every possible value. cursor[h] of a hash absent from
    // the range keeps an older value (an index of an earlier build). Neighbours
    // often share a hash (runs of one byte), so equal hashes in a row are counted
    // and placed from a register instead of going through memory one by one.

    void sort_positions(uint32_t first, uint32_t last, const uint16_t *hv, uint16_t *cursor,
                        uint16_t *index, uint16_t *slot) {
        uint32_t seen = 0;
        uint32_t cur = hv[first], n = 0;
        for (uint32_t x = first; x <= last; ++x) {
            const uint32_t h = hv[x];
            if (h == cur) {
                ++n;
            } else {
                if (hash_count[cur] == 0) hash_seen[seen++] = static_cast<uint16_t>(cur);
                hash_count[cur] = static_cast<uint16_t>(hash_count[cur] + n);
                cur = h;
                n = 1;
            }
        }
        if (hash_count[cur] == 0) hash_seen[seen++] = static_cast<uint16_t>(cur);
        hash_count[cur] = static_cast<uint16_t>(hash_count[cur] + n);
        uint32_t sum = 0;
        for (uint32_t k = 0; k < seen; ++k) {
            const uint32_t h = hash_seen[k];
            sum += hash_count[h];
            hash_count[h] = 0;
            cursor[h] = static_cast<uint16_t>(sum);  // end of the run for now
        }
        cur = hv[last];
        uint32_t i = cursor[cur];
        for (uint32_t x = last + 1; x-- > first;) {
            const uint32_t h = hv[x];
            if (h != cur) {
                cursor[cur] = static_cast<uint16_t>(i);
                cur = h;
                i = cursor[h];
            }
            --i;
            index[i] = static_cast<uint16_t>(x);
            slot[x] = static_cast<uint16_t>(i);
        }
        cursor[cur] = static_cast<uint16_t>(i);
    }

    // The short index of a range: run_next[h] is where the run of hash h starts
    // in pos_index, each run ascending; short_hash[x] is the hash of x. The fast
    // search (with_keys) uses its own hash and keeps the first 8 bytes of every
    // entry in key.
    template <bool Big>
    void build_index(uint32_t first, uint32_t last, bool with_keys) {
        using M = Mode<Big>;
        const uint8_t *w = window;
        uint16_t *const hv = short_hash;
        if (with_keys) {
            for (uint32_t x = first; x <= last; ++x)
                hv[x] = static_cast<uint16_t>(M::fast_hash(w + x));
        } else {
            for (uint32_t x = first; x <= last; ++x) hv[x] = static_cast<uint16_t>(M::hash(w + x));
        }
        sort_positions(first, last, hv, run_next, pos_index, slot);
        if (with_keys) {
            const uint32_t n = last + 1 - first;
            for (uint32_t i = 0; i < n; ++i) std::memcpy(&key[i], w + pos_index[i], 8);
        }
    }

    // Chains of positions sharing the key hash of level k, newest first, over
    // the range of the current build. Level 0 hashes the first 6 bytes; level
    // k + 1 combines the hashes of level k at x and at x + level_key[k], which
    // together cover its key. Positions whose key would reach past data_end (the
    // last pass) are left out: no match from them can be that long. Position 0
    // is never indexed (every range starts later), so 0 ends a chain.
    //
    // A level is filled only as far as a search needs it: up to the position
    // searched, the first time at the start of the range.

    // Computes the key hashes of level k up to position upto (or as far as keys
    // lie in the data).
    void hash_level(uint32_t k, uint32_t upto) {
        Level &lv = level[k];
        const uint32_t key = level_key[k];
        if (data_end < index_first + key) return;
        if (upto > data_end - key) upto = data_end - key;
        uint32_t x = lv.hashed + 1;
        if (x > upto) return;
        const uint8_t *w = window;
        if (k == 0) {
            for (; x <= upto; ++x) {
                uint32_t a;
                std::memcpy(&a, w + x, 4);
                const uint64_t v = (static_cast<uint64_t>(w[x + 4] | w[x + 5] << 8) << 32 | a) *
                                   0x9E3779B97F4A7C15ull;
                lv.hash[x] = static_cast<uint32_t>(v >> 32);
            }
        } else {
            const uint32_t half = level_key[k - 1];
            hash_level(k - 1, upto + half);
            const uint32_t *low = level[k - 1].hash;
            for (; x <= upto; ++x) {
                const uint64_t v =
                    (static_cast<uint64_t>(low[x]) << 32 | low[x + half]) * 0x9E3779B97F4A7C15ull;
                lv.hash[x] = static_cast<uint32_t>(v >> 32);
            }
        }
        lv.hashed = upto;
    }

    // Level k with every position up to p on its chains.
    Level &ready_level(uint32_t k, uint32_t p) {
        Level &lv = level[k];
        if (lv.chained >= p) return lv;
        if (lv.chained < index_first) {
            std::memset(lv.head, 0, sizeof lv.head);
            lv.chained = index_first - 1;
        }
        hash_level(k, p);
        for (uint32_t x = lv.chained + 1; x <= p; ++x) {
            const uint32_t h = lv.hash[x] >> (32 - LONG_HASH_BITS);
            lv.prev[x] = lv.head[h];
            lv.head[h] = static_cast<uint16_t>(x);
        }
        lv.chained = p;
        return lv;
    }

    // ---------------------------------------------------------------------------
    // Search
    // ---------------------------------------------------------------------------

    // The plain walk: the run of hash(p) from its oldest position inside the
    // dictionary up to p - 2. best is the length a candidate must at least reach.
    template <bool Big>
    Match search_plain(uint32_t p, uint32_t max, uint32_t best) {
        using M = Mode<Big>;
        const uint8_t *w = window;
        const uint32_t h = M::hash(w + p);
        const uint32_t lo = p - M::dict;
        uint32_t i = run_next[h];
        while (pos_index[i] < lo) ++i;
        run_next[h] = static_cast<uint16_t>(i);
        Match m{best, 0};
        for (;; ++i) {
            const uint32_t q = pos_index[i];
            if (q + 1 >= p) break;
            if (!M::same_head(w + q, w + p)) continue;
            // The byte that ends the best length so far rejects most candidates.
            if (m.len >= M::min_match && w[q + m.len - 1] != w[p + m.len - 1]) continue;
            const uint32_t len = common_length(w + q, w + p, M::min_match, max);
            if (len == max) return Match{len, p - q};
            if (len >= m.len) m = Match{len, p - q};
        }
        return m;
    }

    // The plain walk's decisions with the first 8 bytes of every candidate read
    // from the index (key) instead of the window: one XOR gives the common length
    // of most candidates.
    template <bool Big>
    Match search_keyed(uint32_t p, uint32_t i, uint32_t max, uint32_t best) {
        using M = Mode<Big>;
        const uint8_t *w = window;
        uint64_t pk;
        std::memcpy(&pk, w + p, 8);
        Match m{best, 0};
        for (;; ++i) {
            const uint32_t q = pos_index[i];
            if (q + 1 >= p) break;
            const uint64_t x = key[i] ^ pk;
            uint32_t len;
            if (x) {
                len = static_cast<uint32_t>(__builtin_ctzll(x)) >> 3;
                if (len < M::min_match) continue;  // a byte the hash does not fix differs
                if (len >= max) return Match{max, p - q};
            } else {
                if (max <= 8) return Match{max, p - q};
                if (m.len > 8 && w[q + m.len - 1] != w[p + m.len - 1]) continue;
                len = common_length(w + q, w + p, 8, max);
                if (len == max) return Match{len, p - q};
            }
            if (len >= m.len) m = Match{len, p - q};
        }
        return m;
    }

    // The oldest candidate whose match reaches max, found by walking the short
    // run from its oldest position. REQUIRES: one exists.
    template <bool Big>
    Match oldest_full(uint32_t p, uint32_t max) {
        using M = Mode<Big>;
        const uint8_t *w = window;
        uint64_t pk;
        std::memcpy(&pk, w + p, 8);
        const uint32_t h = M::fast_hash(w + p);
        for (uint32_t i = run_next[h];; ++i) {
            const uint32_t q = pos_index[i];
            const uint64_t x = key[i] ^ pk;
            if (x ? (static_cast<uint32_t>(__builtin_ctzll(x)) >> 3) >= max
                  : max <= 8 || common_length(w + q, w + p, 8, max) == max)
                return Match{max, p - q};
        }
    }

    // Outcome of walking one long chain.
    enum class Walk { found, none, too_long };

    // Walks the chain of p in level k, nearest first, for the longest match of
    // at least level_key[k] bytes (the nearest among equals). cap: no candidate
    // can be longer (the walk stops at the first that reaches it). budget: the
    // most candidates to look at before giving up (too_long).
    template <bool Big>
    Walk walk_level(uint32_t k, uint32_t p, uint32_t lo, uint32_t max, uint32_t cap,
                    uint32_t budget, Match &out) {
        const Level &lv = ready_level(k, p);
        const uint8_t *w = window;
        const uint8_t *const pp = w + p;
        uint32_t bl = level_key[k] - 1, bq = 0;
        for (uint32_t q = lv.prev[p]; q >= lo && q != 0; q = lv.prev[q]) {
            if (q + 1 == p) continue;
            if (budget-- == 0) return Walk::too_long;
            if (w[q + bl] != pp[bl]) continue;
            const uint32_t len = common_length(w + q, pp, 0, max);
            if (len == max) {
                out = oldest_full<Big>(p, max);
                return Walk::found;
            }
            if (len > bl) {
                bl = len;
                bq = q;
                if (len >= cap) break;
            }
        }
        if (!bq) return Walk::none;
        out = Match{bl, p - bq};
        return Walk::found;
    }

    // The same decisions through the long chains (see the top of this file).
    // REQUIRES: max >= LONG_KEY.
    template <bool Big>
    Match search_fast(uint32_t p, uint32_t max, uint32_t best) {
        using M = Mode<Big>;
        const uint32_t lo = p - M::dict;
        // Start at the level that decided the last search (neighbouring
        // positions tend to need the same one) and climb while chains are long.
        // Level k holds every candidate of level_key[k] bytes or more; when it
        // has none, every candidate is shorter, and the level below is walked up
        // to that bound. So every starting level reaches the same result.
        uint32_t k = f.start_level, cap = max;
        while (k > 0 && level_key[k] > max) --k;
        for (;;) {
            const bool top = k + 1 == LEVELS || level_key[k + 1] > max;
            Match m;
            const Walk r = walk_level<Big>(k, p, lo, max, cap, top ? ~0u : LEVEL_LIMIT, m);
            if (r == Walk::too_long) {
                ++k;
                continue;
            }
            f.start_level = k;
            if (r == Walk::found) return m.len >= best ? m : Match{best, 0};
            cap = level_key[k] - 1;
            if (best >= level_key[k]) return Match{best, 0};
            if (k == 0) break;
            // Below a level without candidates: walked in full, up to the bound.
            for (;;) {
                --k;
                const Walk r2 = walk_level<Big>(k, p, lo, max, cap, ~0u, m);
                if (r2 == Walk::found) {
                    f.start_level = k;
                    return m.len >= best ? m : Match{best, 0};
                }
                cap = level_key[k] - 1;
                if (best >= level_key[k]) return Match{best, 0};
                if (k == 0) break;
            }
            f.start_level = 0;
            break;
        }

        // No match reaches LONG_KEY bytes: the nearest of the longest below it.
        const uint8_t *const pp = window + p;
        const uint32_t h = M::fast_hash(pp);
        Match m{best, 0};
        uint64_t pk;
        std::memcpy(&pk, pp, 8);
        uint32_t bl = M::min_match - 1, bq = 0;
        for (uint32_t i = slot[p]; i-- > 0;) {
            const uint32_t q = pos_index[i];
            if (q < lo || short_hash[q] != h) break;  // older, or the end of the run
            if (q + 1 == p) continue;
            const uint64_t x = key[i] ^ pk;
            uint32_t len = x ? static_cast<uint32_t>(__builtin_ctzll(x)) >> 3 : LONG_KEY - 1;
            if (len > LONG_KEY - 1) len = LONG_KEY - 1;
            if (len > bl) {
                bl = len;
                bq = q;
                if (len == LONG_KEY - 1) break;
            }
        }
        if (bq && bl >= best) m = Match{bl, p - bq};
        return m;
    }

    // Where the short run holds few candidates the keyed walk is the cheaper
    // one; elsewhere the long index (built for the pass on first use) decides.
    template <bool Big>
    inline Match search(uint32_t p, uint32_t max, uint32_t best, bool fast) {
        if (!fast) return search_plain<Big>(p, max, best);
        using M = Mode<Big>;
        const uint32_t h = M::fast_hash(window + p);
        const uint32_t lo = p - M::dict;
        uint32_t i = run_next[h];
        while (pos_index[i] < lo) ++i;
        run_next[h] = static_cast<uint16_t>(i);
        if (max >= LONG_KEY && slot[p] - i > PLAIN_LIMIT) {
            // The walk's first candidate, when it reaches the maximum, is its
            // answer (long runs of one byte end here).
            const uint32_t q = pos_index[i];
            if (common_length(window + q, window + p, 0, max) == max) return Match{max, p - q};
            return search_fast<Big>(p, max, best);
        }
        return search_keyed<Big>(p, i, max, best);
    }

    // ---------------------------------------------------------------------------
    // The passes
    // ---------------------------------------------------------------------------

    template <bool Big>
    void implode_loop() {
        using M = Mode<Big>;
        constexpr uint32_t E = M::E;
        uint8_t *const w = window;
        uint32_t p = E;
        uint32_t pass = 0;
        for (;;) {
            // The passes of one index build. Each pass is one block: its search
            // positions end 320 bytes before the block's end (the lookahead), or
            // min_match bytes before the end of the data in the last pass. The
            // fast search reads a group of blocks and indexes them at once; the
            // candidates of every position stay the same, since a search only
            // ever looks at the last dict bytes before it. The first pass and
            // the second 8K pass index ranges of their own and stay alone.
            const uint32_t want = (pass == 0 || (Big && pass == 1) || !fast) ? 1 : M::group;
            uint32_t ends[M::group], tails[M::group];
            uint32_t used = 0;
            bool last = false;
            while (used < want && !last) {
                const uint32_t base = E + used * M::block;
                const uint32_t n = fill_window<Big>(w + base);
                last = n < M::block;
                tails[used] = last ? M::min_match : MAX_MATCH;
                ends[used] = base + n - tails[used];
                ++used;
            }
            const uint32_t first = pass == 0 ? E - MAX_MATCH  // with the 320 zeros before the data
                                   : (Big && pass == 1) ? p - (M::block + MAX_MATCH)
                                                        : p - M::dict;
            const uint32_t data_end = ends[used - 1] + tails[used - 1];
            if (first <= ends[used - 1]) build_index<Big>(first, ends[used - 1], fast);
            for (auto &lv : level) lv.hashed = lv.chained = first - 1;
            index_first = first;
            index_last = ends[used - 1];
            this->data_end = data_end;

            for (uint32_t j = 0; j < used; ++j) {
                const uint32_t end = ends[j], tail = tails[j];
                while (p <= end) {
                    const uint32_t left = end + tail - p;
                    const uint32_t max = left < MAX_MATCH ? left : MAX_MATCH;
                    if (fast) {
                        // The next search's run is likely at p + 1: start loading it.
                        const uint32_t next = run_next[M::fast_hash(w + p + 1)];
                        __builtin_prefetch(&pos_index[next]);
                        __builtin_prefetch(&key[next]);
                    }
                    Match m = search<Big>(p, max, M::min_match - 1, fast);
                    if (m.len < M::min_match) {
                        send_literal(w[p]);
                        ++p;
                        continue;
                    }
                    // Lazy step: only for short matches, not at the last two positions.
                    if (m.len < LAZY_LIMIT && p + 2 <= end) {
                        const uint32_t max2 = left - 1 < MAX_MATCH ? left - 1 : MAX_MATCH;
                        if (max2 > m.len) {
                            const Match m2 = search<Big>(p + 1, max2, m.len, fast);
                            if (m2.len > m.len) {
                                send_literal(w[p]);
                                send_match<Big>(m2.len, m2.dist);
                                p += 1 + m2.len;
                                continue;
                            }
                        }
                    }
                    send_match<Big>(m.len, m.dist);
                    p += m.len;
                }
            }
            if (last) {
                // Fewer than min_match bytes remain: literals, then the end mark.
                for (; p < data_end; ++p) send_literal(w[p]);
                finish_bits();
                return;
            }
            // Slide: the last dict + 320 bytes become the history of the next block.
            const uint32_t shift = used * M::block;
            std::memmove(w, w + shift, E);
            p -= shift;
            pass += used;
        }
    }
};

void implode_state_free(ImplodeState *s) { delete s; }

void implode_file(Packer &pk, PackEngines &eng, uint64_t u) {
    // Zeroed once when made, as the index build expects its counters.
    if (!eng.implode) eng.implode.reset(new ImplodeState());
    ImplodeState &s = *eng.implode;
    s.pk = &pk;
    s.fast = eng.implode_fast_search != 0;
    s.f = {};
    const bool big = pk.result.text && u >= 0x1600;
    if (big) {
        s.put_tree(tree_big_lit, sizeof tree_big_lit);
        s.put_tree(tree_big_len, sizeof tree_big_len);
        s.put_tree(tree_big_dist, sizeof tree_big_dist);
        s.set_codes<true>(codes_big_len, codes_big_dist);
        std::memset(s.window, 0, Mode<true>::E);
        s.implode_loop<true>();
    } else {
        if (pk.result.text) {
            s.put_tree(tree_text_len, sizeof tree_text_len);
            s.put_tree(tree_text_dist, sizeof tree_text_dist);
            s.set_codes<false>(codes_text_len, codes_text_dist);
        } else {
            s.put_tree(tree_bin_len, sizeof tree_bin_len);
            s.put_tree(tree_bin_dist, sizeof tree_bin_dist);
            s.set_codes<false>(codes_bin_len, codes_bin_dist);
        }
        std::memset(s.window, 0, Mode<false>::E);
        s.implode_loop<false>();
    }
    pk.result.version = 10;
    pk.result.method = 6;
    pk.result.flags = big ? 6 : 0;
    pk.result.size += s.f.total;
    s.pk = nullptr;
}
