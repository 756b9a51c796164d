// Sorting of directory tables and the comparators.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/names.h"

central_entry **entry_table = nullptr;

namespace {

alignas(central_entry) uint8_t sentinel_block[SENTINEL_BYTES];

inline int cmp_u32(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }
inline int cmp_u64(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

inline uint8_t fold(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

inline void swap_slots(central_entry **a, central_entry **b) {
    central_entry *t = *a;
    *a = *b;
    *b = t;
}

}  // namespace

central_entry *sentinel_entry = reinterpret_cast<central_entry *>(sentinel_block);

central_entry *FILL_SENTINEL(uint16_t name_len, int dot) {
    memset(sentinel_block, 0xFF, sizeof sentinel_block);
    central_entry *e = sentinel_entry;
    ce_set_csize(e, 1);
    ce_set16(e, CE_NAME_LEN, name_len);
    if (dot && name_len >= 2) ce_name(e)[1] = '.';
    return e;
}

namespace {

// The quicksort, counting its comparisons against a budget. Returns 0 as soon as the budget is
// spent (the range then holds its elements in some order), 1 when the range is sorted.
int quick_sort(central_entry **first, central_entry **end, entry_cmp cmp, int64_t *budget) {
    auto compare = [&](central_entry **a, central_entry **b) {
        --*budget;
        return cmp(a, b);
    };
    for (;;) {
        ptrdiff_t n = end - first;
        if (n < 2) return 1;
        // a partition of n slots compares at most n + 1 times
        if (*budget < n + 2) return 0;
        if (n == 2) {
            if (compare(first, first + 1) > 0) swap_slots(first, first + 1);
            return 1;
        }
        // The element taken from the second slot is the pivot, kept in the first slot.
        swap_slots(first, first + 1);
        central_entry **last = end - 1;
        central_entry **i = first;
        central_entry **j = end;
        for (;;) {
            ++i;
            while (i < last && compare(i, first) < 0) ++i;
            --j;
            while (compare(j, first) > 0) --j;  // stops at the pivot's own slot at the latest
            if (i >= j) break;
            swap_slots(i, j);
        }
        if (j != first) swap_slots(first, j);
        // Left part: first .. j-1; right part: i .. end-1. Recurse into the smaller one.
        ptrdiff_t left = j - first;
        ptrdiff_t right = end - i;
        if (right >= left) {
            if (!quick_sort(first, j, cmp, budget)) return 0;
            first = i;
        } else {
            if (!quick_sort(i, end, cmp, budget)) return 0;
            end = j;
        }
    }
}

}  // namespace

void SORT_DIR(central_entry **first, central_entry **end, entry_cmp cmp) {
    // The quicksort gets a budget of comparisons: a million, enough for any table of up to 1,400
    // entries whatever its order, plus four times n log n, far above what it spends on large
    // tables that do not defeat its fixed pivot. Within the budget the order (of equal elements
    // too) is the quicksort's. A table that spends it is sorted again by a sort whose worst case
    // is n log n, so no table costs more than a small multiple of that.
    const int64_t n = end - first;
    int64_t log2n = 1;
    while ((int64_t{1} << log2n) < n) ++log2n;
    int64_t budget = 4 * n * log2n + (int64_t{1} << 20);
    if (quick_sort(first, end, cmp, &budget)) return;
    std::sort(first, end, [cmp](central_entry *a, central_entry *b) { return cmp(&a, &b) < 0; });
}

int CMP_OFFSET(central_entry *const *a, central_entry *const *b) {
    return cmp_u64(ce_offset(*a), ce_offset(*b));
}

int CMP_SIZE(central_entry *const *a, central_entry *const *b) {
    return cmp_u64(ce_usize(*a), ce_usize(*b));
}

int CMP_DATE(central_entry *const *a, central_entry *const *b) {
    return cmp_u32(ce_datetime(*a), ce_datetime(*b));
}

uint16_t ENTRY_RATIO(const central_entry *e) {
    const uint64_t usize = ce_usize(e);
    if (usize == 0) return 0;
    // The shift without wrapping: entries of 16 MB and more (and past 4 GiB) compare by their real
    // saving too.
    const unsigned __int128 wide = (static_cast<unsigned __int128>(ce_csize(e)) << 8) / usize;
    const uint64_t q = wide > 0xFFFF ? 0xFFFF : static_cast<uint64_t>(wide);
    return static_cast<uint16_t>(256u - q);
}

int CMP_RATIO(central_entry *const *a, central_entry *const *b) {
    return cmp_u32(ENTRY_RATIO(*a), ENTRY_RATIO(*b));
}

int CMP_NAME_BYTES(const uint8_t *a, uint32_t alen, const uint8_t *b, uint32_t blen) {
    uint32_t n = alen < blen ? alen : blen;
    for (uint32_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        uint8_t fa = fold(a[i]), fb = fold(b[i]);
        if (fa != fb) return fa < fb ? -1 : 1;
    }
    return cmp_u32(alen, blen);
}

int CMP_NAME(central_entry *const *a, central_entry *const *b) {
    return CMP_NAME_BYTES(ce_name(*a), ce_name_len(*a), ce_name(*b), ce_name_len(*b));
}

int CMP_KEY(const char *name, uint32_t len, central_entry *const *slot) {
    return CMP_NAME_BYTES(reinterpret_cast<const uint8_t *>(name), len, ce_name(*slot),
                          ce_name_len(*slot));
}

int CMP_EXT(central_entry *const *a, central_entry *const *b) {
    const uint8_t *na = ce_name(*a), *nb = ce_name(*b);
    uint32_t la = ce_name_len(*a), lb = ce_name_len(*b);
    const uint8_t *da = static_cast<const uint8_t *>(memchr(na, '.', la));
    const uint8_t *db = static_cast<const uint8_t *>(memchr(nb, '.', lb));
    if (da == nullptr && db != nullptr) return -1;
    if (da != nullptr && db == nullptr) return 1;
    if (da != nullptr) {
        uint32_t ea = la - static_cast<uint32_t>(da + 1 - na);
        uint32_t eb = lb - static_cast<uint32_t>(db + 1 - nb);
        int r = CMP_NAME_BYTES(da + 1, ea, db + 1, eb);
        if (r != 0) return r;
    }
    return CMP_NAME_BYTES(na, la, nb, lb);
}
