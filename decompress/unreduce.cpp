// decompress/unreduce.cpp - decoder of the Reduced methods (2 to 5).
//
// Stream layout, least significant bit first from the entry's first byte:
//   1. 256 follower sets, for byte values 255 down to 0: a 6-bit count N
//      (0..32), then N followers of 8 bits each.
//   2. The intermediate bytes, each coded against the one before it (the
//      first against 0): when the predecessor's set is empty, 8 plain bits;
//      otherwise a flag bit, 1 = 8 plain bits follow, 0 = an index of B bits
//      into the predecessor's set, B = bits of N - 1, at least 1.
//
// Intermediate stream: bytes other than 144 are output as they are; 144 0
// outputs 144; 144 V (V != 0) is a copy of (V & mask) + 3 bytes, when that
// is mask + 3 a further byte adds to the length, and the next byte D makes
// the distance ((V >> (8 - F)) << 8) + D; the copy starts distance + 1 bytes
// back. F is the factor 1..4 and mask = 0xFF >> F. Every byte of such a
// sequence, lengths and distances included, becomes the predecessor of the
// next one.
//
// Speed: the follower table is 32 rows of 256 columns with each column
// repeated with the period of its set size, so a byte is decoded with a
// fixed 5-bit look-ahead and no branch on the set size. The bit buffer is 64
// bits wide, lives in a local and is refilled eight bytes at a time; the
// window pointer is a local too. Each byte's code depends on the byte before
// it, so the loop is bound by that chain of table loads: the flag bit and
// the code width are therefore selected without branches.
//
// End of input: an item is acted on only when all its bits lie inside the
// entry's data. Bits past the end read as zero so the look-ahead is always
// defined; the first intermediate byte that needs one of them ends decoding
// (a pending 144 is then not output).
#include "decompress/unreduce.h"

#include <bit>
#include <cstring>

#include "decompress/io.h"

