// The message store.
//
// Every user-visible text is printed by identifier. Message identifiers are `char *` variables
// that stay null until a program installs the block holding them (console output treats null as
// the empty text). The identifiers declared here, used by shared code or by several programs,
// live in namespace msg (`msg::uzips`); each program's own identifiers live in its namespace. Texts are held scrambled in the program image and descrambled in memory:
//
//  - A message block is a run of NUL-terminated strings packed one after the other. The source
//    holds it readable; SCRAMBLE_BLOCK turns it at compile time into the stored form, scrambled by
//    XOR_BUFF's rule (byte i of an n-byte block XOR the low 8 bits of n - i; its own inverse).
//    INSTALL_MESSAGES descrambles a block once, in place, and points a list of identifiers at its
//    strings in order.
//  - A long text (banner, help screen, closing text) of n characters is stored in n + 1 bytes:
//    first bit-shifted (the text's bits preceded by `shift` filler bits, 0 <= shift < 8), then
//    scrambled by XOR_BUFF's rule over n bytes. SHOW_LONG_TEXT undoes the XOR step once and prints
//    the text through DECRYPT_PRINT.
//
// Each program defines its own block and its long texts, e.g.
//
//     constinit auto own_block = SCRAMBLE_BLOCK("Error: \0.zip\0...\0");
//     char **const own_slots[] = {&msg::uzips, &msg::ext, ...};
//     constinit auto banner_store = SCRAMBLE_LONG("Archive extractor\n", 3);
//     ...
//     INSTALL_SHARED_MESSAGES();
//     INSTALL_MESSAGES(own_block.bytes, sizeof own_block.bytes, own_slots, 27);
//     msg::banner = LONG_TEXT(banner_store);
#pragma once

#include <cstddef>
#include <cstdint>

namespace msg {

// ---- shared block (all programs, in this order; installed by INSTALL_SHARED_MESSAGES) -----------
extern char *wildcard;       // default file specification when none is given
extern char *null_str;       // the empty text
extern char *eiz;            // "the archive is damaged", printed after the archive name
extern char *no_mem;         // out of memory
extern char *no_creat;       // a file cannot be created (then its name)
extern char *cant_find;      // a file cannot be found (then its name)
extern char *warn;           // printed after uzips by WARNING
extern char *newline;        // the line end PRLN appends ("\n")
extern char *cant_open;      // a file cannot be opened (then its name)
extern char *disk_full_msg;  // the disk is full (then the output name)
extern char *recover;        // printed after eiz when an archive is reported damaged
extern char *sds;            // printed ahead of the archive comment
extern char *slash;          // "/" appended to an output path lacking one
extern char *nul_dev;        // the null device ("/dev/null")
// What makes an archive or an entry damaged, printed after eiz (or after a damaged entry's name)
// by way of ZIP_FAULT_TEXT (base/zipread.h).
extern char *bad_entry;      // warning: a damaged entry (then its name and the fault)
extern char *f_dir_broken;   // a central entry is missing or cut short
extern char *f_count;        // the entry count disagrees with the directory
extern char *f_no_dir;       // no directory where the end record says
extern char *f_overlap;      // two entries' data overlap
extern char *f_zip64;        // a ZIP64 extra field lacks a marked value
extern char *f_spanned;      // one part of a spanned archive
extern char *f_end64;        // the ZIP64 end record contradicts the end record
extern char *f_comment;      // the comment length runs past the end of the file
extern char *f_no_local;     // no local header at the entry's offset
extern char *f_overrun;      // the local header runs the data past the next entry
extern char *f_method;       // the local method differs
extern char *f_crc;          // the local CRC differs
extern char *f_sizes;        // the local sizes differ
extern char *f_zip64_twice;  // two ZIP64 extra fields in the local header
extern char *f_nul;          // a NUL byte in the name
extern char *f_name;         // the local name differs
extern char *not_regular;    // after cant_open and the name: the archive is not a regular file

// ---- program blocks: identifiers used by shared code or by several programs ----------------------
// Defined here (null until a program installs its own block); each program's block assigns those
// it carries.
extern char *uzips;        // prefix of every warning and fatal error
extern char *ext;          // extractor: default archive extension
extern char *default_ext;  // archiver: default archive extension
extern char *prn_str;      // default printer device name
extern char *user_dev;     // numbered printer port (4th character replaced by the port digit)
extern char *com1;         // serial port device name
extern char *searching;    // printed before the archive name when an archive is opened
extern char *file;         // overwrite question: before the output name
extern char *overwrite;    // overwrite question: after the output name
extern char *handle;       // warning: method or version cannot be handled (then the name)
extern char *incon;        // warning: local header disagrees with the central entry
extern char *badcrc;       // warning: CRC of the output does not match
extern char *ok;           // after a passed test
extern char *ff;           // form feed sequence written to the printer after an entry
extern char *err;          // after the archive name when CRC errors occurred
extern char *testing;      // action word in test mode
extern char *extracting;   // action words of stored, shrunk, reduced and imploded entries
extern char *unshrinking;
extern char *expanding;
extern char *exploding;
extern char *console;        // progress-line heading in console mode
extern char *printer;        // progress-line heading in printer mode
extern char *bad_table_msg;  // warning: bad code tables or follower sets
extern char *more1;          // pager prompt, first part (before the percentage)
extern char *more_prompt;    // pager prompt, second part
extern char *eof_prompt;     // pager end-of-entry prompt

}  // namespace msg

