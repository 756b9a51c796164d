// decompress/unshrink.cpp - the Unshrink decoder.
//
// The algorithm
// -------------
// Each code read is output as its string; after every code but the first,
// the decoder adds the string the encoder stored one step earlier: the
// previous code followed by the first byte of this one. The decoder knows
// nothing of the encoder's table limit; it simply takes the next code in
// sequence, and after the first partial clear the lowest free code at or
// above its cursor. The encoder clears exactly when its table is full, so the
// two always pick the same code.
//
// Traps
// -----
//   Pending code. A code that is not in use yet is the one being defined by
//   this very step (the encoder sent it right after storing it): its string
//   is the previous string followed by that string's first byte.
//
//   Freed prefix. The encoder stores (w, K) even when the clear it just sent
//   freed w. Such a code is used only after w is handed out again, and then
//   means w's new string plus K. A code whose prefix is free is decoded as the
//   pending case plus its own final byte; if the previous code itself is
//   free, the code is skipped.
//
//   Partial clear. Only the prefixes of codes in use when the clear starts
//   stay marked. Free codes keep stale prefix entries from before an earlier
//   clear; counting those would keep codes alive that the encoder freed once a
//   cap lowered its table limit, and the output would go wrong from there.
//
//   Damage. A cycle in the table can only come from damaged data, so string
//   walks stop when the decode stack is full, which ends the entry. Codes are
//   at most 13 bits, so every table index is in range; a sub-code that would
//   widen beyond 13 bits ends the entry.
//
// Speed: the bit buffer, the input pointer and the output pointer live in
// locals; input is taken eight bytes at a time while the window holds that
// many, strings are collected backwards on a stack and copied out at once.
#include "decompress/unshrink.h"

#include <bit>
#include <cstring>

#include "decompress/io.h"

namespace {

constexpr uint32_t TABLE_CODES = UNSHRINK_CODES;
constexpr uint32_t FIRST_FREE = 257;
constexpr uint32_t CONTROL = 256;
constexpr uint32_t MAX_WIDTH = 13;
constexpr uint32_t STACK_SIZE = UNSHRINK_STACK_SIZE;

// In-use flags live in the part of the work area that only this decoder
// uses. Flags below 257 are kept at 0, so code 256 always reads as free.
inline uint8_t *code_in_use(dec_state &s) { return s.work_area + WORK_IN_USE_OFFSET; }

// Adds the string (prefix, byte). Returns 0 when no code below 8192 is free.
inline int add_string(unshrink_tables &us, uint8_t *in_use, uint32_t prefix, uint32_t byte) {
    uint32_t n = us.fptr;
    if (us.free_scan) {
        if (us.free_next < us.free_count) {
            n = us.free_list[us.free_next++];
        } else {
            while (n < TABLE_CODES && in_use[n]) ++n;
        }
    }
    if (n >= TABLE_CODES) return 0;
    in_use[n] = 1;
    us.fptr = n + 1;
    us.code_suffix[n] = static_cast<uint8_t>(byte);
    us.code_prefix[n] = static_cast<uint16_t>(prefix);
    uint32_t len = 2;
    if (prefix >= CONTROL) {
        len = in_use[prefix] && us.code_len[prefix] ? us.code_len[prefix] + 1u : 0u;
        if (len > STACK_SIZE) len = 0;
    }
    us.code_len[n] = static_cast<uint16_t>(len);
    return 1;
}

// Frees every code that is not the prefix of a code in use.
void partial_clear(unshrink_tables &us, uint8_t *in_use) {
    if (us.fptr > us.maxfptr) us.maxfptr = us.fptr;
    const uint32_t high = us.maxfptr;
    // Bit 1 marks "prefix of a code in use" while bit 0 still says "in
    // use"; below high a code stays in use only when marked. The loop has no
    // branches: prefixes below 257 get marks too, and are reset afterwards.
    uint32_t top = 0;
    for (uint32_t c = FIRST_FREE; c < high; ++c) {
        uint32_t p = us.code_prefix[c];
        uint32_t live = in_use[c] & 1u;
        in_use[p] |= static_cast<uint8_t>(live << 1);
        uint32_t q = p & (0u - live);
        top = q > top ? q : top;
    }
    // in_use[c] >>= 1 over [257, high), eight flags at a time (each is 0..3)
    uint32_t c = FIRST_FREE;
    for (; c < high && (c & 7); ++c) in_use[c] >>= 1;
    for (; c + 8 <= high; c += 8) {
        uint64_t v;
        std::memcpy(&v, in_use + c, 8);
        v = (v >> 1) & 0x7F7F7F7F7F7F7F7Full;
        std::memcpy(in_use + c, &v, 8);
    }
    for (; c < high; ++c) in_use[c] >>= 1;
    std::memset(in_use, 0, FIRST_FREE);
    // Only damaged data has prefixes at or above high: there nothing is
    // freed and a mark just sets the flag. (top is the highest prefix marked.)
    for (uint32_t c = high; c <= top && c < TABLE_CODES; ++c) in_use[c] = (in_use[c] | (in_use[c] >> 1)) & 1;
    uint32_t count = 0;
    for (uint32_t c = FIRST_FREE; c < high; ++c) {
        us.free_list[count] = static_cast<uint16_t>(c);
        count += in_use[c] == 0;
    }
    us.free_next = 0;
    us.free_count = count;
    us.fptr = FIRST_FREE;
    us.free_scan = 1;
}

}  // namespace

