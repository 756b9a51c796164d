// decompress/unreduce.h - decoder of the Reduced methods (2 to 5).
//
// A reduced entry is coded in two stages. The lower stage is an intermediate
// byte stream in which 144 (DLE) introduces either a literal 144 (DLE 0) or a
// copy of 3 or more bytes from up to 4096 bytes back. The upper stage codes
// each intermediate byte against the byte before it: every byte value has a
// follower set of up to 32 bytes, stored at the start of the entry, and a
// byte found in the set of its predecessor costs a flag bit and an index of
// 1 to 5 bits instead of 9 bits.
#pragma once

#include <cstdint>

#include "decompress/io.h"

// Outputs a method 2..5 entry; factor = method - 1 (1..4). Returns DEC_OK,
// DEC_WRITE_FAILED, or DEC_BAD_TABLE for a follower set larger than 32
// (nothing is output; the caller reports it). REQUIRES: io filled
// (dec_io_start done) and positioned at the entry's data.
int expand_file(dec_state &s, dec_io &io, int factor, uint64_t csize, uint64_t usize);
// unreduce_entry: expand_file with factor = the entry's method - 1.
int unreduce_entry(dec_state &s, dec_io &io, const dec_entry &entry);

// Reads the 256 follower sets into the tables; 0 on success, 1 for a set
// larger than 32.
int read_followers(dec_state &s);
