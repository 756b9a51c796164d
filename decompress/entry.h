// decompress/entry.h - one entry from the archive to its output, the same way in the extractor
// and in the self-extractor.
//
//   archive --read step--> decoder (the method's engine) --dec_io--> output (base/extract.h)
//
// extract_entry runs the steps every selected entry goes through, in this order: the refusal
// (methods the program does not decode, patched data, strong encryption, a version too new; an
// AES entry is judged by the method its 0x9901 extra field names), the password, the local
// header, the encryption header, the output (OPEN_OUTPUT), the engine of the entry's method with
// its progress word, the cipher's finishing check (AES: the authentication code), the verdict on
// size and CRC with its message and count, then the close or the discard of the output.
//
// It lives here, above the engines and below the programs, because it runs the engines and the
// base library cannot see them (decompress/ links base/). The programs differ only in what they
// hand it in an entry_rules record: the methods they decode (a table of engines, so that a program
// links only the engines it names), the CRC-32 routine, the ciphers (none: the encryption flag is
// not examined; no AES cipher: AES entries are refused), what a damaged local header does, the
// output rules and the messages.
#pragma once

#include <cstdint>

#include "base/crypt.h"
#include "base/extract.h"
#include "base/zipread.h"
#include "decompress/io.h"

struct central_entry;

// ---------------------------------------------------------------------------
// Engines and the method table
// ---------------------------------------------------------------------------

// One row of a program's method table (engines: dec_engine_fn, decompress/io.h): methods first..last are decoded by `decode`, whose
// progress word is the message identifier `word` points at (messages are installed at run time).
struct dec_method {
    uint16_t first;
    uint16_t last;
    dec_engine_fn decode;
    char *const *word;
};

// The row of the table that decodes `method`, or null.
const dec_method *find_method(const dec_method *table, uint32_t count, uint16_t method);

// ---------------------------------------------------------------------------
// The read step
// ---------------------------------------------------------------------------

enum cipher_status : int {
    CIPHER_OK = 0,         // the key fits: the entry's data follows
    CIPHER_BAD_KEY = 1,    // the encryption header says the key is wrong
    CIPHER_NO_MEMORY = 2,  // no memory for the cipher's state
};

struct entry_source;

// A decryption step between the archive and the engines, one per kind of encryption. Its state
// is the entry_source's: traditional encryption's keys, or a state of the cipher's own that
// decompress/ never looks into (AES lives in methods/, which the self-extractor never links).
struct entry_cipher {
    // Reads the entry's encryption header at the archive's position and sets src up for the
    // entry's data under this key; takes the header's bytes (and any trailer) off *csize. A
    // cipher_status. Whatever it returns, close (when there is one) is called after it.
    int (*open)(entry_source &src, const char *key, const central_entry *entry, uint64_t *csize);
    // Decrypts count bytes of entry data in place, its state running on.
    void (*decrypt)(entry_source &src, uint8_t *buf, uint32_t count);
    // After the decoder: reads the entry data it left and checks what the cipher vouches for
    // (AES: the authentication code stored after the data). 1 when the data is authentic.
    // Null: nothing to check.
    int (*finish)(entry_source &src) = nullptr;
    // Gives back the state open made, its keys wiped. Null: open makes none.
    void (*close)(entry_source &src) = nullptr;
};

// Where an entry's data comes from: the archive, through the cipher when the entry is encrypted.
// One record per entry; io.read_ctx points at it, so that two entries never share a key state.
struct entry_source {
    const entry_cipher *cipher = nullptr;  // null: the bytes as they stand
    crypt_keys keys;                       // traditional encryption's state for this entry
    void *state = nullptr;                 // another cipher's state, made by its open step
    uint64_t left = UINT64_MAX;            // bytes of entry data not yet read
    int crc_stored = 1;                    // 0: the entry carries no CRC-32 (AE-2)
    archive_in *in = nullptr;              // the archive the entry is read from
    // -1: the data is read through the archive's read-ahead window (DREAD_ZIP of `in`), by the
    // main thread. A worker's entry is read from this handle at `pos` instead, by position.
    int handle = -1;
    uint64_t pos = 0;

    entry_source() = default;
    entry_source(const entry_source &) = delete;
    entry_source &operator=(const entry_source &) = delete;
    ~entry_source() {
        if (cipher != nullptr && cipher->close != nullptr) cipher->close(*this);
    }
};

// io.read for an entry_source: reads from the archive, never past src.left, and decrypts when it
// has a cipher.
uint32_t read_entry_source(void *src, uint8_t *dst, uint32_t count);

// read_entry_raw: the next count bytes of the archive where the source stands, as they are
// stored (no cipher, no limit): what a cipher reads after the entry's data. Returns the count read.
uint32_t read_entry_raw(entry_source &src, uint8_t *dst, uint32_t count);

