// SORT_DIR and the comparators of directory tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/names.h"

namespace {

struct Fields {
    std::string name;
    uint32_t offset = 0, usize = 0, csize = 0;
    uint16_t date = 0, time = 0;
};

// Owns a set of central_entry blocks and a table of slots pointing at them.
struct Table {
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    std::vector<central_entry *> slots;

    central_entry *add(const Fields &f) {
        uint32_t n = static_cast<uint32_t>(f.name.size());
        blocks.emplace_back(new uint8_t[CE_BLOCK_SIZE(n, 0, 0)]());
        central_entry *e = reinterpret_cast<central_entry *>(blocks.back().get());
        PUT32(e->hdr, CENTRAL_SIG);
        ce_set16(e, CE_NAME_LEN, static_cast<uint16_t>(n));
        ce_set_offset(e, f.offset);
        ce_set_usize(e, f.usize);
        ce_set_csize(e, f.csize);
        ce_set16(e, CE_DATE, f.date);
        ce_set16(e, CE_TIME, f.time);
        memcpy(ce_name(e), f.name.data(), n);
        slots.push_back(e);
        return e;
    }
};

std::string name_of(central_entry *e) {
    return std::string(reinterpret_cast<const char *>(ce_name(e)), ce_name_len(e));
}

// Comparator that fails the test when it is handed a slot outside the range being sorted.
central_entry **g_lo = nullptr;
central_entry **g_hi = nullptr;
int guarded_offset(central_entry *const *a, central_entry *const *b) {
    EXPECT_TRUE(a >= g_lo && a < g_hi && b >= g_lo && b < g_hi) << "slot outside the range";
    return CMP_OFFSET(a, b);
}

std::vector<uint32_t> offsets(const Table &t) {
    std::vector<uint32_t> v;
    for (central_entry *e : t.slots) v.push_back(ce_offset(e));
    return v;
}

TEST(SortDir, SmallRanges) {
    Table t;
    t.add({"B", 20});
    t.add({"A", 10});
    central_entry **s = t.slots.data();
    SORT_DIR(s, s, CMP_OFFSET);      // empty range
    SORT_DIR(s, s + 1, CMP_OFFSET);  // one slot: unchanged
    EXPECT_EQ(offsets(t), (std::vector<uint32_t>{20, 10}));
    SORT_DIR(s, s + 2, CMP_OFFSET);  // two slots in the wrong order: swapped
    EXPECT_EQ(offsets(t), (std::vector<uint32_t>{10, 20}));
    SORT_DIR(s, s + 2, CMP_OFFSET);  // already in order: unchanged
    EXPECT_EQ(offsets(t), (std::vector<uint32_t>{10, 20}));
}

TEST(SortDir, NeverReadsOutsideTheRange) {
    // The pivot (taken from the second slot) sorts after every other element, so the forward scan
    // runs to the range's end; poisoned slots around the range must never be compared.
    for (int n = 3; n <= 9; ++n) {
        Table t;
        t.add({"lo", 0});
        for (int i = 0; i < n; ++i) t.add({"x", i == 1 ? 1000u : static_cast<uint32_t>(n - i)});
        t.add({"hi", 0});
        g_lo = t.slots.data() + 1;
        g_hi = t.slots.data() + 1 + n;
        SORT_DIR(g_lo, g_hi, guarded_offset);
        std::vector<uint32_t> all = offsets(t);
        std::vector<uint32_t> got(all.begin() + 1, all.end() - 1);
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << "n=" << n;
        EXPECT_EQ(got.back(), 1000u);
    }
}

TEST(SortDir, AgreesWithStdSortOnRandomTables) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 60; ++round) {
        int n = static_cast<int>(rng() % 300);
        uint32_t range = round % 3 == 0 ? 8 : 1000000;  // some rounds with many equal keys
        Table t;
        for (int i = 0; i < n; ++i) t.add({"n", static_cast<uint32_t>(rng() % range)});
        std::vector<uint32_t> expected = offsets(t);
        std::sort(expected.begin(), expected.end());
        g_lo = t.slots.data();
        g_hi = t.slots.data() + n;
        SORT_DIR(g_lo, g_hi, guarded_offset);
        EXPECT_EQ(offsets(t), expected) << "round " << round;
    }
    // Already sorted and reversed inputs.
    for (bool reverse : {false, true}) {
        Table t;
        for (int i = 0; i < 500; ++i) t.add({"n", static_cast<uint32_t>(reverse ? 500 - i : i)});
        SORT_DIR(t.slots.data(), t.slots.data() + 500, CMP_OFFSET);
        std::vector<uint32_t> got = offsets(t);
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    }
}

