// compress/deflate.h - Deflate (method 8) through the system's zlib.
//
// The file is cut into chunks of DEFLATE_CHUNK_SIZE bytes, a size fixed here and never taken from
// the number of workers. Each chunk is compressed by a raw deflate stream of its own, primed with
// the last 32 KiB of the chunk before, and ends on a byte boundary with a sync flush (an empty
// stored block that is not final); the last chunk ends with the final block. The chunks joined in
// order are one Deflate stream, and the same bytes whether they were compressed one after another
// or several at once: a large file uses deflate_threads threads, in batches of that many chunks.
// A worker's memory is bounded whatever the file's size: one chunk more than a batch, each with
// its input, its output and zlib's state (about 270 KiB at memory level 8).
#pragma once

#include <cstdint>

#include "compress/pack.h"

struct DeflateState;  // compress/deflate.cpp

constexpr uint32_t DEFLATE_CHUNK_SIZE = 512u << 10;

// The general-purpose flag bits a Deflate entry of this level carries (bits 1 and 2: 1 super
// fast, 2 fast, 8 and 9 maximum, others normal).
uint16_t deflate_flags(int level);

// Compresses the rest of the file at `level` (1 fastest .. 9 smallest) into the compressed
// output. Adds the bytes produced to pk.result.size and sets version 20, method 8 and the level's
// flags. A library failure (no memory) gives a size no file can beat, so the file is stored.
void deflate_file(Packer &pk, PackEngines &eng, int level);

// Frees a worker's Deflate state (PackEngines does this).
void deflate_state_free(DeflateState *s);