namespace {

// Tables in the work area just above the sliding window.
constexpr uint32_t FOLLOWERS_OFFSET = 0x3200;
constexpr uint32_t FOLLOWER_BITS_OFFSET = FOLLOWERS_OFFSET + 32 * 256;
static_assert(FOLLOWERS_OFFSET >= WINDOW_SIZE + 7);  // a copy's last word may run 7 bytes over
static_assert(FOLLOWER_BITS_OFFSET + 256 <= WORK_IN_USE_OFFSET);

inline uint8_t *followers(dec_state &s) {
    return s.work_area + FOLLOWERS_OFFSET;
}  // [row * 256 + c]
inline uint8_t *follower_bits(dec_state &s) { return s.work_area + FOLLOWER_BITS_OFFSET; }

// The bit reader (s.ur) is shared by the follower sets and the engine.

// Tops the buffer up to at least 57 bits from vbuff_in (refilled through
// get_more); past the end of the data, zero bytes are counted in pad.
void refill(dec_state &s) {
    uint64_t &bitbuf = s.ur.bitbuf;
    int &bitcnt = s.ur.bitcnt;
    int &pad = s.ur.pad;
    while (bitcnt <= 56) {
        if (s.vcount <= 0) {
            s.vcount = static_cast<int32_t>(get_more(s));
            if (s.vcount == 0) {
                // Zero bits for the look-ahead; pad stops growing once it
                // covers every bit the buffer can hold.
                pad += 64 - bitcnt;
                if (pad > 64) pad = 64;
                bitcnt = 64;
                return;
            }
        }
        bitbuf |= static_cast<uint64_t>(*s.vinptr++) << bitcnt;
        bitcnt += 8;
        --s.vcount;
    }
}

inline uint32_t take_bits(dec_state &s, int n) {
    uint64_t &bitbuf = s.ur.bitbuf;
    int &bitcnt = s.ur.bitcnt;
    int &pad = s.ur.pad;
    if (bitcnt < n) refill(s);
    uint32_t v = static_cast<uint32_t>(bitbuf) & ((1u << n) - 1);
    bitbuf >>= n;
    bitcnt -= n;
    if (pad > bitcnt) pad = bitcnt;  // padding consumed reads as zero
    return v;
}

// The follower sets take 6 and 8 bits at a time; missing bits read as zero.
uint32_t read_6_bits(dec_state &s) { return take_bits(s, 6); }
uint32_t read_8_bits(dec_state &s) { return take_bits(s, 8); }

// Bits of the index into a set of n followers (1..32): bits of n - 1, at least 1.
inline uint8_t set_bits(uint32_t n) {
    uint8_t b = 1;
    while ((1u << b) < n) ++b;
    return b;
}

// Decodes the intermediate stream into the window until the input ends (or
// the output fails); returns the final output pointer.
uint8_t *expand(dec_state &s) {
    const uint8_t *const fol = followers(s);
    const uint8_t *const fbits = follower_bits(s);
    const int factor_bits = s.ur.factor;
    const uint32_t mask = 0xFFu >> factor_bits;
    const uint32_t maskplus3 = mask + 3;
    const int dist_shift = 8 - factor_bits;

    uint64_t bb = s.ur.bitbuf;
    int bc = s.ur.bitcnt;
    int pd = s.ur.pad;
    uint8_t *op = s.buffer;
    const uint32_t bufsize = s.bufsize;
    uint8_t *const flush_at = s.buffer + bufsize;

    uint32_t last = 0;
    uint32_t nb = fbits[0];  // index bits of last's set, 0 when empty
    int state = 0;
    uint32_t len = 0;
    uint32_t dist_high = 0;

    for (;;) {
        if (bc < 16) {
            if (s.vcount >= 8) {
                // Eight bytes at once; the bits past the whole bytes counted
                // are the next byte's own and are loaded again unchanged.
                uint64_t w;
                std::memcpy(&w, s.vinptr, 8);
                if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
                bb |= w << bc;
                const int nbytes = (63 - bc) >> 3;
                s.vinptr += nbytes;
                s.vcount -= nbytes;
                bc += nbytes * 8;
            } else {
                // Near the end of vbuff_in: byte by byte, through get_more.
                s.ur.bitbuf = bb;
                s.ur.bitcnt = bc;
                s.ur.pad = pd;
                refill(s);
                bb = s.ur.bitbuf;
                bc = s.ur.bitcnt;
                pd = s.ur.pad;
            }
        }
        // One intermediate byte, without branches on the code (the flag bit
        // is unpredictable on well-coded data): a byte with an empty set has
        // no flag bit and is always plain; the follower is looked up
        // whatever the flag says.
        const uint32_t low = static_cast<uint32_t>(bb);
        const uint32_t fo = fol[((low >> 1) & 31) << 8 | last];
        const uint32_t has_set = (nb + 31) >> 5;  // 1 when nb != 0 (nb <= 5)
        const uint32_t plain_mask = 0u - ((low & has_set) | (has_set ^ 1));
        const uint32_t lit = (low >> has_set) & 0xFF;
        const uint32_t x = (lit & plain_mask) | (fo & ~plain_mask);
        const int used = static_cast<int>(has_set + ((8 & plain_mask) | (nb & ~plain_mask)));
        nb = fbits[x];
        bb >>= used;
        bc -= used;
        if (bc < pd) break;  // the byte used bits past the end of the data
        last = x;

        if (state == 0) [[likely]] {
            *op = static_cast<uint8_t>(x);
            if (x == 144) [[unlikely]] {
                state = 1;  // kept only if a 0 follows
                continue;
            }
            ++op;
            if (op >= flush_at) [[unlikely]] {
                const int failed = flush_scgr_buff(s);
                op -= bufsize;
                if (failed) break;
            }
            continue;
        }
        switch (state) {
        case 1:
            if (x == 0) {
                ++op;
                state = 0;
                break;
            }
            dist_high = x >> dist_shift;
            len = (x & mask) + 3;
            state = len == maskplus3 ? 3 : 2;
            continue;
        case 3:
            len += x;
            state = 2;
            continue;
        default: {  // 2: low byte of the distance, then the copy
            const uint32_t back = ((dist_high << 8) | x) + 1;
            op = COPY_MATCH(op, back, len);
            state = 0;
            break;
        }
        }
        if (op >= flush_at) {
            const int failed = flush_scgr_buff(s);
            op -= bufsize;
            if (failed) break;
        }
    }
    s.ur.bitbuf = bb;
    s.ur.bitcnt = bc;
    s.ur.pad = pd;
    return op;
}

}  // namespace

int read_followers(dec_state &s) {
    uint8_t *const fol = followers(s);
    uint8_t *const fbits = follower_bits(s);
    std::memset(fbits, 0, 256);
    for (int c = 255; c >= 0; --c) {
        const uint32_t n = read_6_bits(s);
        if (n == 0) continue;
        if (n > 32) return 1;
        for (uint32_t r = 0; r < n; ++r) fol[r * 256 + c] = static_cast<uint8_t>(read_8_bits(s));
        const uint8_t b = set_bits(n);
        fbits[c] = b;
        // Make the column periodic so a 5-bit index selects the same follower
        // as its low b bits; rows n .. 2^b - 1 keep what they held.
        const uint32_t period = 1u << b;
        for (uint32_t r = period; r < 32; ++r) fol[r * 256 + c] = fol[(r - period) * 256 + c];
    }
    return 0;
}

int expand_file(dec_state &s, dec_io &io, int factor, uint64_t csize, uint64_t usize) {
    dec_frame(s, io, csize, usize);
    s.bufsize = 0x2000;
    s.pbufsize = 0x1000;
    s.buffer = window_of(s) + 0x1000;
    s.ur = {};

    if (read_followers(s) != 0) return DEC_BAD_TABLE;
    // A copy may reach back before the entry's first byte: it copies zeros.
    std::memset(window_of(s), 0, 0x1000);
    s.ur.factor = factor;

    uint8_t *end = expand(s);
    if (io.status != DEC_OK) return io.status;
    FLUSH_SCGR_BUFF1(s, static_cast<uint32_t>(end - s.buffer));
    return flush_out(s);
}

int unreduce_entry(dec_state &s, dec_io &io, const dec_entry &entry) {
    return expand_file(s, io, entry.method - 1, entry.csize, entry.usize);
}
