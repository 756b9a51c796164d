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
// locals, and input is taken eight bytes at a time while the input window
// holds that many. Output is decoded into a window of 256 KiB that keeps the
// last 64 KiB when it is written out, and every code remembers where its
// string was last output: a stable code (its whole chain in use since it was
// added, so the string cannot change) is copied from there in 16-byte steps
// instead of being walked link by link. A string no longer in the window is
// walked from its chain straight into place, last byte first, and remembered
// at its new place. Everything else (free prefixes, codes the partial clear
// freed and marked again, damaged chains) is collected on a stack the careful
// way. The window is written out directly through DWRITE_TEST.
#include "decompress/unshrink.h"

#include <algorithm>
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

// code_pos values below 0: the string of a stable code has slid out of the
// window (walk its chain), or the code is not stable. A code is stable when
// it was added while its prefix was in use and stable (or a byte) and has not
// been freed since: a code in use keeps its prefix in use, so the whole chain
// of a stable code stays as it was, and so do the bytes where it was output.
// Codes the partial clear frees, or marks again only as the prefix of a code
// added after they were freed, are not stable.
constexpr int32_t POS_SLID = -1;
constexpr int32_t POS_UNSTABLE = -2;

// Adds the string (prefix, byte). out_pos: where prefix's string followed by
// the byte was just output, when that output is the prefix's string exactly;
// else POS_SLID. Returns 0 when no code below 8192 is free.
inline int add_string(unshrink_tables &us, uint8_t *in_use, uint32_t prefix, uint32_t byte,
                      int32_t out_pos) {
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
        if (len > STACK_SIZE || prefix == n) len = 0;
    }
    us.code_len[n] = static_cast<uint16_t>(len);
    const bool stable =
        prefix < CONTROL || (in_use[prefix] && us.code_pos[prefix] != POS_UNSTABLE && prefix != n);
    us.code_pos[n] = stable ? out_pos : POS_UNSTABLE;
    return 1;
}

// Frees every code that is not the prefix of a code in use.
void partial_clear(unshrink_tables &us, uint8_t *in_use) {
    if (us.fptr > us.maxfptr) us.maxfptr = us.fptr;
    const uint32_t high = us.maxfptr;
    // The marks "prefix of a code in use" go to an array of their own (the decode stack, which
    // holds nothing between codes), so the loop only stores and has no branches: a free code
    // leaves its mark on code 0, which is never read. (top is the highest prefix marked.)
    static_assert(STACK_SIZE >= TABLE_CODES);
    uint8_t *const mark = us.decode_stack;
    std::memset(mark, 0, TABLE_CODES);
    uint32_t top = 0;
    for (uint32_t c = FIRST_FREE; c < high; ++c) {
        const uint32_t live = in_use[c];  // 0 or 1
        const uint32_t q = us.code_prefix[c] & (0u - live);
        mark[q] = 1;
        top = q > top ? q : top;
    }
    // Below high a code stays in use only when marked, and the free ones are listed in order. A
    // code freed here keeps its stale place: nothing reads the place of a free code, and one
    // that is marked again without being handed out (it was free, and is the prefix of a code
    // added since) is not stable.
    uint32_t count = 0;
    for (uint32_t c = FIRST_FREE; c < high; ++c) {
        const uint8_t m = mark[c];
        if (m > in_use[c]) us.code_pos[c] = POS_UNSTABLE;
        in_use[c] = m;
        us.free_list[count] = static_cast<uint16_t>(c);
        count += m ^ 1u;
    }
    // Only damaged data has prefixes at or above high: there nothing is freed and a mark just
    // sets the flag (those codes were never handed out, so they are not stable either).
    for (uint32_t c = high; c <= top && c < TABLE_CODES; ++c) in_use[c] |= mark[c];
    us.free_next = 0;
    us.free_count = count;
    us.fptr = FIRST_FREE;
    us.free_scan = 1;
}

}  // namespace

// Copies len (>= 1) bytes of an earlier string to dst in 16-byte steps,
// writing up to 15 bytes past dst + len. REQUIRES: src + len <= dst (the
// string lies wholly before the output point), room for the overrun.
inline void copy_string(uint8_t *dst, const uint8_t *src, uint32_t len) {
    for (;;) {
        uint8_t step[16];
        std::memcpy(step, src, 16);
        std::memcpy(dst, step, 16);
        if (len <= 16) return;
        len -= 16;
        dst += 16;
        src += 16;
    }
}

