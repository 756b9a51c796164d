// decompress/explode.cpp - the explode engine: decoder of Imploded entries.
//
// How it works. explode_file reads the packed trees, turns them into code
// words and decode tables, clears the dictionary part of the sliding window
// (a match may reach back before the entry's first byte and must then copy
// zeros) and runs explode, which decodes items into the window and hands full
// window parts to flush_scgr_buff. The window is pbufsize bytes of history,
// bufsize bytes being produced and a 386-byte margin; one item adds at most
// 321 bytes, so an item that starts before the end of the part always fits.
//
// Two ways of decoding symbols. The 8-bit tables of sf_tables.h decode one
// symbol with one lookup (two for codes over 8 bits); they are exact for the
// trees the archiver writes and for most others. Trees from other writers may
// break their conditions (a literal of 0x80 or more with a short code, no code
// longer than 8 bits, distance codes over 8 bits, long codes sharing a
// secondary entry). sf_fast_tables_exact checks the tables against every code
// after they are built; when they fail, the entry is decoded with wide tables
// instead: one table per tree indexed by as many stream bits as its longest
// code, each entry holding the symbol and its code length. Trees whose lengths
// overfill the code space have no exact meaning; they keep the 8-bit tables.
//
// Traps.
//  - The stream has no end mark. When the input runs out, one byte of
//    undefined value (zero here) is appended so the bits still held can be
//    decoded; an item that would need bits beyond that byte ends the engine
//    and is not output. Bits no code begins with (a tree that does not fill
//    its code space, decoded by the wide tables) end it too: as damage when
//    the whole lookup lay in the entry's own data, quietly at its end. Items decoded from that byte land past the entry's
//    uncompressed size and the capped flush drops them.
//  - A match of distance 1 repeats the previous byte; overlapping copies must
//    run forward byte by byte (or in steps no longer than the distance).
//  - The engine never looks at the uncompressed size; the flush does.
//
// Speed. The bit buffer is 64 bits wide and refilled, eight bytes at a time
// where the input window allows, to at least 48 bits before each item: the
// longest item (flag, 7 raw bits, a 16-bit distance code, a 16-bit length
// code, 8 extra bits) then needs no refill in the middle. Bit buffer, input
// pointer, input count and output pointer live in locals; the loop calls out
// only to refill the input window and to flush the output window.
#include "decompress/explode.h"

#include <bit>
#include <initializer_list>
#include <cstring>

#include "decompress/io.h"
#include "decompress/sf_tables.h"

