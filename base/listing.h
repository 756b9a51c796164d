// base/listing.h - the archive listing table, printed by the extractor and the archiver.
//
// A listing is a heading with a rule line, one line per entry and a totals
// block. The columns, counted from 1:
//
//    1-7   uncompressed size         PRINT_LONG, right-aligned
//   10-16  method word               7 columns ("Stored ", "Reduce2", "Deflate",
//                                    "Defl64 ", "XZ     ", ...; other methods by number)
//   17-23  compressed size           PRINT_LONG (one column later after a word
//                                    of 7 letters from 1,000,000 bytes, so that
//                                    digits never touch the word)
//   26-28  saving                    PRINT_RATIO(compressed, uncompressed)
//   31-38  date                      mm-dd-yy
//   41-45  time                      hh:mm
//   48-55  CRC-32                    eight hex digits      } left out in the
//   57-60  attributes, crypt mark    s/-, h/-, r/w, then   } brief form
//                                    '*' (traditional) or
//                                    'A' (AES) or blank
//   62-    name                      (48- in the brief form)
//
// The brief form drops the CRC and attribute columns and so narrows the
// heading, the rule and the totals by 14 columns.
//
// A number wider than its column (a size of 100,000,000 or more, a saving of
// 100%) is printed in full and moves the rest of its line to the right; lines
// whose numbers fit are laid out exactly as above. Sizes and totals are 64-bit.
//
// Nothing here holds program state: the brief form is a parameter and the
// callers keep their own totals, selection and order.
#pragma once

#include <cstdint>

#include "base/names.h"

// The listing's words. Null until INSTALL_LISTING_MESSAGES; printing a null
// word prints nothing.
extern char *msg_list_head1;     // heading up to the time column
extern char *msg_list_head2;     // heading of the CRC and attribute columns (full form)
extern char *msg_list_head3;     // heading of the name column
extern char *msg_method_stored;  // method words, 7 columns (the Reduced word 6 + digit)
extern char *msg_method_shrunk;
extern char *msg_method_reduced;
extern char *msg_method_imploded;
extern char *msg_method_deflate;  // methods of later programs: 8, 9, 12, 14, 93, 95
extern char *msg_method_deflate64;
extern char *msg_method_bzip2;
extern char *msg_method_lzma;
extern char *msg_method_zstd;
extern char *msg_method_xz;
extern char *hex_digits;  // the sixteen hex digits

// Descrambles the listing's message block and points the words at it (once;
// later calls do nothing).
void INSTALL_LISTING_MESSAGES();

// The heading: a line end, the column titles and the rule line.
void LIST_HEADING(int brief);

// One entry's line, ended by the name and a line end.
void LIST_ENTRY(const central_entry *entry, int brief);

// The totals: a rule line, then the two sums, the saving and the number of
// entries listed.
void LIST_TOTALS(uint64_t total_usize, uint64_t total_csize, uint32_t count, int brief);

// Eight hex digits, bits 31-28 first.
void PRINT_HEX32(uint32_t value);

// The method word (with the Reduced factor digit, and the extra blank after
// the 7-letter words from a compressed size of 1,000,000); a method without a
// word is shown by its number.
void PRINT_METHOD(const central_entry *entry);

// The crypt column: ' ' for an entry not encrypted, 'A' for AES (whose method column shows the
// method named in its extra field), '*' for traditional encryption.
char crypt_mark(const central_entry *entry);

// The three attribute characters: s or -, h or -, r or w; three dashes for an
// entry made on a system whose attributes are not DOS attributes.
void PRINT_ATTRIBUTES(const central_entry *entry);

// The CRC-32 order of the extractor's listing (ascending, unsigned).
int CMP_CRC(central_entry *const *a, central_entry *const *b);

// The order a listing is sorted in, by the programs' sort key: 1 name, 2 date, 3 size, 4 ratio,
// 5 extension, 6 CRC-32 (the extractor's only); anything else the order in the archive.
entry_cmp LISTING_ORDER(int key);
