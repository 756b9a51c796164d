// The shared archive reader's verdicts: each structure gets the status that names what is wrong
// with it (or none), the same for all three programs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "base/messages.h"
#include "base/zipread.h"
#include "support/support.h"
#include "support/zipbuild.h"

using namespace testzip;

namespace {

// What the reader says of an archive: the end record search, the directory, and each entry's
// local header (in directory order; only the first and the last when `every_local` is false).
struct Verdict {
    zip_status find = ZIP_OK, read = ZIP_OK;
    std::vector<zip_status> local;
    uint64_t entries = 0;
    std::vector<uint64_t> usize;
};

void *entry_alloc(uint32_t size) { return std::malloc(size); }

Verdict read_archive(const std::string &bytes, bool every_local = true) {
    Verdict v;
    testsupport::TempDir t;
    EXPECT_TRUE(testsupport::write_file(t / "a.zip", bytes));
    auto in = std::make_unique<archive_in>();
    ZIP_ATTACH(*in, open((t / "a.zip").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_GE(in->zip.handle, 0);
    zip_end end{};
    v.find = FIND_END(*in, bytes.size(), &end);
    v.entries = end.entries;
    if (v.find == ZIP_OK) {
        std::vector<central_entry *> table(end.entries + 1, nullptr);
        v.read = READ_CENTRAL(*in, &end, table.data(), 0, entry_alloc);
        for (uint64_t i = 0; v.read == ZIP_OK && i < end.entries; ++i) {
            if (!every_local && i != 0 && i + 1 != end.entries) continue;
            uint64_t data = 0;
            v.local.push_back(CHECK_LOCAL(*in, table[i], &data));
            v.usize.push_back(table[i]->usize);
        }
        for (central_entry *e : table) std::free(e);
    }
    close(in->zip.handle);
    return v;
}

Archive two_entries() {
    Archive a;
    a.entries = {stored("one.txt", "first"), stored("two.txt", "second")};
    return a;
}

// n empty stored entries, the end record counting `count`.
Archive many(int n, uint16_t count) {
    Archive a;
    a.entries.reserve(n);
    for (int i = 0; i < n; ++i) a.entries.push_back(stored("f" + std::to_string(i), ""));
    a.count = count;
    return a;
}

std::string zip64_values(uint64_t usize, uint64_t csize) {
    std::string d;
    put64(d, usize);
    put64(d, csize);
    return extra_field(1, d);
}

struct Case {
    const char *what;
    std::function<void(Archive &)> craft;  // changes to two sound entries
    zip_status find, read;
    zip_status first_local;  // the first entry's local header (when the directory loads)
    std::function<std::string()> make = nullptr;  // the bytes, when not crafted so
};

std::vector<Case> cases() {
    const auto none = [](Archive &) {};
    std::vector<Case> c;
    // An entry of exactly 4,294,967,295 bytes written without a ZIP64 extra field: the all-ones
    // size is the size itself.
    c.push_back({"all-ones size without a ZIP64 extra field",
                 [](Archive &a) {
                     a.entries[0].method = 8;
                     a.entries[0].raw = "xx";
                     a.entries[0].usize = 0xFFFFFFFFu;
                 },
                 ZIP_OK, ZIP_OK, ZIP_OK});
    // ...and a marked size whose ZIP64 extra field lacks it is still damage.
    c.push_back({"ZIP64 extra field without the marked size",
                 [](Archive &a) {
                     a.entries[0].usize = 0xFFFFFFFFu;
                     a.entries[0].local_usize = 5;
                     a.entries[0].extra = extra_field(1, "");
                 },
                 ZIP_OK, ZIP_ZIP64_MISSING, ZIP_OK});
    // Local headers that contradict their central entries.
    c.push_back({"local method differs", [](Archive &a) { a.entries[0].local_method = 8; }, ZIP_OK,
                 ZIP_OK, ZIP_LOCAL_METHOD});
    c.push_back({"local CRC differs", [](Archive &a) { a.entries[0].local_crc = 0x12345678; },
                 ZIP_OK, ZIP_OK, ZIP_LOCAL_CRC});
    c.push_back({"local size differs", [](Archive &a) { a.entries[0].local_usize = 4; }, ZIP_OK,
                 ZIP_OK, ZIP_LOCAL_SIZES});
    c.push_back({"local compressed size differs", [](Archive &a) { a.entries[0].local_csize = 3; },
                 ZIP_OK, ZIP_OK, ZIP_LOCAL_SIZES});
    // With flag bit 3 the CRC and sizes follow the data: zeros in the local header are right.
    c.push_back({"data descriptor", [](Archive &a) { a.entries[0].descriptor = true; }, ZIP_OK,
                 ZIP_OK, ZIP_OK});
    // The local sizes given in full by the local ZIP64 extra field agree.
    c.push_back({"local ZIP64 sizes agree",
                 [](Archive &a) {
                     a.entries[0].local_usize = 0xFFFFFFFFu;
                     a.entries[0].local_csize = 0xFFFFFFFFu;
                     a.entries[0].local_extra = zip64_values(5, 5);
                 },
                 ZIP_OK, ZIP_OK, ZIP_OK});
    c.push_back({"local ZIP64 sizes differ",
                 [](Archive &a) {
                     a.entries[0].local_usize = 0xFFFFFFFFu;
                     a.entries[0].local_csize = 0xFFFFFFFFu;
                     a.entries[0].local_extra = zip64_values(5, 6);
                 },
                 ZIP_OK, ZIP_OK, ZIP_LOCAL_SIZES});
    c.push_back(
        {"two ZIP64 extra fields in the local header",
         [](Archive &a) { a.entries[0].local_extra = zip64_values(5, 5) + zip64_values(9, 9); },
         ZIP_OK, ZIP_OK, ZIP_LOCAL_ZIP64_TWICE});
    c.push_back({"NUL inside a name",
                 [](Archive &a) { a.entries[0].name = std::string("one\0.txt", 8); }, ZIP_OK,
                 ZIP_OK, ZIP_NAME_NUL});
    c.push_back({"local name differs", [](Archive &a) { a.entries[0].local_name = "ONE.TXT"; },
                 ZIP_OK, ZIP_OK, ZIP_NAME_DIFFERS});
    // Faults of the archive as a whole.
    c.push_back({"end record of another disk",
                 [](Archive &a) {
                     a.disk = 2;
                     a.cd_disk = 2;
                 },
                 ZIP_SPANNED, ZIP_OK, ZIP_OK});
    c.push_back({"ZIP64 end record of another disk",
                 [](Archive &a) {
                     a.zip64 = true;
                     a.disk = 1;
                     a.cd_disk = 1;
                 },
                 ZIP_SPANNED, ZIP_OK, ZIP_OK});
    c.push_back({"ZIP64 end record contradicts the count",
                 [](Archive &a) {
                     a.zip64 = true;
                     a.count = 3;
                 },
                 ZIP_END64_DIFFERS, ZIP_OK, ZIP_OK});
    c.push_back({"ZIP64 end record contradicts the directory size",
                 [](Archive &a) {
                     a.zip64 = true;
                     a.cd_size = 10;
                 },
                 ZIP_END64_DIFFERS, ZIP_OK, ZIP_OK});
    c.push_back({"ZIP64 end record agreeing with real values",
                 [](Archive &a) {
                     a.zip64 = true;
                     a.count = 2;
                 },
                 ZIP_OK, ZIP_OK, ZIP_OK});
    c.push_back({"comment length past the end of the file",
                 [](Archive &a) {
                     a.comment = "short";
                     a.comment_length = 500;
                 },
                 ZIP_COMMENT_PAST_END, ZIP_OK, ZIP_OK});
    c.push_back({"comment length short of the end of the file",
                 [](Archive &a) {
                     a.comment = "short";
                     a.trailer = "more";
                 },
                 ZIP_OK, ZIP_OK, ZIP_OK});
    // Faults named for what they are, not as a missing end record.
    c.push_back({"count above the directory", [](Archive &a) { a.count = 5; }, ZIP_BAD_COUNT,
                 ZIP_OK, ZIP_OK});
    c.push_back({"count below the directory", [](Archive &a) { a.count = 1; }, ZIP_OK,
                 ZIP_BAD_COUNT, ZIP_OK});
    c.push_back({"no directory at its offset", none, ZIP_NO_DIRECTORY, ZIP_OK, ZIP_OK, [] {
                     // neither at the stored offset nor ending right before the end record
                     Archive a = two_entries();
                     const Built b = build(a);
                     a.cd_size = b.end_offset - b.central_offset - 1;
                     a.cd_offset = 3;
                     return build(a).bytes;
                 }});
    c.push_back({"two entries on one local header", [](Archive &a) { a.entries[1].offset = 0; },
                 ZIP_OK, ZIP_OVERLAP, ZIP_OK});
    c.push_back({"end record cut short", none, ZIP_NO_END, ZIP_OK, ZIP_OK, [] {
                     const std::string b = build(two_entries()).bytes;
                     return b.substr(0, b.size() - 1);
                 }});
    c.push_back({"no local header at the offset", none, ZIP_OK, ZIP_OK, ZIP_NO_LOCAL, [] {
                     Built b = build(two_entries());
                     b.bytes[3] = 5;
                     return b.bytes;
                 }});
    return c;
}

TEST(ZipRead, EachStructureGetsTheStatusNamingItsFault) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        Archive a = two_entries();
        c.craft(a);
        const Verdict v = read_archive(c.make ? c.make() : build(a).bytes);
        EXPECT_EQ(v.find, c.find);
        if (c.find != ZIP_OK) continue;
        EXPECT_EQ(v.read, c.read);
        if (c.read != ZIP_OK) continue;
        ASSERT_EQ(v.local.size(), 2u);
        EXPECT_EQ(v.local[0], c.first_local);
        EXPECT_EQ(v.local[1], ZIP_OK) << "the second entry is sound";
    }
}

TEST(ZipRead, AllOnesSizeWithoutZip64FieldIsTheSize) {
    Archive a = two_entries();
    a.entries[0].method = 8;
    a.entries[0].raw = "xx";
    a.entries[0].usize = 0xFFFFFFFFu;
    const Verdict v = read_archive(build(a).bytes);
    ASSERT_EQ(v.usize.size(), 2u);
    EXPECT_EQ(v.usize[0], 0xFFFFFFFFu);
}

// An old writer's 16-bit count of more than 65,535 entries without ZIP64 records: a count equal
// to the entries found modulo 65,536 is a wrap, any other is damage.
TEST(ZipRead, WrappedEntryCountsAreReadByTheDirectory) {
    struct Wrap {
        int entries;
        uint16_t count;
        zip_status find, read;
        uint64_t seen;
    };
    const Wrap wraps[] = {
        {70000, 4464, ZIP_OK, ZIP_OK, 70000},       {65536, 0, ZIP_OK, ZIP_OK, 65536},
        {133000, 1928, ZIP_OK, ZIP_OK, 133000},     {70000, 4465, ZIP_OK, ZIP_BAD_COUNT, 4465},
        {70000, 4463, ZIP_OK, ZIP_BAD_COUNT, 4463},
    };
    for (const Wrap &w : wraps) {
        SCOPED_TRACE(std::to_string(w.entries) + " entries counted as " + std::to_string(w.count));
        const Verdict v = read_archive(build(many(w.entries, w.count)).bytes, false);
        EXPECT_EQ(v.find, w.find);
        EXPECT_EQ(v.read, w.read);
        EXPECT_EQ(v.entries, w.seen);
        if (w.read == ZIP_OK) {
            // the last entry in the directory is the last one written
            EXPECT_EQ(v.local, (std::vector<zip_status>{ZIP_OK, ZIP_OK}));
        }
    }
}

// Every damage has a text of its own; the missing-end-record text is kept for a missing end
// record.
TEST(ZipRead, FaultTextsNameEachFault) {
    INSTALL_SHARED_MESSAGES();
    std::set<std::string> texts;
    int damages = 0;
    for (int s = ZIP_OK; s <= ZIP_NAME_NUL; ++s) {
        const zip_status st = static_cast<zip_status>(s);
        const std::string text = ZIP_FAULT_TEXT(st);
        SCOPED_TRACE(s);
        if (!ZIP_IS_DAMAGE(st)) continue;
        EXPECT_FALSE(text.empty());
        if (st == ZIP_NO_END || st == ZIP_TOO_SHORT) {
            EXPECT_EQ(text, std::string(msg::recover));
            continue;
        }
        EXPECT_NE(text, std::string(msg::recover));
        texts.insert(text);
        ++damages;
    }
    EXPECT_EQ(texts.size(), static_cast<size_t>(damages));
}

}  // namespace