// ---- scrambling -----------------------------------------------------------------------------------
// XOR_BUFF: byte i of the count bytes becomes itself XOR the low 8 bits of count - i.
void XOR_BUFF(void *block, uint32_t count);

template <size_t N>
struct scrambled_block {
    char bytes[N];
};

// SCRAMBLE_BLOCK: the stored form of a message block written as one string literal of
// NUL-terminated messages ("a\0b\0"); the literal's own final NUL is not part of the block.
template <size_t N>
consteval scrambled_block<N - 1> SCRAMBLE_BLOCK(const char (&text)[N]) {
    scrambled_block<N - 1> out{};
    constexpr size_t n = N - 1;
    for (size_t i = 0; i < n; ++i)
        out.bytes[i] = static_cast<char>(static_cast<unsigned char>(text[i]) ^ ((n - i) & 0xFF));
    return out;
}

// INSTALL_MESSAGES: descrambles the block in place (XOR_BUFF over size bytes) and points
// *slots[0], *slots[1], ... at its strings in order. Returns the number of identifiers assigned
// (fewer than count when the block holds fewer strings).
uint32_t INSTALL_MESSAGES(char *block, uint32_t size, char **const *slots, uint32_t count);

// INSTALL_SHARED_MESSAGES: installs the shared block (once; later calls do nothing).
void INSTALL_SHARED_MESSAGES();

// ---- long texts -----------------------------------------------------------------------------------
template <size_t N>
struct long_block {
    uint8_t bytes[N];  // n + 1 stored bytes for a text of n = N - 1 characters
    uint8_t shift;
};

// SCRAMBLE_LONG: the stored form of a long text (see the top of this header).
template <size_t N>
consteval long_block<N> SCRAMBLE_LONG(const char (&text)[N], unsigned shift) {
    long_block<N> out{};
    constexpr size_t n = N - 1;
    shift &= 7;
    out.shift = static_cast<uint8_t>(shift);
    for (size_t i = 0; i <= n; ++i) {
        unsigned prev = i > 0 ? static_cast<unsigned char>(text[i - 1]) : 0u;
        unsigned cur = i < n ? static_cast<unsigned char>(text[i]) : 0u;
        out.bytes[i] = static_cast<uint8_t>(((prev << (8 - shift)) | (cur >> shift)) & 0xFF);
    }
    for (size_t i = 0; i < n; ++i)
        out.bytes[i] = static_cast<uint8_t>(out.bytes[i] ^ ((n - i) & 0xFF));
    return out;
}

// A program's view of one of its long texts.
struct long_text {
    uint8_t *bytes;  // stored form, n + 1 bytes
    uint32_t count;  // n, the printed length
    uint8_t shift;
    uint8_t descrambled;  // XOR step already undone
};

template <size_t N>
long_text LONG_TEXT(long_block<N> &store) {
    return long_text{store.bytes, static_cast<uint32_t>(N - 1), store.shift, 0};
}

namespace msg {
extern long_text banner;     // printed at start-up
extern long_text help_text;  // the help screen
extern long_text beg_txt;    // closing text after the help screen
}  // namespace msg

// DECRYPT_PRINT: prints count characters of a shift-stored text: character i is the low 8 bits of
// (stored[i] * 256 + stored[i + 1]) >> (8 - shift).
void DECRYPT_PRINT(const uint8_t *stored, uint32_t count, unsigned shift);

// DESCRAMBLE_LONG: the XOR step of a long text, done at most once.
void DESCRAMBLE_LONG(long_text *text);
// SHOW_LONG_TEXT: DESCRAMBLE_LONG, then DECRYPT_PRINT. A text with no bytes prints nothing.
void SHOW_LONG_TEXT(long_text *text);

// SHOW_HELP: shows help_text. With a key message (the archiver's msg_help_key), and only when
// the keyboard and output_handle are both terminals, it then prints it, waits for one key
// (keyboard breaks ignored meanwhile; the end of the input goes on), and blanks the prompt line.
// Then shows beg_txt and returns: the caller ends with its help code.
void SHOW_HELP(const char *key_msg);

// QUIET_START: when argv[1] begins with "-#", output_handle and error_handle become a handle on
// nul_dev opened with `mode` (write access) and 1 is returned: the command-line parser skips that
// argument. Otherwise returns 0.
int QUIET_START(int argc, char **argv, int mode);