namespace {

constexpr uint32_t WIDE_SIZE = EXPLODE_WIDE_SIZE;

static_assert(0x1000 + 0x2000 + WINDOW_MARGIN == WINDOW_SIZE, "window of the 4K dictionary");
static_assert(0x2000 + 0x1000 + WINDOW_MARGIN == WINDOW_SIZE, "window of the 8K dictionary");
static_assert(WINDOW_MARGIN >= 321 + 7,
              "the margin holds the longest item and the 8-byte copy overrun");

// True when the lengths claim more than the whole code space.
bool overfull(const uint8_t *lens, uint32_t n) {
    uint32_t used = 0;
    for (uint32_t s = 0; s < n; s++) used += 1u << (16 - lens[s]);
    return used > WIDE_SIZE;
}

// Fills a wide table from the code words; returns the index mask. Lower
// symbols win where codes coincide, as in the 8-bit tables. REQUIRES: the
// tree does not overfill the code space, so every index is written at most
// once per code and the work is bounded by the table size.
uint32_t build_wide(uint16_t *table, const uint8_t *lens, const uint16_t *codes, uint32_t n,
                    uint32_t value_base) {
    uint32_t longest = 1;
    for (uint32_t s = 0; s < n; s++)
        if (lens[s] > longest) longest = lens[s];
    uint32_t size = 1u << longest;
    std::memset(table, 0, size * sizeof(uint16_t));
    for (uint32_t s = n; s-- > 0;) {
        uint32_t len = lens[s];
        uint16_t entry = static_cast<uint16_t>((s + value_base) | (len << 8));
        for (uint32_t i = codes[s] & ((1u << len) - 1); i < size; i += 1u << len) table[i] = entry;
    }
    return size - 1;
}

// Reads one tree into lens and makes its code words; 1 when the tree is bad.
int read_tree(dec_state &s, uint8_t *lens, uint16_t *codes, uint16_t n) {
    auto next = [](void *state) { return get_byte(*static_cast<dec_state *>(state)); };
    if (READ_SF_TABLES(lens, n, next, &s) != 0) return 1;
    // The window is free at this point; it serves as GEN_TABLE's work space.
    GEN_TABLE(codes, lens, window_of(s), n);
    return 0;
}

// How many of the `avail` bits held are the entry's own data: not the
// undefined byte added at the end of the input, nor the zero bits after it.
inline int real_bits(int avail, int fake, bool at_end) { return avail - fake - (at_end ? 8 : 0); }

inline uint64_t load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// The engine, specialised for the literal coding and the table kind.
template <bool LitTree, bool Wide>
uint8_t *run_explode(dec_state &s) {
    explode_tables &ex = s.ex;
    const SfTables &sf = s.sf;
    const uint32_t hshift = ex.hshift;
    const uint32_t mask = ex.mask;
    const uint32_t minplus63 = ex.minplus63;
    const uint32_t wlit = ex.wide_lit_mask, wlen = ex.wide_len_mask, wdist = ex.wide_dist_mask;
    const uint16_t *const wide_lit = ex.wide_lit;
    const uint16_t *const wide_len = ex.wide_len;
    const uint16_t *const wide_dist = ex.wide_dist;
    uint8_t *const flush_at = s.buffer + s.bufsize;

    uint8_t *out = s.buffer;
    uint8_t *in = s.vinptr;
    int32_t left = s.vcount > 0 ? s.vcount : 0;
    uint64_t bits = 0;  // next stream bits, first one in bit 0
    int avail = 0;      // bits held in `bits`
    int fake = 0;       // zero bits added after the undefined byte (never real data)
    bool at_end = false;

    ex.eof_flag = 0;
    ex.damaged = 0;

    for (;;) {
        // Refill to at least 48 bits.
        if (avail < 48) {
            if (left >= 8) {
                bits |= load64(in) << avail;
                int take = (63 - avail) >> 3;
                in += take;
                left -= take;
                avail |= 56;
            } else {
                while (avail <= 56) {
                    if (left > 0) {
                        bits |= static_cast<uint64_t>(*in++) << avail;
                        left--;
                        avail += 8;
                    } else if (!at_end) {
                        uint32_t n = get_more(s);
                        if (n != 0) {
                            in = s.vinptr;
                            left = static_cast<int32_t>(n);
                        } else {
                            // the undefined byte: zero bits, but they count as input
                            at_end = true;
                            ex.eof_flag = 1;
                            avail += 8;
                        }
                    } else {
                        avail += 8;
                        fake += 8;
                    }
                }
            }
        }

        if (bits & 1) {
            // literal
            uint32_t lit;
            bits >>= 1;
            avail -= 1;
            if constexpr (!LitTree) {
                lit = bits & 0xFF;
                bits >>= 8;
                avail -= 8;
            } else if constexpr (Wide) {
                uint32_t e = wide_lit[bits & wlit];
                uint32_t n = e >> 8;
                if (n == 0) {  // no code begins with these bits
                    ex.damaged = real_bits(avail, fake, at_end) >= 16;
                    break;
                }
                lit = e & 0xFF;
                bits >>= n;
                avail -= static_cast<int>(n);
            } else {
                uint32_t b = bits & 0xFF;
                sf_entry e;
                if (b == 0) {
                    e = sf.lit_dec4[(bits >> 8) & 0xFF];
                    bits >>= 8;
                    avail -= 8;
                } else {
                    e = sf.lit_dec1[b];
                    if (e.value >= 0x80) {
                        if ((b & 0x3F) == 0) {
                            e = sf.lit_dec3[(bits >> 6) & 0xFF];
                            bits >>= 6;
                            avail -= 6;
                        } else {
                            e = sf.lit_dec2[(bits >> 4) & 0xFF];
                            bits >>= 4;
                            avail -= 4;
                        }
                    }
                }
                lit = e.value;
                bits >>= e.bits;
                avail -= e.bits;
            }
            if (avail < fake) break;  // the item ran past the undefined byte
            *out++ = static_cast<uint8_t>(lit);
        } else {
            // match: raw low distance bits, distance code, length code
            bits >>= 1;
            uint32_t dist = bits & mask;
            bits >>= hshift;
            avail -= 1 + static_cast<int>(hshift);
            uint32_t len;
            if constexpr (Wide) {
                uint32_t e = wide_dist[bits & wdist];
                uint32_t n = e >> 8;
                if (n == 0) {
                    ex.damaged = real_bits(avail, fake, at_end) >= 16;
                    break;
                }
                dist |= (e & 0xFF) << hshift;
                bits >>= n;
                avail -= static_cast<int>(n);
                e = wide_len[bits & wlen];
                n = e >> 8;
                if (n == 0) {
                    ex.damaged = real_bits(avail, fake, at_end) >= 16;
                    break;
                }
                len = e & 0xFF;
                bits >>= n;
                avail -= static_cast<int>(n);
            } else {
                sf_entry e = sf.dist_dec[bits & 0xFF];
                dist |= static_cast<uint32_t>(e.value) << hshift;
                bits >>= e.bits;
                avail -= e.bits;
                uint32_t b = bits & 0xFF;
                if (b == 0) {
                    e = sf.len_dec3[(bits >> 8) & 0xFF];
                    bits >>= 8;
                    avail -= 8;
                } else {
                    e = sf.len_dec1[b];
                    if (e.value >= 0x80) {
                        e = sf.len_dec2[(bits >> 4) & 0xFF];
                        bits >>= 4;
                        avail -= 4;
                    }
                }
                len = e.value;
                bits >>= e.bits;
                avail -= e.bits;
            }
            if (len == minplus63) {
                len += bits & 0xFF;
                bits >>= 8;
                avail -= 8;
            }
            if (avail < fake) break;

            // Copy forward. dist + 1 <= pbufsize and out >= buffer, so the
            // source never lies before the window; the word copies may write
            // up to 7 bytes past the copy, inside the margin.
            out = COPY_MATCH(out, dist + 1, len);
        }

        if (out >= flush_at) {
            int failed = flush_scgr_buff(s);
            out -= s.bufsize;
            if (failed) break;
        }
    }

    s.vinptr = in;
    s.vcount = left;
    return out;
}

}  // namespace