TEST(SortDir, ByNameWithStdSortReference) {
    std::mt19937 rng(7);
    const char *alphabet = "abAB._x";
    Table t;
    for (int i = 0; i < 200; ++i) {
        std::string s;
        int len = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < len; ++k) s += alphabet[rng() % 7];
        t.add({s});
    }
    SORT_DIR(t.slots.data(), t.slots.data() + t.slots.size(), CMP_NAME);
    for (size_t i = 1; i < t.slots.size(); ++i)
        EXPECT_LE(CMP_NAME(&t.slots[i - 1], &t.slots[i]), 0)
            << name_of(t.slots[i - 1]) << " " << name_of(t.slots[i]);
}

// Equal keys come out in the order the listings have always shown them (the quicksort's own
// order of ties, which the scrambled table of a directory fixes).
TEST(SortDir, EqualKeysKeepTheListingsOrder) {
    Table t;
    const char *names = "abcdefghijkl";
    const uint32_t sizes[] = {5, 3, 5, 1, 3, 5, 1, 3, 5, 1, 3, 5};
    for (int i = 0; i < 12; ++i) t.add({std::string(1, names[i]), 0, sizes[i]});
    SORT_DIR(t.slots.data(), t.slots.data() + t.slots.size(), CMP_SIZE);
    std::string order;
    for (central_entry *e : t.slots) order += name_of(e);
    EXPECT_EQ(order, "jdghkbealicf");
}

// Comparisons stay within a multiple of n log n whatever the order of the table, also for the
// orders that defeat a quicksort with a fixed pivot (in order, reversed, organ pipe).
uint64_t g_compared = 0;
int counted_offset(central_entry *const *a, central_entry *const *b) {
    ++g_compared;
    return CMP_OFFSET(a, b);
}

TEST(SortDir, ComparisonsStayWithinNLogN) {
    const uint32_t n = 40000;
    const uint64_t log2n = 16;
    const uint64_t bound = 8 * n * log2n + (uint64_t{1} << 20);
    struct Order {
        const char *what;
        uint32_t (*key)(uint32_t i, uint32_t n);
    };
    const Order orders[] = {
        {"in order", [](uint32_t i, uint32_t) { return i; }},
        {"reversed", [](uint32_t i, uint32_t m) { return m - i; }},
        {"organ pipe", [](uint32_t i, uint32_t m) { return i < m / 2 ? i : m - i; }},
        {"all equal", [](uint32_t, uint32_t) { return 7u; }},
    };
    for (const Order &o : orders) {
        SCOPED_TRACE(o.what);
        Table t;
        for (uint32_t i = 0; i < n; ++i) t.add({"n", o.key(i, n)});
        std::vector<uint32_t> expected = offsets(t);
        std::sort(expected.begin(), expected.end());
        g_compared = 0;
        SORT_DIR(t.slots.data(), t.slots.data() + n, counted_offset);
        EXPECT_LE(g_compared, bound);
        EXPECT_EQ(offsets(t), expected);
    }
}

TEST(Comparators, Names) {
    Table t;
    central_entry *abc = t.add({"abc"});
    central_entry *ABC = t.add({"ABC"});
    central_entry *AB = t.add({"AB"});
    central_entry *under = t.add({"A_"});  // '_' (0x5F) sorts after the folded letters
    central_entry *Ab = t.add({"Ab"});
    EXPECT_EQ(CMP_NAME(&abc, &ABC), 0);
    EXPECT_EQ(CMP_NAME(&AB, &abc), -1);
    EXPECT_EQ(CMP_NAME(&abc, &AB), 1);
    EXPECT_EQ(CMP_NAME(&under, &Ab), 1);  // 'B' (0x42) < '_' once 'b' is folded
    EXPECT_EQ(CMP_KEY("ABC", 3, &abc), 0);
    EXPECT_EQ(CMP_KEY("AB", 2, &abc), -1);
    EXPECT_EQ(CMP_KEY("ABD", 3, &abc), 1);
}

