// compress/pack.h - the archiver's compression step: input path, text test,
// method choice, pack buffer with its spill file, and the entry's data.
//
// The archiver must know an entry's sizes before it writes the local header,
// so each file is compressed first, into the pack buffer; output beyond one
// buffer goes to a spill file in temp_dir. Then either the compressed form
// (spill file, then the pack buffer) or, when that is not smaller, the file
// itself is written after the header.
//
// The input path hands the encoders the file in pieces of the size they ask
// for, but reads the file in blocks of work_size and adds each block to the
// CRC the moment it is read. A hand-out never crosses a block boundary, so it
// can be shorter than asked in the middle of a file: an encoder that needs a
// full buffer keeps asking until read_input returns 0.
//
// For tests, fuzzers and benchmarks the input can come from memory
// (pack_memory_input) and the compressed bytes can be captured in a vector
// (pack_capture_output), so shrink_file and implode_file run without files.
#pragma once

#include <cstdint>
#include <vector>

#include "base/fileio.h"

// Result of one compression.
struct PackResult {
    uint16_t version;   // version needed to extract, set by the encoder (10)
    uint16_t flags;     // general-purpose flag bits the encoder wants (0, or 6 for 8K Implode)
    uint16_t method;    // 1 Shrink, 6 Implode
    uint32_t crc;       // CRC register of the file, preset 0xFFFFFFFF (not complemented)
    uint32_t size;      // compressed bytes produced
    uint16_t text;      // 1 when the file was classed as text: the internal attributes
};
extern PackResult pack_result;

constexpr uint32_t WORK_SIZE_DEFAULT = 63488;
constexpr uint32_t IMPLODE_MIN_SIZE = 320;   // files up to this size are never imploded

// ---------------------------------------------------------------------------
// Buffers (the archiver allocates them once with work_size bytes each)
// ---------------------------------------------------------------------------
extern uint32_t work_size;   // size of in_buf and pack_buf
extern uint8_t *in_buf;      // input block as read from the file
extern uint8_t *in_next;     // next byte of in_buf not yet handed to an encoder
extern uint32_t in_left;     // bytes of in_buf not yet handed out
extern uint8_t *pack_buf;    // compressed output not yet written anywhere
extern uint8_t *pack_ptr;    // next free byte of pack_buf
extern file_rec spill_file;  // receives each full pack_buf; handle -1 while it does not exist

// ---------------------------------------------------------------------------
// Options (command line) and settings of the archiver
// ---------------------------------------------------------------------------
extern int implode_text;     // text files above 320 bytes are imploded (default 1)
extern int implode_binary;   // other files above 320 bytes are imploded (default 1)
extern int shrink_ok;        // Shrink can run; when 0 every non-empty file is imploded
extern int encrypt_mode;     // entries are encrypted
extern char temp_dir[4096];  // directory of the spill file, "" for the current one

// Called before a fatal end of this step (spill file not created, short
// write) so that the archiver can remove its temporary files first.
extern void (*pack_fatal_cleanup)();

// Test hook: when set, pack_file calls it with the method it chose (1 or 6)
// instead of shrink_file or implode_file.
extern void (*pack_engine_hook)(int method, uint32_t u);

// ---------------------------------------------------------------------------
// Routines
// ---------------------------------------------------------------------------

// 1 when the sample looks like text: the weights of at most 2048 bytes (from
// offset 10240 when the buffer holds 12288 bytes or more, else from 0; an
// odd last byte is never looked at) add up to at most 255.
int is_text(const uint8_t *buf, uint32_t count);

// The encoders' input: refills in_buf with one block (work_size bytes, CRC of
// the whole block at once) when it is empty, then copies min(requested,
// in_left) bytes to dst. Returns the count copied, 0 at the end of the file.
uint32_t read_input(uint8_t *dst, uint32_t requested);

// Appends count bytes to the compressed output: the pack buffer, with each
// full buffer written to the spill file (created on the first overflow).
// A short write ends the run (exit 14); a spill file that cannot be created
// ends it with exit 1.
void put_compressed(const uint8_t *bytes, uint32_t count);

// Compresses the open file `handle` of uncompressed size u (as the directory
// scan found it): reads the first block, classes it as text or not, starts
// the CRC, and runs Implode, Shrink or (u = 0) nothing. Fills pack_result;
// the compressed bytes are in the spill file and the pack buffer.
void pack_file(int handle, uint32_t u);

// After pack_file: 1 when the entry is to be stored (the compressed form is
// not smaller than u); the spill file is then closed and deleted.
int pack_choose_stored(uint32_t u);

// Writes the entry's data through write(): when stored, the file `handle`
// again from its start; otherwise the spill file followed by the pack buffer.
// Each block goes through in_buf and is encrypted in place first when
// encrypt_mode is set (keys as left by the encryption header).
void pack_write_data(int handle, int stored, void (*write)(const uint8_t *, uint32_t));

// Closes and deletes the spill file when it exists.
void pack_close_spill();

// ---------------------------------------------------------------------------
// Memory modes (tests, fuzzers, benchmarks)
// ---------------------------------------------------------------------------

// The input path reads from data[0..size) in work_size blocks, exactly as
// from a file, until called with (nullptr, 0). Starts a fresh file: in_left
// 0, pack_result.crc 0xFFFFFFFF, size 0. Allocates in_buf and pack_buf
// (work_size bytes) when the archiver has not.
void pack_memory_input(const uint8_t *data, uint32_t size);

// put_compressed appends to *sink instead of the pack buffer; nullptr
// restores it.
void pack_capture_output(std::vector<uint8_t> *sink);

// Allocates in_buf and pack_buf of size bytes when not allocated yet and
// sets work_size (tests; the archiver sets its own buffers).
void pack_buffers_init(uint32_t size = WORK_SIZE_DEFAULT);
