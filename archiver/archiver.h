// The archiver: one archive per run, changed by writing a new one.
//
// A run goes through fixed phases, each in its own source file:
//   options.cpp  start-up settings: the config file, the command line, the conflict check
//   gather.cpp   archive name, file specifications and list files, the directory scans
//   plan.cpp     opening and reading the old archive, the rule applied to every file found,
//                deletion selection, and the after-run treatment of moved and incremental files
//   writer.cpp   the new archive: copied and compressed entries, the central directory, the
//                replacement of the old archive, comments, and the clean-up of a broken run
//   listing.cpp  the view command
//   messages.cpp the archiver's message block, banner and help text
//   driver.cpp   cinch2_main: start-up and the order of the phases
//
// The old archive is never modified before the new one is complete: every change goes to a
// temporary archive that replaces the old one by one atomic rename at the end. A break or a fatal
// error before that removes the temporary archive; it has no name until it is complete, and spill
// files never have one, so even a killed process leaves nothing behind.
//
// The state of a run is one record, `state`, of one part per phase; the names live in the namespace
// archiver (cinch2_main, the program entry, excepted).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archiver/writeback.h"
#include "base/fileio.h"
#include "base/names.h"
#include "base/run_end.h"
#include "base/zipread.h"

namespace archiver {

// ---- exit codes -------------------------------------------------------------------------------------
// Every code a run of the archiver ends with. The out-of-memory codes tell which allocation failed.
enum class exit_status : int {
    ok = 0,
    cant_create = 1,     // the archive, the temporary archive or a spill file cannot be created
    too_short = 2,       // the archive is shorter than an end record
    no_end = 3,          // no end record found
    mem_end_record = 4,  // out of memory: the end record
    mem_entry = 5,       // out of memory: an entry of the old directory
    mem_table = 6,       // out of memory: the table of old entries
    mem_new_file = 7,    // out of memory: a new-file record
    mem_dir_record = 8,  // out of memory: a directory record
    mem_buffers = 9,     // out of memory: the work buffers
    mem_scan = 10,       // out of memory: a scan buffer or a new comment
    mem_spec = 11,       // out of memory: a file specification or an exclusion
    nothing_to_do = 12,  // nothing to delete, add or update; a listing that showed nothing
    not_found = 13,      // the archive or a list file cannot be found or opened
    disk_full = 14,      // the new archive cannot be completed (disk full, no room)
    in_use = 15,         // the archive exists but access to it is refused
    help = 16,           // the help screen was shown for a bad command line
    too_many = 17,       // the archive would hold more entries than a directory table can
    some_unread = 18,    // the archive holds every file that could be read, not all named
    damaged = 51,        // a header signature is missing before the end of the archive
};
constexpr int code(exit_status c) { return static_cast<int>(c); }

// How a routine that may end the run came out. Empty (false): the run goes on. Otherwise the run
// ends with `code`, and the top level (cinch2_main) finishes it as `kind` says:
//   finished  nothing more (a listing, an archive comment, a move with nothing to add); with
//             code ok the run ends as a complete one (exit code 18 when files were left unread)
//   help      the usage line made of `text` when there is one, then the help screen
//   fatal     the clean-up (the temporary archive is removed), then the fatal message `text`
// Texts that are empty print nothing.
using run_end = run_end_of<exit_status>;
run_end fatal(exit_status c, const char *s1, const char *s2 = nullptr, const char *s3 = nullptr);
run_end finished(exit_status c);
// help_end: the help screen, exit code 16. usage_end: first the line naming what is wrong with
// the command line (a, b and c after the program's name).
run_end help_end();
run_end usage_end(const char *a, const char *b, const char *c);

// ---- commands (option letters a d f i m u v z c) ---------------------------------------------------
constexpr uint16_t CMD_ADD = 0x001;
constexpr uint16_t CMD_DELETE = 0x002;
constexpr uint16_t CMD_FRESHEN = 0x004;
constexpr uint16_t CMD_INCREMENTAL = 0x008;
constexpr uint16_t CMD_MOVE = 0x010;
constexpr uint16_t CMD_UPDATE = 0x020;
constexpr uint16_t CMD_VIEW = 0x040;
constexpr uint16_t CMD_ZIP_COMMENT = 0x080;
constexpr uint16_t CMD_COMMENT = 0x100;

constexpr uint64_t MAX_ENTRIES = TABLE_ENTRY_LIMIT - 1;  // entries one run can handle

// Marks kept in the top bits of an entry's flags word in memory; never written to a header.
constexpr uint16_t MARK_REPLACE = 0x8000;  // old: replace from disk (delete: drop); new: not added
constexpr uint16_t MARK_POST = 0x4000;     // delete the file or clear its archive bit afterwards
constexpr uint16_t MARK_BITS = 0xE000;     // bits cleared on reading and in every header written

// A singly linked list of texts (file specifications, exclusions). New nodes go to the head. The
// list owns its nodes and their texts (both from malloc).
struct text_node {
    text_node *next;
    char *text;
};
struct text_list {
    text_node *head = nullptr;
    text_list() = default;
    text_list(text_list &&other) noexcept : head(other.head) { other.head = nullptr; }
    text_list &operator=(text_list &&other) noexcept {
        text_node *h = head;
        head = other.head;
        other.head = h;  // freed with other
        return *this;
    }
    ~text_list();
};

// One record per scanned directory from which files were taken; the full path of a taken file is
// the record's path followed by the entry's stored name.
struct dir_rec {
    dir_rec *next;  // next record of the same dir_hash list
    int index;      // unique per record
    char *path;
};

// A file found with no entry of exactly its name but one equal apart from case. Whether they are
// the same is known only once every file has been found (a later file may be the entry's exact
// twin): until then the file stands in new_list as a new file, or nowhere with freshen_mode.
struct case_pending {
    central_entry *record;  // the file's new-file record
    int in_new_list;        // 1 when the record was counted as a new file
};

// A file specification as selection uses it (is_selected). A specification without wildcards
// that equals some entry's name byte for byte selects only the entries of exactly that name, so
// that `readme.txt` leaves `README.TXT`; every other one selects without regard to case.
struct spec_choice {
    std::string text;   // as typed
    std::string upper;  // upper-cased, for match
    int whole_path;     // it holds a '/': matched against the whole stored name, else its last part
    int exact_only;     // it selects only the names equal to it byte for byte
    uint32_t selected;  // entries it selected (select_for_delete)
};

// ---- the state of a run, by the phase that owns it -------------------------------------------------
// The commands and settings: the config file and the command line (options.cpp), the start-up.
struct settings_state {
    uint16_t commands = 0;                  // the command bits given
    int delete_mode = 0;                    // d
    int freshen_mode = 0;                   // f
    int incremental_mode = 0;               // i
    int move_mode = 0;                      // m
    int update_mode = 0;                    // u
    int view_mode = 0;                      // v
    int zip_comment_mode = 0;               // z
    int comment_mode = 0;                   // c or C
    int comment_new_only = 0;               // C: comments only for new entries
    uint16_t search_attr = 1;               // attributes the directory search accepts (w, W)
    uint16_t attr_mask = 0xFFFF;            // mask over the stored attributes (j, J)
    int recurse = 0;                        // r
    int store_links = 0;                    // l: a symbolic link is stored as a link
    int dir_entries = 0;                    // g: directories are stored as entries (with paths)
    int store_paths = 0;                    // p or P
    int full_paths = 0;                     // P
    int keep_date = 0;                      // k: the archive keeps its old date
    int newest_date = 0;                    // o: the archive gets the date of its newest entry
    int temp_path_given = 0;                // b
    char temp_path[NAME_MAX_LEN + 1] = {};  // prefix of the temporary archive's name under b
    int sort_key = 0;                       // listing order 0..5 (O N D S P E)
    int brief = 0;                          // listing toggles
    int show_comments = 0;
    int reverse = 0;
    int technical = 0;
    text_list file_list;        // file specifications, case as typed, '/' separators
    text_list exclude_list;     // exclusions, upper case
    int implode_text = 1;       // e: text files above 320 bytes are imploded
    int implode_binary = 1;     // e: other files above 320 bytes are imploded
    int shrink_ok = 1;          // Shrink can run; when 0 every non-empty file is imploded
    int encrypt_mode = 0;       // s: entries are encrypted
    int aes_mode = 0;           // --aes: encrypted entries are AES-256 (AE-2), not traditional
    int aes_typed = 0;          // --aes was given on the command line (it then needs -s)
    int store_only = 0;         // e0: every file is stored, no encoder tried
    int deflate_level = 0;      // ed, ed1..ed9: every file is deflated at this level; 0: imploded
                                // and shrunk as the settings above say
    int jobs = 0;               // --jobs: workers compressing at once; 0 = one per usable core
    std::string password_copy;  // the password; wiped from the option text it came from
    char temp_dir[4096] = {};   // directory of the spill files, "" for the current one
};

// The old archive (plan.cpp): its end record, directory position and file properties.
struct old_archive_state {
    archive_in in = {};            // the archive (zip: its name and handle) as it is read
    std::vector<uint8_t> end_rec;  // end record (22 bytes) followed by the archive comment
    zip_end end_info = {};         // the end record and directory position as found
    uint32_t entry_count = 0;      // entries of the old archive (slots of entry_table)
    uint64_t end_pos = 0;          // file offset of the old end record
    uint64_t zip_size = 0;         // size of the old archive
    uint16_t zip_attr = 0;         // its DOS attributes
    uint32_t zip_mode = 0644;      // its permission bits, kept by the new archive
    uid_t zip_uid = static_cast<uid_t>(-1);  // its owner, kept where allowed
    gid_t zip_gid = static_cast<gid_t>(-1);
    uint32_t zip_stamp = 0;                    // date * 65536 + time for k and o
    uint32_t zip_file_stamp = 0;               // last-write date and time of the open archive
    char zip_own_name[NAME_MAX_LEN + 1] = {};  // the archive's name part as the directory shows it
    dev_t zip_dev = 0;  // device and inode of the open archive (st_ino 0 when unknown):
    ino_t zip_ino = 0;  // the archive is never added
};

// Gathering (gather.cpp): the directory scans and their counts.
struct walk_ahead;  // readahead.h

struct gather_state {
    dir_rec *dir_hash[16] = {};
    dir_rec no_dir = {nullptr, -1, const_cast<char *>("")};  // a path without a directory part
    int dir_count = 0;                                       // next index to give out
    int cur_dir = 0;                                         // index of the directory being scanned
    uint32_t path_cut = 0;  // leading characters of a found path that are not stored
    std::string spec_name;  // the file-name pattern of the specification being scanned
    uint32_t taken_count = 0;
    uint32_t new_count = 0;      // new-file records
    uint32_t replace_count = 0;  // old entries marked for replacement
    int comment_only = 0;        // the write phase only copies the archive and asks for comments
    uint32_t files_found = 0;  // files the directory searches found (before any rule skipped them)
    int files_unread = 0;      // a file or directory named or found could not be read, or a
                               // specification without wildcards matched nothing: exit code 18
    uint32_t same_name_count = 0;  // files left out because a file found before took their
                                   // stored name: exit code 18
    uint32_t hidden_count = 0;     // hidden files left out (no -wh)
    int summary_shown = 0;         // print_scan_summary has run
    walk_ahead *ahead = nullptr;   // the searches made ahead of the scan running (readahead.h)
};

// The update plan (plan.cpp): new files, replaced entries and the names met.
struct plan_state {
    // New-file records in the order found (later, after add_file, the entries as written).
    std::vector<central_entry *> new_list;
    // Original fixed parts (header fields and full sizes) of entries marked for replacement: when
    // the file cannot be read after all, the old entry is copied with its own sizes, CRC and date.
    std::unordered_map<const central_entry *, central_entry> saved_headers;
    // The stored name as found on disk, for old entries whose name differs from it in case only
    // ('readme' in the archive, 'README' found): the entry keeps its name, the file is read by its
    // own.
    std::unordered_map<const central_entry *, std::string> disk_names;
    // Stored names of the files found in this run, byte for byte: the first file found under a
    // name is taken, every later one is reported (claim_name).
    std::unordered_set<std::string> found_names;
    // Old entries already paired with a file whose name differs from theirs in case only.
    std::unordered_set<const central_entry *> case_paired;
    std::vector<case_pending> pending;  // files paired by case once the scan is over
    std::vector<spec_choice> specs;     // file_list for selection, built at the first one
    int specs_ready = 0;
};

// The write phase (writer.cpp): the new archive, its output buffer and the break protection.
struct write_state {
    // The temporary files below have no name (name "") until they are complete, except where the
    // file system cannot make such files.
    file_rec new_zip = {-1, {}};   // the file the new archive goes to (a temporary archive)
    file_rec copy_zip = {-1, {}};  // the copy made beside the archive when -b built it elsewhere
    int new_zip_open = 0;          // new_zip was created by this run and is removed on a break
    int new_archive = 0;           // the archive did not exist: new_zip is linked under its name
    volatile sig_atomic_t no_break = 0;  // a break is acknowledged and ignored while set
    int add_failed = 0;                  // the last add_file could not open its file
    uint32_t work_size = 0;              // size of zip_buff, copy_buf and every pack buffer
    uint8_t *zip_buff = nullptr;         // output buffer of new_zip, work_size bytes
    uint8_t *copy_buf = nullptr;         // copying the prefix and old entries, work_size bytes
    uint32_t zip_fill = 0;               // bytes waiting in zip_buff
    uint64_t out_flushed = 0;            // bytes of new_zip already written
    writeback_mark writeback;            // of new_zip, when it is the file put in place
    uint64_t entry_left = 0;             // data bytes the entry being written may still receive
    uint64_t cd_size = 0;                // bytes of the new central directory written so far
    uint64_t cd_offset = 0;              // where the new central directory begins
    uint64_t entries = 0;                // entries in the new central directory
    run_end failure;                     // the first failed write of the new archive
};

struct archiver_state {
    settings_state opt;
    old_archive_state old;
    gather_state scan;
    plan_state plan;
    write_state out;
};

// The whole state of the process's run; `state = {}` puts everything back as at start-up.
extern archiver_state state;

// The code of a run that wrote what it could: 0, or exit_status::some_unread when files could not
// be read or were left out for a name taken before. The scan's summary comes first.
int run_exit_code();
// print_scan_summary: the counts of files the scan left out (a stored name taken before, hidden
// files without -wh), each as a warning; nothing when there were none. Printed once per run.
void print_scan_summary();

// While a BreakHold exists the break signals (SIGINT, SIGTERM, SIGHUP) wait; they are delivered
// when it ends. Used where a file is created and recorded, so that a break never falls between.
struct BreakHold {
    BreakHold();
    ~BreakHold();
    BreakHold(const BreakHold &) = delete;
    BreakHold &operator=(const BreakHold &) = delete;
    sigset_t saved;  // the signal mask before
};

// ---- routines --------------------------------------------------------------------------------------
// Messages and long texts; install_archiver_messages descrambles and installs them (start-up).
void install_archiver_messages();
extern char *msg_help_key;

// options.cpp. Bad options, bad --jobs values and conflicting commands end in the help screen.
run_end parse_options(int view_allowed, char **argv);  // argv ends with a null pointer
run_end check_conflicts();
run_end take_jobs_option(char **argv);  // removes --jobs N / --jobs=N from argv
run_end read_config();

// gather.cpp
run_end gather(char **argv);
// READ_LIST_FILE: adds the lines of the list file to file_list; *count = the lines read.
run_end READ_LIST_FILE(const char *name, uint32_t *count);
// scan_dir: one directory of a specification's search (and, with -r, those below it). `hidden`:
// a directory on its path below the starting directory begins with '.', so its files are hidden.
run_end scan_dir(const char *dir, int hidden = 0);
int is_excluded(const char *path);  // path upper-cased by the caller
const char *name_part(const char *path);
uint32_t strip_length(const char *dir);
dir_rec *find_dir(int index);
run_end add_text(text_list *list, const char *text);
// version_made_for: the version made by of an entry this run makes. A symbolic link or a
// directory says Unix (host 3): readers take its mode from the high 16 bits only then.
uint16_t version_made_for(const central_entry *e);
// open_for_adding: a descriptor from which the data of the file at path is read: with -l a
// symbolic link gives its target text, a directory entry's path (ending in '/') nothing, any other
// file its bytes.
// -1 when it cannot be opened.
int open_for_adding(const char *path);

// plan.cpp
run_end open_archive();
run_end READ_ZIP_DIR();
run_end read_central_dir();
central_entry *find_entry(const char *name);
// take_file: 1 when the file found becomes part of the plan, 0 when it is passed over, -1 when
// there is no memory for its record.
int take_file(const find_record *f, const char *stored);
// claim_name: 0 the first time a stored name is met in this run (it is recorded), 1 for every
// later file that reaches the same name byte for byte (the caller warns and skips it).
int claim_name(const char *stored);
// resolve_case_pairs: after the scan, pairs each file that met no entry of exactly its name with
// an entry equal to it apart from case, when no file of the run has that entry's exact name;
// such a file updates the entry instead of becoming a new one.
void resolve_case_pairs();
int is_selected(const central_entry *e);
// select_for_delete: marks every entry the specifications select (exclusions applied) and warns
// for each specification that selects no entry; the count of entries marked.
uint32_t select_for_delete();
void post_process(uint32_t count);
std::string entry_path(const central_entry *e);                        // the file of a taken entry
void entry_moved(const central_entry *from, const central_entry *to);  // a block was replaced
inline uint16_t mark_get(const central_entry *e) { return ce_flags(e); }
inline void mark_set(central_entry *e, uint16_t m) {
    ce_set16(e, CE_FLAGS, static_cast<uint16_t>(ce_flags(e) | m));
}
inline void mark_clear(central_entry *e, uint16_t m) {
    ce_set16(e, CE_FLAGS, static_cast<uint16_t>(ce_flags(e) & ~m));
}

// writer.cpp
// create_temp_archive: the file the new archive is written to (state.out.new_zip), in the
// directory of `base`: without a name until it is complete (O_TMPFILE), or, where the file system
// cannot make such a file, under a free name beside `base`; permission bits `mode` less the umask.
run_end create_temp_archive(const std::string &base, unsigned mode);
run_end write_archive();
run_end finish_archive();
void cleanup(int sig);
void read_zip_comment();
run_end write_zip_comment();
// out_write: appends to the new archive. The first failure (a short write) is kept in state.out.failure and every later call writes nothing; the writer checks it after each
// piece.
void out_write(const uint8_t *data, uint32_t count);
uint64_t out_tell();

// listing.cpp: the view command; ends the run.
run_end list_archive();

// Archiver-only messages (the rest are base identifiers).
extern char *msg_creating, *msg_zip_label, *msg_open_view, *msg_open_freshen, *msg_open_update;
extern char *msg_comment_has_end, *msg_old_comment_dropped;
extern char *msg_in_use, *msg_nothing_to_delete, *msg_nothing_to_do, *msg_too_many;
extern char *msg_action_add, *msg_action_update, *msg_action_delete;
extern char *msg_stored_a, *msg_stored_b, *msg_done, *msg_no_shrink;
extern char *msg_cant_delete, *msg_no_room, *msg_no_room_comment, *msg_zip_comment_prompt;
extern char *msg_comment_prompt, *msg_comment_head, *msg_comment_tail;
extern char *msg_same_name;
extern char *msg_kept_temp, *msg_cant_replace;
extern char *msg_no_entries, *msg_tech_name, *msg_tech_type, *msg_tech_attr, *msg_tech_date;
extern char *msg_tech_method, *msg_tech_csize, *msg_tech_usize, *msg_tech_crc, *msg_tech_made_by;
extern char *msg_tech_needed, *msg_text, *msg_binary, *msg_encrypted, *msg_made_by_join;
extern char *msg_needed_lead, *msg_host_0, *msg_host_1, *msg_host_2, *msg_host_3, *msg_host_other;
extern char *msg_shrinking, *msg_imploding, *msg_deflating;  // progress words of the encoders
extern char *month_names, *temp_env, *temp_default, *temp_ext, *config_name;
extern char *msg_unknown_letter, *msg_needs_text, *msg_conflict, *msg_no_archive, *msg_arg_too_long;
extern char *config_env;           // second environment variable naming the config directory
extern char *msg_some_unread;      // closing warning of a run with exit code 18
extern char *msg_same_name_count;  // the summary of files left out for a stored name taken
extern char *msg_no_entry_matches;  // a delete specification that selects no entry
extern char *msg_hidden_count;      // the summary of hidden files left out
extern char *msg_dangling;          // a symbolic link whose target does not exist
extern char *msg_needs_password;    // --aes without -s
extern char *msg_no_salt;           // the random source gave no salt for an AES entry
extern char *msg_tech_aes;          // the technical report's AES key sizes, 10 bytes each
constexpr int CONFIG_ROWS = 20;
extern char *config_table[CONFIG_ROWS][5];  // keyword, value 1, value 2, option 1, option 2

}  // namespace archiver

// The program entry of cinch2 and cinchf (driver.cpp).
int cinch2_main(int argc, char **argv);
