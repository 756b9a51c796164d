// The message store: the shared block, installation of program blocks, long texts, the help and
// closing screens, and the quiet start.
#include "base/messages.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/console.h"
#include "base/fileio.h"
#include "base/sys.h"

namespace msg {

// Keeps user-visible texts scrambled in static storage and makes them readable in memory when they
// are first needed. Short messages are unscrambled a whole block at a time, and a slot table then
// points the identifiers at the strings inside that block. Long texts are unscrambled one by one
// when shown, and their bit shift is undone only on the way to the console. The XOR rule is its
// own inverse, so each store must go through it exactly once.
char *wildcard = nullptr;
char *null_str = nullptr;
char *eiz = nullptr;
char *no_mem = nullptr;
char *no_creat = nullptr;
char *cant_find = nullptr;
char *warn = nullptr;
char *newline = nullptr;
char *cant_open = nullptr;
char *disk_full_msg = nullptr;
char *recover = nullptr;
char *bad_entry = nullptr;
char *f_dir_broken = nullptr;
char *f_count = nullptr;
char *f_no_dir = nullptr;
char *f_overlap = nullptr;
char *f_zip64 = nullptr;
char *f_spanned = nullptr;
char *f_end64 = nullptr;
char *f_comment = nullptr;
char *f_no_local = nullptr;
char *f_overrun = nullptr;
char *f_method = nullptr;
char *f_crc = nullptr;
char *f_sizes = nullptr;
char *f_zip64_twice = nullptr;
char *f_nul = nullptr;
char *f_name = nullptr;
char *not_regular = nullptr;
char *sds = nullptr;
char *slash = nullptr;
char *nul_dev = nullptr;

char *uzips = nullptr;
char *ext = nullptr;
char *default_ext = nullptr;
char *prn_str = nullptr;
char *user_dev = nullptr;
char *com1 = nullptr;
char *searching = nullptr;
char *file = nullptr;
char *overwrite = nullptr;
char *handle = nullptr;
char *incon = nullptr;
char *badcrc = nullptr;
char *ok = nullptr;
char *ff = nullptr;
char *err = nullptr;
char *testing = nullptr;
char *extracting = nullptr;
char *unshrinking = nullptr;
char *expanding = nullptr;
char *exploding = nullptr;
char *console = nullptr;
char *printer = nullptr;
char *bad_table_msg = nullptr;
char *more1 = nullptr;
char *more_prompt = nullptr;
char *eof_prompt = nullptr;

// With bytes null, SHOW_LONG_TEXT returns at once, so a program that sets no closing text can
// still call SHOW_HELP.
long_text banner = {nullptr, 0, 0, 0};
long_text help_text = {nullptr, 0, 0, 0};
long_text beg_txt = {nullptr, 0, 0, 0};

}  // namespace msg

namespace {

// The shared block, in its fixed order.
constinit auto shared_block = SCRAMBLE_BLOCK(
    "*.*\0"                                                // wildcard
    "\0"                                                   // null_str
    " is damaged or is not an archive\0"                   // eiz
    "Out of memory\0"                                      // no_mem
    "Cannot create \0"                                     // no_creat
    "Cannot find \0"                                       // cant_find
    "Warning: \0"                                          // warn
    "\n\0"                                                 // newline
    "Cannot open \0"                                       // cant_open
    "Disk full while writing \0"                           // disk_full_msg
    " (its end record is missing: it may be truncated)\0"  // recover
    "Archive comment:\n\0"                                 // sds
    "/\0"                                                  // slash
    "/dev/null\0"                                          // nul_dev
    "damaged entry: \0"                                    // bad_entry
    " (a central directory entry is missing or cut short)\0"
    " (its entry count disagrees with its central directory)\0"
    " (no central directory where its end record says)\0"
    " (the data of two entries overlap)\0"
    " (a ZIP64 extra field lacks a value its entry marks)\0"
    " (its end record is of another disk: it is one part of a spanned archive)\0"
    " (its ZIP64 end record contradicts its end record)\0"
    " (its comment length runs past the end of the file)\0"
    " (no local header at the entry's offset)\0"
    " (its local header runs the data into the next entry)\0"
    " (its local header's method differs from the directory's)\0"
    " (its local header's CRC differs from the directory's)\0"
    " (its local header's sizes differ from the directory's)\0"
    " (its local header holds two ZIP64 extra fields)\0"
    " (its name holds a NUL byte)\0"
    " (its local header's name differs from the directory's)\0"
    ": not a regular file\0");

// Slot k receives string k of shared_block, so this table follows the block and not the
// declarations above: sds, slash and nul_dev come before bad_entry here. A string added in only
// one of the two places shifts each later identifier onto the wrong text.
char **const shared_slots[] = {
    &msg::wildcard,     &msg::null_str,   &msg::eiz,       &msg::no_mem,        &msg::no_creat,
    &msg::cant_find,    &msg::warn,       &msg::newline,   &msg::cant_open,     &msg::disk_full_msg,
    &msg::recover,      &msg::sds,        &msg::slash,     &msg::nul_dev,       &msg::bad_entry,
    &msg::f_dir_broken, &msg::f_count,    &msg::f_no_dir,  &msg::f_overlap,     &msg::f_zip64,
    &msg::f_spanned,    &msg::f_end64,    &msg::f_comment, &msg::f_no_local,    &msg::f_overrun,
    &msg::f_method,     &msg::f_crc,      &msg::f_sizes,   &msg::f_zip64_twice, &msg::f_nul,
    &msg::f_name,       &msg::not_regular};

int shared_installed = 0;

}  // namespace

