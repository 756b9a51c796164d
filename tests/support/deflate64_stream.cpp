// Deflate64 streams written by hand (see deflate64_stream.h).
#include "support/deflate64_stream.h"

#include <algorithm>
#include <cstdlib>
#include <queue>

namespace testsupport {

namespace {

// Index i stands for length code 257 + i. The last entry is what sets Deflate64 apart: code 285
// has base 3 and 16 extra bits, so it covers lengths 3 to 65538, and the bases do not ascend at
// that point.
constexpr uint32_t LEN_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr uint32_t LEN_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};

uint32_t dist_extra(uint32_t code) { return code < 4 ? 0 : code / 2 - 1; }
// Sums the spans of all lower codes, starting from distance 1. Code 4 gives 1 + 4 * 1 = 5; code 31
// gives 49153 and, with its 14 extra bits, reaches 65536.
uint32_t dist_base(uint32_t code) {
    uint32_t base = 1;
    for (uint32_t c = 0; c < code; ++c) base += 1u << dist_extra(c);
    return base;
}

// The length code (257..285) of a token, with its extra bits.
uint32_t length_code(const D64Token &t, uint32_t *extra, uint32_t *nbits) {
    if (t.len < 3 || t.len > 65538) std::abort();  // a test's mistake
    uint32_t i = 0;
    // Length 258 still fits code 284 (227 + 31), so only longer tokens or long_code need code 285.
    // The search below stops at index 27 because the base 3 after it would match any length.
    // Length 20 ends at index 12: code 269, extra 1 in 2 bits.
    if (t.long_code || t.len > 258) {
        i = 28;
    } else {
        while (i < 27 && t.len >= LEN_BASE[i + 1]) ++i;
    }
    *extra = t.len - LEN_BASE[i];
    *nbits = LEN_EXTRA[i];
    return 257 + i;
}

// Expects dist in 1..65536; the range is not checked here. Distance 6 lies between the bases 5 and
// 7, so it gives code 4 with extra 1 in 1 bit.
uint32_t distance_code(uint32_t dist, uint32_t *extra, uint32_t *nbits) {
    uint32_t code = 0;
    while (code < 31 && dist >= dist_base(code + 1)) ++code;
    *extra = dist - dist_base(code);
    *nbits = dist_extra(code);
    return code;
}

// Canonical codes of a set of lengths.
std::vector<uint32_t> canonical(const std::vector<uint8_t> &lens) {
    uint32_t count[16] = {};
    for (uint8_t l : lens) ++count[l];
    // Symbols of length 0 have no code and must not shift the first code of length 1.
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    // Lengths {2, 1, 3, 3} give first codes 0, 10 and 110 in binary for lengths 1, 2 and 3; the
    // two symbols of length 3 then get 110 and 111 in symbol order.
    for (uint32_t len = 1; len < 16; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<uint32_t> codes(lens.size());
    for (size_t s = 0; s < lens.size(); ++s)
        if (lens[s]) codes[s] = next[lens[s]]++;
    return codes;
}

}  // namespace

std::vector<D64Token> literals(const std::vector<uint8_t> &bytes) {
    std::vector<D64Token> t;
    for (uint8_t b : bytes) t.push_back(lit(b));
    return t;
}

// Appends to out, so a match may reach back into bytes that were there before the call, as matches
// reach into earlier blocks.
void expand(std::vector<uint8_t> &out, const std::vector<D64Token> &tokens) {
    for (const D64Token &t : tokens) {
        if (t.len == 0) {
            out.push_back(t.literal);
            continue;
        }
        if (t.dist == 0 || t.dist > out.size()) std::abort();  // a test's mistake
        // Copied byte by byte, with the size read anew each time, so a match may overlap its own
        // output: after "ab", distance 2 and length 5 append "ababa".
        for (uint32_t i = 0; i < t.len; ++i) out.push_back(out[out.size() - t.dist]);
    }
}

std::vector<uint8_t> huffman_lengths(const std::vector<uint32_t> &counts) {
    const size_t n = counts.size();
    std::vector<uint8_t> lens(n, 0);
    // A lone leaf would be its own root at depth 0, yet its symbol needs a code of one bit.
    if (n == 1) {
        lens[0] = 1;
        return lens;
    }
    // nodes 0..n-1 are leaves; parents follow
    std::vector<uint32_t> parent(2 * n, 0);
    using item = std::pair<uint64_t, uint32_t>;
    // Smallest count first, ties by lower node number, which makes the lengths reproducible.
    // Counts {1, 1, 2, 4} give lengths {3, 3, 2, 1}. A count of 0 still gets a code.
    std::priority_queue<item, std::vector<item>, std::greater<item>> q;
    for (uint32_t i = 0; i < n; ++i) q.push({counts[i], i});
    uint32_t next = static_cast<uint32_t>(n);
    while (q.size() > 1) {
        item a = q.top();
        q.pop();
        item b = q.top();
        q.pop();
        parent[a.second] = parent[b.second] = next;
        q.push({a.first + b.first, next++});
    }
    const uint32_t root = next - 1;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t depth = 0;
        for (uint32_t at = i; at != root; at = parent[at]) ++depth;
        if (depth > 15) std::abort();  // counts too skewed for a test
        lens[i] = static_cast<uint8_t>(depth);
    }
    return lens;
}

