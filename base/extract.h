// Output of extracted entries, shared by the extractor and the self-extractor: name safety, the
// directories of an output path, the overwrite question, the file or device an entry is written
// to, and its close.
//
// Output names never leave the output directory: a leading '/' and drive prefixes "X:" are
// dropped from stored names, a name with a ".." component (or nothing left to name a file) is
// refused, '.' and empty components are dropped, and a stored path (with -d) that leads through
// a symbolic link below the output directory is refused. Whatever stands at an output name (a
// file, a hard or symbolic link, a dangling link) is asked about before it is replaced, and is
// replaced by one rename once the new file is complete, never written through; a failed
// extraction leaves it as it was. A file this run wrote is never replaced by a later entry.
//
// The two programs differ only in what extract_rules holds.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "base/console.h"
#include "base/fileio.h"

struct central_entry;

// output_path_fits: 1 when an output directory prefix of `length` characters (its closing '/'
// included) is one the programs take: no longer than the longest path they handle. Longer ones
// are refused, never cut.
inline int output_path_fits(size_t length) { return length <= NAME_MAX_LEN; }

// The output names written for the current archive (forget_written empties it): the names, each
// ended by a NUL, one after another in `text`, and an open-addressed table of their offsets in it
// plus 1 (0: a free slot), never more than half full. Room is made (and held) before an entry's
// file is created, so that the name can always be remembered once the file is in place, however
// many entries are being written at once.
struct written_names {
    char *text;
    size_t used, cap;
    size_t *slot;
    size_t slots, count;
    size_t held_names, held_bytes;  // room held for the names of files being written
};

// What the output of one run keeps from entry to entry; the program owns it (in its state) and
// hands it over in extract_rules. All zero at start, so it takes no room in a program's file.
struct output_run {
    written_names written;
    // Testing writes to the null device: one handle, opened by the first entry tested, serves
    // the run.
    int null_open;
    int null_handle;
};

// What each program decides for itself. The state shared through the base headers (out_file,
// exit_code) is read from there.
struct extract_rules {
    output_run *run = nullptr;  // the program's output record for the run (never null)
    output_mode option = output_mode::extract;  // where the entries go
    int dir = 0;   // stored paths are used in output names (-d)
    int more = 0;  // console output goes through the pager (-cm)
    const char *output_path = "";      // output directory prefix: empty or ending in '/'
    const char *printer = nullptr;     // printer device name (PRN, LPT1..LPT4, COM1..COM4)
    int newer = 0;                     // only entries newer than an existing file
    int clobber = 0;                   // replace existing files without asking
    uint16_t attr_mask = 0xFFFF;       // applied to the DOS attributes of an entry made on DOS
    int question_warns = 0;            // the overwrite question is a warning (exit code 1)
    const char *unsafe_msg = nullptr;  // warning for a name that would leave the output directory
    const char *creat_msg = nullptr;   // warning for an output file that cannot be created
    const char *link_msg = nullptr;    // warning for a symbolic link written as a file
    const char *own_msg = nullptr;     // warning for an entry whose output file this run wrote
    // A program that writes several entries at once (parallel extraction) settles what stands at
    // an output path before OPEN_OUTPUT looks at it: settle(settle_ctx, path, OUTPUT_SETTLE_PATH)
    // is called with the path of an entry's file (or, with -d, of a stored directory) before
    // anything there or on the way to it is examined or made, and OUTPUT_SETTLE_QUESTION before
    // the overwrite question about it is asked. Null: one entry at a time, nothing to settle.
    void (*settle)(void *ctx, const char *path, int what) = nullptr;
    void *settle_ctx = nullptr;
};

enum output_settle : int {
    OUTPUT_SETTLE_PATH = 0,
    OUTPUT_SETTLE_QUESTION = 1,
};

// The file of one entry being extracted, from OPEN_OUTPUT to CLOSE_OUTPUT: the output is made
// under a temporary name beside the output name and renamed over it at the end. `file` holds the
// handle and the output name; the record of the entry at hand is kept in base, and out_file shows
// its handle and name. A program that lets a worker write an entry parks the entry's record
// (OUTPUT_PARK) and resumes it for the close (OUTPUT_RESUME).
struct output_file {
    file_rec file = {};  // filled by OUTPUT_PARK
    char temp_name[NAME_MAX_LEN + 1] = {};
    volatile sig_atomic_t temp_live = 0;  // the temporary file exists (a break removes it)
    mode_t final_mode = 0;                // permission bits once complete
    const char *creat_msg = nullptr;      // warning for an output name that cannot be made
    // A symbolic-link entry: where its link stands below the output directory (directories
    // between them), and the warning for a target that would lead outside.
    int link_entry = 0;
    int link_depth = 0;
    const char *link_msg = nullptr;
    size_t held = 0;  // room held in the table of names written, for its name
};

// The most entries parked at once.
constexpr int OUTPUT_PARKED_MAX = 1024;

