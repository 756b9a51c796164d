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
//  - The entry count must agree with the directory's size: the directory is read entry after
//    entry from its first byte and must end exactly where its size says.
//  - Every entry's data must lie between its own local header and the next one (or the
//    directory). Entries that share a local header, or whose data runs over another header, make
//    the archive damaged: decoding such an archive would decode the same bytes again and again.
//  - A local header must stand exactly at the offset its entry names, with the entry's name.
//    Nothing is ever found by skipping ahead to another signature.
//  - An archive may be preceded by bytes its offsets do not count (a program glued in front of
//    it). When the directory is not at its stored offset but ends right before the end record,
//    every stored offset is moved by the same amount.
//  - ZIP64: a 32-bit field holding 0xFFFFFFFF (a 16-bit one 0xFFFF) is given in full by the ZIP64
//    end record (found through its locator, right before the end record) or, in a central entry,
//    by the ZIP64 extra field (tag 1) holding, in this order, only the values whose field holds
//    the marker: original size, compressed size, local header offset, disk number.
#pragma once

#include <cstdint>

#include "base/names.h"
#include "base/zipfmt.h"

// What a reading step found. Each program decides what a status means to it.
enum zip_status : int {
    ZIP_OK = 0,
    ZIP_TOO_SHORT,     // the file is shorter than an end record
    ZIP_NO_END,        // no end record anywhere in the file
    ZIP_DAMAGED,       // the structure contradicts itself or the file ends inside it
    ZIP_NO_MEMORY,     // a directory record could not be allocated
    ZIP_NAME_DIFFERS,  // local header found, its name differs from the central entry's
};

// The archive's end record as chosen, with the values that locate its directory.
struct zip_end {
    uint64_t pos;          // file position of the end record
    uint64_t entries;      // total entries
    uint64_t cd_size;      // bytes of the central directory
    uint64_t cd_start;     // file position of the central directory's first byte
    uint64_t shift;        // bytes in front of the archive that its stored offsets do not count
    uint64_t cd_bound;     // first record after the directory (ZIP64 end record or end record)
    uint32_t comment_len;  // comment bytes present in the file (the stored length, cut to the file)
    int zip64;             // the values come from a ZIP64 end record
    uint8_t record[ER_SIZE];  // the end record as stored
};

// FIND_END: finds the end record of the open archive `zip` of the given size, and with it the
// central directory. ZIP_OK and *end filled; ZIP_TOO_SHORT (size below 22); ZIP_NO_END (no
// record that can be the end record); ZIP_DAMAGED (the end record's count cannot fit in its
// directory, or the directory is neither at its offset nor right before the end record).
// Moves the archive position.
zip_status FIND_END(uint64_t size, zip_end *end);

// SLOT_STEP: a step between table slots that visits each of n slots once when slots are filled
// as slot = (slot + step) mod n: `preferred` when it is prime to n, else the next number that is.
uint32_t SLOT_STEP(uint32_t n, uint32_t preferred);

// Most entries a directory table is made for, so that the table's size in bytes fits an
// allocation's 32-bit size; a directory that claims more ends a run as out of memory.
constexpr uint64_t TABLE_ENTRY_LIMIT = 0x10000000u;

// READ_CENTRAL: reads the end->entries central entries into blocks from `alloc` (exactly
// CE_BLOCK_SIZE bytes each; null means no memory) and stores them in table[0 .. entries-1]:
// in directory order when step is 0, else at slot = (slot + step) mod entries from slot 0.
// Each block's 64-bit sizes and offset are filled (ZIP64 extra field, prefix shift) and its
// data limit set. Then checks that no two entries' data overlap. Returns ZIP_OK, ZIP_DAMAGED or
// ZIP_NO_MEMORY; on failure the slots filled so far stay in the table (the rest are untouched),
// for the caller to release.
zip_status READ_CENTRAL(const zip_end *end, central_entry **table, uint32_t step,
                        void *(*alloc)(uint32_t size));

// CHECK_LOCAL: reads the entry's local header at its offset. ZIP_OK or ZIP_NAME_DIFFERS with the
// archive positioned at the entry's data (also in *data_pos); ZIP_DAMAGED when no local header
// stands at the offset, the file ends inside it, or the data would run past the entry's limit.
zip_status CHECK_LOCAL(const central_entry *e, uint64_t *data_pos);

// CE_LOAD_VALUES: fills the entry's full sizes and offset from its stored header and, where the
// header holds a marker, from its ZIP64 extra field; shift is added to the offset. 0 when a
// marked value is missing from the extra field.
int CE_LOAD_VALUES(central_entry *e, uint64_t shift);

// NEEDS_ZIP64: 1 when the entry's header holds a ZIP64 marker (sizes, offset or disk number).
int NEEDS_ZIP64(const central_entry *e);

// HOLDS_END_SIG: 1 when the bytes hold the end record's signature.
int HOLDS_END_SIG(const uint8_t *bytes, uint32_t len);