// Deflate sends Huffman codes from their top bit down, unlike extra bits and header fields, so the
// code goes out one bit at a time.
void Deflate64Stream::put_code(uint32_t code, uint32_t len) {
    for (uint32_t i = 0; i < len; ++i) w_.put((code >> (len - 1 - i)) & 1u, 1);
}

void Deflate64Stream::block_header(bool last, uint32_t type) {
    w_.put(last ? 1 : 0, 1);
    w_.put(type, 2);
}

// len and nlen are written as given, without comparing them to each other or to bytes, so a test
// can also build an inconsistent block.
void Deflate64Stream::stored_raw(const std::vector<uint8_t> &bytes, bool last, uint16_t len,
                                 uint16_t nlen) {
    block_header(last, 0);
    // Pads to a byte boundary. After 3 bits this adds 5; the outer remainder turns 8 into 0 when
    // already aligned.
    w_.put(0, static_cast<int>((8 - w_.bit_count() % 8) % 8));
    w_.put(len, 16);
    w_.put(nlen, 16);
    for (uint8_t b : bytes) w_.put_byte(b);
}

// Takes at most 65535 bytes, as the length field has 16 bits.
void Deflate64Stream::stored(const std::vector<uint8_t> &bytes, bool last) {
    const uint16_t len = static_cast<uint16_t>(bytes.size());
    stored_raw(bytes, last, len, static_cast<uint16_t>(~len));
}

std::vector<uint8_t> Deflate64Stream::fixed_lit_lens() {
    // Symbols 286 and 287 are never emitted, but their 8-bit codes count: they make the 9-bit
    // codes start at 400 rather than 396.
    std::vector<uint8_t> lens(288, 8);
    std::fill(lens.begin() + 144, lens.begin() + 256, 9);
    std::fill(lens.begin() + 256, lens.begin() + 280, 7);
    return lens;
}

std::vector<uint8_t> Deflate64Stream::fixed_dist_lens() { return std::vector<uint8_t>(32, 5); }

void Deflate64Stream::fixed(const std::vector<D64Token> &tokens, bool last) {
    block_header(last, 1);
    codes(tokens, fixed_lit_lens(), fixed_dist_lens());
}

// A symbol whose length is 0 would write no bits, so the tables must give a code to whatever the
// tokens use. Without end_of_block the block stays open.
void Deflate64Stream::codes(const std::vector<D64Token> &tokens,
                            const std::vector<uint8_t> &lit_lens,
                            const std::vector<uint8_t> &dist_lens, bool end_of_block) {
    const std::vector<uint32_t> lc = canonical(lit_lens), dc = canonical(dist_lens);
    for (const D64Token &t : tokens) {
        if (t.len == 0) {
            put_code(lc[t.literal], lit_lens[t.literal]);
            continue;
        }
        uint32_t extra, nbits;
        const uint32_t sym = length_code(t, &extra, &nbits);
        put_code(lc[sym], lit_lens[sym]);
        w_.put(extra, static_cast<int>(nbits));
        const uint32_t d = distance_code(t.dist, &extra, &nbits);
        put_code(dc[d], dist_lens[d]);
        w_.put(extra, static_cast<int>(nbits));
    }
    if (end_of_block) put_code(lc[256], lit_lens[256]);
}

