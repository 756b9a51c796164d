// compress/implode.h - the Implode encoder (ZIP method 6).
//
// Implode is a sliding-dictionary coder whose items (literals and
// distance/length pairs) are coded with Shannon-Fano trees. This encoder never
// derives trees from the data: it picks one of three fixed tree sets by the
// file's class and size, sends that set in the format's packed form, and codes
// the data with it.
//
//   mode  dictionary  min. match  trees sent                flags  block
//   4K    4096        2           length, distance          0      8192
//   8K    8192        3           literal, length, distance 6      4096
//
// 8K mode is used for text files of 5632 bytes or more (pack_result.text set
// by the caller), 4K mode for everything else, with the text or the non-text
// pair of trees. The output for a given input is fully determined: the match
// search, the lazy step and the block-by-block passes follow fixed rules (see
// the essay at the top of implode.cpp), so two runs give the same bytes.
#pragma once

#include <cstdint>

#include "compress/pack.h"

// Compresses the current file of pk through its input path (read_input) into
// its compressed output (put_compressed), using the worker's Implode tables
// in eng (made on first use). u is the uncompressed size from the directory
// scan; it only decides the mode (the data is coded as read, up to the end of
// the input). Adds the bytes it produces to pk.result.size and sets
// pk.result.version 10, method 6 and flags 0 (4K) or 6 (8K).
// eng.implode_fast_search chooses the match search: 1 (the default) indexes
// keyed on more bytes that reach the same decisions much faster on
// repetitive data; 0 the plain walk over the positions sharing the short
// hash. Both give identical output; the switch exists so that tests, the
// fuzzer and the benchmark can compare them.
// REQUIRES: pk.result.text set (1 text, 0 otherwise); the input path at the
// start of the file.
void implode_file(Packer &pk, PackEngines &eng, uint64_t u);

// Frees a worker's Implode tables (PackEngines does this).
void implode_state_free(ImplodeState *s);
