// The extractor's spine: the loop over the archives that match the archive
// specification, and the reading of each archive's directory.
//
// The end record is found by searching backwards from the end of the file in
// overlapping 1024-byte windows (a comment may push it up to 64 KiB from the
// end). Central entries are then read one by one, each into a heap block of
// its exact size, and their slots are filled in a scrambled order so that the
// quicksort that puts them into file order never meets a presorted table.
//
// Everything taken from the archive is checked against the archive's size
// before it is used as a size to allocate or to read.

#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/fileio.h"
#include "base/messages.h"
#include "base/names.h"
#include "base/refusal.h"
#include "base/sys.h"
#include "base/textcode.h"
#include "decompress/io.h"
#include "extractor/loosenf.h"

uint8_t *ce_ptr = nullptr;
uint32_t entry_count = 0;
uint32_t error_count = 0;
uint32_t skipped_count = 0;
int matched_any = 0;

namespace {

uint32_t zip_size = 0;   // size of the open archive

constexpr uint32_t WINDOW = 1024;
constexpr uint32_t WINDOW_STEP = WINDOW - ER_SIZE;   // 1002: windows overlap by a record
uint8_t window_buf[WINDOW];

// The archive is damaged: name it, close it. The caller goes on with the
// next archive.
void report_damaged() {
    WARNING(null_str);
    PR_NAME(zip.name);
    PR(eiz);
    PRLN(recover);
    DCLOSE(zip.handle);
    zip.handle = -1;
}

// Step between slots while the table is filled. Any step prime to the entry
// count visits every slot once; 32749 is prime, and for counts it divides (or
// exceeds) the Fermat prime 65537, larger than any count, takes its place.
uint32_t slot_step(uint32_t n) { return n < 32749 ? 32749 : 65537; }

}  // namespace

void free_dir() {
    if (entry_table) {
        for (uint32_t i = 0; i < entry_count; ++i) {
            std::free(entry_table[i]);
            entry_table[i] = nullptr;
        }
        NEAR_FREE(entry_table);
        entry_table = nullptr;
    }
    entry_count = 0;
    if (ce_ptr) {
        NEAR_FREE(ce_ptr);
        ce_ptr = nullptr;
    }
}

int read_central_dir() {
    const uint32_t n = GET16(ce_ptr + ER_TOTAL_ENTRIES);
    entry_table = static_cast<central_entry **>(
        NEAR_ALLOC(static_cast<uint32_t>((n + 1) * sizeof(central_entry *)), 5));
    entry_count = n;
    entry_table[n] = FILL_SENTINEL(3, 1);
    DSEEK_ZIP(GET32(ce_ptr + ER_CD_OFFSET), 0);
    if (n == 0) return 0;

    const uint32_t step = slot_step(n);
    uint32_t slot = 0;
    for (uint32_t k = 0; k < n; ++k) {
        slot = (slot + step) % n;
        uint8_t fixed[sizeof(central_entry)] = {};
        // signature
        if (SKIP_TO(central_sig_bytes)) goto damaged;
        std::memcpy(fixed + 2, central_sig_bytes, 4);
        // the 42 bytes after it
        if (DREAD_ZIP(fixed + 6, CE_SIZE - 4) != CE_SIZE - 4) goto damaged;
        {
            const uint8_t *hdr = fixed + 2;
            uint32_t var = static_cast<uint32_t>(GET16(hdr + CE_NAME_LEN)) + GET16(hdr + CE_EXTRA_LEN) +
                           GET16(hdr + CE_COMMENT_LEN);
            // name, extra field and comment must be in the file
            if (zip_pos > zip_size || var > zip_size - zip_pos) goto damaged;
            central_entry *e = static_cast<central_entry *>(std::malloc(sizeof(central_entry) + var));
            if (e == nullptr) {
                WARNING(no_mem);
                nl();
                DCLOSE(zip.handle);
                zip.handle = -1;
                free_dir();
                return 1;
            }
            std::memcpy(e, fixed, sizeof(central_entry));
            entry_table[slot] = e;
            if (DREAD_ZIP(ce_name(e), var) != var) goto damaged;
            // A name in code page 437, or with a Unicode Path field, is used in UTF-8.
            if (central_entry *u = ENTRY_NAME_UTF8(e)) {
                std::free(e);
                entry_table[slot] = u;
            }
        }
    }
    return 0;

damaged:
    report_damaged();
    free_dir();
    return 1;
}

