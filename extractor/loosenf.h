// extractor/loosenf.h - the extractor's program state and routines.
//
// A run goes: PARSE_COMMANDS and PARSE_FILES over the arguments, then
// process_zips, which opens every archive that matches the archive specification, reads its
// directory (OPEN_ZIP -> READ_ZIP_DIR -> read_central_dir) and either lists
// it (list_zip) or walks its entries in file order (extract_zip), handing each
// selected entry to EXTRACT_FILE.
//
// The state shared with the base layer (ansi_flag, exit_code, out_file, password) lives in the
// base headers; the extractor's own is one record, `state`, of one part per phase. Every
// name of the extractor lives in the namespace loosenf (main excepted).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/fileio.h"
#include "base/names.h"
#include "base/run_end.h"
#include "base/sys.h"
#include "base/zipread.h"
#include "decompress/entry.h"

namespace loosenf {

// ---------------------------------------------------------------------------
// Exit codes: every code a run of the extractor ends with. The out-of-memory
// codes tell which allocation failed.
// ---------------------------------------------------------------------------

enum class exit_status : int {
    ok = 0,
    warnings = 1,          // a warning was given (damage, a CRC error, a wrong password, ...)
    mem_spec = 4,          // out of memory: a file specification or the password
    mem_table = 5,         // out of memory: an archive's directory table
    mem_end_record = 8,    // out of memory: an archive's end record and comment
    not_found = 9,         // no archive matches the specification, or a list file cannot be opened
    help = 10,             // the help screen for a bad command line, or for none at all
    nothing_matched = 11,  // no entry of any archive matched (and none was damaged)
    disk_full = 50,        // an entry's output could not be written
};
constexpr int code(exit_status c) { return static_cast<int>(c); }

// How a routine that may end the run came out. Empty (false): the run goes
// on. Otherwise the run ends with `code`, and main finishes it as `kind` says:
//   help   the usage line made of `text` when there is one, then the help screen
//   fatal  the fatal message made of `text` (FATAL_MESSAGE)
// Texts that are empty print nothing.
using run_end = run_end_of<exit_status>;
run_end fatal(exit_status c, const char *s1, const char *s2 = nullptr, const char *s3 = nullptr);
// help_end: the help screen, exit code 10. usage_end: first the line naming
// what is wrong with the command line (a, b and c after the program's name).
run_end help_end();
run_end usage_end(const char *a, const char *b, const char *c);

// One file specification, upper-cased, in a list linked at its head. The text as typed follows
// the upper-cased one (typed_spec). exact_only: the specification has no wildcards and some entry
// of the archive at hand has exactly its name, so it selects only entries of exactly that name
// (set for each archive by CHOOSE_EXACT_SPECS).
struct spec_node {
    spec_node *next;
    int exact_only;
    char text[1];  // NUL-terminated, allocated to twice its length and two NULs
};
inline const char *typed_spec(const spec_node *s) { return s->text + std::strlen(s->text) + 1; }

// The file specifications: the head of the list, which owns every node (from malloc), so a
// reset frees them.
struct spec_chain_free {
    void operator()(spec_node *head) const;
};
using spec_list = std::unique_ptr<spec_node, spec_chain_free>;

constexpr uint32_t SPEC_MAX = NAME_MAX_LEN;  // longest archive spec or output path

// The attribute mask at start: the read-only, hidden and system bits of an entry are dropped
// unless -J keeps them.
constexpr uint16_t ATTR_MASK_DEFAULT =
    static_cast<uint16_t>(~(ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM));
// The archives the archive specification finds: plain files, read-only and hidden ones too.
constexpr uint16_t SEARCH_ARCHIVES = ATTR_READONLY | ATTR_HIDDEN | SEARCH_NO_ARCHIVE_BIT;

// ---------------------------------------------------------------------------
// The state of a run, by the phase that owns it
// ---------------------------------------------------------------------------

// The options and names of the command line (cmdline.cpp); read everywhere.
struct options_state {
    output_mode option = output_mode::extract;  // -t test, -c console, -p printer
    int dir = 0;                             // -d: stored paths are used in output names
    int more = 0;                            // -cm: console output through the pager
    int newer = 0;                           // -n: only entries newer than an existing file
    int clobber = 0;                         // -o: overwrite without asking
    uint16_t attr_mask = ATTR_MASK_DEFAULT;  // applied to an entry's DOS attributes
    const char *prn_dev = nullptr;           // printer device for -p (prn_str at start-up)
    int prn_mode = 0;                        // -pa 1, -pb 2: no form feed after an entry
    int view = 0;                            // -v: list instead of extracting
    int brief = 0;                           // -vb: short listing
    int sort_key = 0;  // listing order 0..6 (file, name, date, size, ratio, ext, crc)
    int reverse = 0;   // -vr: list last first
    int jobs = 0;      // --jobs N: entries tested or extracted at once (0: one per core)
    char zip_spec[SPEC_MAX + 1] = {};     // archive specification, default extension added
    size_t ext_added = 0;                 // length of the default extension added to it
    char output_path[SPEC_MAX + 1] = {};  // output prefix: empty, or ending in '/'
    spec_list file_list;                  // file specifications
    // The copy of the -s password that `password` points at (from malloc; the argument itself
    // is blanked).
    std::unique_ptr<char, void (*)(void *)> password_copy{nullptr, std::free};
};

// The open archive (zipdir.cpp) and the counts of the run.
struct archive_state {
    archive_in in = {};         // the archive being read (zip: its name and handle)
    io_buffers buffers = {};    // the serial path's two I/O buffers, made for each archive
    zip_end end_info = {};      // the open archive's end record and directory position
    uint8_t *ce_ptr = nullptr;  // the end record (22 bytes) followed by the archive comment
    uint32_t entry_count = 0;   // entries in entry_table (the end record's total)
    extract_counts counts;      // what the pipeline counted of the current archive's entries
    output_run out = {};        // the output names this archive wrote, the null device of -t
    int matched_any = 0;  // some entry of some archive was extracted, tested or listed
};

struct extractor_state {
    options_state opt;
    archive_state arc;
};

// The whole state of the process's run; `state = {}` puts everything back as at start-up
// (free_dir first: the directory's blocks are not owned by the record).
extern extractor_state state;

// ---------------------------------------------------------------------------
// Extractor-only messages (the shared identifiers are in base/messages.h)
// ---------------------------------------------------------------------------

extern char *msg_nothing_matched;  // no entry of any archive matched (exit 11)
extern char *msg_encrypted;        // encrypted entry and no password: then the name
extern char *msg_bad_password;     // encryption header does not fit: then the name
extern char *msg_unsafe_name;      // a name that would leave the output directory: then it
extern char *msg_too_long;         // an argument that does not fit its buffer: then it
extern char *msg_skipped_head;     // archive summary: after the archive name, before the count
extern char *msg_skipped;          // archive summary: after the count of refused entries
extern char *msg_unknown_option;   // usage: then the option
extern char *msg_unknown_letter;   // usage: after the option, then the letter
extern char *msg_needs_text;       // usage: after the option (-s without a password)
extern char *msg_no_archive;       // usage: no archive named
extern char *msg_unsafe_link;      // a symbolic link leading outside, written as a file: then it
extern char *msg_bad_size;         // the entry decoded to another size than it declares
extern char *msg_size_count;       // archive summary: after the archive name, before the count
extern char *msg_written_before;   // an entry whose output file this run wrote: then its name
extern char *msg_written_count;    // archive summary: after the archive name, before the count
extern char *msg_kept_count;       // archive summary: after the archive name, before the count
extern char *msg_damaged;          // the decoder found data it cannot decode
extern char *msg_truncated;        // the entry's data ended before its stream
extern char *msg_too_much_memory;  // the entry's window is beyond the run's memory budget

// Installs the shared block, the extractor's block, the listing words and the long texts.
void install_extractor_messages();

// ---------------------------------------------------------------------------
// Routines
// ---------------------------------------------------------------------------

// Command line. argv is null-terminated and starts after the program name
// (and after a quiet-start argument). A bad argument ends in the help screen,
// a list file that cannot be opened in exit code 9.
run_end PARSE_COMMANDS(char **argv);
run_end PARSE_FILES(char **argv);
// ADD_SPEC: *added = 1 for a specification, 0 for the output directory.
run_end ADD_SPEC(const char *text, int *added);
// TEST_FOR_OUTPATH: *is_dir = 1 when the text names an output directory (then
// it becomes output_path).
run_end TEST_FOR_OUTPATH(const char *text, int *is_dir);
// READ_LIST_FILE: adds the lines of the list file; *count = the lines read.
run_end READ_LIST_FILE(const char *name, uint32_t *count);

// Archives. OPEN_ZIP, READ_ZIP_DIR and read_central_dir set *skipped to 0
// when the directory is loaded, to 1 when the archive was skipped (reported
// and closed); they return a fatal end only when memory runs out. process_zips
// ends with a fatal end when no archive or no entry matched, and passes on
// the fatal end of an entry (disk full) with the archive closed and its
// directory freed.
run_end process_zips();
run_end OPEN_ZIP(uint64_t size, int *skipped);
run_end READ_ZIP_DIR(uint64_t size, int *skipped);
run_end read_central_dir(int *skipped);
run_end extract_zip();
void free_dir();
void list_zip();

// Entries.
int MATCH_SPEC(const central_entry *entry);  // 1 when a specification selects the entry
void CHOOSE_EXACT_SPECS();  // after an archive's directory is read: sets each spec's exact_only
// EXTRACT_FILE: the entry through the pipeline (decompress/entry.h) under the extractor's rules;
// a fatal end when the output cannot be written.
run_end EXTRACT_FILE(central_entry *entry);
// The extractor's rules for the pipeline.
entry_rules extractor_rules();

// Parallel testing and extraction (parallel.cpp). extract_in_parallel: 1 when the archive's
// entries go through workers (testing or extracting to files with --jobs above 1, or on more than
// one core by default). extract_entries_parallel: every selected entry of the archive, with the
// text, files, counts and exit code of EXTRACT_FILE called on each in turn; a fatal end (a full
// disk) gives up the entries after it.
int extract_in_parallel();
run_end extract_entries_parallel(entry_rules rules);

}  // namespace loosenf