// Yields pairs of code-length symbol and extra value. 150 zeros become {18, 127} for 138 of them,
// then {18, 1} for the other 12.
std::vector<std::pair<uint32_t, uint32_t>> Deflate64Stream::run_length(
    const std::vector<uint8_t> &lens) {
    std::vector<std::pair<uint32_t, uint32_t>> syms;
    size_t i = 0;
    while (i < lens.size()) {
        size_t run = 1;
        while (i + run < lens.size() && lens[i + run] == lens[i]) ++run;
        if (lens[i] == 0 && run >= 11) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(run, 138));
            syms.push_back({18, n - 11});
            i += n;
        } else if (lens[i] == 0 && run >= 3) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(run, 10));
            syms.push_back({17, n - 3});
            i += n;
        } else if (lens[i] != 0 && run >= 4) {
            // the length once, then repeats of it
            syms.push_back({lens[i], 0});
            // A repeat covers 3 to 6 lengths. Nine equal lengths become the length, a repeat of 6,
            // and then two single lengths.
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(run - 1, 6));
            syms.push_back({16, n - 3});
            i += 1 + n;
        } else {
            syms.push_back({lens[i], 0});
            ++i;
        }
    }
    return syms;
}

void Deflate64Stream::dynamic_header(uint32_t nlit, uint32_t ndist,
                                     const std::vector<std::pair<uint32_t, uint32_t>> &clen_syms) {
    // the code-length code: symbols 0..12 of 4 bits, 13..18 of 5 (a complete code), all 19 sent
    static const uint8_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::vector<uint8_t> clens(19);
    for (uint32_t s = 0; s < 19; ++s) clens[s] = s < 13 ? 4 : 5;
    w_.put(nlit - 257, 5);
    w_.put(ndist - 1, 5);
    w_.put(19 - 4, 4);
    for (uint8_t s : order) w_.put(clens[s], 3);
    const std::vector<uint32_t> cc = canonical(clens);
    for (const auto &[sym, extra] : clen_syms) {
        put_code(cc[sym], clens[sym]);
        if (sym == 16) w_.put(extra, 2);
        if (sym == 17) w_.put(extra, 3);
        if (sym == 18) w_.put(extra, 7);
    }
}

void Deflate64Stream::dynamic_with(const std::vector<uint8_t> &lit_lens,
                                   const std::vector<uint8_t> &dist_lens,
                                   const std::vector<D64Token> &tokens, bool last) {
    block_header(last, 2);
    // Both tables are coded as one sequence, so a run may cross from the literal lengths into the
    // distance lengths, as Deflate permits.
    std::vector<uint8_t> all = lit_lens;
    all.insert(all.end(), dist_lens.begin(), dist_lens.end());
    dynamic_header(static_cast<uint32_t>(lit_lens.size()), static_cast<uint32_t>(dist_lens.size()),
                   run_length(all));
    codes(tokens, lit_lens, dist_lens);
}

void Deflate64Stream::dynamic(const std::vector<D64Token> &tokens, bool last) {
    // every symbol counted once more than it is used, so every symbol has a code
    std::vector<uint32_t> lit_counts(286, 1), dist_counts(32, 1);
    // The end-of-block symbol is written once per block.
    lit_counts[256] += 1;
    for (const D64Token &t : tokens) {
        uint32_t extra, nbits;
        if (t.len == 0) {
            lit_counts[t.literal] += 1;
            continue;
        }
        lit_counts[length_code(t, &extra, &nbits)] += 1;
        dist_counts[distance_code(t.dist, &extra, &nbits)] += 1;
    }
    dynamic_with(huffman_lengths(lit_counts), huffman_lengths(dist_counts), tokens, last);
}

}  // namespace testsupport
