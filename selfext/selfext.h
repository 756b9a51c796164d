// The self-extractor: a small program to whose end a ZIP archive is appended.
// Run, it opens its own executable file as the archive, shows the archive
// comment and extracts the entries that match its file specifications into the
// current or a named directory.
//
// It is the extractor's road with these differences: one archive only (the
// program itself, opened through /proc/self/exe), entries taken in central
// directory order, every fault of the archive's structure fatal, no listing, no
// decryption, no Reduced methods, of the later methods Deflate only (through the
// system's zlib), and a small option set (C, CM, D, N, O, P, Q,
// T, X). Offsets in the appended archive count from the first byte of the
// program.
//
// The state of a run is one record, `state`; the names of this program live in the namespace
// selfext (main, the program entry, excepted).
#pragma once

#include <cstdint>

#include "base/fileio.h"
#include "base/names.h"
#include "base/run_end.h"
#include "base/zipread.h"
#include "decompress/entry.h"

namespace selfext {

// ---- exit codes -------------------------------------------------------------------------------------
// Every code a run of the self-extractor ends with. The out-of-memory codes tell which allocation
// failed.
enum class exit_status : int {
    ok = 0,
    warning = 1,         // a warning was given (the base layer's WARNING sets it)
    too_short = 2,       // the file is shorter than an end record
    no_end = 3,          // no end record, or the program's own file cannot be opened
    mem_spec = 4,        // out of memory: a file specification or the program's path
    mem_table = 5,       // out of memory: the entry table
    mem_dir_record = 6,  // out of memory: a directory record
    mem_buffers = 7,     // out of memory: the work buffers
    mem_end_record = 8,  // out of memory: the copy of the end record and comment
    list_file = 9,       // a list file cannot be opened
    help = 10,           // the help screen was shown for a bad command line
    disk_full = 50,      // an output file cannot be completed
    damaged = 51,        // a header signature is missing, or the directory contradicts itself
};
constexpr int code(exit_status c) { return static_cast<int>(c); }

// How a routine that may end the run came out (base/run_end.h). Empty (false): the run goes on.
// Otherwise the run ends with `code`, and the top level (main) finishes it as `kind` says:
//   help   the line naming what is wrong with the command line (text, after the program's
//          name), then the help screen
//   fatal  the fatal message made of text
// The texts are pointers that live until the program ends (messages, argv, state.in.zip.name,
// out_file.name or the state's own copies); null texts print nothing.
using run_end = run_end_of<exit_status, const char *>;
run_end fatal(exit_status c, const char *s1, const char *s2 = nullptr, const char *s3 = nullptr);
// usage_end: the line naming a bad argument (a, b and c), then the help screen (exit_status::help).
run_end usage_end(const char *a, const char *b, const char *c);

// ---- the state of a run ---------------------------------------------------------------------------
// One file specification, upper-cased.
struct spec_node {
    spec_node *next;
    char text[1];  // the specification, NUL-terminated (allocated to its length)
};

// The file specifications; the list owns its nodes (NEAR_TRY_ALLOC blocks), so a reset frees them.
struct spec_list {
    spec_node *head = nullptr;
    spec_list() = default;
    spec_list(const spec_list &) = delete;
    spec_list &operator=(const spec_list &) = delete;
    spec_list &operator=(spec_list &&other);
    ~spec_list();
};

// A block from NEAR_TRY_ALLOC owned by the state: freed when the state is reset.
template <class T>
struct near_block {
    T *p = nullptr;
    near_block() = default;
    near_block(const near_block &) = delete;
    near_block &operator=(const near_block &) = delete;
    near_block &operator=(near_block &&other) {
        if (this != &other) {
            NEAR_FREE(p);
            p = other.p;
            other.p = nullptr;
        }
        return *this;
    }
    ~near_block() { NEAR_FREE(p); }
};

// Every member starts as zero bytes, so the record takes no room in the program's file.
struct sfx_state {
    // Options and file specifications.
    output_mode option = output_mode::extract;  // T test, C console, P printer
    int dir = 0;                              // D: stored paths are used in output names
    int more = 0;                             // CM: console output through the pager
    int newer = 0;                            // N: only entries newer than an existing file
    int clobber = 0;                          // O: replace existing files without asking
    char *prn_dev = nullptr;                  // P: printer device name (prn_str or user_dev)
    int prn_mode = 0;                         // P: 0, 1 (A) or 2 (B; no form feed after an entry)
    char output_path[NAME_MAX_LEN + 1] = "";  // output directory prefix, empty or ending in '/'
    spec_list file_list;

