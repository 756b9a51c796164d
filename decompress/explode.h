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

#include "decompress/io.h"

// Outputs a method 6 entry. flags: the entry's general-purpose flags (bit 1:
// 8K dictionary, bit 2: literal tree); csize/usize: compressed and
// uncompressed size. Returns DEC_OK, DEC_WRITE_FAILED, DEC_OVER_SIZE,
// DEC_BAD_TABLE when a tree is bad (nothing is output; the caller reports
// it), or DEC_DAMAGED when the entry's data holds bits no code of its trees
// begins with (what was decoded before is output). REQUIRES: io
// filled (dec_io_start done) and positioned at the entry's data.
int explode_file(dec_state &s, dec_io &io, uint16_t flags, uint64_t csize, uint64_t usize);
int explode_entry(dec_state &s, dec_io &io, const dec_entry &entry);

// Sets whether literals are tree-coded (low byte of flag, 0 or 1).
void mod_explode(dec_state &s, uint16_t flag);

// Decodes the stream after the trees into the window until the input ends
// (or the output fails). Returns the output pointer: the bytes from
// s.buffer up to it are not yet flushed. REQUIRES: tables built and the
// parameters set by explode_file.
uint8_t *explode(dec_state &s);