int de_madrid(dec_state &s) {
    unshrink_tables &us = s.us;
    uint8_t *const in_use = code_in_use(s);
    const uint8_t *const code_suffix = us.code_suffix;
    const uint16_t *const code_prefix = us.code_prefix;
    const uint16_t *const code_len = us.code_len;
    uint8_t *const decode_stack = us.decode_stack;
    uint8_t *const stack_end = decode_stack + STACK_SIZE;
    uint8_t *const vout_end = vout_of(s) + VOUT_SIZE;
    int status = DEC_OK;

    // Input: bits waiting in acc (the oldest in bit 0), bytes left in the window.
    uint64_t acc = 0;
    uint32_t bits = 0;
    uint8_t *ip = s.vinptr;
    int32_t left = s.vcount > 0 ? s.vcount : 0;
    uint8_t *op = s.voutptr;

    // Makes at least `need` bits available; false when the input runs out.
    auto fill = [&](uint32_t need) -> bool {
        while (bits < need) {
            if (left <= 0) {
                uint32_t n = get_more(s);
                if (n == 0) return false;
                ip = s.vinptr;
                left = static_cast<int32_t>(n);
            }
            if (left >= 8) {
                uint64_t v;
                std::memcpy(&v, ip, 8);
                if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
                uint32_t take = (63 - bits) >> 3;
                acc |= v << bits;
                ip += take;
                left -= static_cast<int32_t>(take);
                bits += take * 8;
                // bits of v beyond the bytes taken were shifted in too; clear them
                acc &= (1ull << bits) - 1;
            } else {
                acc |= static_cast<uint64_t>(*ip++) << bits;
                --left;
                bits += 8;
            }
        }
        return true;
    };
    // Writes the full staging area out; false when the output failed.
    auto flush_full = [&]() -> bool {
        s.voutptr = op;
        status = flush_vout(s);
        op = s.voutptr;
        return status == DEC_OK;
    };

    uint32_t width = 9;
    uint32_t mask = (1u << width) - 1;
    us.free_scan = 0;

    if (!fill(width)) goto done;
    uint32_t prev_code;
    uint32_t first_char;
    {
        uint32_t x = static_cast<uint32_t>(acc) & mask;
        acc >>= width;
        bits -= width;
        first_char = x & 0xFF;
        prev_code = x;
        *op++ = static_cast<uint8_t>(first_char);
    }

    for (;;) {
        if (bits < width && !fill(width)) break;
        uint32_t x = static_cast<uint32_t>(acc) & mask;
        acc >>= width;
        bits -= width;

        if (x < CONTROL) {   // a single byte
            *op++ = static_cast<uint8_t>(x);
            if (op == vout_end && !flush_full()) break;
            first_char = x;
            if (!add_string(us, in_use, prev_code, x)) break;
            prev_code = x;
            continue;
        }

        if (x == CONTROL) {
            if (bits < width && !fill(width)) break;
            uint32_t sub = static_cast<uint32_t>(acc) & mask;
            acc >>= width;
            bits -= width;
            if (sub == 1) {
                if (width == MAX_WIDTH) break;   // damaged: codes cannot grow past 13 bits
                ++width;
                mask = (1u << width) - 1;
            } else if (sub == 2) {
                partial_clear(us, in_use);
            } else {
                break;   // damaged: no other sub-code exists
            }
            continue;
        }

        // A string code whose length is known and fits the staging area is
        // written straight into it, last byte first. The walk must end at a
        // byte exactly at the string's start; if it does not (damaged data),
        // the careful way below decides.
        uint8_t *sp = stack_end;
        uint32_t p;
        if (!in_use[x]) goto pending;
        if (uint32_t len = code_len[x]; len != 0 && len <= static_cast<uint32_t>(vout_end - op)) {
            uint8_t *e = op + len;
            p = x;
            do {
                *--e = code_suffix[p];
                p = code_prefix[p];
            } while (p >= CONTROL && e > op + 1);
            if (p < CONTROL && e == op + 1) {
                *op = static_cast<uint8_t>(p);
                first_char = p;
                op += len;
                if (op == vout_end && !flush_full()) break;
                if (!add_string(us, in_use, prev_code, first_char)) break;
                prev_code = x;
                continue;
            }
        }
        // Collect the bytes last to first on the decode stack.
        *--sp = code_suffix[x];
        p = code_prefix[x];
        if (p < CONTROL) {
            *--sp = static_cast<uint8_t>(p);
            goto built;
        }
        if (!in_use[p]) goto pending;
        goto walk;
    pending:
        // x is the code this step defines (or its prefix is free): the
        // previous string followed by its own first byte.
        *--sp = static_cast<uint8_t>(first_char);
        if (prev_code < CONTROL) {
            *--sp = static_cast<uint8_t>(prev_code);
            goto built;
        }
        if (!in_use[prev_code]) continue;   // cannot be built: skip the code
        p = prev_code;
    walk:
        while (p >= CONTROL) {
            if (sp - decode_stack < 2) goto done;   // a cycle: damaged table
            *--sp = code_suffix[p];
            p = code_prefix[p];
        }
        *--sp = static_cast<uint8_t>(p);
    built: {
        first_char = *sp;
        uint32_t len = static_cast<uint32_t>(stack_end - sp);
        while (len) {
            uint32_t room = static_cast<uint32_t>(vout_end - op);
            uint32_t n = len < room ? len : room;
            std::memcpy(op, sp, n);
            op += n;
            sp += n;
            len -= n;
            if (op == vout_end && !flush_full()) goto done;
        }
        if (!add_string(us, in_use, prev_code, first_char)) break;
        prev_code = x;
    }
    }

done:
    s.voutptr = op;
    s.vinptr = ip;
    s.vcount = left;
    return status;
}

