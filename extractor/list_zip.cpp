// The extractor's listing of an open archive (-v): the selected entries in
// the chosen order, then the totals.

#include "base/console.h"
#include "base/names.h"
#include "base/listing.h"
#include "extractor/loosenf.h"

namespace loosenf {

void list_zip() {
    const uint32_t n = state.arc.entry_count;
    if (n == 0) return;
    SORT_DIR(entry_table, entry_table + n, LISTING_ORDER(state.opt.sort_key));

    uint64_t total_usize = 0, total_csize = 0;
    uint32_t listed = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const central_entry *e = entry_table[state.opt.reverse ? n - 1 - k : k];
        if (!MATCH_SPEC(e)) continue;
        if (listed == 0) LIST_HEADING(state.opt.brief);
        LIST_ENTRY(e, state.opt.brief);
        total_usize += ce_usize(e);
        total_csize += ce_csize(e);
        ++listed;
    }
    if (listed == 0) return;
    state.arc.matched_any = 1;
    LIST_TOTALS(total_usize, total_csize, listed, state.opt.brief);
}

}  // namespace loosenf
