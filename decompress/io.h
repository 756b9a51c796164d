// decompress/io.h - the decoders' I/O record, their state record, the shared
// input and output paths and stored entries.
//
// Every decoder of the extractor and the self-extractor reads the entry's
// compressed bytes through a two-stage input path and writes what it decodes
// through a two-stage output path:
//
//   io.read --> io.in_buff (up to 0xF800) --get_more--> vbuff_in (2046)
//       the engines read vbuff_in through vinptr/vcount or get_byte
//
//   engine work area --FLUSH--> io.out_buff --flush_out--> DWRITE_TEST
//       DWRITE_TEST adds the block to io.crc and io.out_count, then hands it
//       to io.write (file, null device, console, pager, printer)
//
// The program fills the I/O record (dec_io): where entry data comes from
// (the archive, decrypted or not), where decoded bytes go, which CRC-32
// routine to use and the two buffers. The decoders know nothing else of the
// program: no message, no exit code, no output mode. What stops a decoder is
// a status of the table below (dec_status); the program turns it into its
// message and exit code (a failed write into its disk-full end).
//
// DWRITE_TEST never passes on a byte beyond the entry's declared size
// (io.limit): the first such byte ends the output with DEC_OVER_SIZE, so no
// method can write more than the entry declares.
//
// Each decoder's state (cursors, window, tables) lives in one dec_state
// record that the program owns; a fresh record is `state = {}`.
//
// Reads never exceed the entry's remaining compressed size (fin_count), so an
// engine can never read into the next entry. The sliding-window engines
// (explode, unreduce) build their output in the window at the start of the
// work area and write it out a part at a time with flush_scgr_buff; the total
// written is cut at the entry's uncompressed size (fout_count), so bytes an
// engine decodes from the undefined byte at the end of its input never reach
// the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/console.h"
#include "decompress/sf_tables.h"

// ---------------------------------------------------------------------------
// The I/O record
// ---------------------------------------------------------------------------

// Reads up to n bytes of the entry's compressed data into dst; returns the
// count read, 0 at the end of the data or on a read error.
using dec_read_fn = uint32_t (*)(void *ctx, uint8_t *dst, uint32_t n);
// Takes n decoded bytes; returns 0 when they were taken (or may be dropped),
// anything else when the output failed.
using dec_write_fn = int (*)(void *ctx, const uint8_t *buf, uint32_t n);
// The CRC-32 routine (register convention of base/crc32.h).
using dec_crc_fn = uint32_t (*)(const void *bytes, size_t count, uint32_t reg);

// Results of the decoders, and the verdict on an entry (dec_verdict). Every
// method routine returns one of the first seven; the program names each in a
// message of its own and decides the exit code:
//
//   result            what happened                                  the program says
//   ----------------  ---------------------------------------------  -------------------------
//   DEC_OK            the stream decoded to its end                  (the verdict decides)
//   DEC_WRITE_FAILED  io.write failed; decoding stopped there        disk full (fatal)
//   DEC_BAD_TABLE     a stored tree or follower set is bad;          bad code tables
//                     nothing was output
//   DEC_DAMAGED       the data cannot be decoded (an invalid code,   damaged data
//                     a library's error, a failed integrity check)
//   DEC_TRUNCATED     the entry's data ended before the stream did   data ends early
//   DEC_OVER_SIZE     the stream decodes to more than the declared   size differs
//                     size; nothing past it was output
//   DEC_NO_MEMORY     the stream needs more memory than the run's    needs too much memory
//                     budget, or the memory could not be had
//
// and, as verdicts only (never returned by a decoder):
//
//   DEC_SIZE_DIFFERS  the stream ended before the declared size      size differs
//   DEC_CRC_DIFFERS   the CRC-32 of what was output is not the       CRC error
//                     entry's
enum dec_status : int {
    DEC_OK = 0,
    DEC_WRITE_FAILED = 1,
    DEC_BAD_TABLE = 2,
    DEC_DAMAGED = 3,
    DEC_TRUNCATED = 4,
    DEC_OVER_SIZE = 5,
    DEC_NO_MEMORY = 6,
    DEC_SIZE_DIFFERS = 7,
    DEC_CRC_DIFFERS = 8,
};