TEST(Comparators, Extensions) {
    Table t;
    central_entry *readme = t.add({"README"});
    central_entry *atxt = t.add({"A.TXT"});
    central_entry *bc = t.add({"B.C"});
    central_entry *btxt = t.add({"b.txt"});
    central_entry *tgz = t.add({"x.tar.gz"});
    central_entry *tar = t.add({"y.TAR"});
    EXPECT_EQ(CMP_EXT(&readme, &atxt), -1);  // no dot first
    EXPECT_EQ(CMP_EXT(&atxt, &readme), 1);
    EXPECT_EQ(CMP_EXT(&bc, &atxt), -1);    // C before TXT
    EXPECT_EQ(CMP_EXT(&atxt, &btxt), -1);  // same extension: whole names decide
    EXPECT_EQ(CMP_EXT(&tar, &tgz), -1);    // "TAR" is a prefix of "tar.gz"
}

TEST(Comparators, NumericKeysAreUnsigned) {
    Table t;
    central_entry *small = t.add({"a", 1, 5, 4, 0x0021, 0xFFFF});
    central_entry *big = t.add({"b", 0x80000000u, 0x80000000u, 0, 0x8000, 0});
    EXPECT_EQ(CMP_OFFSET(&small, &big), -1);
    EXPECT_EQ(CMP_SIZE(&big, &small), 1);
    EXPECT_EQ(CMP_DATE(&small, &big), -1);  // date is the high half: the time cannot outweigh it
    EXPECT_EQ(CMP_DATE(&small, &small), 0);
}

TEST(Comparators, Ratio) {
    Table t;
    central_entry *empty = t.add({"e", 0, 0, 7});
    central_entry *half = t.add({"h", 0, 200, 100});
    central_entry *grown = t.add({"g", 0, 100, 150});
    central_entry *stored = t.add({"s", 0, 100, 100});
    EXPECT_EQ(ENTRY_RATIO(empty), 0);
    EXPECT_EQ(ENTRY_RATIO(half), 128);
    EXPECT_EQ(ENTRY_RATIO(stored), 0);
    EXPECT_EQ(ENTRY_RATIO(grown), static_cast<uint16_t>(256 - 384));  // wraps to 16 bits
    EXPECT_EQ(CMP_RATIO(&stored, &half), -1);
    EXPECT_EQ(CMP_RATIO(&grown, &half), 1);  // a wrapped value compares unsigned
    // Large entries keep their real saving: half of 32 MB is 128, as for small entries.
    central_entry *large_half = t.add({"l", 0, 1u << 25, 1u << 24});
    EXPECT_EQ(ENTRY_RATIO(large_half), 128);
    EXPECT_EQ(CMP_RATIO(&large_half, &half), 0);
}

TEST(Sentinel, FormsOfTheReaders) {
    Table t;
    central_entry *real = t.add({"\xFE\xFE", 0xFFFFFFF0u, 0xFFFFFFF0u});
    central_entry *s = FILL_SENTINEL(3, 1);
    EXPECT_EQ(ce_offset(s), ~uint64_t{0});  // after every real position
    EXPECT_EQ(ce_csize(s), 1u);
    EXPECT_EQ(ce_name_len(s), 3);
    EXPECT_EQ(ce_name(s)[1], '.');
    for (entry_cmp cmp : {CMP_OFFSET, CMP_SIZE, CMP_DATE, CMP_NAME, CMP_EXT})
        EXPECT_EQ(cmp(&real, &s), -1);
    s = FILL_SENTINEL(1, 0);
    EXPECT_EQ(ce_name_len(s), 1);
    EXPECT_EQ(ce_name(s)[0], 0xFF);
}

}  // namespace
