// The extractor's spine: the loop over the archives that match the archive
// specification, and the reading of each archive's directory.
//
// The end record, the central directory and its consistency checks come from
// the shared reader (base/zipread.h); here a damaged archive becomes a
// warning and the run goes on with the next archive. Central entries are
// stored in a scrambled slot order so that the quicksort that puts them into
// file order never meets a presorted table.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/dirload.h"
#include "base/extract.h"
#include "base/fileio.h"
#include "base/messages.h"
#include "base/names.h"
#include "base/refusal.h"
#include "base/sys.h"
#include "base/textcode.h"
#include "base/zipread.h"
#include "decompress/io.h"
#include "extractor/loosenf.h"

namespace loosenf {

namespace {

// The archive is damaged: name it and what is wrong with it, close it. The
// caller goes on with the next archive.
void report_damaged(zip_status why) {
    WARNING(msg::null_str);
    PR_NAME(state.arc.in.zip.name);
    PR(msg::eiz);
    PRLN(ZIP_FAULT_TEXT(why));
    DCLOSE(state.arc.in.zip.handle);
    state.arc.in.zip.handle = -1;
}

// Blocks from the heap, slots in a permuted order (every use sorts the table first); the sentinel
// is given its extractor form when a directory is loaded.
constexpr dir_rules heap_rules = {1, DIR_HEAP_ALLOC, DIR_HEAP_RELEASE, nullptr, nullptr, nullptr};

}  // namespace

void free_dir() {
    dir_table table{entry_table, state.arc.entry_count};
    FREE_DIRECTORY(&table, &heap_rules);
    entry_table = nullptr;
    state.arc.entry_count = 0;
    if (state.arc.ce_ptr) {
        NEAR_FREE(state.arc.ce_ptr);
        state.arc.ce_ptr = nullptr;
    }
}

run_end read_central_dir(int *skipped) {
    *skipped = 0;
    dir_rules rules = heap_rules;
    rules.sentinel = FILL_SENTINEL(3, 1);
    dir_table table{};
    zip_status why = ZIP_OK;
    switch (LOAD_DIRECTORY(state.arc.in, &state.arc.end_info, &rules, &table, &why)) {
    case DIR_OK:
        entry_table = table.slots;
        state.arc.entry_count = table.count;
        CHOOSE_EXACT_SPECS();
        return {};
    case DIR_NO_TABLE:
        return fatal(exit_status::mem_table, msg::no_mem);
    case DIR_NO_ENTRY:
        WARNING(msg::no_mem);
        nl();
        DCLOSE(state.arc.in.zip.handle);
        state.arc.in.zip.handle = -1;
        free_dir();
        *skipped = 1;
        return {};
    case DIR_DAMAGED:
    case DIR_REFUSED:  // no check is made here: never refused
        break;
    }
    report_damaged(why);
    free_dir();
    *skipped = 1;
    return {};
}

run_end READ_ZIP_DIR(uint64_t size, int *skipped) {
    *skipped = 0;
    const zip_status found = FIND_END(state.arc.in, size, &state.arc.end_info);
    if (found == ZIP_NO_MEMORY) return fatal(exit_status::mem_end_record, msg::no_mem);
    if (found != ZIP_OK) {
        nl();
        report_damaged(found);
        *skipped = 1;
        return {};
    }
    const uint32_t c = state.arc.end_info.comment_len;
    state.arc.ce_ptr = static_cast<uint8_t *>(std::calloc(1, c + ER_SIZE));
    if (state.arc.ce_ptr == nullptr) return fatal(exit_status::mem_end_record, msg::no_mem);
    std::memcpy(state.arc.ce_ptr, state.arc.end_info.record, ER_SIZE);
    PUT16(state.arc.ce_ptr + ER_COMMENT_LEN, static_cast<uint16_t>(c));
    if (c > 0) {
        DSEEK_ZIP(state.arc.in, static_cast<int64_t>(state.arc.end_info.pos + ER_SIZE), 0);
        uint32_t got = DREAD_ZIP(state.arc.in, state.arc.ce_ptr + ER_SIZE, c);
        nl();  // the comment starts on a line of its own, not after the archive name
        PR(msg::sds);
        PRINT_COMMENT(state.arc.ce_ptr + ER_SIZE, got);
    }
    nl();
    return read_central_dir(skipped);
}

run_end OPEN_ZIP(uint64_t size, int *skipped) {
    *skipped = 0;
    if (OPEN_ZIP_FILE(state.arc.in, rdonly) == -1) {
        const int why = errno;
        WARNING(msg::cant_open);
        PR_NAME(state.arc.in.zip.name);
        PR(": ");
        PRLN(std::strerror(why));
        *skipped = 1;
        return {};
    }
    nl();
    PR(msg::searching);
    PR_NAME(state.arc.in.zip.name);
    return READ_ZIP_DIR(size, skipped);
}

run_end extract_zip() {
    if (allocate_buffers(state.arc.buffers, BUFFERS_EXTRACTOR)) return {};
    state.arc.counts = {};
    SORT_DIR(entry_table, entry_table + state.arc.entry_count, CMP_OFFSET);
    run_end end;
    if (extract_in_parallel()) {
        end = extract_entries_parallel(extractor_rules());
    } else {
        for (uint32_t i = 0; i < state.arc.entry_count && !end; ++i) {
            central_entry *e = entry_table[i];
            if (!MATCH_SPEC(e)) continue;
            state.arc.matched_any = 1;
            end = EXTRACT_FILE(e);
        }
    }
    if (end) {
        forget_written(state.arc.out);
        free_buffers(state.arc.buffers);
        return end;
    }
    if (state.arc.counts.error) {
        nl();
        PR_NAME(state.arc.in.zip.name);
        PRLN(msg::err);
        nl();
    }
    SUMMARY_COUNT(state.arc.in.zip.name, msg_size_count, state.arc.counts.size);
    if (state.arc.counts.refused) {
        nl();
        PR_NAME(state.arc.in.zip.name);
        PR(msg_skipped_head);
        PRINT_NUMBER(state.arc.counts.refused);
        PRLN(msg_skipped);
        nl();
    }
    SUMMARY_COUNT(state.arc.in.zip.name, msg_written_count, state.arc.counts.written_before);
    SUMMARY_COUNT(state.arc.in.zip.name, msg_kept_count, state.arc.counts.kept);
    forget_written(state.arc.out);
    free_buffers(state.arc.buffers);
    return {};
}

run_end process_zips() {
    // directory part of the specification, up to its last '/' (':' is an
    // ordinary character of names here)
    size_t prefix_len = 0;
    for (size_t i = 0; state.opt.zip_spec[i]; ++i)
        if (state.opt.zip_spec[i] == '/') prefix_len = i + 1;

    find_record rec;
    if (FIND_FIRST(&rec, state.opt.zip_spec, SEARCH_ARCHIVES) != 0) {
        // No archive with the default extension: the name as it was typed, when that exists.
        char *typed_end = state.opt.zip_spec + std::strlen(state.opt.zip_spec) - state.opt.ext_added;
        const char kept = *typed_end;
        *typed_end = '\0';
        if (state.opt.ext_added == 0 ||
            FIND_FIRST(&rec, state.opt.zip_spec, SEARCH_ARCHIVES) != 0) {
            *typed_end = kept;
            return fatal(exit_status::not_found, msg::cant_find, state.opt.zip_spec);
        }
    }
    do {
        size_t name_len = std::strlen(rec.name);
        if (prefix_len + name_len <= NAME_MAX_LEN) {
            std::memcpy(state.arc.in.zip.name, state.opt.zip_spec, prefix_len);
            std::memcpy(state.arc.in.zip.name + prefix_len, rec.name, name_len + 1);
            int skipped = 0;
            run_end end = OPEN_ZIP(rec.size64, &skipped);
            if (!end && !skipped) {
                if (state.opt.view)
                    list_zip();
                else
                    end = extract_zip();
            }
            if (end || !skipped) {
                if (state.arc.in.zip.handle != -1) DCLOSE(state.arc.in.zip.handle);
                state.arc.in.zip.handle = -1;
                free_dir();
            }
            if (end) {
                // The search is abandoned: the run ends here.
                find_close(&rec);
                return end;
            }
        }
    } while (find_next(&rec) == 0);

    // Nothing matched in any archive (damaged, cut or unreadable ones yielded no entry to
    // match): 11. A damaged archive beside others whose entries matched is a warning (1).
    if (!state.arc.matched_any) return fatal(exit_status::nothing_matched, msg_nothing_matched);
    return {};
}

}  // namespace loosenf