struct dec_io {
    // Filled by the program.
    dec_read_fn read = nullptr;  // entry data
    void *read_ctx = nullptr;
    dec_write_fn write = nullptr;  // decoded bytes
    void *write_ctx = nullptr;
    dec_crc_fn crc_fn = nullptr;  // CRC-32 of what is output
    uint8_t *in_buff = nullptr;   // raw compressed bytes as read
    uint32_t in_buff_size = 0;
    uint8_t *out_buff = nullptr;  // decoded bytes collected before they are written
    uint32_t out_buff_size = 0;

    // Kept by the output path for the current entry (dec_io_start sets them).
    uint64_t limit = 0;          // the entry's declared size: no byte past it is output
    uint32_t crc = 0xFFFFFFFFu;  // running register; the caller compares its complement
    uint64_t out_count = 0;      // bytes output, to compare with the declared size
    int status = DEC_OK;         // DEC_WRITE_FAILED or DEC_OVER_SIZE once output stopped
};

// Starts an entry that declares `declared` uncompressed bytes: crc preset,
// count and status cleared, the output limit set.
inline void dec_io_start(dec_io &io, uint64_t declared) {
    io.limit = declared;
    io.crc = 0xFFFFFFFFu;
    io.out_count = 0;
    io.status = DEC_OK;
}

// The verdict on an entry whose decoder returned `status`, given the CRC-32
// the entry declares: that status when decoding stopped on something, else
// DEC_SIZE_DIFFERS for output short of the declared size, DEC_CRC_DIFFERS for
// another CRC-32, DEC_OK when the entry is sound.
inline int dec_verdict(const dec_io &io, int status, uint32_t declared_crc) {
    if (status != DEC_OK) return status;
    if (io.status != DEC_OK) return io.status;
    if (io.out_count != io.limit) return DEC_SIZE_DIFFERS;
    return ~io.crc == declared_crc ? DEC_OK : DEC_CRC_DIFFERS;
}

// Whether what an entry of this verdict wrote may stay as a file: not when it
// was cut at its declared size or refused for the memory it needs (its bytes
// are not the entry's); other damage is kept where nothing stood at its name.
inline int dec_keeps_output(int verdict) {
    return verdict != DEC_OVER_SIZE && verdict != DEC_NO_MEMORY;
}

// ---------------------------------------------------------------------------
// Sizes and the map of the engines' shared work area
// ---------------------------------------------------------------------------

constexpr uint32_t VBUFF_IN_SIZE = 2046;  // the window the engines read bytes from
constexpr uint32_t IO_DEFAULT_BUFF_SIZE = 0xF800;
constexpr uint32_t WINDOW_MARGIN = 386;   // room for one copy running past the part
constexpr uint32_t WINDOW_SIZE = 0x3182;  // pbufsize + bufsize + margin, both window shapes

// The work area is one block shared by the engines, never by two at once:
//   [0, WINDOW_SIZE)                     the sliding window (explode, unreduce)
//   [0, WORK_IN_USE_OFFSET)              free for any engine's tables (the unreduce
//                                        follower tables just above the window)
//   [WORK_IN_USE_OFFSET, +8192)          unshrink's in-use flags; no other engine writes here
constexpr uint32_t WORK_IN_USE_OFFSET = 0xC000;
constexpr uint32_t WORK_AREA_SIZE = 0xE000;
static_assert(WORK_IN_USE_OFFSET + 8192 <= WORK_AREA_SIZE);

// ---------------------------------------------------------------------------
// Engine tables
// ---------------------------------------------------------------------------

constexpr uint32_t UNSHRINK_CODES = 8192;
// The longest string valid data can define is 7936 bytes (a chain through
// every string code), plus two for the pending cases.
constexpr uint32_t UNSHRINK_STACK_SIZE = 8192;
static_assert(UNSHRINK_STACK_SIZE >= 7936 + 2);

