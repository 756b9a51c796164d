// compress/deflate.h - Deflate (method 8) through the system's libdeflate.
//
// The file is cut into chunks of DEFLATE_CHUNK_SIZE bytes, a size fixed here and never taken from
// the number of workers; a file of one chunk or less is one whole buffer. Each chunk is
// compressed on its own, as a whole buffer, and every chunk but the last is made to end on a byte
// boundary with the stream going on: its last block is marked not final and an empty stored
// block follows it (what a sync flush writes). The chunks joined in order are one Deflate stream,
// and the same bytes whether they were compressed one after another or several at once: a large
// file uses deflate_threads threads, in batches of that many chunks. A chunk cannot see the
// chunk before it (the library starts every buffer afresh); measured, that costs about 0.2 % of
// the size of a large file, far less than the library gains over a primed stream.
//
// A worker's memory is bounded whatever the file's size: one chunk more than a batch, each with
// its input, its output and the library's compressor (under 1 MiB at levels 1 to 8).
#pragma once

#include <cstdint>
#include <cstddef>

#include "compress/pack.h"

struct DeflateState;  // compress/deflate.cpp

constexpr uint32_t DEFLATE_CHUNK_SIZE = 512u << 10;

// The general-purpose flag bits a Deflate entry of this level carries (bits 1 and 2: 1 super
// fast, 2 fast, 8 and 9 maximum, others normal).
uint16_t deflate_flags(int level);

// The library's level (1 to 12) that the archiver's level (1 fastest .. 9 smallest) runs at.
int deflate_library_level(int level);

// Compresses the rest of the file at `level` (1 fastest .. 9 smallest) into the compressed
// output. Adds the bytes produced to pk.result.size and sets version 20, method 8 and the level's
// flags. A library failure (no memory) gives a size no file can beat, so the file is stored.
void deflate_file(Packer &pk, PackEngines &eng, int level);

// Turns a complete raw Deflate stream of `size` bytes at `buf` into one that goes on: its final
// block is marked not final and an empty stored block (00 00 FF FF after the byte boundary) is
// appended. `buf` has room for size + 5 bytes. Returns the new size, or 0 when the stream is not
// a complete Deflate stream.
size_t deflate_continue(uint8_t *buf, size_t size);

// Frees a worker's Deflate state (PackEngines does this).
void deflate_state_free(DeflateState *s);