// ---------------------------------------------------------------------------
// The pipeline
// ---------------------------------------------------------------------------

// What the pipeline counted of an archive's entries, for the program's summary.
struct extract_counts {
    uint32_t error = 0;           // entries that failed their CRC or their decoder
    uint32_t size = 0;            // entries that decoded to another size than they declare
    uint32_t refused = 0;         // entries refused for their method, flags or version
    uint32_t written_before = 0;  // entries skipped: this run wrote their output file
    uint32_t kept = 0;            // existing files kept: the question was answered n
};

// What differs between the programs.
struct entry_rules {
    const dec_method *methods = nullptr;  // the methods decoded; every other one is refused
    uint32_t method_count = 0;
    dec_crc_fn crc_fn = nullptr;           // the CRC-32 routine of the output
    const entry_cipher *cipher = nullptr;  // null: the encryption flag is not examined
    const entry_cipher *aes = nullptr;     // null: AES entries (method 99) are refused
    const char *key = nullptr;             // the password (null or empty: none given)
    int local_damage_ends = 0;  // a damaged local header ends the run (else: warned, skipped)
    int form_feed = 0;          // a form feed follows every entry sent to the printer
    extract_rules output;
    // Warnings (then the entry's name): encrypted and no password given, wrong password.
    const char *no_key_msg = nullptr;
    const char *bad_key_msg = nullptr;
    // Warnings on a failed entry: another size, damaged data, data ending early, too much memory.
    const char *bad_size_msg = nullptr;
    const char *damaged_msg = nullptr;
    const char *truncated_msg = nullptr;
    const char *no_memory_msg = nullptr;
};

// How extract_entry came out.
enum entry_end : int {
    ENTRY_DONE = 0,            // the run goes on, whatever became of the entry (reported, counted)
    ENTRY_DISK_FULL = 1,       // the output could not be written: the partial file is removed,
                               // out_file.name names it
    ENTRY_LOCAL_DAMAGED = 2,   // local_damage_ends: the local header is damaged (*fault says how)
    ENTRY_LOCAL_NO_MEMORY = 3, // local_damage_ends: no memory to read the local header
};

// An entry between the pipeline's two halves, for a program that runs the engines in worker
// threads: extract_entry_begin (main thread: everything up to the output and the progress word),
// extract_entry_decode (any thread: the engine and the cipher's check, printing nothing), and
// extract_entry_end (main thread, in archive order: the verdict, its message and count, the
// close or the discard). extract_entry is the three in a row.
struct entry_work {
    dec_entry job;                   // method (an AES entry's real one), flags, sizes
    const dec_method *m = nullptr;  // its row of the method table
    entry_source src;                // where its data comes from
    int status = DEC_OK;             // the engine's result (damage when the cipher's check fails)
    int authentic = 1;               // 0: the cipher's check failed (nothing of it is kept)
    entry_sink sink;                 // where its bytes go: the rules' mode, the pager's state
};

// Returned by extract_entry_begin (never by extract_entry): the output is ready (out_file) and
// the progress word printed; the entry goes on to extract_entry_decode.
constexpr int ENTRY_DECODE = 4;

// The first half: returns ENTRY_DECODE, or what extract_entry returns for an entry that ends
// there. The archive `in` then stands at the entry's data.
int extract_entry_begin(archive_in &in, const central_entry *entry, const entry_rules &rules,
                        extract_counts &counts, zip_status *fault, entry_work &w);
// The CRC-32 routine for the entry's output: the rules' one, or none for an entry that stores no
// CRC-32 (AE-2).
dec_crc_fn entry_crc_fn(const entry_work &w, const entry_rules &rules);
// The engine over io, which the caller fills (io.read_ctx = &w.src, dec_io_start done), then the
// cipher's check. Prints nothing and touches no shared state but what io and w.src point at.
void extract_entry_decode(dec_state &decoder, entry_work &w, dec_io &io);
// The second half, with out_file the entry's output again: ENTRY_DONE or ENTRY_DISK_FULL.
int extract_entry_end(const central_entry *entry, entry_work &w, const dec_io &io,
                      const entry_rules &rules, extract_counts &counts);

// Extracts, tests, shows or prints one entry of the archive `in` through `decoder`, the program's
// decoder state, and the program's two I/O buffers.
// Warnings and the progress line are printed here; counts gets what the summary needs.
// Returns an entry_end; *fault is the local header's status.
int extract_entry(dec_state &decoder, const io_buffers &buffers, archive_in &in,
                  const central_entry *entry, const entry_rules &rules, extract_counts &counts,
                  zip_status *fault);