// Unshrink's output window: decoded bytes collect here and are written out
// when UNSHRINK_WINDOW_LIMIT is passed; the last UNSHRINK_HISTORY bytes stay,
// so that recent strings can be copied from where they were output. The rest
// is room for one string (and a copy's overrun) past the limit.
constexpr uint32_t UNSHRINK_WINDOW_LIMIT = 1u << 18;
constexpr uint32_t UNSHRINK_HISTORY = 1u << 16;
constexpr uint32_t UNSHRINK_WINDOW_SIZE = UNSHRINK_WINDOW_LIMIT + UNSHRINK_STACK_SIZE + 64;

// Unshrink's string table and cursors. Suffixes and prefixes of free codes
// may be stale.
struct unshrink_tables {
    uint8_t code_suffix[UNSHRINK_CODES] = {};   // last byte of the code's string
    uint16_t code_prefix[UNSHRINK_CODES] = {};  // code of the string without its last byte
    // Length of the code's string while it is in use and every code of its
    // chain stays in use, else 0 (then the string is built the careful way).
    uint16_t code_len[UNSHRINK_CODES] = {};
    // Where the code's string was last output in the window, -1 when that
    // has slid out or is not known; read only while code_len is not 0.
    int32_t code_pos[UNSHRINK_CODES] = {};
    uint8_t decode_stack[UNSHRINK_STACK_SIZE] = {};  // a string's bytes, last to first
    // After a clear codes are handed out lowest free first, and nothing else
    // frees or takes a code until the next clear, so the clear lists the free
    // codes below maxfptr in ascending order.
    uint16_t free_list[UNSHRINK_CODES] = {};
    uint32_t fptr = 0;        // allocation cursor: one above the last code handed out
    uint32_t maxfptr = 0;     // highest value fptr has had
    int free_scan = 0;        // 1 after the first partial clear
    uint32_t free_next = 0;   // next entry of free_list to hand out
    uint32_t free_count = 0;  // entries in free_list
    uint8_t window[UNSHRINK_WINDOW_SIZE] = {};
};

// Explode's parameters and its wide tables (for trees the 8-bit tables of
// sf_tables.h cannot decode exactly).
constexpr uint32_t EXPLODE_WIDE_SIZE = 1u << 16;
struct explode_tables {
    uint16_t minplus63 = 0;  // minrep + 63: the length value followed by an extra byte
    uint16_t hshift = 0;     // raw low distance bits: 6 (4K dictionary) or 7 (8K)
    uint16_t mask = 0;       // 2^hshift - 1
    uint8_t lit_tree = 0;    // literals are coded with the literal tree (mod_explode)
    uint8_t eof_flag = 0;    // the input was found exhausted; one undefined byte was used
    uint8_t wide = 0;        // the trees are decoded by the wide tables
    uint8_t damaged = 0;     // the stream held bits no code begins with
    // Wide tables: entry = value | (code length << 8); length 0 marks bit
    // patterns no code begins with.
    uint32_t wide_lit_mask = 0, wide_len_mask = 0, wide_dist_mask = 0;
    uint16_t wide_lit[EXPLODE_WIDE_SIZE] = {};
    uint16_t wide_len[EXPLODE_WIDE_SIZE] = {};
    uint16_t wide_dist[EXPLODE_WIDE_SIZE] = {};
};

// Unreduce's bit reader: bitbuf holds bitcnt bits, the next one in bit 0;
// the top `pad` of them lie past the end of the data (zeros).
struct unreduce_bits {
    uint64_t bitbuf = 0;
    int bitcnt = 0;
    int pad = 0;
    int factor = 0;  // compression factor F (method - 1)
};

// Deflate64's decoding tables (decompress/inflate64.cpp), rebuilt for each
// block. A first-level table is indexed by the next LIT64_ROOT (DIST64_ROOT)
// bits; codes longer than that continue in a second-level table placed after
// it. Every prefix has at most one second-level table of at most
// 2^(15 - root) entries and every symbol lies in at most one, which bounds
// the sizes whatever lengths a stream gives.
constexpr uint32_t LIT64_ROOT = 10;
constexpr uint32_t DIST64_ROOT = 8;
constexpr uint32_t CODELEN64_ROOT = 7;  // code-length codes are at most 7 bits
constexpr uint32_t LIT64_SYMBOLS = 288;
constexpr uint32_t DIST64_SYMBOLS = 32;
constexpr uint32_t LIT64_TABLE = (1u << LIT64_ROOT) + LIT64_SYMBOLS * (1u << (15 - LIT64_ROOT));
constexpr uint32_t DIST64_TABLE = (1u << DIST64_ROOT) + DIST64_SYMBOLS * (1u << (15 - DIST64_ROOT));
struct inflate64_tables {
    uint32_t litlen[LIT64_TABLE] = {};
    uint32_t dist[DIST64_TABLE] = {};
    uint32_t codelen[1u << CODELEN64_ROOT] = {};
    uint8_t lens[LIT64_SYMBOLS + DIST64_SYMBOLS] = {};  // a block's code lengths
};

