// Reading an archive's structure: the end record, the ZIP64 end record and its locator, the
// central directory and each entry's local header. One implementation for the extractor, the
// self-extractor and the archiver; each program turns the statuses below into its own warning,
// skip or fatal end.
//
// Format notes (the traps a reader must not fall into):
//  - The end record is found by searching backwards, but its signature may also stand inside an
//    archive comment. A candidate whose central directory cannot lie before it is no end record,
//    and a candidate inside the comment of an earlier candidate whose comment runs exactly to the
//    end of the file is part of that comment, not the end record.
//  - The central directory is read by its size and offset. The entry count must agree with
//    what is found there: the directory is read entry after entry from its first byte and must
//    end exactly where its size says. A count equal to the entries found modulo 65,536 is an old
//    writer's wrap (more than 65,535 entries without ZIP64 records), not damage.
//  - An end record of another disk is one part of a spanned archive; a ZIP64 end record whose
//    values differ from the end record's where those are real values (not markers), and a
//    comment length running past the end of the file, make the archive damaged.
//  - Every entry's data must lie between its own local header and the next one (or the
//    directory). Entries that share a local header, or whose data runs over another header, make
//    the archive damaged: decoding such an archive would decode the same bytes again and again.
//  - A local header must stand exactly at the offset its entry names, with the entry's name, the
//    same method and (flag bit 3 clear) the same CRC and sizes, and at most one ZIP64 extra
//    field. Nothing is ever found by skipping ahead to another signature. A name holding a NUL
//    byte makes its entry damaged (it would be cut there).
//  - An archive may be preceded by bytes its offsets do not count (a program glued in front of
//    it). When the directory is not at its stored offset but ends right before the end record,
//    every stored offset is moved by the same amount.
//  - ZIP64: a 32-bit field holding 0xFFFFFFFF (a 16-bit one 0xFFFF) is given in full by the ZIP64
//    end record (found through its locator, right before the end record) or, in an entry that has
//    a ZIP64 extra field (tag 1), by that field holding, in this order, only the values whose
//    field holds the marker: original size, compressed size, local header offset, disk number.
//    Without a ZIP64 extra field an all-ones field is the value itself (some writers store an
//    entry of exactly 4,294,967,295 bytes so).
#pragma once

#include <cstdint>

#include "base/fileio.h"
#include "base/names.h"
#include "base/zipfmt.h"

// What a reading step found. Each program decides what a status means to it; ZIP_IS_DAMAGE tells
// the statuses that mean damage, and ZIP_FAULT_TEXT names each fault for the messages.
enum zip_status : int {
    ZIP_OK = 0,
    ZIP_TOO_SHORT,     // the file is shorter than an end record
    ZIP_NO_END,        // no end record anywhere in the file
    ZIP_DAMAGED,       // a central entry is missing, or runs past the directory or the file
    ZIP_NO_MEMORY,     // a directory record could not be allocated
    ZIP_NAME_DIFFERS,  // local header found, its name differs from the central entry's
    // the archive is damaged:
    ZIP_BAD_COUNT,         // the entry count disagrees with the central directory
    ZIP_NO_DIRECTORY,      // no central directory where the end record puts it
    ZIP_OVERLAP,           // two entries' data overlap (or share a local header)
    ZIP_ZIP64_MISSING,     // a ZIP64 extra field lacks a value its entry's header marks
    ZIP_SPANNED,           // the end record is of another disk: one part of a spanned archive
    ZIP_END64_DIFFERS,     // the ZIP64 end record contradicts the end record
    ZIP_COMMENT_PAST_END,  // the archive comment's length runs past the end of the file
    // the entry is damaged:
    ZIP_NO_LOCAL,           // no local header at the entry's offset, or the file ends inside it
    ZIP_LOCAL_OVERRUN,      // the local header's name and extra field run the data past its limit
    ZIP_LOCAL_METHOD,       // the local header's method differs from the central entry's
    ZIP_LOCAL_CRC,          // the local header's CRC differs (flag bit 3 clear)
    ZIP_LOCAL_SIZES,        // the local header's sizes differ (flag bit 3 clear)
    ZIP_LOCAL_ZIP64_TWICE,  // the local header holds two ZIP64 extra fields
    ZIP_NAME_NUL,           // the entry's name holds a NUL byte
};