void mod_explode(dec_state &s, uint16_t flag) { s.ex.lit_tree = static_cast<uint8_t>(flag & 0xFF); }

uint8_t *explode(dec_state &s) {
    bool lit = s.ex.lit_tree != 0;
    if (s.ex.wide) return lit ? run_explode<true, true>(s) : run_explode<false, true>(s);
    return lit ? run_explode<true, false>(s) : run_explode<false, false>(s);
}

int explode_file(dec_state &s, dec_io &io, uint16_t flags, uint64_t csize, uint64_t usize) {
    // method routine frame
    dec_frame(s, io, csize, usize);
    explode_tables &ex = s.ex;
    SfTables &sf = s.sf;

    // The 8-bit tables start clean for every entry, so entries no code of this
    // entry's trees reaches decode the same whatever came before.
    for (sf_entry *table : {sf.lit_dec1, sf.lit_dec2, sf.lit_dec3, sf.lit_dec4, sf.len_dec1,
                            sf.len_dec2, sf.len_dec3, sf.dist_dec})
        std::memset(table, 0, 256 * sizeof(sf_entry));

    bool bad = false;
    bool lit_tree = (flags & 4) != 0;
    if (lit_tree) {
        bad = read_tree(s, sf.lit_lens, sf.lit_codes, 256) != 0;
        if (!bad) gen_ncode_tabs(sf);
    }
    mod_explode(s, lit_tree ? 1 : 0);

    // dictionary size and minimum match
    if (flags & 2) {
        s.pbufsize = 0x2000;
        s.bufsize = 0x1000;
        ex.hshift = 7;
        ex.mask = 0x7F;
    } else {
        s.pbufsize = 0x1000;
        s.bufsize = 0x2000;
        ex.hshift = 6;
        ex.mask = 0x3F;
    }
    s.buffer = window_of(s) + s.pbufsize;
    sf.minrep = lit_tree ? 3 : 2;
    ex.minplus63 = static_cast<uint16_t>(sf.minrep + 63);

    if (!bad)
        bad = read_tree(s, sf.len_lens, sf.len_codes, 64) != 0 ||
              read_tree(s, sf.dist_lens, sf.dist_codes, 64) != 0;
    if (bad) return DEC_BAD_TABLE;
    gen_decode_tabs(sf);

    // Wide tables only when the 8-bit ones would misread a tree that has an
    // exact meaning.
    bool overfilled = (lit_tree && overfull(sf.lit_lens, 256)) || overfull(sf.len_lens, 64) ||
                      overfull(sf.dist_lens, 64);
    ex.wide = !overfilled && !sf_fast_tables_exact(sf, lit_tree);
    if (ex.wide) {
        if (lit_tree) ex.wide_lit_mask = build_wide(ex.wide_lit, sf.lit_lens, sf.lit_codes, 256, 0);
        ex.wide_len_mask = build_wide(ex.wide_len, sf.len_lens, sf.len_codes, 64, sf.minrep);
        ex.wide_dist_mask = build_wide(ex.wide_dist, sf.dist_lens, sf.dist_codes, 64, 0);
    }

    std::memset(window_of(s), 0, s.pbufsize);
    uint8_t *end = explode(s);
    if (io.status != DEC_OK) return io.status;
    // What was decoded before damage was found is output too.
    FLUSH_SCGR_BUFF1(s, static_cast<uint32_t>(end - s.buffer));
    const int status = flush_out(s);
    return status == DEC_OK && ex.damaged ? DEC_DAMAGED : status;
}

int explode_entry(dec_state &s, dec_io &io, const dec_entry &entry) {
    return explode_file(s, io, entry.flags, entry.csize, entry.usize);
}
