// decompress/unshrink.h - the Unshrink decoder (ZIP method 1, "shrunk").
//
// LZW with codes of 9 to 13 bits read least significant bit first. Code 256
// is followed by a sub-code: 1 widens the codes by one bit, 2 frees every
// string that is no other string's prefix (a partial clear). There is no end
// code: decoding ends when the input cannot supply another whole code.
#pragma once

#include <cstdint>

// Outputs a method 1 entry of csize compressed bytes. usize only sets
// fout_count: every decoded byte is output, and the caller's CRC check judges
// the result. Damaged data (a sub-code other than 1 or 2, a width above 13, a
// full table, a cycle in the string table) ends the entry quietly with the
// output produced so far; it never reads or writes outside the tables.
// REQUIRES: the caller has set crc, out_file, option and more, and positioned
// the archive at the entry's data (or called io_memory_input); in_buff and
// out_buff are allocated.
void unsquish(uint32_t csize, uint32_t usize);

// Decodes the entry's data into the output staging area, flushing it through
// flush_vout whenever it is full. Returns when the input is exhausted or
// decoding must stop. Called by unsquish, which sets up and clears the state.
void de_madrid();
