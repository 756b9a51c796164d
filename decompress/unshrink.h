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
// fout_count: decoded bytes are output up to the declared size (io.limit),
// and the caller's CRC and size checks judge the result. Damaged data (a
// sub-code other than 1 or 2, a width above 13, a cycle in the string table,
// a whole code after the table was found full) ends the entry with
// DEC_DAMAGED and the output produced so far; a stream that ends where the
// table is full ends quietly; neither reads or writes outside the tables. Returns
// DEC_OK, DEC_DAMAGED, DEC_OVER_SIZE (the stream decodes to more than the
// declared size) or DEC_WRITE_FAILED. REQUIRES: io filled (dec_io_start
// done) and positioned at the entry's data.
int unsquish(dec_state &s, dec_io &io, uint64_t csize, uint64_t usize);
int unshrink_entry(dec_state &s, dec_io &io, const dec_entry &entry);

// Decodes the entry's data into the output window, writing it out through
// DWRITE_TEST a large part at a time. Returns when the input is exhausted or
// decoding must stop (DEC_OK), the data is damaged (DEC_DAMAGED), or the
// output stopped (DEC_WRITE_FAILED, DEC_OVER_SIZE).
// Called by unsquish, which sets up and clears the state.
int de_madrid(dec_state &s);
