// compress/shrink.h - the Shrink encoder (ZIP method 1).
//
// Dynamic LZW with codes of 9 to 13 bits, packed least significant bit first.
// Codes 0..255 are single bytes, 256 is the control code, 257..8191 are
// strings. Three rules set this encoder apart from textbook LZW, and each one
// decides output bits, so all three are followed exactly:
//
//   - The width grows only when a code that needs the wider width is about to
//     be sent: 256,1 goes out at the old width, then the code at the new one.
//   - When no free code is left below the table limit, the strings that are
//     no other string's prefix are freed (256,2 tells the decoder) and their
//     codes are reused, lowest first.
//   - At the first code of 384 or more, and at every width change, the
//     compression ratio may cap the table below 8192 codes, so a file that
//     compresses badly keeps narrow codes and clears often.
#pragma once

#include <cstdint>

#include "compress/pack.h"

// Compresses the current file of pk with Shrink, using the worker's Shrink
// tables in eng (made on first use). u is the file's size as the directory
// scan found it; it only decides whether the first checkpoint may cap the
// table (files below 24576 bytes). Bytes come from read_input until it
// returns 0; the compressed bytes go to put_compressed in pieces of 1 KiB
// and a final tail. Adds the count sent to pk.result.size and sets version
// 10, flags 0 and method 1. pk.result.text must already hold the file's
// class. A file that yields no byte at all produces no output.
// When the string table can no longer take any string (every code has become
// its own prefix, which only a run of one byte value some 60 MB long brings
// about), no decoder could follow the stream: the encoder reads the rest of
// the file (for its CRC) and sets pk.result.size to UINT64_MAX, so that the
// file is stored.
void shrink_file(Packer &pk, PackEngines &eng, uint64_t u);

// Frees a worker's Shrink tables (PackEngines does this).
void shrink_state_free(ShrinkState *s);
