// The archiver's message block, config keywords and long texts.
//
// The source holds the texts readable; SCRAMBLE_BLOCK and SCRAMBLE_LONG store them scrambled in the
// program image, and install_archiver_messages descrambles them once at start-up.
#include <cstddef>

#include "archiver/archiver.h"
#include "base/messages.h"

namespace archiver {

// Holds the archiver's texts and hands them out through plain global pointers. The short texts
// stand in one block of zero-ended strings; own_slots names, in the same order, the pointer each
// one belongs to, and install_archiver_messages fills the pointers in a single walk. Banner, help
// and beg_txt are too long or too separate for that list and are set one by one. Until the install
// has run, the pointers defined here are null, so it must come before option parsing, the config
// file and the opening of the archive. config_table is filled by the same walk and drives
// read_config.
char *msg_creating, *msg_zip_label, *msg_open_view, *msg_open_freshen, *msg_open_update;
// msg_in_use follows the archive's name in open_archive, so it brings its own colon and blank. It
// serves ETXTBSY only; for EACCES, EPERM, EROFS and EISDIR the system's own reason is put there
// instead.
char *msg_in_use, *msg_nothing_to_delete, *msg_nothing_to_do, *msg_too_many;
char *msg_action_add, *msg_action_update, *msg_action_delete;
char *msg_stored_a, *msg_stored_b, *msg_done, *msg_no_shrink;
// msg_cant_delete is printed directly before a path when a moved file cannot be removed, which is
// why its text ends in a blank. The run goes on with the next file after this warning.
char *msg_cant_delete, *msg_no_room, *msg_no_room_comment, *msg_zip_comment_prompt;
char *msg_comment_prompt, *msg_comment_head, *msg_comment_tail;
char *msg_kept_temp, *msg_cant_replace;
char *msg_no_entries, *msg_tech_name, *msg_tech_type, *msg_tech_attr, *msg_tech_date;
char *msg_tech_method, *msg_tech_csize, *msg_tech_usize, *msg_tech_crc, *msg_tech_made_by;
char *msg_tech_needed, *msg_text, *msg_binary, *msg_encrypted, *msg_made_by_join;
char *msg_needed_lead, *msg_host_0, *msg_host_1, *msg_host_2, *msg_host_3, *msg_host_other;
char *month_names, *temp_env, *temp_default, *temp_ext, *config_name;
char *msg_help_key;
char *msg_shrinking, *msg_imploding, *msg_deflating;
char *msg_same_name;
char *msg_comment_has_end, *msg_old_comment_dropped;
// The position of colon and blank follows the argument order of usage_end: msg_unknown_letter and
// msg_needs_text come after the argument, msg_conflict and msg_arg_too_long before what they name.
// With -a and -d given, check_conflicts passes msg_conflict and then "ad".
char *msg_unknown_letter, *msg_needs_text, *msg_conflict, *msg_no_archive, *msg_arg_too_long;
// config_env is asked only when no variable called config_name exists. select_for_delete gives
// msg_no_entry_matches once for each specification that matched nothing; one whose matches were
// all excluded with -x counts as matched and gets no warning.
char *config_env, *msg_some_unread, *msg_same_name_count, *msg_no_entry_matches;
char *msg_hidden_count, *msg_dangling;
// msg_needs_password is reported for --aes on the command line only. ENCRYPTION AES in the config
// file sets the mode without aes_typed, so a run without a password is still accepted.
// msg_tech_aes has no terminator between its three parts: they start at bytes 0, 10 and 20 and
// have to be taken by length.
char *msg_needs_password, *msg_no_salt, *msg_tech_aes;
// In a row r, value r[v] selects option text r[v + 2] for v = 1 or 2. read_config goes from the
// last row to the first and tries value 2 before value 1, so the earlier row and the first value
// win: a line with DEFLATE, YES and BEST applies -ed9 (level 9) and then -ed, ending at level 6.
// Keywords must be upper case to match the folded line, while the case of an option text counts,
// as in -p and -P.
char *config_table[CONFIG_ROWS][5];

namespace {

// The own block: one message per line below, in the order of own_slots.
constinit auto own_block = SCRAMBLE_BLOCK(
    "cinch2: \0"                                      // uzips
    ".zip\0"                                          // default_ext
    "Creating\0"                                      // msg_creating
    " archive \0"                                     // msg_zip_label
    "Listing\0"                                       // msg_open_view
    "Freshening\0"                                    // msg_open_freshen
    "Updating\0"                                      // msg_open_update
    ": in use or access refused\0"                    // msg_in_use
    "no files given to delete\0"                      // msg_nothing_to_delete
    "nothing to do\0"                                 // msg_nothing_to_do
    "too many entries for one archive\0"              // msg_too_many
    "  adding: \0"                                    // msg_action_add
    "updating: \0"                                    // msg_action_update
    "deleting: \0"                                    // msg_action_delete
    " (no saving,\0"                                  // msg_stored_a
    " stored)\0"                                      // msg_stored_b
    " done\0"                                         // msg_done
    "Shrink is not available\0"                       // msg_no_shrink
    "could not delete \0"                             // msg_cant_delete
    "not enough free space to replace \0"             // msg_no_room
    "not enough free space for the comment\0"         // msg_no_room_comment
    "Archive comment (end with end of input):\n\0"    // msg_zip_comment_prompt
    "Comment\0"                                       // msg_comment_prompt
    "Current comment: \0"                             // msg_comment_head
    "Enter keeps it, a single blank removes it.\n\0"  // msg_comment_tail
    "; the new archive is kept as \0"                 // msg_kept_temp
    "could not replace \0"                            // msg_cant_replace
    "No entries listed.\0"                            // msg_no_entries
    "Name\0"                                          // msg_tech_name
    "Type\0"                                          // msg_tech_type
    "Attributes\0"                                    // msg_tech_attr
    "Date and time\0"                                 // msg_tech_date
    "Method\0"                                        // msg_tech_method
    "Compressed size\0"                               // msg_tech_csize
    "Original size\0"                                 // msg_tech_usize
    "CRC-32\0"                                        // msg_tech_crc
    "Made by\0"                                       // msg_tech_made_by
    "Needed to extract\0"                             // msg_tech_needed
    "text\0"                                          // msg_text
    "binary\0"                                        // msg_binary
    ", encrypted\0"                                   // msg_encrypted
    " on \0"                                          // msg_made_by_join
    "version \0"                                      // msg_needed_lead
    "a FAT file system\0"                             // msg_host_0
    "host system 1\0"                                 // msg_host_1
    "host system 2\0"                                 // msg_host_2
    "a POSIX system\0"                                // msg_host_3
    "another system\0"                                // msg_host_other
    "???JanFebMarAprMayJunJulAugSepOctNovDec\0"       // month_names (3 bytes per month 0..12)
    "TMPDIR\0"                                        // temp_env
    "/tmp/\0"                                         // temp_default
    ".tmp\0"                                          // temp_ext
    "cinch2.cfg\0"                                    // config_name
    "Press a key to go on\0"                          // msg_help_key
    "Shrinking\0"                                     // msg_shrinking (as wide as the 9 blanks
    "Imploding\0"                                     // msg_imploding  of an empty file)
    "Deflating\0"                                     // msg_deflating
    "same stored name as a file found before, not added: \0"  // msg_same_name
    "a comment may not hold the bytes PK\\5\\6 (an end record's signature); the old comment"
    " is kept\0"  // msg_comment_has_end
    "the archive comment holds the bytes PK\\5\\6 (an end record's signature), which other"
    " programs take for the end of the archive;"
    " it is removed\0"                      // msg_old_comment_dropped
    ": unknown letter \0"                   // msg_unknown_letter
    ": a text must follow the letter\0"     // msg_needs_text
    "commands that cannot be combined: \0"  // msg_conflict
    "no archive named\0"                    // msg_no_archive
    "argument too long: \0"                 // msg_arg_too_long
    "CINCH2_CFG\0"                          // config_env (a name a shell can export)
    "some files could not be read; the archive holds the others\n\0"  // msg_some_unread
    "files left out because a file found before has their stored name (-p stores paths): \0"
    // msg_same_name_count
    "no entry matches \0"  // msg_no_entry_matches
    "hidden files left out (-wh takes them): \0"  // msg_hidden_count
    "symbolic link to nothing, not added: \0"     // msg_dangling
    ": the password must be given with -s\0"      // msg_needs_password
    "the system's random source gives no salt for AES; nothing is encrypted without one\0"
    // msg_no_salt
    " (AES-128) (AES-192) (AES-256)\0"  // msg_tech_aes (10 bytes per key size)
    // config_table: keyword, value 1, value 2, option text 1, option text 2. The line is folded
    // to upper case first; none of these settings moves or deletes anything.
    "VIEW\0NAME\0DATE\0-vn\0-vd\0"
    "VIEW\0SIZE\0RATIO\0-vs\0-vp\0"
    "VIEW\0EXTENSION\0ORDER\0-ve\0-vo\0"
    "VIEW\0TECHNICAL\0COMMENTS\0-vt\0-vc\0"
    "VIEW\0BRIEF\0REVERSE\0-vb\0-vr\0"
    "IMPLODE\0TEXT\0BINARY\0-ea\0-eb\0"
    "IMPLODE\0ALL\0NONE\0-ex\0-es\0"
    "DEFLATE\0YES\0BEST\0-ed\0-ed9\0"
    "PATHS\0RELATIVE\0FULL\0-p\0-P\0"
    "PATHS\0NONE\0NONE\0-p-\0-p-\0"
    "ANSI\0ANSI\0ANSI\0-q\0-q\0"
    "RECURSE\0YES\0NO\0-r\0-r-\0"
    "HIDDEN\0YES\0NO\0-wh\0-Wh\0"
    "SYSTEM\0YES\0NO\0-ws\0-Ws\0"
    "KEEPDATE\0YES\0NO\0-k\0-k-\0"
    "NEWESTDATE\0YES\0NO\0-o\0-o-\0"
    "READONLY\0KEEP\0NO\0-Jr\0-jr\0"
    "LINKS\0YES\0NO\0-l\0-l-\0"
    "DIRECTORIES\0YES\0NO\0-g\0-g-\0"
    "ENCRYPTION\0AES\0TRADITIONAL\0--aes\0--aes-\0");

// Texts and slots are paired by position alone, so a new message goes to the same place in both
// lists. Neighbouring literals join into one string: a forgotten \0 would merge two messages and
// shift every later one to the wrong pointer. A text that begins with an octal digit needs a
// literal of its own, since \0 followed by such a digit is read as one character.
char **const own_slots[] = {
    &msg::uzips,
    &msg::default_ext,
    &msg_creating,
    &msg_zip_label,
    &msg_open_view,
    &msg_open_freshen,
    &msg_open_update,
    &msg_in_use,
    &msg_nothing_to_delete,
    &msg_nothing_to_do,
    &msg_too_many,
    &msg_action_add,
    &msg_action_update,
    &msg_action_delete,
    &msg_stored_a,
    &msg_stored_b,
    &msg_done,
    &msg_no_shrink,
    &msg_cant_delete,
    &msg_no_room,
    &msg_no_room_comment,
    &msg_zip_comment_prompt,
    &msg_comment_prompt,
    &msg_comment_head,
    &msg_comment_tail,
    &msg_kept_temp,
    &msg_cant_replace,
    &msg_no_entries,
    &msg_tech_name,
    &msg_tech_type,
    &msg_tech_attr,
    &msg_tech_date,
    &msg_tech_method,
    &msg_tech_csize,
    &msg_tech_usize,
    &msg_tech_crc,
    &msg_tech_made_by,
    &msg_tech_needed,
    &msg_text,
    &msg_binary,
    &msg_encrypted,
    &msg_made_by_join,
    &msg_needed_lead,
    &msg_host_0,
    &msg_host_1,
    &msg_host_2,
    &msg_host_3,
    &msg_host_other,
    &month_names,
    &temp_env,
    &temp_default,
    &temp_ext,
    &config_name,
    &msg_help_key,
    &msg_shrinking,
    &msg_imploding,
    &msg_deflating,
    &msg_same_name,
    &msg_comment_has_end,
    &msg_old_comment_dropped,
    &msg_unknown_letter,
    &msg_needs_text,
    &msg_conflict,
    &msg_no_archive,
    &msg_arg_too_long,
    &config_env,
    &msg_some_unread,
    &msg_same_name_count,
    &msg_no_entry_matches,
    &msg_hidden_count,
    &msg_dangling,
    &msg_needs_password,
    &msg_no_salt,
    &msg_tech_aes,
// config_table, row by row
#define ROW(r)                                                                          \
    &config_table[r][0], &config_table[r][1], &config_table[r][2], &config_table[r][3], \
        &config_table[r][4]
    ROW(0),
    ROW(1),
    ROW(2),
    ROW(3),
    ROW(4),
    ROW(5),
    ROW(6),
    ROW(7),
    ROW(8),
    ROW(9),
    ROW(10),
    ROW(11),
    ROW(12),
    ROW(13),
    ROW(14),
    ROW(15),
    ROW(16),
    ROW(17),
    ROW(18),
    ROW(19),
#undef ROW
};
constexpr uint32_t own_count = sizeof own_slots / sizeof own_slots[0];
// With 20 rows this is 74 + 5 * 20 = 174. A new config row needs its five texts, a ROW line and a
// larger CONFIG_ROWS; a new message raises the 74. Only the slots are counted here: a missing text
// or a swapped pair still compiles.
static_assert(own_count == 74 + 5 * CONFIG_ROWS, "one slot per message of the block");

// The long texts have no slot in own_slots; each has a store of its own and an assignment in
// install_archiver_messages.
constinit auto banner_store = SCRAMBLE_LONG("cinch2: ZIP archiver\n", 3);

// This text is kept in step with the option parser by hand. Letters that differ by case there (c,
// j, p, w) are listed in both forms. -b, -s and -x use up the rest of their argument, so -rsabc
// means -r with the password abc. --jobs, --help, --version and -# are unknown to parse_one and
// have to be dealt with before an argument reaches it.
constinit auto help_store = SCRAMBLE_LONG(
    "\n"
    "Usage: cinch2 [-options] archive[.zip] [files...] [@listfile...]\n"
    "  A directory given as files stands for every file in it; -- ends the options.\n"
    "\n"
    "Commands (the default adds files and replaces entries of the same name):\n"
    "  -a  add           -u  update (new files and newer files only)\n"
    "  -f  freshen (replace newer files, add nothing)\n"
    "  -m  move files into the archive (delete them afterwards)\n"
    "  -i  incremental (files changed since the last -i run only)\n"
    "  -d  delete entries        -v  list the archive\n"
    "  -z  new archive comment (from standard input)\n"
    "  -c  ask for entry comments (-C: for new entries only)\n"
    "Options:\n"
    "  -r  recurse into subdirectories\n"
    "  -l  store symbolic links as links   -g  store directories as entries (with -p/-P)\n"
    "  -p  store paths below the given directory   -P  store full paths\n"
    "  -x<spec>  exclude files          -s<password>  encrypt new entries\n"
    "  --aes  with -s: encrypt with AES-256 (--aes-: traditional ZIP encryption)\n"
    "  -b<path>  build the new archive in <path>\n"
    "  -k  keep the archive's date      -o  date the archive by its newest entry\n"
    "  -e[abxs0] choose what to implode (a text, b binary, x all, s none;\n"
    "            0: store every file)   --jobs N  compress N files at once\n"
    "  -ed[1-9]  deflate every file (1 fastest, 9 smallest; default 6)\n"
    "  -w[hs] find hidden/system files  -W[hs] do not\n"
    "  -j[rhs] do not store these attributes  -J[rhs] store them\n"
    "  -q  show escape codes in comments\n"
    "  -v[bcrtondspe]  listing: brief, comments, reverse, technical report,\n"
    "      order by archive (o), name, date, size, saving (p) or extension\n"
    "  --help  this screen               --version  the program's name\n"
    "  -#  (first option only) print nothing\n",
    5);

constinit auto beg_store = SCRAMBLE_LONG("\n", 2);

}  // namespace

// Call this before anything that prints or reads settings. A late call would not always show:
// read_config takes a null config_name as "no config file" and returns without a word.
void install_archiver_messages() {
    // A plain flag without a lock, so the first call belongs at start-up, before other threads
    // run. Later calls return at once and leave the texts and pointers as they are.
    static int done = 0;
    if (done) return;
    done = 1;
    // Fills the pointers of this namespace, the two msg:: ones at the head of the list and all of
    // config_table, row by row.
    INSTALL_MESSAGES(own_block.bytes, sizeof own_block.bytes, own_slots, own_count);
    msg::banner = LONG_TEXT(banner_store);
    msg::help_text = LONG_TEXT(help_store);
    msg::beg_txt = LONG_TEXT(beg_store);
}

}  // namespace archiver
