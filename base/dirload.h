// The directory loader: the one place where a program's table of central entries is built, on top
// of the reader (base/zipread.h). The extractor, the self-extractor and the archiver all load
// their directory here; what differs between them (where entry blocks come from, whether the
// slots are filled in a permuted order, the record in the spare slot) is a dir_rules record, and
// what a failure means to the run (a warning, a skipped archive, a fatal end) stays with them.
#pragma once

#include <cstdint>

#include "base/names.h"
#include "base/zipread.h"

// What differs between the programs that load a directory.
struct dir_rules {
    // 1: the slots are filled in a permuted order, for a program that sorts the table before it
    // uses it (its quicksort then never meets a presorted table); 0: in directory order.
    int permuted;
    // A block for one entry of exactly `size` bytes, or null when there is no memory.
    void *(*alloc)(uint32_t size);
    // Gives back a block from `alloc` or a name's UTF-8 form (which comes from the heap); null
    // when blocks live to the end of the run (a pool).
    void (*release)(void *block);
    // The record in the spare slot after the last entry (a program's FILL_SENTINEL form).
    central_entry *sentinel;
    // Null, or a look at each entry as it is stored, before its name takes its UTF-8 form (a
    // local header is compared with the stored name): nonzero stops the load (DIR_REFUSED), and
    // what the caller found stays in its `context`.
    int (*check)(central_entry *entry, void *context);
    void *context;
};

// Entry blocks from the heap, for the rules of the programs that give them back.
void *DIR_HEAP_ALLOC(uint32_t size);
void DIR_HEAP_RELEASE(void *block);

// A loaded directory: `count` slots, then the spare slot; slots is null when nothing is loaded.
struct dir_table {
    central_entry **slots;
    uint32_t count;
};

// What a load came to.
enum dir_load : int {
    DIR_OK = 0,
    DIR_NO_TABLE,   // no memory for the table, or more entries than a table is made for
    DIR_NO_ENTRY,   // no memory for an entry's block
    DIR_DAMAGED,    // the reader found the directory damaged (*why names the fault)
    DIR_REFUSED,    // rules->check refused an entry
};

// DIR_SLOT_STEP: the step between slots of a permuted table of n entries: 32749 (a prime), or 1
// when 32749 divides n, so that every slot is visited once.
uint32_t DIR_SLOT_STEP(uint32_t n);

// LOAD_DIRECTORY: reads the end->entries central entries of the open archive `in` into a new table
// (each entry a block of its own, with its 64-bit sizes and offset filled), then, entry by entry
// in slot order, passes it to rules->check and gives a name held in code page 437 or in a Unicode
// Path field its UTF-8 form (the old block goes back through rules->release). On DIR_OK *table holds the entries; on any other result nothing is
// left allocated but the blocks a pool keeps, *table is empty, and *why holds the reader's status
// (ZIP_OK unless DIR_DAMAGED). Nothing is printed.
dir_load LOAD_DIRECTORY(archive_in &in, const zip_end *end, const dir_rules *rules,
                        dir_table *table, zip_status *why);

// FREE_DIRECTORY: gives back every entry block (through rules->release) and the table; *table is
// empty afterwards. An empty table is left alone.
void FREE_DIRECTORY(dir_table *table, const dir_rules *rules);