int READ_ZIP_DIR(uint32_t size) {
    zip_size = size;
    uint32_t w = size < WINDOW ? size : WINDOW;
    if (w < ER_SIZE) {
        nl();
        report_damaged();
        return 1;
    }
    int64_t start = static_cast<int64_t>(size) - w;
    int64_t n = w - 18;
    const uint8_t *hit = nullptr;
    for (;;) {
        DSEEK_ZIP(start, 0);
        uint32_t got = DREAD_ZIP(window_buf, static_cast<uint32_t>(n + 18));
        if (got == n + 18) {
            const uint8_t *from = window_buf;
            const uint8_t *end = window_buf + n;
            while (from < end) {
                const uint8_t *p = SEARCH_STRING(end_sig_bytes, 4, from, static_cast<uint32_t>(end - from));
                if (p == nullptr) break;
                hit = p - 4;
                from = p;
            }
        }
        if (hit) break;
        if (start == 0) {
            nl();
            report_damaged();
            return 1;
        }
        start -= WINDOW_STEP;
        if (start < 0) {
            n += start;
            start = 0;
        }
    }

    const uint32_t record_pos = static_cast<uint32_t>(start + (hit - window_buf));
    uint32_t c = GET16(hit + ER_COMMENT_LEN);
    // A comment cannot run past the end of the file.
    const uint32_t room = size - record_pos - ER_SIZE;
    if (c > room) c = room;
    ce_ptr = static_cast<uint8_t *>(NEAR_ALLOC(c + ER_SIZE, 8));
    std::memcpy(ce_ptr, hit, ER_SIZE);
    PUT16(ce_ptr + ER_COMMENT_LEN, static_cast<uint16_t>(c));
    if (c > 0) {
        DSEEK_ZIP(record_pos + ER_SIZE, 0);
        uint32_t got = DREAD_ZIP(ce_ptr + ER_SIZE, c);
        PR(sds);
        PRINT_COMMENT(ce_ptr + ER_SIZE, got);
    }
    nl();
    return read_central_dir();
}

int OPEN_ZIP(uint32_t size) {
    if (OPEN_ZIP_FILE(rdonly) == -1) {
        WARNING(cant_open);
        PR_NAME(zip.name);
        nl();
        return 1;
    }
    nl();
    PR(searching);
    PR_NAME(zip.name);
    return READ_ZIP_DIR(size);
}

void extract_zip() {
    if (allocate_buffers(BUFFERS_EXTRACTOR)) return;
    error_count = 0;
    skipped_count = 0;
    SORT_DIR(entry_table, entry_table + entry_count, CMP_OFFSET);
    for (uint32_t i = 0; i < entry_count; ++i) {
        central_entry *e = entry_table[i];
        if (MATCH_SPEC(e)) {
            matched_any = 1;
            EXTRACT_FILE(e);
        }
    }
    if (error_count) {
        nl();
        PR_NAME(zip.name);
        PRLN(err);
        nl();
    }
    if (skipped_count) {
        nl();
        PR(zip.name);
        PR(msg_skipped_head);
        PRINT_NUMBER(skipped_count);
        PRLN(msg_skipped);
        nl();
    }
    free_buffers();
}

void process_zips() {
    // directory part of the specification, up to its last '/' or ':'
    size_t prefix_len = 0;
    for (size_t i = 0; zip_spec[i]; ++i)
        if (zip_spec[i] == '/' || zip_spec[i] == ':') prefix_len = i + 1;

    find_record rec;
    SET_DTA(&rec);
    if (FIND_FIRST(zip_spec, ATTR_READONLY | ATTR_HIDDEN) != 0) ABORT2(cant_find, zip_spec, 9);
    do {
        size_t name_len = std::strlen(rec.name);
        if (prefix_len + name_len <= NAME_MAX_LEN) {
            std::memcpy(zip.name, zip_spec, prefix_len);
            std::memcpy(zip.name + prefix_len, rec.name, name_len + 1);
            if (rec.size64 > 0xFFFFFFFFull) {
                // offsets of the format cannot reach past 4 GiB
                WARNING(cant_open);
                PR_NAME(zip.name);
                nl();
            } else if (OPEN_ZIP(rec.size) == 0) {
                if (view)
                    list_zip();
                else
                    extract_zip();
                DCLOSE(zip.handle);
                zip.handle = -1;
                free_dir();
            }
        }
        SET_DTA(&rec);
    } while (find_next() == 0);

    if (!matched_any) ABORT1(msg_nothing_matched, 11);
}