// ZIP_IS_DAMAGE: 1 for every status that says the archive or the entry is damaged.
int ZIP_IS_DAMAGE(zip_status s);

// ZIP_FAULT_TEXT: the shared message naming the fault of a damage status, printed after the
// damaged-archive text (or after the entry's name): msg::recover for an archive without an end
// record, the empty text for ZIP_OK and ZIP_NO_MEMORY. ZIP_NAME_DIFFERS has a text too, for the
// archiver, which refuses to copy such an entry.
const char *ZIP_FAULT_TEXT(zip_status s);

// The archive's end record as chosen, with the values that locate its directory.
struct zip_end {
    uint64_t pos;             // file position of the end record
    uint64_t entries;         // total entries
    uint64_t cd_size;         // bytes of the central directory
    uint64_t cd_start;        // file position of the central directory's first byte
    uint64_t shift;           // bytes in front of the archive that its stored offsets do not count
    uint64_t cd_bound;        // first record after the directory (ZIP64 end record or end record)
    uint32_t comment_len;     // comment bytes (the stored length: the comment lies inside the file)
    int zip64;                // the values come from a ZIP64 end record
    uint8_t record[ER_SIZE];  // the end record as stored
};

// FIND_END: finds the end record of the open archive `in` of the given size, and with it the
// central directory. ZIP_OK and *end filled; ZIP_TOO_SHORT (size below 22); ZIP_NO_END (no
// record that can be the end record); ZIP_BAD_COUNT (the end record's count cannot fit in its
// directory), ZIP_NO_DIRECTORY (the directory is neither at its offset nor right before the end
// record), ZIP_SPANNED, ZIP_END64_DIFFERS, ZIP_COMMENT_PAST_END. A count the directory shows to be
// an old writer's wrap is replaced by the count of entries found. Moves the archive position.
zip_status FIND_END(archive_in &in, uint64_t size, zip_end *end);

// Most entries a directory table is made for, so that the table's size in bytes fits an
// allocation's 32-bit size; a directory that claims more ends a run as out of memory.
constexpr uint64_t TABLE_ENTRY_LIMIT = 0x10000000u;

// READ_CENTRAL: reads the end->entries central entries into blocks from `alloc` (exactly
// CE_BLOCK_SIZE bytes each; null means no memory) and stores them in table[0 .. entries-1]:
// in directory order when step is 0, else at slot = (slot + step) mod entries from slot 0.
// Each block's 64-bit sizes and offset are filled (ZIP64 extra field, prefix shift) and its
// data limit set. Then checks that no two entries' data overlap. Returns ZIP_OK, ZIP_NO_MEMORY or
// a damage status (ZIP_DAMAGED, ZIP_BAD_COUNT, ZIP_ZIP64_MISSING, ZIP_OVERLAP); on failure the slots filled so far stay in the table (the rest are untouched),
// for the caller to release.
zip_status READ_CENTRAL(archive_in &in, const zip_end *end, central_entry **table, uint32_t step,
                        void *(*alloc)(uint32_t size));

// CHECK_LOCAL: reads the entry's local header at its offset. ZIP_OK or ZIP_NAME_DIFFERS with the
// archive positioned at the entry's data (also in *data_pos); otherwise the entry's damage:
// ZIP_NAME_NUL, ZIP_NO_LOCAL (no local header at the offset, or the file ends inside it),
// ZIP_LOCAL_OVERRUN (the data would run past the entry's limit), ZIP_LOCAL_METHOD, ZIP_LOCAL_CRC,
// ZIP_LOCAL_SIZES, ZIP_LOCAL_ZIP64_TWICE.
zip_status CHECK_LOCAL(archive_in &in, const central_entry *e, uint64_t *data_pos);

// CE_LOAD_VALUES: fills the entry's full sizes and offset from its stored header and, where the
// header holds a marker and the entry has a ZIP64 extra field, from that field; shift is added to
// the offset. 0 when a marked value is missing from the extra field.
int CE_LOAD_VALUES(central_entry *e, uint64_t shift);

// NEEDS_ZIP64: 1 when the entry's header holds a ZIP64 marker (sizes, offset or disk number) that
// its ZIP64 extra field gives in full.
int NEEDS_ZIP64(const central_entry *e);

// HOLDS_END_SIG: 1 when the bytes hold the end record's signature.
int HOLDS_END_SIG(const uint8_t *bytes, uint32_t len);
