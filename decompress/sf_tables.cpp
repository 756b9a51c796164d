// decompress/sf_tables.cpp - packed Shannon-Fano trees, code words and the
// 8-bit decode tables of the explode engine.
//
// Code assignment. The symbols are sorted by bit length (ascending, lower
// symbols first among equal lengths) with a counting sort, and the codes are
// handed out walking that list backwards: the last (longest) entry gets code 0
// and each following entry gets the previous code plus the code-space share of
// the previous entry's length. Codes are kept left-aligned in 16 bits, so a
// share is 2^(16 - length). When the lengths fill the code space exactly,
// every code of length L is a multiple of 2^(16 - L) and its reversed form fits
// in L bits. A tree that leaves part of the space unused can give a shorter
// code low bits that are not zero; its code is then the first L bits of the
// 16-bit value (the low L bits of the word), which is what a writer sends and
// what every table below looks at.
//
// Decode tables. A code of up to 8 bits fills every lit_dec1/len_dec1/dist_dec
// entry whose low bits equal its code word. A longer code marks the entry of
// its first 8 bits with 0xFF and fills a secondary table indexed by 8 bits
// taken after 4, 6 or 8 bits: codes whose first 8 bits are all zero go to the
// table after 8 bits, codes whose first 6 bits are zero to the one after 6
// (literals only), the others to the one after 4. Symbols are entered from the
// highest to the lowest, so where two codes fall onto one entry the lower
// symbol wins; for the trees the archiver writes that never happens.
#include "decompress/sf_tables.h"

#include <cstring>

int EXPAND_BIT_TAB(uint8_t *lengths, const uint8_t *packed, uint16_t n, uint16_t packed_count) {
    uint32_t left = n;
    uint8_t *dst = lengths;
    for (uint32_t i = 0; i < packed_count; i++) {
        uint32_t count = (packed[i] >> 4) + 1u;
        uint8_t len = static_cast<uint8_t>((packed[i] & 15) + 1);
        if (count > left) return -1;
        std::memset(dst, len, count);
        dst += count;
        left -= count;
        if (left == 0) return 0;
    }
    return -1;  // the packed bytes ended before n lengths were written
}

int READ_SF_TABLES(uint8_t *lengths, uint16_t n, int (*next_byte)(void *), void *source) {
    // count byte
    int k = next_byte(source);
    if (k < 0 || k >= n) return 1;

    // packed runs: all k + 1 of them are consumed, whatever the expansion needs
    uint8_t packed[256];
    for (int i = 0; i <= k; i++) {
        int b = next_byte(source);
        if (b < 0) return 1;
        packed[i] = static_cast<uint8_t>(b);
    }
    return EXPAND_BIT_TAB(lengths, packed, n, static_cast<uint16_t>(k + 1)) != 0 ? 1 : 0;
}

static inline uint16_t reverse16(uint16_t v) {
    uint32_t x = v;
    x = ((x >> 1) & 0x5555u) | ((x & 0x5555u) << 1);
    x = ((x >> 2) & 0x3333u) | ((x & 0x3333u) << 2);
    x = ((x >> 4) & 0x0F0Fu) | ((x & 0x0F0Fu) << 4);
    x = ((x >> 8) & 0x00FFu) | ((x & 0x00FFu) << 8);
    return static_cast<uint16_t>(x);
}

void GEN_TABLE(uint16_t *codes, const uint8_t *lengths, uint8_t *scratch, uint16_t n) {
    // Scratch layout: 16 counters, n sorted lengths, n sorted codes (2 bytes
    // each, little-endian). Counters and positions are 8-bit: a running sum of
    // 256 wraps to 0 and the first decrement brings it back to 255, which is
    // exact for n up to 256.
    uint8_t *count = scratch;
    uint8_t *sorted_len = scratch + 16;
    uint8_t *sorted_code = scratch + 16 + 256;

    // 1. symbols per length, then running sums (symbols of length <= L)
    std::memset(count, 0, 16);
    for (uint32_t s = 0; s < n; s++) count[(lengths[s] - 1) & 15]++;
    for (int l = 1; l < 16; l++) count[l] = static_cast<uint8_t>(count[l] + count[l - 1]);

    // 2. counting sort by length; afterwards count[L-1] is the position of the
    //    first symbol of length L
    for (uint32_t s = n; s-- > 0;) {
        uint8_t pos = --count[(lengths[s] - 1) & 15];
        sorted_len[pos] = lengths[s];
    }

    // 3. codes from the end of the sorted list: longest codes smallest
    uint16_t code = 0, increment = 0;
    uint8_t last_len = 0;
    for (uint32_t i = n; i-- > 0;) {
        code = static_cast<uint16_t>(code + increment);
        if (sorted_len[i] != last_len) {
            last_len = sorted_len[i];
            increment = static_cast<uint16_t>(1u << ((16 - last_len) & 15));
            if (last_len == 0 || last_len > 16)
                increment = 0;  // outside the REQUIRES; keeps the walk defined
        }
        sorted_code[2 * i] = static_cast<uint8_t>(code);
        sorted_code[2 * i + 1] = static_cast<uint8_t>(code >> 8);
    }

    // 4. every symbol takes the next code of its length, bit-reversed
    for (uint32_t s = 0; s < n; s++) {
        uint8_t pos = count[(lengths[s] - 1) & 15]++;
        uint16_t c = static_cast<uint16_t>(sorted_code[2 * pos] | (sorted_code[2 * pos + 1] << 8));
        codes[s] = reverse16(c);
    }
}

