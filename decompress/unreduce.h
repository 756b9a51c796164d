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

// Outputs a method 2..5 entry; factor = method - 1 (1..4). A follower set
// larger than 32 is reported with bad_table_msg and nothing is output.
// REQUIRES: caller has set crc, out_file, option, more and positioned the
// archive at the entry's data (or io_memory_input).
void expand_file(int factor, uint32_t csize, uint32_t usize);

// Reads the 256 follower sets into the tables; 0 on success, 1 after
// reporting a bad set.
int read_followers();
