// methods/later.h - the methods of later ZIP programs, decoded by the system's libraries.
//
// The extractor reads, besides the methods of its own era, what almost every
// archive made today holds:
//
//   method  name       library    stream in the entry's data
//   ------  ---------  ---------  ----------------------------------------------
//     8     Deflate    ISA-L or   raw Deflate (no zlib or gzip wrapper)
//                      zlib
//    12     BZip2      libbz2     one bzip2 stream ("BZh" ...)
//    14     LZMA       liblzma    2-byte version, 2-byte properties size (5),
//                                 the 5 properties bytes (lc/lp/pb, dictionary
//                                 size), then raw LZMA1 with or without an end
//                                 marker (flag bit 1 says it has one)
//    93     Zstd       libzstd    one or more Zstandard frames
//    95     XZ         liblzma    one or more .xz streams
//
// Nothing here is a hand-written decoder: this is glue between the suite's
// input and output paths (decompress/io.h) and each library's streaming
// interface. The compressed bytes come through the same input path as every
// other method (decrypted there when the entry is encrypted, never past the
// entry's compressed size); the decoded bytes go straight into out_buff and
// through flush_out, so DWRITE_TEST computes the CRC and writes to the file,
// the null device, the console, the pager or the printer as for every method.
//
// Memory is bounded by the methods' windows, never by the entry's size: input
// and output move through the fixed I/O buffers, and each library keeps only
// its window (32K for Deflate, at most 900K blocks for BZip2, the LZMA
// dictionary cut to the entry's size, the frame or stream window for Zstd and
// XZ). One budget holds for the run: a window above LATER_MEMORY_LIMIT is
// refused (DEC_NO_MEMORY), and a library's state is freed when its entry
// ends, so two large windows are never held at once.
//
// Results are those of every decoder (dec_status, decompress/io.h): a library
// error is DEC_DAMAGED, data that ends before the stream does DEC_TRUNCATED,
// a window beyond the budget DEC_NO_MEMORY, and a stream longer than the
// entry's uncompressed size DEC_OVER_SIZE, nothing past that size being
// output; a stream that ends short of it returns DEC_OK, and the caller's
// size check reports it as for every method.
#pragma once

#include <cstdint>

#include "base/zipfmt.h"
#include "decompress/io.h"

// ---------------------------------------------------------------------------
// Methods and results
// ---------------------------------------------------------------------------

// The method numbers METHOD_DEFLATE .. METHOD_XZ are in base/zipfmt.h.

// Largest window (dictionary) a stream may ask for: 512 MiB. The presets of
// every producer stay far below (64 MiB for the largest XZ and LZMA presets,
// 128 MiB for Zstandard's long mode).
constexpr uint64_t LATER_MEMORY_LIMIT = 512ull << 20;

// 1 when the method is one of the table above, else 0.
int LATER_METHOD(uint16_t method);

// Progress words of these methods, in the extractor's message block (null
// until it is installed): the extractor's method table shows `inflating` for
// Deflate, `decoding` for the others.
extern char *inflating;  // Deflate
extern char *decoding;   // BZip2, LZMA, Zstd, XZ

// Outputs the current entry of a method of the table above: sets the method
// routine frame (dec_frame), decodes and ends with flush_out. Returns a
// dec_status (DEC_WRITE_FAILED when the output failed), and frees the
// library's state before it returns.
// flags: the entry's general-purpose flags; csize: compressed bytes of the
// stream (an encryption header already taken off); usize: uncompressed size.
// REQUIRES: LATER_METHOD(method); io filled (dec_io_start done) and
// positioned at the entry's data.
int decode_later(dec_state &s, dec_io &io, uint16_t method, uint16_t flags, uint64_t csize,
                 uint64_t usize);
// decode_later in the shape of the method tables' engines (decompress/io.h).
int later_entry(dec_state &s, dec_io &io, const dec_entry &entry);

// The number of library states the decoder state holds (contexts, windows);
// 0 between entries.
int later_state_held(const dec_state &s);

// ---------------------------------------------------------------------------
// Deflate engines
// ---------------------------------------------------------------------------

// Two libraries decode Deflate here when the build found ISA-L: its
// isal_inflate and zlib's inflate. ISA-L is the default, being the faster on
// the machines measured (bench/README.md); zlib alone where ISA-L is absent.
enum deflate_engine_id : int { DEFLATE_ZLIB = 0, DEFLATE_ISAL = 1 };

// 1 when this build can use the engine.
int deflate_engine_available(int engine);

// Selects the engine for the following entries (benchmarks and tests compare
// them). Returns 0 and changes nothing when the engine is not available.
int set_deflate_engine(int engine);

// The engine in use.
int deflate_engine();
