// decompress/explode.h - decoder of the Imploded method (6).
//
// An imploded entry starts with its Shannon-Fano trees (literal tree only when
// general-purpose flag bit 2 is set, then the length tree and the distance
// tree; see sf_tables.h), followed by an LSB-first bit stream of items:
//
//   1 <literal>                      literal: a literal code, or 8 plain bits
//                                    when there is no literal tree
//   0 <low> <dist code> <len code>   match: hshift raw bits (6, or 7 with the
//     [<8 bits> when len == minrep+63]   8K dictionary of flag bit 1), the
//                                    upper 6 distance bits, the length value
//
// A match copies length bytes from distance + 1 bytes back; positions before
// the entry's first byte read as zeros. The stream carries no end mark: the
// engine decodes until its input ends (plus one undefined byte, so the bits
// still held can be used) and the output is cut at the uncompressed size.
#pragma once

#include <cstdint>

// Engine parameters of the current entry, set by explode_file.
struct ExplodeState {
    uint16_t minplus63;  // minrep + 63: the length value followed by an extra byte
    uint16_t hshift;     // raw low distance bits: 6 (4K dictionary) or 7 (8K)
    uint16_t mask;       // 2^hshift - 1
    uint8_t lit_tree;    // literals are coded with the literal tree (mod_explode)
    uint8_t eof_flag;    // the input was found exhausted; one undefined byte was used
    uint8_t wide;        // the trees are decoded by the wide tables (see explode.cpp)
};
extern ExplodeState explode_state;

// Outputs a method 6 entry. flags: the entry's general-purpose flags (bit 1:
// 8K dictionary, bit 2: literal tree); csize/usize: compressed and
// uncompressed size. A bad tree is reported with bad_table_msg (exit code 1)
// and nothing is output. REQUIRES: caller has set crc, out_file, option, more
// and positioned the archive at the entry's data (or io_memory_input), and
// the I/O buffers exist.
void explode_file(uint16_t flags, uint32_t csize, uint32_t usize);

// Sets whether literals are tree-coded (low byte of flag, 0 or 1).
void mod_explode(uint16_t flag);

// Decodes the stream after the trees into the window until the input ends.
// Returns the output pointer: the bytes from `buffer` up to it are not yet
// flushed. REQUIRES: tables built and the parameters set by explode_file.
uint8_t *explode();
