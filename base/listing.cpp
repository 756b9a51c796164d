// The listing table: heading, entry lines and totals (column map in listing.h).

#include "base/listing.h"

#include "base/aes_extra.h"
#include "base/console.h"
#include "base/messages.h"
#include "base/refusal.h"
#include "base/sys.h"

// Prints the archive listing as fixed-width text, each row built from consecutive print calls
// whose widths add up to the shared columns. The heading, the entry lines and the totals each do
// their own column counting, so a width changed in one has to be changed in the others. The words
// and hex digits are shared pointers that stay null until INSTALL_LISTING_MESSAGES has run, so it
// must come before the first printing. The ordering functions at the end work on entry pointers
// and print nothing.
char *msg_list_head1 = nullptr;
char *msg_list_head2 = nullptr;
char *msg_list_head3 = nullptr;
char *msg_method_stored = nullptr;
char *msg_method_shrunk = nullptr;
char *msg_method_reduced = nullptr;
char *msg_method_imploded = nullptr;
char *msg_method_deflate = nullptr;
char *msg_method_deflate64 = nullptr;
char *msg_method_bzip2 = nullptr;
char *msg_method_lzma = nullptr;
char *msg_method_zstd = nullptr;
char *msg_method_xz = nullptr;
char *hex_digits = nullptr;

namespace {

// The headings are cut to the columns of LIST_ENTRY: head1 covers columns
// 1-45, head2 (after two blanks) 48-59, head3 60-65.
constinit auto listing_block = SCRAMBLE_BLOCK(
    " Length  Method    Size Ratio   Date    Time \0"  // msg_list_head1
    "CRC-32  Attr\0"                                   // msg_list_head2
    "  Name\0"                                         // msg_list_head3
    "Stored \0"                                        // msg_method_stored
    "Shrunk \0"                                        // msg_method_shrunk
    "Reduce\0"                                         // msg_method_reduced (+ digit)
    "Implode\0"                                        // msg_method_imploded
    "Deflate\0"                                        // msg_method_deflate
    "Defl64 \0"                                        // msg_method_deflate64
    "BZip2  \0"                                        // msg_method_bzip2
    "LZMA   \0"                                        // msg_method_lzma
    "Zstd   \0"                                        // msg_method_zstd
    "XZ     \0"                                        // msg_method_xz
    "0123456789abcdef\0");                             // hex_digits

// Same order as the strings of listing_block, since strings and slots are paired by position: a
// new word needs its string and its slot at the same place in both.
char **const listing_slots[] = {&msg_list_head1,      &msg_list_head2,     &msg_list_head3,
                                &msg_method_stored,   &msg_method_shrunk,  &msg_method_reduced,
                                &msg_method_imploded, &msg_method_deflate, &msg_method_deflate64,
                                &msg_method_bzip2,    &msg_method_lzma,    &msg_method_zstd,
                                &msg_method_xz,       &hex_digits};

int listing_installed = 0;

}  // namespace

void INSTALL_LISTING_MESSAGES() {
    if (listing_installed) return;
    listing_installed = 1;
    // The slot count is taken from the array itself, so adding a word needs no change here.
    INSTALL_MESSAGES(listing_block.bytes, sizeof listing_block.bytes, listing_slots,
                     sizeof listing_slots / sizeof listing_slots[0]);
}

void LIST_HEADING(int brief) {
    nl();
    PR(msg_list_head1);
    if (!brief) {
        print_two_blanks();
        PR(msg_list_head2);
    }
    PRLN(msg_list_head3);

    // The rule line must match the titles: dashes on columns 2-7, 10-15, 19-23, 25-29, 33-36 and
    // 41-44, then a blank at 45. The full form goes on at 48-53 and 56-59 with the name at 62; the
    // brief form puts the name at 48.
    print_blank();
    DASHES(6);
    print_two_blanks();
    DASHES(6);
    SPACES_DASHES(3, 5);
    print_blank();
    DASHES(5);
    SPACES_DASHES(3, 4);
    SPACES_DASHES(4, 4);
    print_blank();
    if (!brief) {
        print_two_blanks();
        DASHES(6);
        print_two_blanks();
        DASHES(4);
    }
    print_two_blanks();
    DASHES(4);
    nl();
}

void PRINT_HEX32(uint32_t value) {
    char digits[8];
    for (int i = 0; i < 8; ++i) {
        // The shift falls from 28 to 0, so 0x1A2B3C4D gives '1' first and 'd' last, with leading
        // zeros kept.
        uint32_t nibble = (value >> (28 - 4 * i)) & 0x0F;
        digits[i] = hex_digits ? hex_digits[nibble] : '?';
    }
    // digits has no terminating NUL, so the length is passed.
    PRN(digits, 8);
}

