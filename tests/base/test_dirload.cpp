// The directory loader: one table of entries for every program, whatever the slot order, the
// block source or the check a program adds; nothing left allocated when a load fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/dirload.h"
#include "base/fileio.h"
#include "base/textcode.h"
#include "support/support.h"
#include "support/zipbuild.h"

using namespace testzip;

namespace {

// Blocks handed out and given back, and the point where the next allocation fails.
struct Blocks {
    std::set<void *> live;
    int converted_released = 0;  // UTF-8 forms given back (they come from the heap, not alloc)
    int fail_at = -1;            // allocation number that returns null (-1: none)
    int allocated = 0;
};
Blocks blocks;

void *counting_alloc(uint32_t size) {
    if (blocks.allocated++ == blocks.fail_at) return nullptr;
    void *p = std::malloc(size);
    blocks.live.insert(p);
    return p;
}

void counting_release(void *p) {
    if (p == nullptr) return;
    if (blocks.live.erase(p) == 0) ++blocks.converted_released;
    std::free(p);
}

// What each call of the check saw, and the call that refuses (-1: none).
struct Seen {
    std::vector<std::string> names;
    int refuse_at = -1;
};

int recording_check(central_entry *e, void *context) {
    auto *seen = static_cast<Seen *>(context);
    seen->names.emplace_back(reinterpret_cast<const char *>(ce_name(e)), ce_name_len(e));
    return static_cast<int>(seen->names.size()) - 1 == seen->refuse_at ? 1 : 0;
}

std::string name_of(const central_entry *e) {
    return std::string(reinterpret_cast<const char *>(ce_name(e)), ce_name_len(e));
}

// An archive open in a record of its own, its end record found.
class Opened {
public:
    explicit Opened(const std::string &bytes) {
        EXPECT_TRUE(testsupport::write_file(dir_ / "a.zip", bytes));
        ZIP_ATTACH(in, open((dir_ / "a.zip").c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_GE(in.zip.handle, 0);
        EXPECT_EQ(FIND_END(in, bytes.size(), &end), ZIP_OK);
    }
    ~Opened() { DCLOSE(in.zip.handle); }
    std::unique_ptr<archive_in> in_ = std::make_unique<archive_in>();
    archive_in &in = *in_;
    zip_end end{};

private:
    testsupport::TempDir dir_;
};

Archive named(int n) {
    Archive a;
    for (int i = 0; i < n; ++i) a.entries.push_back(stored("f" + std::to_string(i), "x"));
    return a;
}

class DirLoad : public ::testing::Test {
protected:
    void SetUp() override { blocks = {}; }
    void TearDown() override {
        // Every block the loader took was given back, by the load or by FREE_DIRECTORY.
        EXPECT_TRUE(blocks.live.empty());
    }
    central_entry *sentinel = FILL_SENTINEL(1, 0);
};

TEST_F(DirLoad, EveryEntryHasOneSlotInEitherOrder) {
    struct Case {
        int entries;
        int permuted;
    } cases[] = {{0, 0}, {1, 1}, {7, 0}, {7, 1}, {300, 1}};
    for (const Case &c : cases) {
        Opened a(build(named(c.entries)).bytes);
        const dir_rules rules = {c.permuted, counting_alloc, counting_release, sentinel,
                                 nullptr,    nullptr};
        dir_table t{};
        zip_status why = ZIP_NAME_NUL;
        ASSERT_EQ(LOAD_DIRECTORY(a.in, &a.end, &rules, &t, &why), DIR_OK) << c.entries;
        EXPECT_EQ(why, ZIP_OK);
        ASSERT_EQ(t.count, static_cast<uint32_t>(c.entries));
        EXPECT_EQ(t.slots[t.count], sentinel);
        std::vector<std::string> order;
        for (uint32_t i = 0; i < t.count; ++i) order.push_back(name_of(t.slots[i]));
        std::vector<std::string> expected;
        for (int i = 0; i < c.entries; ++i) expected.push_back("f" + std::to_string(i));
        if (!c.permuted) {
            EXPECT_EQ(order, expected);
        } else {
            EXPECT_EQ(std::multiset<std::string>(order.begin(), order.end()),
                      std::multiset<std::string>(expected.begin(), expected.end()));
            if (c.entries > 2) {
                EXPECT_NE(order, expected) << "slots not permuted";
            }
        }
        FREE_DIRECTORY(&t, &rules);
        EXPECT_EQ(t.slots, nullptr);
        EXPECT_EQ(t.count, 0u);
    }
}

TEST_F(DirLoad, SlotStepVisitsEverySlot) {
    auto gcd = [](uint32_t a, uint32_t b) {
        while (b != 0) {
            const uint32_t r = a % b;
            a = b;
            b = r;
        }
        return a;
    };
    for (uint32_t n : {1u, 2u, 32748u, 32749u, 32750u, 65498u, 65537u, 98247u, 0x0FFFFFFFu})
        EXPECT_EQ(gcd(DIR_SLOT_STEP(n), n), 1u) << n;
}

// A name stored in code page 437 is checked as stored, then used in UTF-8; its stored block goes
// back through the rules.
TEST_F(DirLoad, CheckSeesStoredNameThenNameBecomesUtf8) {
    Archive arc;
    arc.entries = {stored("plain", "a"), stored("gr\x81n", "b")};
    Opened a(build(arc).bytes);
    Seen seen;
    const dir_rules rules = {0, counting_alloc, counting_release, sentinel, recording_check, &seen};
    dir_table t{};
    zip_status why = ZIP_OK;
    ASSERT_EQ(LOAD_DIRECTORY(a.in, &a.end, &rules, &t, &why), DIR_OK);
    EXPECT_EQ(seen.names, (std::vector<std::string>{"plain", "gr\x81n"}));
    EXPECT_EQ(name_of(t.slots[1]), "gr\xC3\xBCn");
    EXPECT_TRUE(ce_flags(t.slots[1]) & FLAG_UTF8);
    EXPECT_EQ(blocks.live.size(), 1u);  // the stored block of the converted name is gone
    FREE_DIRECTORY(&t, &rules);
    EXPECT_EQ(blocks.converted_released, 1);
}

// Each way a load fails leaves the table empty and every block given back.
TEST_F(DirLoad, FailedLoadLeavesNothing) {
    Archive damaged = named(3);
    damaged.entries[2].offset = 0;  // shares the first entry's local header
    struct Case {
        const char *what;
        std::string bytes;
        int fail_at, refuse_at;
        dir_load result;
        zip_status why;
    } cases[] = {
        {"damaged directory", build(damaged).bytes, -1, -1, DIR_DAMAGED, ZIP_OVERLAP},
        {"no memory for the third entry", build(named(3)).bytes, 2, -1, DIR_NO_ENTRY, ZIP_OK},
        {"second entry refused", build(named(3)).bytes, -1, 1, DIR_REFUSED, ZIP_OK},
    };
    for (const Case &c : cases) {
        blocks = {};
        blocks.fail_at = c.fail_at;
        Seen seen;
        seen.refuse_at = c.refuse_at;
        Opened a(c.bytes);
        const dir_rules rules = {1, counting_alloc, counting_release, sentinel, recording_check,
                                 &seen};
        dir_table t{};
        zip_status why = ZIP_OK;
        EXPECT_EQ(LOAD_DIRECTORY(a.in, &a.end, &rules, &t, &why), c.result) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        EXPECT_EQ(t.slots, nullptr) << c.what;
        EXPECT_EQ(t.count, 0u) << c.what;
        EXPECT_TRUE(blocks.live.empty()) << c.what;
        if (c.result == DIR_REFUSED) {
            EXPECT_EQ(seen.names.size(), 2u);
        }
    }
}

// A count no table is made for is refused before anything is read or allocated.
TEST_F(DirLoad, CountOverTheLimitMakesNoTable) {
    zip_end end{};
    end.entries = TABLE_ENTRY_LIMIT;
    const dir_rules rules = {1, counting_alloc, counting_release, sentinel, nullptr, nullptr};
    dir_table t{};
    zip_status why = ZIP_OK;
    auto in = std::make_unique<archive_in>();
    EXPECT_EQ(LOAD_DIRECTORY(*in, &end, &rules, &t, &why), DIR_NO_TABLE);
    EXPECT_EQ(t.slots, nullptr);
    EXPECT_EQ(blocks.allocated, 0);
}

}  // namespace
