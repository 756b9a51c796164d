// The self-extractor's own message block and its long texts.
//
// The block is held scrambled in the program image and descrambled in place
// once, after the banner has been printed. `user_dev` must stay writable: the
// printer option puts the port digit into its fourth character or replaces the
// whole name by `com1`.
#include "base/messages.h"
#include "selfext/selfext.h"

namespace selfext {

char *unsafe_name = nullptr;
char *usage_head = nullptr;
char *sfx_unknown_option = nullptr;
char *sfx_unknown_letter = nullptr;
char *sfx_too_long = nullptr;
char *unsafe_link = nullptr;
char *bad_size = nullptr;
char *size_count = nullptr;
char *written_before = nullptr;
char *written_count = nullptr;
char *kept_count = nullptr;
char *damaged = nullptr;
char *truncated = nullptr;
char *inflating = nullptr;

namespace {

// The literals join into one array in which the zero ending each text is the only separator.
// Leaving out one \0 would merge two messages and move every later one to the wrong pointer. The
// block is constant-initialized but not const, since it is descrambled where it lies. LPT1 and
// COM1 are equally long, so exchanging the printer name stays within its five bytes, zero
// included. Texts that begin with a space continue a line: extract_zip prints the archive name and
// then " had CRC errors".
constinit auto own_block = SCRAMBLE_BLOCK(
    "sfx: \0"                                           // uzips
    "PRN\0"                                             // prn_str
    "LPT1\0"                                            // user_dev
    "COM1\0"                                            // com1
    "Archive: \0"                                       // searching
    "file \0"                                           // file
    " exists. Overwrite (y/n)? \0"                      // overwrite
    "cannot handle \0"                                  // handle
    "local header does not match the directory for \0"  // incon
    "CRC error\0"                                       // badcrc
    "OK\0"                                              // ok
    "\r\f\0"                                            // ff
    " had CRC errors\0"                                 // err
    "  Testing: \0"                                     // testing
    "  Extracting: \0"                                  // extracting
    "  Unshrinking: \0"                                 // unshrinking
    "  Exploding: \0"                                   // exploding
    "(to the console)\0"                                // console
    "(to the printer)\0"                                // printer
    "bad code tables\0"                                 // bad_table_msg
    "-- \0"                                             // more1
    " shown: Enter, space or Esc --\0"                  // more_prompt
    "-- end of entry: press a key --\0"                 // eof_prompt
    "name leaves the output directory, skipped: \0"     // unsafe_name
    "\nUsage: \0"                                       // usage_head (then the program's name)
    "unknown option \0"                                 // sfx_unknown_option
    ": unknown letter \0"                               // sfx_unknown_letter
    "output directory too long: \0"                     // sfx_too_long
    "link leads outside, written as a file: \0"         // unsafe_link
    "size differs from the declared size\0"             // bad_size
    " had entries of another size than declared: \0"    // size_count
    "already written by this run, skipped: \0"          // written_before
    " had entries whose file was written earlier: \0"   // written_count
    " had existing files not overwritten: \0"          // kept_count
    "damaged data\0"                                    // damaged
    "data ends before the entry does\0"                 // truncated
    "  Inflating: \0");                                 // inflating

// Pairing is by position alone: the third text, LPT1, belongs to the third slot, &msg::user_dev,
// and the last text to &inflating. A message must be added, removed or moved at the same place in
// both lists, because the comments beside the texts are not checked against the slots. The table
// holds addresses of pointers, so it can be const while the pointers themselves are still to be
// set.
char **const own_slots[] = {&msg::uzips,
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
                            &msg::exploding,
                            &msg::console,
                            &msg::printer,
                            &msg::bad_table_msg,
                            &msg::more1,
                            &msg::more_prompt,
                            &msg::eof_prompt,
                            &unsafe_name,
                            &usage_head,
                            &sfx_unknown_option,
                            &sfx_unknown_letter,
                            &sfx_too_long,
                            &unsafe_link,
                            &bad_size,
                            &size_count,
                            &written_before,
                            &written_count,
                            &kept_count,
                            &damaged,
                            &truncated,
                            &inflating};

// Kept apart from own_block because sfx_main descrambles the banner before it installs the block.
// Printing comes later, in run(), once PARSE_COMMANDS has accepted the options.
constinit auto banner_store = SCRAMBLE_LONG("Self-extracting ZIP archive\n", 3);

// The text starts with a space because it continues the usage line: usage_head, then the program's
// name, then " [options] ...". It is a single string without inner zeros, and its option list has
// to be kept in step with PARSE_COMMANDS by hand.
constinit auto help_store = SCRAMBLE_LONG(
    " [options] [file specifications] [@list files] [output directory]\n"
    "\n"
    "Extracts the files of the archive held in this program.\n"
    "  -c   write the files to the console     -cm  ... a screen at a time\n"
    "  -d   recreate stored directories        -n   only files newer than existing ones\n"
    "  -o   overwrite without asking           -t   test the files only\n"
    "  -p   print the files (-pa, -pb, -p1 to -p4, -pc select the printer)\n"
    "  -q   show escape characters of the archive comment\n"
    "  --   end the options: later arguments are names\n"
    "  --help  this screen                      --version  the program's name\n"
    "Specifications may hold * and ?; an argument ending in / (or beginning with /, or\n"
    "naming an existing directory) names the output directory.\n",
    5);

constinit auto beg_store = SCRAMBLE_LONG("No files were extracted.\n", 2);

}  // namespace

// Call this once: the block is changed in place, so a second pass would work on text that is
// already clear. It has to come before PARSE_COMMANDS and the first EXTRACT_FILE, whose reports
// use these pointers.
void INSTALL_OWN_MESSAGES() {
    // Both sizes come from the arrays, so they follow when a message is added. A strlen of the
    // clear block would stop after the five characters of "sfx: ".
    INSTALL_MESSAGES(own_block.bytes, sizeof own_block.bytes, own_slots,
                     sizeof own_slots / sizeof own_slots[0]);
}

// This only makes the msg descriptors refer to the stores; descrambling is left to the users of
// the texts. sfx_main must call it before DESCRAMBLE_LONG(&msg::banner), which works through the
// descriptor set here, and before SFX_HELP can be asked for.
void SET_LONG_TEXTS() {
    msg::banner = LONG_TEXT(banner_store);
    msg::help_text = LONG_TEXT(help_store);
    msg::beg_txt = LONG_TEXT(beg_store);
}

}  // namespace selfext
