// The directory loader: the reader fills a table of entry blocks, the loader owns the table, the
// slot order and the names' UTF-8 form.
#include "base/dirload.h"

#include <cstdlib>

#include "base/fileio.h"
#include "base/textcode.h"

void *DIR_HEAP_ALLOC(uint32_t size) { return std::malloc(size); }

void DIR_HEAP_RELEASE(void *block) { std::free(block); }

uint32_t DIR_SLOT_STEP(uint32_t n) { return n % 32749u != 0 ? 32749u : 1u; }

void FREE_DIRECTORY(dir_table *table, const dir_rules *rules) {
    if (table->slots == nullptr) return;
    if (rules->release != nullptr)
        for (uint32_t i = 0; i < table->count; ++i) rules->release(table->slots[i]);
    NEAR_FREE(table->slots);
    table->slots = nullptr;
    table->count = 0;
}

dir_load LOAD_DIRECTORY(archive_in &in, const zip_end *end, const dir_rules *rules,
                        dir_table *table, zip_status *why) {
    *table = {};
    *why = ZIP_OK;
    // A count this large needs a directory of many gigabytes: no table is made for it.
    if (end->entries >= TABLE_ENTRY_LIMIT) return DIR_NO_TABLE;
    const uint32_t n = static_cast<uint32_t>(end->entries);
    // Zero-filled: the slots the reader has not reached hold null, which release accepts.
    auto **slots = static_cast<central_entry **>(NEAR_TRY_ALLOC((n + 1) * sizeof(central_entry *)));
    if (slots == nullptr) return DIR_NO_TABLE;
    slots[n] = rules->sentinel;
    *table = {slots, n};
    const zip_status read =
        READ_CENTRAL(in, end, slots, rules->permuted ? DIR_SLOT_STEP(n) : 0, rules->alloc);
    if (read != ZIP_OK) {
        FREE_DIRECTORY(table, rules);
        if (read == ZIP_NO_MEMORY) return DIR_NO_ENTRY;
        *why = read;
        return DIR_DAMAGED;
    }
    // Names are matched, listed, written to disk and back into archives in UTF-8. Without memory
    // for the new form a name stays as it is stored.
    for (uint32_t i = 0; i < n; ++i) {
        if (rules->check != nullptr && rules->check(slots[i], rules->context) != 0) {
            FREE_DIRECTORY(table, rules);
            return DIR_REFUSED;
        }
        if (central_entry *u = ENTRY_NAME_UTF8(slots[i])) {
            if (rules->release != nullptr) rules->release(slots[i]);
            slots[i] = u;
        }
    }
    return DIR_OK;
}