void PRINT_METHOD(const central_entry *entry) {
    uint16_t method = ce_method(entry);
    // AES: the method the data was compressed with (the crypt column marks the encryption)
    aes_extra aes;
    // aes is filled only when entry_aes_extra succeeds; otherwise method stays METHOD_AES and is
    // printed as a number by the default case.
    if (method == METHOD_AES && entry_aes_extra(entry, &aes)) method = aes.method;
    // Words that fill all 7 columns need a blank before a 7-digit size.
    int full_word = 1;
    switch (method) {
    case METHOD_STORED:
        PR(msg_method_stored);
        full_word = 0;
        break;
    case METHOD_SHRUNK:
        PR(msg_method_shrunk);
        full_word = 0;
        break;
    case METHOD_REDUCED1:
    case METHOD_REDUCED1 + 1:
    case METHOD_REDUCED1 + 2:
    case METHOD_REDUCED1 + 3:
        PR(msg_method_reduced);
        // The four Reduced methods are numbered 2 to 5 and their factors 1 to 4, hence the - 1:
        // method 3 prints "Reduce2".
        PRINT_DIGIT(method - 1);
        break;
    case METHOD_IMPLODED:
        PR(msg_method_imploded);
        break;
    case METHOD_DEFLATE:
        PR(msg_method_deflate);
        break;
    case METHOD_DEFLATE64:
        PR(msg_method_deflate64);
        full_word = 0;
        break;
    case METHOD_BZIP2:
        PR(msg_method_bzip2);
        full_word = 0;
        break;
    case METHOD_LZMA:
        PR(msg_method_lzma);
        full_word = 0;
        break;
    case METHOD_ZSTD:
        PR(msg_method_zstd);
        full_word = 0;
        break;
    case METHOD_XZ:
        PR(msg_method_xz);
        full_word = 0;
        break;
    // PRINT_NUMBER runs first, as part of the argument, and its result serves as the count of
    // digits printed: method 98 gives two digits, then 5 blanks.
    default:
        // any other method by its number (at most 5 digits), left-aligned in the column
        SPACES(7 - PRINT_NUMBER(method));
        full_word = 0;
        break;
    }
    // 1,000,000 is the smallest size with 7 digits. Below it the right-aligned number brings its
    // own leading blank; the words with full_word 0 end in a blank already.
    if (full_word && ce_csize(entry) >= 1000000) print_blank();
}

char crypt_mark(const central_entry *entry) {
    if (!(ce_flags(entry) & FLAG_ENCRYPTED)) return ' ';
    aes_extra aes;
    // An encrypted METHOD_AES entry whose extra field cannot be read gets '*', in step with
    // PRINT_METHOD, which then shows the bare number.
    return ce_method(entry) == METHOD_AES && entry_aes_extra(entry, &aes) ? 'A' : '*';
}

void PRINT_ATTRIBUTES(const central_entry *entry) {
    // The high byte of this field names the host system, 0 being DOS, so 0x0314 (Unix) prints
    // dashes. Both paths print exactly three characters, which keeps the crypt mark in its column.
    if (ce_version_made(entry) >= 0x100) {
        DASHES(3);
        return;
    }
    uint32_t attr = ce_ext_attr(entry);
    PRCHAR(attr & ATTR_SYSTEM ? 's' : '-');
    PRCHAR(attr & ATTR_HIDDEN ? 'h' : '-');
    PRCHAR(attr & ATTR_READONLY ? 'r' : 'w');
}

void LIST_ENTRY(const central_entry *entry, int brief) {
    PRINT_LONG(ce_usize(entry));
    print_two_blanks();
    PRINT_METHOD(entry);
    PRINT_LONG(ce_csize(entry));
    print_two_blanks();
    PRINT_RATIO(ce_csize(entry), ce_usize(entry));
    print_two_blanks();
    uint16_t date = ce_date(entry);
    // The top 7 bits count years from 1980, so + 80 makes them years since 1900: 1995 is 15 + 80 =
    // 95, and 2024 is passed as 124.
    PRINT_DATE(DOS_MONTH(date), DOS_DAY(date), (date >> 9) + 80, '-');
    print_two_blanks();
    uint16_t time = ce_time(entry);
    PRINT_2DIGITS(DOS_HOUR(time));
    PRCHAR(':');
    PRINT_2DIGITS(DOS_MINUTE(time));
    print_two_blanks();
    if (!brief) {
        PRINT_HEX32(ce_crc(entry));
        print_blank();
        PRINT_ATTRIBUTES(entry);
        PRCHAR(crypt_mark(entry));
        print_blank();
    }
    PRINT_NAME(entry);
    nl();
}

void LIST_TOTALS(uint64_t total_usize, uint64_t total_csize, uint32_t count, int brief) {
    // The saving ends at column 28, so 19 blanks put the entry count at column 48 and 33 put it at
    // 62, under the name column of either form.
    const int gap = brief ? 19 : 33;
    print_blank();
    DASHES(6);
    SPACES_DASHES(10, 6);
    print_two_blanks();
    DASHES(3);
    SPACES_DASHES(gap, 7);
    nl();
    PRINT_LONG(total_usize);
    SPACES(9);
    PRINT_LONG(total_csize);
    print_two_blanks();
    // PRINT_RATIO takes the compressed size first, the reverse of this function's own parameter
    // order.
    PRINT_RATIO(total_csize, total_usize);
    SPACES(gap);
    PRINT_LONG(count);
    nl();
}

int CMP_CRC(central_entry *const *a, central_entry *const *b) {
    uint32_t x = ce_crc(*a), y = ce_crc(*b);
    // Compared rather than subtracted, because a 32-bit unsigned difference does not fit an int:
    // 0xFFFFFFFF minus 0 would turn negative and sort first.
    return x < y ? -1 : (x > y ? 1 : 0);
}

entry_cmp LISTING_ORDER(int key) {
    switch (key) {
    case 1:
        return CMP_NAME;
    case 2:
        return CMP_DATE;
    case 3:
        return CMP_SIZE;
    case 4:
        return CMP_RATIO;
    case 5:
        return CMP_EXT;
    case 6:
        return CMP_CRC;
    default:
        return CMP_OFFSET;
    }
}
