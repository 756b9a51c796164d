// ZIP64 archives: the ZIP64 end record and locator, the ZIP64 extra field, more than 65535
// entries and positions past 4 GiB, read by loosenf.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "extractor/helper_run.h"
#include "support/support.h"
#include "support/zipbuild.h"

using testsupport::read_file;
using testsupport::TempDir;
using testzip::loosenf;

namespace {

// Two stored entries, with their sizes and offsets in ZIP64 extra fields when `zip64`.
testzip::Archive two_entries(bool zip64 = false) {
    testzip::Archive a;
    a.entries = {testzip::stored("a.txt", "alpha\n"), testzip::stored("b.txt", "beta\n")};
    for (testzip::Entry &e : a.entries) e.zip64 = zip64;
    return a;
}

// Writes the bytes at position base of a file (a hole before them); false when the file system
// cannot hold such a file.
bool write_at(const std::string &path, const std::string &bytes, uint64_t base) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const bool ok = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(base)) ==
                    static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return ok;
}

}  // namespace

TEST(Zip64, EndRecordAndExtraFieldsAreRead) {
    struct Case {
        const char *what;
        bool end, entries;
    } cases[] = {{"end record", true, false}, {"extra fields", false, true}, {"both", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        testzip::Archive a = two_entries(c.entries);
        a.zip64 = c.end;
        testsupport::write_file(t / "z.zip", testzip::build(a).bytes);
        ASSERT_TRUE(testsupport::make_dirs(t / "out"));
        EXPECT_EQ(loosenf({"-t", "z"}, t.path()).exit_code, 0);
        EXPECT_EQ(loosenf({"z", "out/"}, t.path()).exit_code, 0);
        EXPECT_EQ(read_file(t / "out/a.txt"), "alpha\n");
        EXPECT_EQ(read_file(t / "out/b.txt"), "beta\n");
        auto listed = loosenf({"-v", "z"}, t.path());
        EXPECT_EQ(listed.exit_code, 0);
        EXPECT_NE(listed.out.find("b.txt"), std::string::npos);
    }
}

TEST(Zip64, MissingExtraFieldIsDamage) {
    TempDir t;
    testzip::Built b = testzip::build(two_entries(true));
    testzip::patch16(b.bytes, b.central_offsets[0] + 30, 0);  // extra length 0: the field is gone
    // the directory's size no longer matches: fix it so only the missing field is wrong
    b.bytes.erase(b.central_offsets[0] + 46 + 5, 28);
    testzip::patch32(b.bytes, b.bytes.size() - 22 + 12,
                     static_cast<uint32_t>(b.end_offset - 28 - b.central_offset));
    testsupport::write_file(t / "z.zip", b.bytes);
    // Without the extra field the all-ones fields are values, and those do not fit in the file:
    // the archive is damaged, and being the only one it yields nothing to match.
    EXPECT_EQ(loosenf({"-t", "z"}, t.path()).exit_code, 11);
}

TEST(Zip64, SeventyThousandEntries) {
    TempDir t;
    testzip::Archive a;
    char name[16];
    for (int i = 0; i < 70000; ++i) {
        std::snprintf(name, sizeof name, "f%05d.txt", i);
        a.entries.push_back(testzip::stored(name, std::to_string(i)));
    }
    a.zip64 = true;
    testsupport::write_file(t / "many.zip", testzip::build(a).bytes);
    auto r = loosenf({"-t", "many", "f6999?.txt"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    auto listed = loosenf({"-v", "many"}, t.path());
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_NE(listed.out.find("f69999.txt"), std::string::npos);
    EXPECT_NE(listed.out.find("70000"), std::string::npos);  // the count in the totals line
}

TEST(Zip64, EntriesPastFourGibibytes) {
    // A hole of 4 GiB, then the archive: every offset is past 32 bits.
    TempDir t;
    const uint64_t base = 0x100000000ull + 100;
    testzip::Archive a = two_entries(true);
    a.zip64 = true;
    a.base = base;
    if (!write_at(t / "far.zip", testzip::build(a).bytes, base)) GTEST_SKIP() << "no sparse files";
    ASSERT_TRUE(testsupport::make_dirs(t / "out"));
    EXPECT_EQ(loosenf({"-t", "far"}, t.path()).exit_code, 0);
    EXPECT_EQ(loosenf({"far", "out/"}, t.path()).exit_code, 0);
    EXPECT_EQ(read_file(t / "out/b.txt"), "beta\n");
}

namespace {

// An archive whose first entry declares exactly 4,294,967,295 bytes in plain 32-bit fields, as
// some writers store such an entry (no ZIP64 extra field).
testzip::Archive all_ones_entry() {
    testzip::Archive a;
    testzip::Entry big = testzip::stored("big.bin", "");
    big.method = 8;
    big.raw = std::string("\x03\x00", 2);  // an empty Deflate block
    big.usize = 0xFFFFFFFFu;
    a.entries = {big, testzip::stored("b.txt", "beta\n")};
    return a;
}

}  // namespace

TEST(Zip64, AllOnesSizeWithoutZip64FieldIsTheSize) {
    TempDir t;
    testzip::write_zip(t / "go.zip", all_ones_entry());
    auto listed = loosenf({"-v", "go"}, t.path());
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_NE(listed.out.find("4294967295"), std::string::npos) << listed.out;
    ASSERT_TRUE(testsupport::make_dirs(t / "out"));
    EXPECT_EQ(loosenf({"go", "b.txt", "out/"}, t.path()).exit_code, 0);
    EXPECT_EQ(read_file(t / "out/b.txt"), "beta\n");
}

// More than 65,535 entries counted in 16 bits by an old writer (no ZIP64 records): the count
// is the entries found modulo 65,536; any other count is damage.
TEST(Zip64, WrappedEntryCountsWithoutZip64Records) {
    struct Wrap {
        int entries;
        uint16_t count;
        int exit_code;
    };
    for (const Wrap &w : {Wrap{65536, 0, 0}, Wrap{70000, 4464, 0}, Wrap{70000, 4465, 11}}) {
        SCOPED_TRACE(std::to_string(w.entries) + " counted as " + std::to_string(w.count));
        TempDir t;
        testzip::Archive a;
        a.entries.reserve(w.entries);
        for (int i = 0; i < w.entries; ++i)
            a.entries.push_back(testzip::stored("f" + std::to_string(i), ""));
        a.count = w.count;
        testzip::write_zip(t / "old.zip", a);
        auto listed = loosenf({"-vb", "old"}, t.path());
        EXPECT_EQ(listed.exit_code, w.exit_code);
        if (w.exit_code != 0) continue;
        const auto lines = testzip::lines_of(listed.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(std::to_string(w.entries)), std::string::npos) << lines.back();
    }
}
