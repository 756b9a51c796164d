// decompress/inflate64.cpp - the Deflate64 decoder.
//
// How it works.
//  Input   The entry's data is read into io.in_buff; the bit buffer (64 bits,
//          the next bit in bit 0) is refilled with one unaligned 8-byte load
//          while 8 bytes are left in in_buff, which brings it to 56..63 bits.
//          The bits above the count are those of the next byte, loaded again
//          by the next refill, so the load never needs masking. Near the end
//          of in_buff its tail moves to the front and more data is read;
//          past the end of the data, zero bytes are added and counted
//          (`fake`): once the stream uses one of them, the data ended early.
//  Tables  One 32-bit entry per index: code length, extra bits, kind and
//          value (a literal, a length or distance base, or where the second
//          level table starts). A literal or a length costs one lookup for
//          codes up to 10 bits, a distance one lookup up to 8 bits.
//  Output  Decoded bytes go into a window: 64 KiB of history, then a chunk.
//          Once the write position passes the chunk's end (the flush mark)
//          the new bytes go to DWRITE_TEST and the last 64 KiB move down to
//          the start. Behind the mark lies room for the longest match plus a
//          word, so a match never checks the window's end: it is copied a
//          word at a time and may write up to 7 bytes past its end.
//
// Traps.
//  - A distance may not reach before the entry's first byte; before the first
//    flush the window holds every byte output, after it 64 KiB, so
//    `dist > op - win` is the whole check.
//  - Incomplete codes are accepted (a block using a single distance code is
//    common); bit patterns no code begins with decode as damage when met.
//    Over-subscribed codes are damage at once.
//  - A stored block takes its bytes first from what the bit buffer still
//    holds, then straight from in_buff; the bit buffer is emptied after, as
//    its bits above the count no longer belong to the next byte.
#include "decompress/inflate64.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// ---------------------------------------------------------------------------
// Table entries
// ---------------------------------------------------------------------------

// bits 0-4 code length, 5-9 extra bits (second-level: its index bits),
// 10-12 kind, 16-31 value
enum entry_kind : uint32_t { K_LITERAL = 0, K_BASE = 1, K_END = 2, K_SUBTABLE = 3, K_INVALID = 4 };

constexpr uint32_t entry(uint32_t kind, uint32_t value, uint32_t extra) {
    return value << 16 | kind << 10 | extra << 5;
}
constexpr uint32_t INVALID = entry(K_INVALID, 0, 0);

constexpr uint32_t code_len(uint32_t e) { return e & 31; }
constexpr uint32_t extra_bits(uint32_t e) { return (e >> 5) & 31; }
constexpr uint32_t kind_of(uint32_t e) { return (e >> 10) & 7; }
constexpr uint32_t value_of(uint32_t e) { return e >> 16; }

// Literal/length symbols 0..287: literals, the end of block, lengths
// (code 285 being Deflate64's), and the two codes no block may use.
struct symbol_tables {
    uint32_t litlen[LIT64_SYMBOLS];
    uint32_t dist[DIST64_SYMBOLS];
    uint32_t codelen[19];
};

constexpr symbol_tables make_symbol_tables() {
    symbol_tables t{};
    constexpr uint16_t len_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                       67, 83, 99, 115, 131, 163, 195, 227, 3};
    constexpr uint8_t len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
    for (uint32_t i = 0; i < 256; ++i) t.litlen[i] = entry(K_LITERAL, i, 0);
    t.litlen[256] = entry(K_END, 0, 0);
    for (uint32_t i = 0; i < 29; ++i) t.litlen[257 + i] = entry(K_BASE, len_base[i], len_extra[i]);
    t.litlen[286] = t.litlen[287] = INVALID;
    // distances: two codes per extra bit count from 1 extra bit on
    uint32_t base = 1;
    for (uint32_t i = 0; i < DIST64_SYMBOLS; ++i) {
        const uint32_t extra = i < 4 ? 0 : i / 2 - 1;
        t.dist[i] = entry(K_BASE, base, extra);
        base += 1u << extra;
    }
    for (uint32_t i = 0; i < 19; ++i) t.codelen[i] = entry(K_LITERAL, i, 0);
    return t;
}