int unsquish(dec_state &s, dec_io &io, uint64_t csize, uint64_t usize) {
    dec_frame(s, io, csize, usize);
    unshrink_tables &us = s.us;
    us.fptr = us.maxfptr = FIRST_FREE;
    // Every flag starts at 0. Damaged data can mark codes above the cursor,
    // so the whole table is cleared rather than only the codes handed out.
    std::memset(code_in_use(s), 0, TABLE_CODES);
    int status = de_madrid(s);
    std::memset(code_in_use(s), 0, TABLE_CODES);
    // Damaged data can walk through free codes; clearing what this entry
    // wrote keeps such walks, and so the output, independent of earlier
    // entries.
    uint32_t used = us.fptr > us.maxfptr ? us.fptr : us.maxfptr;
    if (used > FIRST_FREE) {
        std::memset(us.code_suffix + FIRST_FREE, 0, used - FIRST_FREE);
        std::memset(us.code_prefix + FIRST_FREE, 0, (used - FIRST_FREE) * sizeof us.code_prefix[0]);
        std::memset(us.code_len + FIRST_FREE, 0, (used - FIRST_FREE) * sizeof us.code_len[0]);
    }
    if (status != DEC_OK) return status;
    if (flush_vout(s) != DEC_OK) return io.status;
    return flush_out(s);
}
