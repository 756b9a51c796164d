// The extractor's message block and long texts.
//
// The block is stored scrambled and descrambled once at start-up; the long
// texts (banner, help screen, closing text) are descrambled when shown.

#include "base/messages.h"
#include "base/listing.h"
#include "extractor/loosenf.h"
#include "methods/later.h"

namespace loosenf {

// These pointers stay null until install_extractor_messages has run, so no text may be printed
// through them before that call in main. Each is paired with a string of own_block by its position
// in own_slots. A new message therefore needs three edits: a pointer here, its text in the block,
// and its address at the same place in own_slots.
char *msg_nothing_matched = nullptr;
char *msg_encrypted = nullptr;
char *msg_bad_password = nullptr;
char *msg_unsafe_name = nullptr;
char *msg_too_long = nullptr;
// Head and tail of one line, cut where something is put between them: the head is only a colon and
// a space, and the tail begins with a space. Changing the spacing of either alters the joined
// line.
char *msg_skipped_head = nullptr;
char *msg_skipped = nullptr;
char *msg_unknown_option = nullptr;
char *msg_unknown_letter = nullptr;
char *msg_needs_text = nullptr;
char *msg_no_archive = nullptr;
char *msg_unsafe_link = nullptr;
char *msg_bad_size = nullptr;
char *msg_size_count = nullptr;
// Names a single entry, so the text ends in a colon and a space for what follows. The next two
// begin with a colon instead, because they continue a line already begun and close it with a
// total.
char *msg_written_before = nullptr;
char *msg_written_count = nullptr;
char *msg_kept_count = nullptr;
char *msg_damaged = nullptr;
char *msg_truncated = nullptr;
char *msg_too_much_memory = nullptr;

namespace {

// constinit has the block built at compile time, so it is ready before any start-up code runs; it
// is not const, so its bytes stay writable. The strings lie end to end, each closed by its own \0,
// and are told apart by order alone. Were the \0 after "OK" dropped, msg::ok would read "OK" plus
// the carriage return and form feed, and every later pointer would get the text of its neighbour.
constinit auto own_block = SCRAMBLE_BLOCK(
    "\0"                                                          // uzips
    ".zip\0"                                                      // ext
    "PRN\0"                                                       // prn_str
    "LPT1\0"                                                      // user_dev
    "COM1\0"                                                      // com1
    "Archive: \0"                                                 // searching
    "file \0"                                                     // file
    " exists. Overwrite it (y/n)? \0"                             // overwrite
    "cannot handle \0"                                            // handle
    "local header does not match the directory: \0"               // incon
    "CRC error\0"                                                 // badcrc
    "OK\0"                                                        // ok
    "\r\f\0"                                                      // ff
    ": CRC errors found\0"                                        // err
    "Testing: \0"                                                 // testing
    "Extracting: \0"                                              // extracting
    "Unshrinking: \0"                                             // unshrinking
    "Expanding: \0"                                               // expanding
    "Exploding: \0"                                               // exploding
    "to the console\0"                                            // console
    "to the printer\0"                                            // printer
    "bad code tables\0"                                           // bad_table_msg
    "-- More (\0"                                                 // more1
    ") Enter: line, space: page, Esc: skip --\0"                  // more_prompt
    "-- End of entry: press a key --\0"                           // eof_prompt
    "No entry matched\0"                                          // msg_nothing_matched
    "encrypted and no password given: \0"                         // msg_encrypted
    "wrong password for \0"                                       // msg_bad_password
    "unsafe path refused: \0"                                     // msg_unsafe_name
    "argument too long: \0"                                       // msg_too_long
    "Inflating: \0"                                               // inflating
    "Decoding: \0"                                                // decoding
    ": \0"                                                        // msg_skipped_head
    " entries skipped: method, flags or version not supported\0"  // msg_skipped
    "unknown option \0"                                           // msg_unknown_option
    ": unknown letter \0"                                         // msg_unknown_letter
    ": a text must follow the letter\0"                           // msg_needs_text
    "no archive named\0"                                          // msg_no_archive
    "link target outside, written as a file: \0"                  // msg_unsafe_link
    "size differs from the declared size\0"                       // msg_bad_size
    ": entries of another size than declared: \0"                 // msg_size_count
    "this run already wrote its file, not replaced: \0"           // msg_written_before
    ": entries not written, their file written earlier: \0"       // msg_written_count
    ": existing files not overwritten: \0"                        // msg_kept_count
    "damaged data\0"                                              // msg_damaged
    "data ends before the entry does\0"                           // msg_truncated
    "needs too much memory\0");                                   // msg_too_much_memory

// The order must be that of own_block: the eleventh string, "CRC error", goes to the eleventh
// slot, msg::badcrc, and the 47 slots match 47 strings. The table holds addresses of pointers,
// because installing has to set the pointers themselves. Two of them, inflating and decoding, are
// not among the msg_ pointers defined above.
char **const own_slots[] = {&msg::uzips,
                            &msg::ext,
                            &msg::prn_str,
                            &msg::user_dev,
                            &msg::com1,
                            &msg::searching,
                            &msg::file,
                            &msg::overwrite,
                            &msg::handle,
                            &msg::incon,
                            &msg::badcrc,
                            &msg::ok,
                            &msg::ff,
                            &msg::err,
                            &msg::testing,
                            &msg::extracting,
                            &msg::unshrinking,
                            &msg::expanding,
                            &msg::exploding,
                            &msg::console,
                            &msg::printer,
                            &msg::bad_table_msg,
                            &msg::more1,
                            &msg::more_prompt,
                            &msg::eof_prompt,
                            &msg_nothing_matched,
                            &msg_encrypted,
                            &msg_bad_password,
                            &msg_unsafe_name,
                            &msg_too_long,
                            &inflating,
                            &decoding,
                            &msg_skipped_head,
                            &msg_skipped,
                            &msg_unknown_option,
                            &msg_unknown_letter,
                            &msg_needs_text,
                            &msg_no_archive,
                            &msg_unsafe_link,
                            &msg_bad_size,
                            &msg_size_count,
                            &msg_written_before,
                            &msg_written_count,
                            &msg_kept_count,
                            &msg_damaged,
                            &msg_truncated,
                            &msg_too_much_memory};

// Shown by main only after the options are parsed, so a run that ends at --help or at a bad option
// never reaches it. When entries go to a console output that is no terminal, it is sent to
// standard error, to keep it out of the extracted bytes.
constinit auto banner_store = SCRAMBLE_LONG("ZIP archive extractor: list, test, extract\n", 3);

// Has to be kept in step with the parsing by hand. The -# option is marked as first because main
// looks for it before all others and steps over it; --jobs is also taken before the one-letter
// options. Its default, one per core, applies while state.opt.jobs is 0, and only testing and
// extraction to files use several workers.
constinit auto help_store = SCRAMBLE_LONG(
    "\n"
    "usage: loosenf [options] archive[.zip] [files...] [@listfile] [outdir/]\n"
    "\n"
    "  archive     may hold wildcards; every matching archive is processed\n"
    "  files       entries to take (wildcards, case ignored); default: all\n"
    "  @listfile   a file of specifications, one a line\n"
    "  outdir/     output directory (ends in '/', begins with '/', or exists)\n"
    "  --          ends the options: later arguments are names\n"
    "\n"
    "  -t          test entries (check their CRC, write nothing)\n"
    "  -c  -cm     write entries to the console (-cm: a screen at a time)\n"
    "  -p          print entries; -pa -pb printer modes, -p1..-p4 port, -pc serial\n"
    "  -d          recreate the stored directories\n"
    "  -o          overwrite existing files without asking\n"
    "  -n          only entries newer than the existing file\n"
    "  -Jhrs -jhrs keep / drop the hidden, read-only, system attributes\n"
    "  -sPASSWORD  decrypt with this password\n"
    "  -q  -q-     let escape characters of comments pass / filter them\n"
    "  -v[bcdenprs] list: b brief; order by c CRC, d date, e extension,\n"
    "              n name, p saving, s size; r reverse\n"
    "  --jobs N    test or extract N entries at once (default: one per core)\n"
    "  -#          (first) print nothing at all\n"
    "  --help      this screen       --version   the program's name\n",
    5);

// The numbers repeat the values of exit_status as plain text, so a changed code must be changed
// here too. Codes 0 and 1 come from the console's exit code at the end of a full run; the others
// travel back to main in a run_end. The leading newline sets the text apart from what precedes it.
constinit auto beg_store = SCRAMBLE_LONG(
    "\nExit codes: 0 done, 1 warnings, 9 no archive or list file, 10 help,\n"
    "11 nothing matched, 50 disk full.\n",
    2);

}  // namespace

// Must run before anything reads a message: main copies msg::prn_str into the options shortly
// afterwards, and would otherwise copy a null pointer.
void install_extractor_messages() {
    // Makes a second call return at once, so the block is not descrambled again. The flag is a
    // plain int without locking, which is enough because main calls this before any worker thread
    // starts.
    static int installed = 0;
    if (installed) return;
    installed = 1;
    INSTALL_SHARED_MESSAGES();
    // The size is passed because the block is full of zero bytes, and a string length would stop
    // at the first. The slot count follows from the array, so it needs no edit when a message is
    // added.
    INSTALL_MESSAGES(own_block.bytes, sizeof own_block.bytes, own_slots,
                     sizeof own_slots / sizeof own_slots[0]);
    INSTALL_LISTING_MESSAGES();
    // Only pointers are set here, and the three stores are static, so they stay valid for the
    // whole run. This has to be done before main answers --help, which comes ahead of the option
    // parsing.
    msg::banner = LONG_TEXT(banner_store);
    msg::help_text = LONG_TEXT(help_store);
    msg::beg_txt = LONG_TEXT(beg_store);
}

}  // namespace loosenf
