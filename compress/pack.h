// compress/pack.h - the archiver's compression step: input path, text test,
// method choice, pack buffer with its spill file, and the entry's data.
//
// The archiver must know an entry's sizes before it writes the local header,
// so each file is compressed first, into the pack buffer; output beyond one
// buffer goes to a spill file in the temporary directory, which has no name
// from the moment it exists. Then either the
// compressed form (spill file, then the pack buffer) or, when that is not
// smaller, the file itself is written after the header.
//
// The input path hands the encoders the file in pieces of the size they ask
// for, but reads the file in blocks of work_size and adds each block to the
// CRC the moment it is read. A hand-out never crosses a block boundary, so it
// can be shorter than asked in the middle of a file: an encoder that needs a
// full buffer keeps asking until read_input returns 0.
//
// State. Nothing here is process-wide: one file's compression lives in a
// Packer (input path, result, pack buffer, spill file), and the encoders'
// tables in a worker's PackEngines, which serve one file after another. So
// several files can be compressed at once, each by its own worker with its
// own Packer and PackEngines, and each gives the bytes a lone run would.
// Nothing here prints or ends the program: failures are kept in
// Packer::status for the caller to report, and the progress word of the
// method chosen is the caller's to print (pack_begin returns the method).
//
// For tests, fuzzers and benchmarks the input can come from memory
// (pack_memory_input) and the compressed bytes can be captured in a vector
// (Packer::capture), so the encoders run without files.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Result of one compression.
struct PackResult {
    uint16_t version = 10;  // version needed to extract, set by the encoder (10; 20 Deflate)
    uint16_t flags = 0;     // general-purpose flag bits the encoder wants (0, or 6 for 8K Implode,
                            // Deflate's level bits)
    uint16_t method = 0;    // 1 Shrink, 6 Implode, 8 Deflate
    uint32_t crc = 0xFFFFFFFFu;  // CRC register of the file, preset 0xFFFFFFFF (not complemented)
    uint64_t size = 0;           // compressed bytes produced
    uint16_t text = 0;           // 1 when the file was classed as text: the internal attributes
};

constexpr uint32_t WORK_SIZE_DEFAULT = 63488;
constexpr uint32_t IMPLODE_MIN_SIZE = 320;  // files up to this size are never imploded

// Methods as pack_begin chooses them.
constexpr int PACK_NONE = 0;  // no encoder runs: an empty file, or storing was asked for
constexpr int PACK_SHRINK = 1;
constexpr int PACK_IMPLODE = 6;
constexpr int PACK_DEFLATE = 8;

// What went wrong in a file's compression; the first failure is kept.
enum PackStatus : int {
    PACK_OK = 0,
    PACK_SPILL_NOT_CREATED,  // the spill file could not be created (no_creat, exit 1)
    PACK_SPILL_SHORT_WRITE,  // a write to the spill file fell short (disk full, exit 14)
};

struct DeflatePool;  // compress/deflate.cpp

// Settings of the compression step, fixed for a run (the archiver's options).
struct PackOptions {
    int implode_text = 1;    // text files above 320 bytes are imploded
    int implode_binary = 1;  // other files above 320 bytes are imploded
    int shrink_ok = 1;       // Shrink can run; when 0 every non-empty file is imploded
    int store_only = 0;      // no encoder runs: every file is stored
    int deflate_level = 0;   // 1..9: every non-empty file is deflated at this level (1 fastest,
                             // 9 smallest); 0: the built-in methods above
    int deflate_threads = 1;  // threads that deflate the chunks of one file at once
    DeflatePool *deflate_pool = nullptr;  // compressors the run's workers share (deflate.h);
                                          // null: each worker has its own
    std::string temp_dir;    // directory of the spill file, "" for the current one
};

// One file's compression. A reset for the next file is `packer = {}` with
// the buffers put back (pack_reset does both).
struct Packer {
    PackOptions opt;  // copied in by the owner
    PackResult result;
    int status = PACK_OK;

    // input path
    int handle = -1;                         // the file being compressed
    uint32_t work_size = WORK_SIZE_DEFAULT;  // size of in_buf and pack_buf
    uint8_t *in_buf = nullptr;               // input block as read from the file
    uint8_t *in_next = nullptr;              // next byte of in_buf not yet handed to an encoder
    uint32_t in_left = 0;                    // bytes of in_buf not yet handed out
    uint32_t blocks_read = 0;  // blocks read from the file (those of length 0 not counted)
    uint32_t in_first = 0;     // length of the first block
    int in_ended = 0;          // a read returned 0: the file is at its end
    // Bytes read from the file since its first byte, for the progress shown on a terminal: also
    // stored into *read_count when set (another thread may look there while a worker
    // compresses), and handed to on_read when set.
    uint64_t bytes_read = 0;
    std::atomic<uint64_t> *read_count = nullptr;
    void (*on_read)(uint64_t bytes_read) = nullptr;

    // memory input (tests, fuzzers, benchmarks); mem_start non-null: input comes from memory
    const uint8_t *mem_start = nullptr;
    const uint8_t *mem_data = nullptr;
    uint32_t mem_size = 0;
    uint32_t mem_left = 0;

    // output
    uint8_t *pack_buf = nullptr;  // compressed output not yet written anywhere
    uint8_t *pack_ptr = nullptr;  // next free byte of pack_buf
    int spill = -1;               // receives each full pack_buf; -1 while it does not exist
                                  // (a file without a name: nothing to remove afterwards)
    std::string spill_name;       // its directory or former name, for messages
    std::vector<uint8_t> *capture = nullptr;  // when set, put_compressed appends here instead

    // held data (pack_hold): the entry's whole data, kept apart from the
    // buffers, which the Packer no longer uses
    int holding = 0;
    std::vector<uint8_t> held;