// OUTPUT_PARK: moves the entry at hand (the output OPEN_OUTPUT made ready: out_file and its
// temporary file) into `o`, which must stay where it is until it is resumed; out_file is then
// free for the next entry. A break removes the temporary files of parked entries too. 0 when
// OUTPUT_PARKED_MAX entries are parked already (nothing moved).
int OUTPUT_PARK(output_file &o);
// OUTPUT_RESUME: makes the parked entry `o` the entry at hand again (out_file its handle and
// name), for CLOSE_OUTPUT or DISCARD_OUTPUT.
void OUTPUT_RESUME(output_file &o);

// What OPEN_OUTPUT made of an entry.
enum output_status : int {
    OUTPUT_SKIPPED = 0,         // nothing to write (reported where that is due), or not newer
    OUTPUT_READY = 1,           // out_file is ready for the entry's output
    OUTPUT_WRITTEN_BEFORE = 2,  // this run wrote a file of that output name: skipped, warned
    OUTPUT_KEPT = 3,            // the overwrite question was answered n: the existing one stays
};

// safe_part: the part of a stored name that may be placed under the output directory (leading
// '/' and drive prefixes "X:" dropped), or null when a path component is "..".
const char *safe_part(const char *name);

// normal_name: drops the '.' and empty components of a name in place ("./a//b/." becomes
// "a/b"); a name that ends in '/' keeps its last '/' when something is left. The name is then
// as deep below the output directory as its slashes say.
void normal_name(char *name);

// leads_through_link: 1 when a directory named in the stored path `part` exists below
// output_path as a symbolic link: a file made through it could land anywhere. Directories that
// do not exist yet are made by us, never links.
int leads_through_link(const char *output_path, const char *part);

// CREAT_DIR: creates every directory of output_path + name up to the name's last '/'. Failures
// (directories that exist already) are ignored.
void CREAT_DIR(const char *output_path, const char *name);

// device_path: this system's device for a printer or serial port name: PRN and LPT1..LPT4 are
// /dev/lp0..3, COM1..COM4 /dev/ttyS0..3 (case ignored), made in the caller's buffer `room`. Any
// other name is returned as it is.
constexpr size_t DEVICE_PATH_ROOM = 16;
const char *device_path(const char *name, char (&room)[DEVICE_PATH_ROOM]);

// ask_overwrite: the warning head (a warning that sets the exit code when as_warning), "file",
// the name and the question; waits for y or n and echoes it. 1 for y, 0 for n; the end of the
// input answers n.
int ask_overwrite(const char *name, int as_warning);

// OPEN_OUTPUT: makes out_file ready for the entry's output in the rules' mode (option): the
// null device (test; opened once for the run, kept in rules.run), the console, the printer, or a file under
// rules.output_path (the output directory and, with rules.dir, the entry's directories are made
// when missing). Returns OUTPUT_READY when out_file is ready; OUTPUT_SKIPPED when the entry is
// skipped (reported where that is due: a name refused, a file that cannot be created, a device
// that cannot be opened; an existing file that is not older with -n is skipped silently);
// OUTPUT_WRITTEN_BEFORE when this run already wrote a file at that output name (warned with
// rules.own_msg; -o does not change it); OUTPUT_KEPT when the overwrite question about whatever
// stands at the name (lstat: a file, a link, a dangling link) was answered n.
// The permission bits of a file follow the entry's mode or the default (see CLOSE_OUTPUT); where
// rules.attr_mask drops the read-only attribute, a mode without the owner's write bit gets it.
int OPEN_OUTPUT(const central_entry *entry, const extract_rules &rules);

// forget_written: the output names written so far (in `run`) are forgotten and their memory
// freed. A program calls it when it is done with an archive: the rule that a run never replaces
// a file it wrote holds within one archive.
void forget_written(output_run &run);

// CLOSE_OUTPUT: ends the output of an entry opened by OPEN_OUTPUT. A device is closed; the
// console and the null device of a test stay open. An extracted file gets the entry's date and
// time and its permission bits (those of the entry's Unix mode when it is a regular file's and
// was made on host 0 or 3, otherwise 0666 less the umask; a read-only attribute the mask keeps
// then removes the write bits, and where the mask drops it a mode gets the owner's write bit) and
// is renamed over its output name, unless the entry is not complete (damaged) and something stands at that name:
// then the temporary file is removed and the old file stays as it was.
// A symbolic-link entry (host 3, link mode, its target as data) becomes a symbolic link when
// the target is relative and, resolved from the link's real directory (as deep as its
// normalised name says), stays inside the output directory; otherwise it is a regular file
// holding the target text, with a warning (rules.link_msg) naming it.
// Returns 1 when the output is in place (its name is then remembered in rules.run), 0
// when it was dropped (a failed rename is reported with the rules' creat_msg).
int CLOSE_OUTPUT(const central_entry *entry, int complete, const extract_rules &rules);

// DISCARD_OUTPUT: closes and removes a file being extracted (its temporary file; what stands at
// the output name is left alone). For the fatal end of a full disk, and for an entry whose output
// was cut at its declared size or refused for its memory.
void DISCARD_OUTPUT(const extract_rules &rules);