// ---------------------------------------------------------------------------
// The decoder state record
// ---------------------------------------------------------------------------

// A library decoder's context (methods/later.cpp), owned by the decoder state that holds it: the
// code that knows what it is makes it and says how to free it; decompress/ sees only the
// pointer, so it never includes the libraries. Freed with the record (or when a fresh record
// is moved in).
struct dec_library {
    void *p = nullptr;
    void (*free)(void *p) = nullptr;

    dec_library() = default;
    dec_library(const dec_library &) = delete;
    dec_library &operator=(const dec_library &) = delete;
    dec_library(dec_library &&other) noexcept : p(other.p), free(other.free) {
        other.p = nullptr;
        other.free = nullptr;
    }
    dec_library &operator=(dec_library &&other) noexcept {
        if (this != &other) {
            release();
            p = other.p;
            free = other.free;
            other.p = nullptr;
            other.free = nullptr;
        }
        return *this;
    }
    ~dec_library() { release(); }
    void release() {
        if (p != nullptr && free != nullptr) free(p);
        p = nullptr;
        free = nullptr;
    }
};

// Every member starts at zero, so a program's static record costs no file
// space; the method routines set what they use. Everything one entry's decoding
// keeps is here, so two records decode two entries at once.
struct dec_state {
    dec_io *io = nullptr;  // the entry's I/O record (set by the method routine)

    // input path
    uint64_t fin_count = 0;          // compressed bytes not yet read
    uint8_t *in_buff_ptr = nullptr;  // next unread byte of io->in_buff
    uint32_t in_count = 0;           // bytes of io->in_buff not yet moved into vbuff_in
    uint8_t *vinptr = nullptr;       // next unread byte of vbuff_in
    int32_t vcount = 0;              // bytes of vbuff_in not yet taken

    // output path
    uint64_t fout_count = 0;          // the entry's uncompressed size
    uint64_t scgr_count = 0;          // bytes the window engines have passed on so far
    uint8_t *out_buff_ptr = nullptr;  // next free byte of io->out_buff

    // sliding window (explode, unreduce)
    uint32_t bufsize = 0;       // bytes written out per window flush
    uint32_t pbufsize = 0;      // history kept across a flush
    uint8_t *buffer = nullptr;  // window + pbufsize: start of the part written out

    uint8_t vbuff_in[VBUFF_IN_SIZE] = {};
    alignas(64) uint8_t work_area[WORK_AREA_SIZE] = {};

    unshrink_tables us;
    explode_tables ex;
    unreduce_bits ur;
    SfTables sf = {};
    inflate64_tables d64;
    dec_library library;  // the library decoders' context (methods/later.h), made on first use
};

// COPY_MATCH: copies len bytes from dist bytes back to op (the copy may overlap itself, so a short
// distance repeats its bytes) and returns op + len. From a distance of 8 on it copies whole words,
// the last of which may write up to 7 bytes past op + len: the window needs that much slack, and
// those bytes are written again before they are output.
inline uint8_t *COPY_MATCH(uint8_t *op, size_t dist, uint32_t len) {
    const uint8_t *src = op - dist;
    uint8_t *const end = op + len;
    if (dist >= 8) {
        do {
            std::memcpy(op, src, 8);
            op += 8;
            src += 8;
        } while (op < end);
    } else if (dist == 1) {
        std::memset(op, op[-1], len);
    } else {
        for (uint32_t i = 0; i < len; ++i) op[i] = src[i];
    }
    return end;
}

// The sliding window as a whole.
inline uint8_t *window_of(dec_state &s) { return s.work_area; }