constexpr symbol_tables SYMBOLS = make_symbol_tables();
static_assert(value_of(SYMBOLS.dist[31]) + (1u << 14) - 1 == 65536);
static_assert(value_of(SYMBOLS.litlen[285]) + 0xFFFF == 65538);

// Order in which a dynamic block gives the code-length code's lengths.
constexpr uint8_t CODELEN_ORDER[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                       11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr uint32_t MAX_CODE_LEN = 15;

// Builds the decoding table of n code lengths (0: symbol unused) in a table
// of `cap` entries whose first level has `root` index bits; templ[sym] is the
// symbol's entry without its code length. Returns 0, or -1 for an
// over-subscribed set of lengths.
int build_table(uint32_t *table, uint32_t cap, uint32_t root, const uint8_t *lens, uint32_t n,
                const uint32_t *templ) {
    uint32_t count[MAX_CODE_LEN + 1] = {};
    for (uint32_t i = 0; i < n; ++i) ++count[lens[i]];
    count[0] = 0;
    int32_t left = 1;
    for (uint32_t len = 1; len <= MAX_CODE_LEN; ++len) {
        left = left * 2 - static_cast<int32_t>(count[len]);
        if (left < 0) return -1;
    }
    // the symbols in code order: by length, then by symbol
    uint32_t next[MAX_CODE_LEN + 2] = {};
    for (uint32_t len = 1; len <= MAX_CODE_LEN; ++len) next[len + 1] = next[len] + count[len];
    uint16_t sorted[LIT64_SYMBOLS];
    for (uint32_t sym = 0; sym < n; ++sym)
        if (lens[sym] != 0) sorted[next[lens[sym]]++] = static_cast<uint16_t>(sym);
    const uint32_t used = next[MAX_CODE_LEN + 1];

    // each symbol's code, bit-reversed (the stream sends codes first bit first)
    uint16_t codes[LIT64_SYMBOLS];
    uint32_t code = 0, k = 0;
    for (uint32_t len = 1; len <= MAX_CODE_LEN; ++len) {
        for (uint32_t j = 0; j < count[len]; ++j, ++k, ++code) {
            uint32_t rev = 0;
            for (uint32_t b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
            codes[k] = static_cast<uint16_t>(rev);
        }
        code <<= 1;
    }

    const uint32_t root_size = 1u << root, root_mask = root_size - 1;
    for (uint32_t i = 0; i < root_size; ++i) table[i] = INVALID;
    // second-level tables: as many index bits as the longest code of the prefix needs
    uint8_t sub_bits[1u << LIT64_ROOT] = {};
    for (uint32_t i = 0; i < used; ++i) {
        const uint32_t len = lens[sorted[i]];
        if (len <= root) continue;
        uint8_t &b = sub_bits[codes[i] & root_mask];
        if (len - root > b) b = static_cast<uint8_t>(len - root);
    }
    uint32_t free_at = root_size;
    for (uint32_t p = 0; p < root_size; ++p) {
        if (sub_bits[p] == 0) continue;
        const uint32_t size = 1u << sub_bits[p];
        if (free_at + size > cap) return -1;  // cannot happen within the bound of the table sizes
        table[p] = entry(K_SUBTABLE, free_at, sub_bits[p]) | root;
        for (uint32_t i = 0; i < size; ++i) table[free_at + i] = INVALID;
        free_at += size;
    }
    for (uint32_t i = 0; i < used; ++i) {
        const uint32_t sym = sorted[i], len = lens[sym], rev = codes[i];
        const uint32_t e = templ[sym] | len;
        if (len <= root) {
            for (uint32_t at = rev; at < root_size; at += 1u << len) table[at] = e;
        } else {
            const uint32_t link = table[rev & root_mask];
            uint32_t *sub = table + value_of(link);
            const uint32_t size = 1u << extra_bits(link);
            for (uint32_t at = rev >> root; at < size; at += 1u << (len - root)) sub[at] = e;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The decoder
// ---------------------------------------------------------------------------

constexpr uint32_t HISTORY = 1u << 16;      // the window
constexpr uint32_t MAX_MATCH = 65538;       // longest match
constexpr uint32_t CHUNK = 1u << 19;        // bytes decoded between flushes
constexpr uint32_t SLACK = MAX_MATCH + 64;  // room past the flush mark

inline uint64_t load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

class inflater {
public:
    inflater(dec_state &s, dec_io &io) : s_(s), io_(io), t_(s.d64) {}

    int run(uint64_t usize);

private:
    // --- input
    // Moves the unread tail of in_buff to its front and reads more behind it.
    void read_more() {
        const uint32_t tail = static_cast<uint32_t>(iend_ - ip_);
        std::memmove(io_.in_buff, ip_, tail);
        ip_ = io_.in_buff;
        iend_ = ip_ + tail;
        uint64_t want = io_.in_buff_size - tail;
        if (want > s_.fin_count) want = s_.fin_count;
        const uint32_t got =
            want ? io_.read(io_.read_ctx, io_.in_buff + tail, static_cast<uint32_t>(want)) : 0;
        // a read that yields nothing ends the data
        s_.fin_count = got ? s_.fin_count - got : 0;
        iend_ += got;
    }
    void refill_word() {
        bits_ |= load64(ip_) << cnt_;
        ip_ += (63 - cnt_) >> 3;
        cnt_ |= 56;
    }
    // Brings the bit count to at least 56. False when a bit past the end of
    // the data has been used.
    bool refill() {
        if (iend_ - ip_ >= 8) {
            refill_word();
            return true;
        }
        return refill_slow();
    }
    bool refill_slow() {
        if (s_.fin_count != 0) read_more();
        if (iend_ - ip_ >= 8) {
            refill_word();
            return true;
        }
        while (cnt_ < 56) {
            if (ip_ < iend_)
                bits_ |= static_cast<uint64_t>(*ip_++) << cnt_;
            else
                fake_ += 8;
            cnt_ += 8;
        }
        return fake_ <= cnt_;
    }
    uint32_t peek(uint32_t n) const { return static_cast<uint32_t>(bits_ & ((1ull << n) - 1)); }
    void drop(uint32_t n) {
        bits_ >>= n;
        cnt_ -= n;
    }
    uint32_t take(uint32_t n) {
        const uint32_t v = peek(n);
        drop(n);
        return v;
    }
    // --- output
    int flush();

    // --- blocks
    int stored_block();
    int dynamic_tables();
    void fixed_tables();
    int codes_block();

    dec_state &s_;
    dec_io &io_;
    inflate64_tables &t_;
    uint64_t bits_ = 0;
    uint32_t cnt_ = 0;
    uint32_t fake_ = 0;  // zero bits added past the end of the data, at the top of bits_
    const uint8_t *ip_ = nullptr;
    const uint8_t *iend_ = nullptr;
    uint8_t *win_ = nullptr;
    uint8_t *op_ = nullptr;
    uint8_t *mark_ = nullptr;
    uint8_t *out_from_ = nullptr;  // first byte not yet output
};

int inflater::flush() {
    if (DWRITE_TEST(io_, out_from_, static_cast<uint32_t>(op_ - out_from_)) != DEC_OK)
        return io_.status;
    const size_t keep =
        static_cast<size_t>(op_ - win_) < HISTORY ? static_cast<size_t>(op_ - win_) : HISTORY;
    std::memmove(win_, op_ - keep, keep);
    op_ = win_ + keep;
    out_from_ = op_;
    return DEC_OK;
}

int inflater::stored_block() {
    drop(cnt_ & 7);
    if (cnt_ < 32 && !refill()) return DEC_TRUNCATED;
    const uint32_t len = take(16), nlen = take(16);
    if (fake_ > cnt_) return DEC_TRUNCATED;
    if (len != (~nlen & 0xFFFF)) return DEC_DAMAGED;
    // the whole bytes the bit buffer holds first (cnt_ is a multiple of 8 here)
    uint32_t left = len;
    while (left != 0 && cnt_ > fake_) {
        *op_++ = static_cast<uint8_t>(take(8));
        --left;
    }
    if (left == 0) return DEC_OK;
    if (fake_ != 0) return DEC_TRUNCATED;
    bits_ = 0;
    cnt_ = 0;
    while (left != 0) {
        if (ip_ == iend_) {
            read_more();
            if (ip_ == iend_) return DEC_TRUNCATED;
        }
        uint32_t n = static_cast<uint32_t>(iend_ - ip_);
        if (n > left) n = left;
        std::memcpy(op_, ip_, n);
        op_ += n;
        ip_ += n;
        left -= n;
    }
    return DEC_OK;
}

void inflater::fixed_tables() {
    uint8_t *lens = t_.lens;
    std::memset(lens, 8, 144);
    std::memset(lens + 144, 9, 112);
    std::memset(lens + 256, 7, 24);
    std::memset(lens + 280, 8, 8);
    std::memset(lens + LIT64_SYMBOLS, 5, DIST64_SYMBOLS);
    // complete codes: building cannot fail
    build_table(t_.litlen, LIT64_TABLE, LIT64_ROOT, lens, LIT64_SYMBOLS, SYMBOLS.litlen);
    build_table(t_.dist, DIST64_TABLE, DIST64_ROOT, lens + LIT64_SYMBOLS, DIST64_SYMBOLS,
                SYMBOLS.dist);
}

int inflater::dynamic_tables() {
    if (cnt_ < 14 && !refill()) return DEC_TRUNCATED;
    const uint32_t nlit = take(5) + 257, ndist = take(5) + 1, nclen = take(4) + 4;
    if (nlit > 286) return DEC_DAMAGED;
    uint8_t clens[19] = {};
    for (uint32_t i = 0; i < nclen; ++i) {
        if (cnt_ < 3 && !refill()) return DEC_TRUNCATED;
        clens[CODELEN_ORDER[i]] = static_cast<uint8_t>(take(3));
    }
    if (build_table(t_.codelen, 1u << CODELEN64_ROOT, CODELEN64_ROOT, clens, 19, SYMBOLS.codelen) !=
        0)
        return DEC_DAMAGED;
    // literal/length and distance lengths form one sequence; a repeat may cross between them
    uint8_t *lens = t_.lens;
    const uint32_t total = nlit + ndist;
    uint32_t i = 0;
    while (i < total) {
        if (cnt_ < 14 && !refill()) return DEC_TRUNCATED;
        const uint32_t e = t_.codelen[peek(CODELEN64_ROOT)];
        if (kind_of(e) != K_LITERAL) return DEC_DAMAGED;
        drop(code_len(e));
        const uint32_t sym = value_of(e);
        if (sym < 16) {
            lens[i++] = static_cast<uint8_t>(sym);
            continue;
        }
        uint32_t repeat;
        uint8_t value = 0;
        if (sym == 16) {
            if (i == 0) return DEC_DAMAGED;  // nothing to repeat
            value = lens[i - 1];
            repeat = 3 + take(2);
        } else if (sym == 17) {
            repeat = 3 + take(3);
        } else {
            repeat = 11 + take(7);
        }
        if (repeat > total - i) return DEC_DAMAGED;
        std::memset(lens + i, value, repeat);
        i += repeat;
    }
    if (fake_ > cnt_) return DEC_TRUNCATED;
    if (lens[256] == 0) return DEC_DAMAGED;  // no end of block: the block could never end
    if (build_table(t_.litlen, LIT64_TABLE, LIT64_ROOT, lens, nlit, SYMBOLS.litlen) != 0 ||
        build_table(t_.dist, DIST64_TABLE, DIST64_ROOT, lens + nlit, ndist, SYMBOLS.dist) != 0)
        return DEC_DAMAGED;
    return DEC_OK;
}

// Decodes literals and matches up to the end of the block. The bit buffer
// and the cursors live in locals here: the stores through `op` may alias
// any byte, so members would be reloaded after every one.
int inflater::codes_block() {
    const uint32_t *const litlen = t_.litlen;
    const uint32_t *const dist_table = t_.dist;
    uint64_t bits = bits_;
    uint32_t cnt = cnt_;
    const uint8_t *ip = ip_;
    const uint8_t *iend = iend_;
    uint8_t *op = op_;
    uint32_t fake = fake_;  // 0 until the data has ended
    auto save = [&] {
        bits_ = bits;
        cnt_ = cnt;
        ip_ = ip;
        op_ = op;
    };
    auto load = [&] {
        bits = bits_;
        cnt = cnt_;
        ip = ip_;
        iend = iend_;
        op = op_;
        fake = fake_;
    };
    auto refill = [&]() -> bool {
        if (iend - ip >= 8) {
            bits |= load64(ip) << cnt;
            ip += (63 - cnt) >> 3;
            cnt |= 56;
            return true;
        }
        save();
        const bool ok = refill_slow();
        load();
        return ok;
    };
    auto lookup = [&](const uint32_t *table, uint32_t root) {
        uint32_t e = table[bits & ((1u << root) - 1)];
        if (kind_of(e) == K_SUBTABLE)
            e = table[value_of(e) + ((bits >> root) & ((1u << extra_bits(e)) - 1))];
        return e;
    };
    auto take = [&](uint32_t n) {
        const uint32_t v = static_cast<uint32_t>(bits & ((1ull << n) - 1));
        bits >>= n;
        cnt -= n;
        return v;
    };
    int status = DEC_TRUNCATED;
    for (;;) {
        if (op >= mark_) {
            save();
            if (flush() != DEC_OK) return io_.status;
            load();
        }
        // a literal/length code and its extra bits: at most 15 + 16
        if (cnt < 31 && !refill()) break;
        uint32_t e = lookup(litlen, LIT64_ROOT);
        take(code_len(e));
        // nothing decoded from bits past the end of the data is output
        if (fake > cnt) break;
        const uint32_t kind = kind_of(e);
        if (kind == K_LITERAL) {
            *op++ = static_cast<uint8_t>(value_of(e));
            // a second literal while the buffer holds its bits
            if (cnt < MAX_CODE_LEN) continue;
            e = lookup(litlen, LIT64_ROOT);
            if (kind_of(e) != K_LITERAL) continue;
            take(code_len(e));
            if (fake > cnt) break;
            *op++ = static_cast<uint8_t>(value_of(e));
            continue;
        }
        if (kind != K_BASE) {
            status = kind == K_END ? DEC_OK : DEC_DAMAGED;
            break;
        }
        const uint32_t len = value_of(e) + take(extra_bits(e));
        // a distance code and its extra bits: at most 15 + 14
        if (cnt < 29 && !refill()) break;
        e = lookup(dist_table, DIST64_ROOT);
        if (kind_of(e) != K_BASE) {
            status = DEC_DAMAGED;
            break;
        }
        take(code_len(e));
        const uint32_t dist = value_of(e) + take(extra_bits(e));
        if (fake > cnt) break;
        if (dist > static_cast<size_t>(op - win_)) {
            status = DEC_DAMAGED;
            break;
        }
        op = COPY_MATCH(op, dist, len);
    }
    save();
    return status;
}

int inflater::run(uint64_t usize) {
    // the window: history, then a chunk no larger than the entry needs, then the slack
    const uint32_t chunk =
        usize < CHUNK ? (usize < 4096 ? 4096 : static_cast<uint32_t>(usize)) : CHUNK;
    const size_t size = HISTORY + chunk + SLACK;
    std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[size]);
    if (!window) return DEC_NO_MEMORY;
    win_ = op_ = out_from_ = window.get();
    mark_ = win_ + HISTORY + chunk;
    ip_ = iend_ = io_.in_buff;

    int status = DEC_OK;
    bool last = false;
    while (status == DEC_OK && !last) {
        if (cnt_ < 3 && !refill()) {
            status = DEC_TRUNCATED;
            break;
        }
        last = take(1) != 0;
        switch (take(2)) {
        case 0:
            status = stored_block();
            break;
        case 1:
            fixed_tables();
            status = codes_block();
            break;
        case 2:
            status = dynamic_tables();
            if (status == DEC_OK) status = codes_block();
            break;
        default:
            status = DEC_DAMAGED;  // block type 3
            break;
        }
        // whatever went wrong once bits past the end of the data were used: the data ended early
        if ((status == DEC_OK || status == DEC_DAMAGED) && fake_ > cnt_) status = DEC_TRUNCATED;
        if (status == DEC_OK && op_ >= mark_) status = flush();
    }
    // what was decoded goes out, also before damage
    const int written = DWRITE_TEST(io_, out_from_, static_cast<uint32_t>(op_ - out_from_));
    if (written == DEC_WRITE_FAILED || status == DEC_OK) return written;
    return status;
}

}  // namespace

int inflate64_file(dec_state &s, dec_io &io, uint64_t csize, uint64_t usize) {
    dec_frame(s, io, csize, usize);
    inflater d(s, io);
    return d.run(usize);
}

int inflate64_entry(dec_state &s, dec_io &io, const dec_entry &entry) {
    return inflate64_file(s, io, entry.csize, entry.usize);
}
