// decompress/sf_tables.h - Shannon-Fano trees of the Implode method: packed
// trees, code words and the explode decode tables.
//
// An imploded entry stores each of its trees (literal: 256 symbols, length and
// distance: 64 symbols each) as the bit length of every symbol, packed in runs:
//
//   byte 0        k = number of packed bytes that follow, minus 1
//   bytes 1..k+1  one run each, starting with symbol 0:
//                 high nibble = run length - 1 (1..16 symbols)
//                 low nibble  = bit length - 1 (1..16 bits)
//
// Codes are assigned from the end of the list of symbols sorted by bit length:
// the longest codes get the smallest values, and within one length the higher
// symbol gets the smaller code. A code word is the code with its bits reversed
// and right-aligned, so that sending it least significant bit first puts the
// code's first bit first on the stream (the stream is read LSB first).
//
// The decoder looks symbols up by the next 8 stream bits (not yet consumed):
//
//   literal  b == 0              -> consume 8, lit_dec4[next 8]
//            lit_dec1[b] < 0x80  -> that symbol, its bit count
//            (b & 0x3F) == 0     -> consume 6, lit_dec3[next 8]
//            otherwise           -> consume 4, lit_dec2[next 8]
//   length   b == 0              -> consume 8, len_dec3[next 8]
//            len_dec1[b] < 0x80  -> that value, its bit count
//            otherwise           -> consume 4, len_dec2[next 8]
//   distance dist_dec[b]
//
// These tables decode a tree exactly when the all-zero first byte belongs to a
// code longer than 8 bits, no literal of 0x80 or more has a code of 8 bits or
// fewer, no distance code is longer than 8 bits and the long codes do not
// collide in the table they fall into. The trees the archiver writes always
// qualify; sf_fast_tables_exact tells whether the current trees do, and the
// explode engine decodes any other tree by wide tables instead.
//
// This library is shared by the archiver (code words for its fixed trees) and
// by the extractor and self-extractor (decoding). It depends on no input path
// of its own: READ_SF_TABLES takes its byte source as an argument.
#pragma once

#include <cstdint>

// Work space GEN_TABLE needs: 16 length counters, up to 256 sorted lengths and
// up to 256 sorted 16-bit codes.
constexpr uint32_t SF_SCRATCH_SIZE = 16 + 256 + 2 * 256;  // 784

// One decode table entry: the decoded value and the number of bits it consumes.
struct sf_entry {
    uint8_t value;  // symbol (literal, distance), symbol + minrep (length) or 0xFF
    uint8_t bits;   // bits to consume for this entry
};

// The decoder's trees and tables, rebuilt for every imploded entry; part of
// the decoder state record (decompress/io.h).
struct SfTables {
    // bit length of every symbol (1..16)
    uint8_t lit_lens[256];
    uint8_t len_lens[64];
    uint8_t dist_lens[64];
    // code word of every symbol (reversed code, first bit in bit 0)
    uint16_t lit_codes[256];
    uint16_t len_codes[64];
    uint16_t dist_codes[64];
    // decode tables, 256 entries each, indexed by 8 stream bits
    sf_entry lit_dec1[256];  // bits 0..7; value 0xFF marks a code of more than 8 bits
    sf_entry lit_dec2[256];  // bits 4..11 (after 4 bits)
    sf_entry lit_dec3[256];  // bits 6..13 (after 6 bits)
    sf_entry lit_dec4[256];  // bits 8..15 (after 8 bits)
    sf_entry len_dec1[256];  // bits 0..7; value 0xFF marks a code of more than 8 bits
    sf_entry len_dec2[256];  // bits 4..11
    sf_entry len_dec3[256];  // bits 8..15
    sf_entry dist_dec[256];  // bits 0..7
    // minimum match length (2 or 3) added to every length symbol by gen_decode_tabs
    uint16_t minrep;
};

// Reads one packed tree of n symbols (64 or 256) from next_byte(source) (which
// returns 0..255, or -1 when the input is exhausted) and expands it into lengths[0..n).
// Always consumes the count byte and the k + 1 packed bytes it announces; runs
// past the n-th symbol and trees needing more than k + 1 bytes are bad.
// Returns 0 on success, 1 when the tree is bad (end of input, k >= n, runs not
// adding up to n within the k + 1 bytes).
int READ_SF_TABLES(uint8_t *lengths, uint16_t n, int (*next_byte)(void *), void *source);

// Expands the packed runs packed[0..packed_count) into lengths[0..n). Stops as
// soon as n lengths are written (bytes left over are ignored). Returns 0 on
// success, -1 when a run would pass n (nothing of that run is written) or the
// packed bytes end before n lengths exist.
int EXPAND_BIT_TAB(uint8_t *lengths, const uint8_t *packed, uint16_t n, uint16_t packed_count);

// Fills codes[0..n) with the code word of every symbol from lengths[0..n).
// REQUIRES: every length in 1..16, n <= 256, scratch of SF_SCRATCH_SIZE bytes
// (its contents are overwritten). Lengths that overfill the code space give
// codes modulo 2^16, as the assignment runs; nothing is reported.
void GEN_TABLE(uint16_t *codes, const uint8_t *lengths, uint8_t *scratch, uint16_t n);

// Builds lit_dec1..lit_dec4 from sf.lit_lens and sf.lit_codes. Entries no code
// reaches keep what they held.
void gen_ncode_tabs(SfTables &sf);

// Builds len_dec1..len_dec3 from sf.len_lens, sf.len_codes and sf.minrep, and
// dist_dec from sf.dist_lens and sf.dist_codes.
void gen_decode_tabs(SfTables &sf);

// True when the tables last built decode every code of the current trees
// exactly (the conditions above). with_literals: check the literal tables too.
// Decides, per entry, whether the explode engine may use the 8-bit tables.
bool sf_fast_tables_exact(const SfTables &sf, bool with_literals);