// ---------------------------------------------------------------------------
// Routines
// ---------------------------------------------------------------------------

// What an engine needs to know of its entry.
struct dec_entry {
    uint16_t method = 0;
    uint16_t flags = 0;  // general-purpose flags
    uint64_t csize = 0;  // compressed bytes of the stream (an encryption header taken off)
    uint64_t usize = 0;  // declared uncompressed size
};

// An engine: decodes the entry whose data io reads into io's output, with the state s. Returns
// a dec_status. Each method's routine has one of this shape beside it (unstore_entry,
// unshrink_entry, unreduce_entry, explode_entry, inflate64_entry, later_entry), for the
// programs' method tables.
// REQUIRES: io filled (dec_io_start done) and positioned at the entry's data.
using dec_engine_fn = int (*)(dec_state &s, dec_io &io, const dec_entry &entry);

// Starts a compressed entry: s.io = &io, fin_count and fout_count set, the
// input and output cursors at their buffers' starts. Input left from an
// earlier entry is discarded.
void dec_frame(dec_state &s, dec_io &io, uint64_t csize, uint64_t usize);

// Outputs a method 0 entry: csize bytes of entry data go through DWRITE_TEST
// in in_buff-sized blocks; usize only sets fout_count. Returns DEC_OK,
// DEC_TRUNCATED when the data ends first, DEC_OVER_SIZE (csize above the
// declared size) or DEC_WRITE_FAILED.
int unstore(dec_state &s, dec_io &io, uint64_t csize, uint64_t usize);
int unstore_entry(dec_state &s, dec_io &io, const dec_entry &entry);

// Refills vbuff_in; returns the bytes now in it (vinptr at its start), 0 when
// the entry's data is exhausted. Does not touch vcount.
uint32_t get_more(dec_state &s);

// The next input byte 0..255, or -1 once the input is exhausted.
int get_byte(dec_state &s);

// Appends count bytes to out_buff, writing the buffer out each time it fills.
// Returns io->status (nonzero once a write failed).
int FLUSH(dec_state &s, const uint8_t *src, uint32_t count);

// DWRITE_TEST of out_buff up to out_buff_ptr; does not reset out_buff_ptr.
int flush_out(dec_state &s);

// FLUSH of up to count bytes from buffer, cut so that scgr_count never passes
// fout_count.
int FLUSH_SCGR_BUFF1(dec_state &s, uint32_t count);

// Writes out the bufsize bytes at buffer (cut at fout_count), then moves
// pbufsize + WINDOW_MARGIN bytes from window + bufsize down to the window's
// start. The engine then moves its write position back by bufsize.
int flush_scgr_buff(dec_state &s);

// The output path's entry point for a block of decoded bytes, and the one
// place every method's output passes: adds it to io.crc and io.out_count,
// then hands it to io.write. Bytes past io.limit are neither counted nor
// written, and make the status DEC_OVER_SIZE; after a failed write or such a
// cut nothing more is written, and the engines stop on the status. Returns
// io.status.
int DWRITE_TEST(dec_io &io, const uint8_t *buf, uint32_t count);

// Where the programs' output sink sends an entry's bytes: the output mode, whether
// console output is paged, and the entry's pager state. One per entry.
struct entry_sink {
    output_mode option = output_mode::extract;
    int more = 0;
    pager shown;
};

// The programs' output sink (io.write, io.write_ctx the entry's entry_sink):
// the pager when `more` is set, otherwise the handle of out_file. A short write
// fails only while extracting to files; the null device, the console and the
// printer may drop output.
int DWRITE_OUTPUT(void *ctx, const uint8_t *buf, uint32_t count);

// Fills io as the programs use it: entry data from read with read_ctx,
// output through DWRITE_OUTPUT, the given CRC-32 routine, and the program's
// in_buff and out_buff (`buffers`, from allocate_buffers), the entry's sink; then
// dec_io_start(io, declared).
struct io_buffers;
void dec_io_for_program(dec_io &io, const io_buffers &buffers, dec_read_fn read, void *read_ctx,
                        dec_crc_fn crc_fn, uint64_t declared, entry_sink &sink);