// The key counts down from count, so the same length must be used for scrambling and unscrambling.
// With count 3 the bytes are XORed with 3, 2, 1; with count 300 the first key is 300 & 0xFF = 44.
void XOR_BUFF(void *block, uint32_t count) {
    uint8_t *p = static_cast<uint8_t *>(block);
    for (uint32_t i = 0; i < count; ++i) p[i] = static_cast<uint8_t>(p[i] ^ ((count - i) & 0xFF));
}

// The identifiers point into the block itself, which must therefore be writable and outlive them.
// An empty string takes a slot too: "A\0\0B\0" with size 5 yields strings at offsets 0, 2 and 3.
// Slots beyond the last string keep their former value.
uint32_t INSTALL_MESSAGES(char *block, uint32_t size, char **const *slots, uint32_t count) {
    XOR_BUFF(block, size);
    uint32_t assigned = 0;
    uint32_t pos = 0;
    while (assigned < count && pos < size) {
        char *start = block + pos;
        void *end = memchr(start, '\0', size - pos);
        if (end == nullptr) break;  // an unterminated last string is not handed out
        *slots[assigned++] = start;
        pos = static_cast<uint32_t>(static_cast<char *>(end) - block) + 1;
    }
    return assigned;
}

void INSTALL_SHARED_MESSAGES() {
    // A second pass would XOR the block back into its scrambled form while the identifiers still
    // point into it.
    if (shared_installed) return;
    shared_installed = 1;
    INSTALL_MESSAGES(shared_block.bytes, sizeof shared_block.bytes, shared_slots,
                     sizeof shared_slots / sizeof shared_slots[0]);
}

// Reads stored[count] for the last character, so stored must hold count + 1 bytes. With shift 3,
// 'A' (0x41) is stored as 0x08 and 0x20; together they give 0x0820, and shifting right by 5 gives
// 0x41 again. The mask drops the filler bits or the tail of the previous character.
void DECRYPT_PRINT(const uint8_t *stored, uint32_t count, unsigned shift) {
    // Decoded into a small buffer and written in runs: the same bytes as one write per character.
    char out[256];
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        unsigned v = (static_cast<unsigned>(stored[i]) << 8) | stored[i + 1];
        out[n++] = static_cast<char>((v >> (8 - shift)) & 0xFF);
        if (n == sizeof out) {
            PRN(out, n);
            n = 0;
        }
    }
    // Writes the remainder; n is 0 here when count is 0 or a multiple of 256.
    PRN(out, n);
}

// Only the first count bytes are XORed, as SCRAMBLE_LONG leaves the extra last byte unscrambled.
// The flag sits in this view and not in the store, so a second LONG_TEXT view of the same store
// would start at 0 and undo the work of the first.
void DESCRAMBLE_LONG(long_text *text) {
    if (text->bytes == nullptr || text->descrambled) return;
    XOR_BUFF(text->bytes, text->count);
    text->descrambled = 1;
}

// May be called repeatedly: the bytes stay shifted in memory, and each call undoes the shift
// afresh while printing.
void SHOW_LONG_TEXT(long_text *text) {
    if (text->bytes == nullptr) return;
    DESCRAMBLE_LONG(text);
    DECRYPT_PRINT(text->bytes, text->count, text->shift);
}

void SHOW_HELP(const char *key_msg) {
    SHOW_LONG_TEXT(&msg::help_text);
    // The key is waited for only where someone can see the screen and press it.
    if (key_msg != nullptr && isatty(KBD_HANDLE()) && isatty(CONSOLE().output_handle)) {
        PR(key_msg);
        // Must stay paired with IGNORE_BREAK(0) below; a return added in between would leave
        // breaks ignored.
        IGNORE_BREAK(1);
        // Flushed before the read, so that a key typed earlier does not dismiss the help screen.
        KBD_FLUSH();
        KBD_CHAR_IN();  // any key, or the end of the input, goes on
        IGNORE_BREAK(0);
        ERASE(key_msg, 0);
    }
    SHOW_LONG_TEXT(&msg::beg_txt);
}

int QUIET_START(int argc, char **argv, int mode) {
    // Only the first two characters count, so "-#x" qualifies as well. The tests run left to
    // right: argv[1][1] is read only after a '-', which keeps an empty argument from being read
    // past its NUL.
    if (argc < 2 || argv[1] == nullptr || argv[1][0] != '-' || argv[1][1] != '#') return 0;
    // The literal serves a call made before INSTALL_SHARED_MESSAGES, while nul_dev is still null.
    int h = DOPEN(msg::nul_dev ? msg::nul_dev : "/dev/null", mode);
    // If the open fails, both handles stay as they were, yet 1 is returned because the argument
    // was recognised.
    if (h != -1) CONSOLE().output_handle = CONSOLE().error_handle = h;
    return 1;
}
