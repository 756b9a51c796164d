// decompress/inflate64.h - decoder of the Deflate64 method (9).
//
// Deflate64 is Deflate (stored, fixed-code and dynamic-code blocks, the same
// code-length codes and the same bit order) with three changes:
//
//   window          64 KiB instead of 32 KiB
//   length code 285 16 extra bits on a base of 3: lengths 3 .. 65,538
//                   (Deflate gives it the single length 258)
//   distance codes  30 and 31, 14 extra bits each, on bases 32,769 and 49,153:
//                   distances up to 65,536 (Deflate has codes 0 .. 29)
//
// The decoder is table-driven: a 64-bit bit buffer refilled a word at a time,
// one first-level table lookup per code (10 bits for literals and lengths, 8
// for distances) with second-level tables for longer codes, and matches
// copied a word at a time into an output window that keeps 64 KiB of history
// and room for the longest match past its flush mark.
#pragma once

#include <cstdint>

#include "decompress/io.h"

// Outputs a method 9 entry of csize compressed bytes that declares usize
// uncompressed bytes, through DWRITE_TEST. Returns DEC_OK when the last block
// ended (the caller's size and CRC checks judge the rest), DEC_DAMAGED for a
// stream that cannot be decoded (an invalid block type, code, set of code
// lengths or distance, a stored block whose lengths disagree), DEC_TRUNCATED
// when the data ends inside the stream, DEC_OVER_SIZE when it decodes to more
// than usize (nothing past usize is output), DEC_NO_MEMORY when the window
// cannot be had, or DEC_WRITE_FAILED. What was decoded before damage is found
// is output. REQUIRES: io filled (dec_io_start done) and positioned at the
// entry's data.
int inflate64_file(dec_state &s, dec_io &io, uint64_t csize, uint64_t usize);
int inflate64_entry(dec_state &s, dec_io &io, const dec_entry &entry);