int de_madrid(dec_state &s) {
    unshrink_tables &us = s.us;
    uint8_t *const in_use = code_in_use(s);
    const uint8_t *const code_suffix = us.code_suffix;
    const uint16_t *const code_prefix = us.code_prefix;
    const uint16_t *const code_len = us.code_len;
    int32_t *const code_pos = us.code_pos;
    uint8_t *const decode_stack = us.decode_stack;
    uint8_t *const stack_end = decode_stack + STACK_SIZE;
    uint8_t *const window = us.window;
    uint8_t *const window_limit = window + UNSHRINK_WINDOW_LIMIT;
    int status = DEC_OK;

    // Input: bits waiting in acc (the oldest in bit 0), bytes left in the window.
    uint64_t acc = 0;
    uint32_t bits = 0;
    uint8_t *ip = s.vinptr;
    int32_t left = s.vcount > 0 ? s.vcount : 0;

    // Output: decoded into the window at op; the bytes from `written` to op
    // are not yet written out. prev_start is where the previous code's
    // output begins, prev_exact whether it is that code's string exactly.
    uint8_t *op = window;
    uint8_t *written = window;
    uint8_t *prev_start = window;
    bool prev_exact = true;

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
    // Writes out what is pending and slides the window down, keeping the last
    // UNSHRINK_HISTORY bytes; positions of strings that slide out become -1.
    auto drain = [&]() -> bool {
        status = DWRITE_TEST(*s.io, written, static_cast<uint32_t>(op - written));
        if (status != DEC_OK) return false;
        const int32_t d =
            static_cast<int32_t>(op - window) - static_cast<int32_t>(UNSHRINK_HISTORY);
        std::memmove(window, window + d, UNSHRINK_HISTORY);
        for (uint32_t c = 0; c < TABLE_CODES; ++c) {
            const int32_t p = code_pos[c];
            const int32_t q = p - d < POS_SLID ? POS_SLID : p - d;
            code_pos[c] = p < 0 ? p : q;
        }
        op -= d;
        prev_start -= d;
        written = op;
        return true;
    };
    auto pos_of = [&](const uint8_t *p) { return static_cast<int32_t>(p - window); };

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
        if (op >= window_limit && !drain()) break;
        uint8_t *const start = op;  // where this code's output goes

        if (x < CONTROL) {  // a single byte
            *op++ = static_cast<uint8_t>(x);
            first_char = x;
            if (!add_string(us, in_use, prev_code, x, prev_exact ? pos_of(prev_start) : POS_SLID))
                goto full;
            prev_code = x;
            prev_start = start;
            prev_exact = true;
            continue;
        }

        if (x == CONTROL) {
            if (bits < width && !fill(width)) break;
            uint32_t sub = static_cast<uint32_t>(acc) & mask;
            acc >>= width;
            bits -= width;
            if (sub == 1) {
                if (width == MAX_WIDTH) {  // codes cannot grow past 13 bits
                    status = DEC_DAMAGED;
                    break;
                }
                ++width;
                mask = (1u << width) - 1;
            } else if (sub == 2) {
                partial_clear(us, in_use);
            } else {
                status = DEC_DAMAGED;  // no other sub-code exists
                break;
            }
            continue;
        }

        uint8_t *sp = stack_end;
        uint32_t p;
        if (!in_use[x]) goto pending;
        if (uint32_t len = code_len[x]; len != 0 && code_pos[x] != POS_UNSTABLE) {
            // A stable code's string, whose length is known: copied from
            // where it was last output when that is still in the window, else
            // walked from its chain straight into place, last byte first. The
            // walk must end at a byte exactly at the string's start; if it
            // does not (damaged data), the careful way below decides.
            if (code_pos[x] >= 0) {
                copy_string(op, window + code_pos[x], len);
                first_char = *op;
                op += len;
            } else {
                uint8_t *e = op + len;
                p = x;
                do {
                    *--e = code_suffix[p];
                    p = code_prefix[p];
                } while (p >= CONTROL && e > op + 1);
                if (p >= CONTROL || e != op + 1) goto careful;
                *op = static_cast<uint8_t>(p);
                first_char = p;
                op += len;
            }
            code_pos[x] = pos_of(start);
            if (!add_string(us, in_use, prev_code, first_char,
                            prev_exact ? pos_of(prev_start) : POS_SLID))
                goto full;
            prev_code = x;
            prev_start = start;
            prev_exact = true;
            continue;
        }
    careful:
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
        if (sp == stack_end && prev_exact && prev_code >= CONTROL && in_use[prev_code] &&
            code_len[prev_code] != 0 && code_pos[prev_code] != POS_UNSTABLE) {
            // the previous string is the output just before this one
            const uint32_t len = code_len[prev_code];
            copy_string(op, prev_start, len);
            op[len] = static_cast<uint8_t>(first_char);
            op += len + 1;
            if (!add_string(us, in_use, prev_code, first_char, pos_of(prev_start))) goto full;
            prev_code = x;
            prev_start = start;
            prev_exact = true;
            continue;
        }
        *--sp = static_cast<uint8_t>(first_char);
        if (prev_code < CONTROL) {
            *--sp = static_cast<uint8_t>(prev_code);
            goto built;
        }
        if (!in_use[prev_code]) continue;  // cannot be built: skip the code
        p = prev_code;
    walk:
        while (p >= CONTROL) {
            if (sp - decode_stack < 2) {  // a cycle: damaged table
                status = DEC_DAMAGED;
                goto done;
            }
            *--sp = code_suffix[p];
            p = code_prefix[p];
        }
        *--sp = static_cast<uint8_t>(p);
    built : {
        first_char = *sp;
        const uint32_t len = static_cast<uint32_t>(stack_end - sp);
        std::memcpy(op, sp, len);
        op += len;
        if (!add_string(us, in_use, prev_code, first_char,
                        prev_exact ? pos_of(prev_start) : POS_SLID))
            goto full;
        prev_code = x;
        prev_start = start;
        prev_exact = false;
    }
    }

    goto done;
full:
    // No code is left to store a string in. An encoder in that state gives up
    // (the file is stored instead), so a whole code after this one is damage;
    // a stream that ends here ends with what it gave.
    if (bits >= width || fill(width)) status = DEC_DAMAGED;
done:
    // What was decoded before damage was found is output too (the console
    // shows it); a failed write or the declared size stops everything.
    if ((status == DEC_OK || status == DEC_DAMAGED) && op != written) {
        const int out = DWRITE_TEST(*s.io, written, static_cast<uint32_t>(op - written));
        if (status == DEC_OK || out == DEC_WRITE_FAILED) status = out;
    }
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
    std::fill(us.code_pos, us.code_pos + TABLE_CODES, POS_UNSTABLE);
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
    return status;
}

int unshrink_entry(dec_state &s, dec_io &io, const dec_entry &entry) {
    return unsquish(s, io, entry.csize, entry.usize);
}
