// decompress/io.h - shared input and output paths of the decoders, stored entries.
//
// Every decoder of the extractor and the self-extractor reads the entry's
// compressed bytes through a two-stage input path and writes what it decodes
// through a two-stage output path:
//
//   archive --DREAD_SCRAMBLE--> in_buff (up to 0xF800) --get_more--> vbuff_in (2046)
//       the engines read vbuff_in through vinptr/vcount or get_byte
//
//   engine work area --FLUSH--> out_buff --flush_out--> DWRITE_TEST
//       DWRITE_TEST updates crc, then writes to out_file (file, null device,
//       console, printer) or hands the block to the pager
//
// Reads of the archive never exceed the entry's remaining compressed size
// (fin_count), so an engine can never read into the next entry.
//
// The sliding-window engines (explode, unreduce) build their output in the
// window at the start of the work area and write it out a part at a time with
// flush_scgr_buff; the total written is cut at the entry's uncompressed size
// (fout_count), so bytes an engine decodes from the undefined byte at the end
// of its input never reach the output.
//
// For tests, fuzzers and benchmarks the input can come from memory
// (io_memory_input) and the output can be captured in a vector
// (io_capture_output); the CRC is computed the same way in both cases.
#pragma once

#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------
// Sizes and the map of the engines' shared work area
// ---------------------------------------------------------------------------

constexpr uint32_t VBUFF_IN_SIZE = 2046;        // the window the engines read bytes from
constexpr uint32_t IO_DEFAULT_BUFF_SIZE = 0xF800;
constexpr uint32_t WINDOW_MARGIN = 386;        // room for one copy running past the part
constexpr uint32_t WINDOW_SIZE = 0x3182;       // pbufsize + bufsize + margin, both window shapes

// The work area is one block shared by the engines, never by two at once:
//   [0, WINDOW_SIZE)                     the sliding window (explode, unreduce)
//   [0, WORK_VOUT_OFFSET)                free for any engine's tables (the unshrink string
//                                        tables and decode stack, the explode code tables,
//                                        the unreduce follower tables just above the window)
//   [WORK_VOUT_OFFSET, +VOUT_SIZE)       unshrink's output staging area (voutptr)
//   [WORK_IN_USE_OFFSET, +8192)          unshrink's in-use flags; no other engine writes here
constexpr uint32_t WORK_VOUT_OFFSET = 0xB800;
constexpr uint32_t VOUT_SIZE = 2048;
constexpr uint32_t WORK_IN_USE_OFFSET = 0xC000;
constexpr uint32_t WORK_AREA_SIZE = 0xE000;
static_assert(WORK_VOUT_OFFSET + VOUT_SIZE <= WORK_IN_USE_OFFSET);
static_assert(WORK_IN_USE_OFFSET + 8192 <= WORK_AREA_SIZE);

alignas(64) extern uint8_t work_area[WORK_AREA_SIZE];
inline uint8_t *const etab = work_area;                    // the sliding window as a whole
inline uint8_t *const vout_buff = work_area + WORK_VOUT_OFFSET;

// ---------------------------------------------------------------------------
// State of the current entry (set by the method routine frame)
// ---------------------------------------------------------------------------

// input path
extern uint32_t fin_count;              // compressed bytes not yet read from the archive
extern uint8_t *in_buff_ptr;            // next unread byte of in_buff
extern uint32_t in_count;               // bytes of in_buff not yet moved into vbuff_in
extern uint8_t vbuff_in[VBUFF_IN_SIZE]; // what the engines read
extern uint8_t *vinptr;                 // next unread byte of vbuff_in
extern int32_t vcount;                  // bytes of vbuff_in not yet taken by get_byte

// output path
extern uint32_t fout_count;             // the entry's uncompressed size
extern uint8_t *out_buff_ptr;           // next free byte of out_buff
extern uint8_t *voutptr;                // next free byte of the unshrink staging area
extern uint32_t scgr_count;             // bytes the window engines have passed on so far

// sliding window (explode, unreduce)
extern uint32_t bufsize;                // bytes written out per window flush
extern uint32_t pbufsize;               // history kept across a flush
extern uint8_t *buffer;                 // window + pbufsize: start of the part written out

// running CRC register of the entry's output; the caller presets 0xFFFFFFFF
// and compares its complement with the entry's CRC afterwards
extern uint32_t crc;

// ---------------------------------------------------------------------------
// Routines
// ---------------------------------------------------------------------------

// Outputs a method 0 entry: csize bytes of the archive (fewer when the archive
// ends first) go through DWRITE_TEST in in_buff-sized blocks; usize only sets
// fout_count. REQUIRES: the archive positioned at the entry's data.
void unstore(uint32_t csize, uint32_t usize);

// Refills vbuff_in; returns the bytes now in it (vinptr at its start), 0 when
// the entry's data is exhausted. Does not touch vcount.
uint32_t get_more();

// The next input byte 0..255, or -1 once the input is exhausted.
int get_byte();

// Appends count bytes to out_buff, writing the buffer out each time it fills.
void FLUSH(const uint8_t *src, uint32_t count);

// DWRITE_TEST of out_buff up to out_buff_ptr; does not reset out_buff_ptr.
void flush_out();

// FLUSH of the unshrink staging area up to voutptr; voutptr back to its start.
void flush_vout();

// FLUSH of up to count bytes from buffer, cut so that scgr_count never passes
// fout_count.
void FLUSH_SCGR_BUFF1(uint32_t count);

// Writes out the bufsize bytes at buffer (cut at fout_count), then moves
// pbufsize + WINDOW_MARGIN bytes from window + bufsize down to the window's
// start. The engine then moves its write position back by bufsize.
void flush_scgr_buff();

// Adds the block to crc, then outputs it in the current mode: the pager when
// `more` is set, otherwise out_file's handle (or the capture sink). A short
// write while extracting to files (option 0) ends in disk_full.
void DWRITE_TEST(const uint8_t *buf, uint32_t count);

// Closes and deletes the partial output file, reports the disk as full with
// the output name and ends the program with exit code 50.
[[noreturn]] void disk_full();

// ---------------------------------------------------------------------------
// Memory modes and buffers (tests, fuzzers, benchmarks)
// ---------------------------------------------------------------------------

// Entry input comes from data[0..size) instead of the archive, until called
// with (nullptr, 0). Each call restarts at data's first byte. No decryption.
void io_memory_input(const uint8_t *data, uint32_t size);

// DWRITE_TEST appends every block to *sink (crc still updated) instead of
// writing it; nullptr restores normal output.
void io_capture_output(std::vector<uint8_t> *sink);

// Allocates in_buff and out_buff of size bytes each when they are not
// allocated yet and sets in_buff_size/out_buff_size. Programs use
// allocate_buffers instead.
void io_buffers_init(uint32_t size = IO_DEFAULT_BUFF_SIZE);
