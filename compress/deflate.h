// compress/deflate.h - Deflate (method 8) through the system's zlib.
//
// The file streams through the input path into zlib's deflate (raw stream, 32 KiB window) and its
// output into the pack buffer, so a worker's memory stays the same for every file size: zlib's
// state (about 270 KiB at memory level 8) and two staging buffers. The stream depends only on the
// file's bytes and the level: every worker, and every number of workers, gives the same bytes.
#pragma once

#include <cstdint>

#include "compress/pack.h"

struct DeflateState;  // compress/deflate.cpp

// The general-purpose flag bits a Deflate entry of this level carries (bits 1 and 2: 1 super
// fast, 2 fast, 8 and 9 maximum, others normal).
uint16_t deflate_flags(int level);

// Compresses the rest of the file at `level` (1 fastest .. 9 smallest) into the compressed
// output. Adds the bytes produced to pk.result.size and sets version 20, method 8 and the level's
// flags. A library failure (no memory) gives a size no file can beat, so the file is stored.
void deflate_file(Packer &pk, PackEngines &eng, int level);

// Frees a worker's Deflate state (PackEngines does this).
void deflate_state_free(DeflateState *s);