    // Test hook: when set, pack_run calls it with the method chosen (1 or 6)
    // instead of the encoder.
    void (*engine_hook)(Packer &pk, int method, uint64_t u) = nullptr;
};

struct ShrinkState;   // compress/shrink.cpp
struct ImplodeState;  // compress/implode.cpp
struct DeflateState;  // compress/deflate.cpp

// A worker's encoder tables, made on first use and kept for later files.
// Every encoder starts each file from a fixed state, so which files a worker
// compressed before never shows in the output.
struct PackEngines {
    PackEngines();
    ~PackEngines();
    PackEngines(const PackEngines &) = delete;
    PackEngines &operator=(const PackEngines &) = delete;

    std::unique_ptr<ShrinkState, void (*)(ShrinkState *)> shrink;
    std::unique_ptr<ImplodeState, void (*)(ImplodeState *)> implode;
    std::unique_ptr<DeflateState, void (*)(DeflateState *)> deflate;
    // Implode's match search: 1 (the default) the fast indexes, 0 the plain
    // walk; both give identical output (see compress/implode.h).
    int implode_fast_search = 1;
};

// A Packer's two buffers of work_size bytes, owned.
struct PackBuffers {
    explicit PackBuffers(uint32_t size = WORK_SIZE_DEFAULT);
    uint32_t size;
    std::unique_ptr<uint8_t[]> in;
    std::unique_ptr<uint8_t[]> pack;
};

// ---------------------------------------------------------------------------
// Routines
// ---------------------------------------------------------------------------

// 1 when the sample looks like text: the weights of at most 2048 bytes (from
// offset 10240 when the buffer holds 12288 bytes or more, else from 0; an
// odd last byte is never looked at) add up to at most 255.
int is_text(const uint8_t *buf, uint32_t count);

// Makes pk ready for a new file: every field back to its start value, then
// the options and the buffers of bufs.
void pack_reset(Packer &pk, const PackOptions &opt, PackBuffers &bufs);

// The encoders' input: refills in_buf with one block (work_size bytes, CRC of
// the whole block at once) when it is empty, then copies min(requested,
// in_left) bytes to dst. Returns the count copied, 0 at the end of the file
// (and from the first failure of pk.status on, so that an encoder stops).
uint32_t read_input(Packer &pk, uint8_t *dst, uint32_t requested);

// Appends count bytes to the compressed output: the pack buffer, with each
// full buffer written to the spill file (created on the first overflow).
// A failure sets pk.status; later bytes are dropped.
void put_compressed(Packer &pk, const uint8_t *bytes, uint32_t count);

// First half of a file's compression: reads the open file `handle` (or the
// memory input when handle is -1) for its first block, classes it as text
// or not, starts the CRC. u is the size the directory scan found. Returns
// the method that pack_run will use: PACK_NONE for an empty file or when
// the options ask for storing, PACK_DEFLATE when they ask for Deflate, else
// PACK_IMPLODE or PACK_SHRINK.
int pack_begin(Packer &pk, int handle, uint64_t u);

// Second half: runs the method chosen, filling pk.result; the compressed
// bytes are in the spill file and the pack buffer. With PACK_NONE and
// store_only the rest of the file is read for its CRC.
void pack_run(Packer &pk, PackEngines &eng, int method, uint64_t u);

// Both halves; returns the method.
int pack_file(Packer &pk, PackEngines &eng, int handle, uint64_t u);

// After pack_run: 1 when the entry is to be stored (no encoder ran, or the
// compressed form is not smaller than u); the spill file is then closed.
int pack_choose_stored(Packer &pk, int method, uint64_t u);

// After pack_choose_stored: when the entry's data is all in memory (no spill
// file, no failure, and when stored, the whole file read in its first block),
// copies it into pk.held and lets go of the buffers and of the file, which
// pack_write_data then no longer needs. So a file compressed ahead of its
// turn waits for it holding only its own bytes. Returns 1 when it did.
int pack_hold(Packer &pk, int stored);

// The encryption step of an entry's data: apply encrypts n bytes in place,
// the cipher's state (kept by the caller) running on from block to block.
struct PackCipher {
    void (*apply)(void *state, uint8_t *block, uint32_t n);
    void *state;
};

// Writes the entry's data through write(): the held data (pack_hold); or
// when stored, the file `handle` again from its start (or in_buf, when it
// holds the whole file as read); otherwise the spill file followed by the
// pack buffer. Each block goes through in_buf (the held data in place) and
// is encrypted in place first when `encrypt` is not null (traditional
// encryption with the keys as left by the encryption header, or AES).
void pack_write_data(Packer &pk, int handle, int stored, const PackCipher *encrypt,
                     void (*write)(const uint8_t *, uint32_t));

// Closes the spill file when it exists (which removes it).
void pack_close_spill(Packer &pk);

// The input path reads from data[0..size) in work_size blocks, exactly as
// from a file. Starts a fresh file: in_left 0, result.crc 0xFFFFFFFF, size 0.
void pack_memory_input(Packer &pk, const uint8_t *data, uint32_t size);

// Compresses data[0..size) from memory with one encoder (PACK_SHRINK,
// PACK_IMPLODE, or PACK_DEFLATE at level 6) and the text class given, appending the compressed bytes to
// *out; returns the result record (tests, fuzzers, benchmarks). u is the
// size the encoder is told (the directory size); blocks of work_size bytes.
PackResult pack_memory(PackEngines &eng, int method, const uint8_t *data, uint32_t size, int text,
                       uint64_t u, std::vector<uint8_t> *out,
                       uint32_t work_size = WORK_SIZE_DEFAULT);
