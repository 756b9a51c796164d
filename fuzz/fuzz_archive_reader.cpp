// Fuzz target: the archiver's reading of an existing archive.
//
// The input is written to a scratch file that the archiver opens as its archive for viewing
// (open_archive, which finds the end record and reads the central directory). A damaged archive
// makes open_archive return its fatal end, with every entry block it allocated in the table.
// When the directory loads, the table is sorted by name as the update plan does, every entry is
// looked up by its own name, and the selection and name helpers run over every entry.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archiver/archiver.h"
#include "base/messages.h"
#include "base/names.h"
#include "fuzz/harness_base.h"

namespace {

using namespace archiver;

const std::string &setup() {
    static const std::string archive = [] {
        std::string a = harness::scratch_dir() + "/a.zip";
        install_archiver_messages();
        INSTALL_SHARED_MESSAGES();
        CONSOLE().warning_sets_exit = 0;
        harness::quiet_output();
        return a;
    }();
    return archive;
}

// The archive closed, the entry blocks and the table freed, the state as at start-up.
void release_state() {
    if (state.old.in.zip.handle != -1) {
        DCLOSE(state.old.in.zip.handle);
        state.old.in.zip.handle = -1;
    }
    if (entry_table != nullptr) {
        for (uint32_t i = 0; i < state.old.entry_count; ++i) std::free(entry_table[i]);
        std::free(entry_table);
        entry_table = nullptr;
    }
    state = {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    const harness::scratch_scope scratch;
    const std::string &archive = setup();
    harness::put_file(archive, data, size);
    std::strcpy(state.old.in.zip.name, archive.c_str());
    state.opt.view_mode = 1;  // opened read-only, never created

    const run_end end = open_archive();
    if (end && end.kind != end_kind::fatal) std::abort();  // reading ends only in a fatal end
    if (!end) {
        // The directory is loaded: exactly the directory's count of entries, each a central header
        // whose variable part was read in full.
        const uint32_t n = state.old.entry_count;
        if (entry_table == nullptr || entry_table[n] != sentinel_entry) std::abort();
        SORT_DIR(entry_table, entry_table + n, CMP_NAME);
        for (uint32_t i = 0; i + 1 < n; ++i)
            if (CMP_NAME(&entry_table[i], &entry_table[i + 1]) > 0) std::abort();
        for (uint32_t i = 0; i < n; ++i) {
            central_entry *e = entry_table[i];
            if (GET32(e->hdr) != CENTRAL_SIG) std::abort();
            if (mark_get(e) & MARK_BITS) std::abort();
            std::vector<char> name(ce_name_len(e) + 1u);
            COPY_NAME(e, name.data());
            // A name holding a NUL is looked up by its part before the NUL and need not be found.
            central_entry *found = find_entry(name.data());
            if (found == nullptr && std::strlen(name.data()) == ce_name_len(e)) std::abort();
            if (found != nullptr &&
                CMP_KEY(name.data(), static_cast<uint32_t>(std::strlen(name.data())), &found) != 0)
                std::abort();
            name_part(name.data());
        }
    }
    release_state();
    return 0;
}