    // The program and its archive.
    near_block<char> self_path;        // the program's own path as recorded at start
    const char *invoked_as = nullptr;  // as started (argv[0], else self_path): the help shows it
    archive_in in = {};                // the program's own file, read as its archive
    io_buffers buffers = {};           // the two I/O buffers, made once and kept to the end
    zip_end end_info = {};             // the appended archive's end record and directory position
    near_block<uint8_t> ce_ptr;        // the end record (22 bytes) followed by the archive comment
    uint32_t total_entries = 0;        // entries in the directory table (central directory order)
    extract_counts counts;             // what the pipeline counted of the archive's entries
    output_run out = {};               // the output names the archive wrote, the null device of T

    // Texts a usage line may name after the routine that found them has returned.
    char list_line[LINE_BUF_SIZE] = {};  // the line of a list file being read
    char bad_letter[2] = {};             // a letter the printer option does not know
};

// The whole state of the process's run; `state = {}` puts everything back as at start-up.
extern sfx_state state;

// ---- messages ---------------------------------------------------------------------------------------
// Own message of this program: an entry whose name would leave the output directory.
extern char *unsafe_name;
// Usage: the help screen's first words (then the name the program was started under), and the
// line naming a bad argument.
extern char *usage_head;
extern char *sfx_unknown_option;
extern char *sfx_unknown_letter;
extern char *sfx_too_long;
// Own message: a symbolic-link entry whose target leads outside, written as a file.
extern char *unsafe_link;
// Own messages: an entry that decoded to another size than it declares; the archive's summary of
// such entries (after the archive name, before their count).
extern char *bad_size;
extern char *size_count;
// Own messages: an entry whose output file this run wrote (then its name); the archive's
// summaries of such entries and of existing files not overwritten (after the archive name,
// before the count).
extern char *written_before;
extern char *written_count;
extern char *kept_count;
// Own messages: an entry whose data the decoder cannot decode, and one whose data ends before its
// stream does.
extern char *damaged;
extern char *truncated;
// Own progress word of Deflate entries.
extern char *inflating;

// INSTALL_OWN_MESSAGES: descrambles this program's message block and points its identifiers at it.
void INSTALL_OWN_MESSAGES();
// SET_LONG_TEXTS: points banner, help_text and beg_txt at this program's stored texts.
void SET_LONG_TEXTS();

// SFX_HELP: the help screen headed by invoked_as and the closing text; the caller ends with its
// code (help, or ok for --help).
void SFX_HELP();

// ---- command line (sfx_cmdline.cpp) ---------------------------------------------------------------
// PARSE_COMMANDS: sets the options from every argument that begins with '-' (up to "--"); an
// unknown letter ends in the help screen.
run_end PARSE_COMMANDS(char **args);
// PARSE_FILES: every other argument is a list file (@name), the output directory or a file
// specification; `wildcard` is taken when none results.
run_end PARSE_FILES(char **args);
// ADD_SPEC: *added = 1 when the text became a file specification, 0 when it named the output
// directory (exit_status::mem_spec when there is no memory for it).
run_end ADD_SPEC(char *text, int *added);
// TEST_FOR_OUTPATH: *is_dir = 1 (and output_path set) when the text names an output directory;
// one too long ends in the help screen.
run_end TEST_FOR_OUTPATH(char *text, int *is_dir);
// READ_LIST_FILE: *count = lines of the list file read (each passed to ADD_SPEC);
// exit_status::list_file when it cannot be opened.
run_end READ_LIST_FILE(const char *name, int *count);

// ---- Deflate (sfx_inflate.cpp) --------------------------------------------------------------------
// inflate_entry: decodes a method 8 entry through zlib, a dec_engine_fn (decompress/io.h).
int inflate_entry(dec_state &s, dec_io &io, const dec_entry &entry);

// ---- entries (sfx_extract.cpp) --------------------------------------------------------------------
// MATCH_SPEC: 1 when the entry's name, upper-cased, matches a file specification.
int MATCH_SPEC(const central_entry *entry);
// EXTRACT_FILE: extracts, tests, shows or prints one entry through the pipeline
// (decompress/entry.h) under the stub's rules; outcome in messages, state.counts and exit_code.
// A damaged local header (exit_status::damaged) and a full disk (exit_status::disk_full, the partial
// output removed first) end the run.
run_end EXTRACT_FILE(central_entry *entry);

}  // namespace selfext
