// decompress/unshrink.h - the Unshrink decoder (ZIP method 1, "shrunk").
//
// LZW with codes of 9 to 13 bits read least significant bit first. Code 256
// is followed by a sub-code: 1 widens the codes by one bit, 2 frees every
// string that is no other string's prefix (a partial clear). There is no end
// code: decoding ends when the input cannot supply another whole code.
#pragma once

#include <cstdint>

#include "decompress/io.h"

// Outputs a method 1 entry of csize compressed bytes. usize only sets
// fout_count: every decoded byte is output, and the caller's CRC and size
// checks judge the result. Damaged data (a sub-code other than 1 or 2, a width
// above 13, a full table, a cycle in the string table) ends the entry quietly
// with the output produced so far; it never reads or writes outside the
// tables. Returns DEC_OK or DEC_WRITE_FAILED. REQUIRES: io filled
// (dec_io_start done) and positioned at the entry's data.
int unsquish(dec_state &s, dec_io &io, uint64_t csize, uint64_t usize);

// Decodes the entry's data into the output window, writing it out through
// DWRITE_TEST a large part at a time. Returns when the input is exhausted,
// decoding must stop (DEC_OK) or the output failed (DEC_WRITE_FAILED).
// Called by unsquish, which sets up and clears the state.
int de_madrid(dec_state &s);
