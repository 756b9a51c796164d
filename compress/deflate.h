// compress/deflate.h - Deflate (method 8) through the system's libdeflate.
//
// The file is cut into chunks of DEFLATE_CHUNK_SIZE bytes, a size fixed here and never taken from
// the number of workers; a file of one chunk or less is one whole buffer. Each chunk is
// compressed on its own, as a whole buffer, and every chunk but the last is made to end on a byte
// boundary with the stream going on: its last block is marked not final and an empty stored
// block follows it (what a sync flush writes). The chunks joined in order are one Deflate stream,
// and the same bytes whether they were compressed one after another or several at once: a large
// file is compressed in batches of deflate_threads chunks, its worker compressing one and the
// pool's threads the others (started once for the run, one fewer than the pool's compressors,
// never one per chunk). A chunk cannot see the chunk before it (the library starts every buffer
// afresh); measured, that costs about 0.2 % of the size of a large file, far less than the
// library gains over a primed stream.
//
// Memory is bounded whatever the files' sizes. A worker keeps one chunk more than a batch, each
// with its input and its output (about 1 MiB), made once and kept for its next files. The
// library's compressors (under 1 MiB at levels 1 to 8, about 9 MiB at level 9) come from a pool
// that every worker of a run shares (PackOptions::deflate_pool): at most deflate_threads chunks,
// of whatever files, are compressed at once, so a run holds at most that many compressors and
// keeps no more threads at work than --jobs asks for, however many of its files are large.
// Without a shared pool a worker has one of its own, of the size of its batch.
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

// A pool of compressors for the workers of a run, at most `size` of them (at least 1); a chunk
// waits for one while all are in use.
DeflatePool *deflate_pool_new(int size);
void deflate_pool_free(DeflatePool *p);
// The most compressors the pool has held at once (tests).
int deflate_pool_peak(const DeflatePool *p);
// The threads the pool has started for the chunks of large files (tests).
int deflate_pool_threads(const DeflatePool *p);

// Frees a worker's Deflate state (PackEngines does this).
void deflate_state_free(DeflateState *s);