// Writes (value, bits) into every entry i <= 255 with i == start modulo 2^width.
static inline void fill(sf_entry *table, uint32_t start, uint32_t width, uint8_t value,
                        uint8_t bits) {
    uint32_t step = 1u << width;
    for (uint32_t i = start & (step - 1); i < 256; i += step) table[i] = sf_entry{value, bits};
}

void gen_ncode_tabs(SfTables &sf) {
    for (uint32_t s = 256; s-- > 0;) {
        uint32_t len = sf.lit_lens[s];
        uint32_t c = sf.lit_codes[s];
        uint8_t sym = static_cast<uint8_t>(s);
        if (len <= 8) {
            fill(sf.lit_dec1, c, len, sym, static_cast<uint8_t>(len));
        } else if ((c & 0xFF) == 0) {
            fill(sf.lit_dec4, c >> 8, len - 8, sym, static_cast<uint8_t>(len - 8));
        } else {
            sf.lit_dec1[c & 0xFF].value = 0xFF;
            if ((c & 0x3F) == 0)
                fill(sf.lit_dec3, c >> 6, len - 6, sym, static_cast<uint8_t>(len - 6));
            else
                fill(sf.lit_dec2, c >> 4, len - 4, sym, static_cast<uint8_t>(len - 4));
        }
    }
}

void gen_decode_tabs(SfTables &sf) {
    for (uint32_t s = 64; s-- > 0;) {
        // distance: codes of 9..15 bits fill only the entry of their first 8
        // bits, 16-bit codes none
        uint32_t len = sf.dist_lens[s];
        uint32_t c = sf.dist_codes[s];
        if (len < 16)
            fill(sf.dist_dec, c & 0xFF, len, static_cast<uint8_t>(s), static_cast<uint8_t>(len));

        // length: the value is the match length before any extra byte
        len = sf.len_lens[s];
        c = sf.len_codes[s];
        uint8_t v = static_cast<uint8_t>(s + sf.minrep);
        if (len <= 8) {
            fill(sf.len_dec1, c, len, v, static_cast<uint8_t>(len));
        } else if ((c & 0xFF) == 0) {
            fill(sf.len_dec3, c >> 8, len - 8, v, static_cast<uint8_t>(len - 8));
        } else {
            sf.len_dec1[c & 0xFF].value = 0xFF;
            fill(sf.len_dec2, c >> 4, len - 4, v, static_cast<uint8_t>(len - 4));
        }
    }
}

// True when every entry i <= 255 with i == start modulo 2^width holds (value, bits).
static bool holds(const sf_entry *table, uint32_t start, uint32_t width, uint8_t value,
                  uint8_t bits) {
    if (width > 8) return false;  // the code does not fit the table's 8 index bits
    uint32_t step = 1u << width;
    for (uint32_t i = start & (step - 1); i < 256; i += step)
        if (table[i].value != value || table[i].bits != bits) return false;
    return true;
}

// Checks one tree read through a primary table and secondary tables: every
// symbol must come back from the lookups the decoder makes for its own code,
// whatever bits follow it. second_after_6 is null for the length tree, which
// has no table after 6 bits.
static bool tree_exact(const uint8_t *lens, const uint16_t *codes, uint32_t n, uint32_t value_base,
                       const sf_entry *dec1, const sf_entry *after4, const sf_entry *after6,
                       const sf_entry *after8) {
    for (uint32_t s = 0; s < n; s++) {
        uint32_t len = lens[s];
        uint32_t c = codes[s];
        uint8_t v = static_cast<uint8_t>(s + value_base);
        if (len <= 8) {
            c &= (1u << len) - 1;
            // a short code must not look like the all-zero first byte, and its
            // value must not look like the long-code mark
            if (c == 0 || v >= 0x80) return false;
            if (!holds(dec1, c, len, v, static_cast<uint8_t>(len))) return false;
            continue;
        }
        uint32_t first = c & 0xFF;
        if (first == 0) {
            if (!holds(after8, c >> 8, len - 8, v, static_cast<uint8_t>(len - 8))) return false;
            continue;
        }
        if (dec1[first].value < 0x80) return false;
        if (after6 != nullptr && (first & 0x3F) == 0) {
            if (!holds(after6, c >> 6, len - 6, v, static_cast<uint8_t>(len - 6))) return false;
        } else if (!holds(after4, c >> 4, len - 4, v, static_cast<uint8_t>(len - 4))) {
            return false;
        }
    }
    return true;
}

bool sf_fast_tables_exact(const SfTables &sf, bool with_literals) {
    if (with_literals && !tree_exact(sf.lit_lens, sf.lit_codes, 256, 0, sf.lit_dec1, sf.lit_dec2,
                                     sf.lit_dec3, sf.lit_dec4))
        return false;
    if (!tree_exact(sf.len_lens, sf.len_codes, 64, sf.minrep, sf.len_dec1, sf.len_dec2, nullptr,
                    sf.len_dec3))
        return false;
    for (uint32_t s = 0; s < 64; s++) {
        uint32_t len = sf.dist_lens[s];
        if (len > 8 || !holds(sf.dist_dec, sf.dist_codes[s], len, static_cast<uint8_t>(s),
                              static_cast<uint8_t>(len)))
            return false;
    }
    return true;
}
