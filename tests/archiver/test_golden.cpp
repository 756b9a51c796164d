// The archiver's output, byte for byte: archives made, updated and rewritten from fixed files give
// the same bytes as before any change of how headers are written. A header written with one field
// out of place, a size or offset of the wrong width, or an extra field dropped changes the CRC of
// the whole file. Times are fixed (TZ=UTC, fixed modification times, fixed modes), so the bytes
// are the same on every machine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archiver/helper_archive.h"
#include "support/support.h"
#include "support/zipbuild.h"

using namespace archtest;
using testsupport::TempDir;

namespace {

const std::vector<std::string> kUtc = {"TZ=UTC"};

void put_fixed(const std::string &path, const std::string &bytes, long mtime) {
    put_file(path, bytes, mtime);
    chmod(path.c_str(), 0644);
}

std::string str(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

struct Golden {
    uint32_t crc;
    size_t size;
};

void expect_golden(const std::string &archive, Golden want, const char *what) {
    const std::string bytes = testsupport::read_file(archive);
    char got[64];
    std::snprintf(got, sizeof got, "{0x%08Xu, %zu}", testzip::crc32(bytes), bytes.size());
    EXPECT_EQ(testzip::crc32(bytes), want.crc) << what << ": now " << got;
    EXPECT_EQ(bytes.size(), want.size) << what << ": now " << got;
}

// Files of every kind the methods treat differently: text over 320 bytes (imploded), a big text
// (imploded with the 8K window and three trees), a short one (shrunk), random bytes (stored when
// nothing pays), an empty file, a file in a subdirectory, a non-ASCII UTF-8 name.
void make_tree(const TempDir &t) {
    put_fixed(t / "d/notes.txt", str(testsupport::text_bytes(3000, 1)), 1600000000);
    put_fixed(t / "d/big.txt", str(testsupport::text_bytes(90000, 2)), 1600000100);
    put_fixed(t / "d/short.txt", "short text, short text\n", 1600000200);
    put_fixed(t / "d/noise.bin", str(testsupport::random_bytes(5000, 3)), 1600000300);
    put_fixed(t / "d/empty", "", 1600000400);
    put_fixed(t / "d/sub/inner.c", str(testsupport::text_bytes(700, 4)), 1600000500);
    put_fixed(t / "d/caf\xc3\xa9.txt", "caf\xc3\xa9\n", 1600000600);
}

}  // namespace

// A new archive, then an update that replaces one entry and adds one, then a delete.
TEST(ArchiverGolden, NewUpdatedAndDeletedArchivesKeepTheirBytes) {
    TempDir t;
    make_tree(t);
    auto r = cinch(t.path(), {"-rp", "a.zip", "d"}, "", kUtc);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    expect_golden(t / "a.zip", {0x6D3CC182u, 27714}, "new");

    put_fixed(t / "d/short.txt", "a changed short text\n", 1700000000);
    put_fixed(t / "d/added.txt", str(testsupport::text_bytes(1000, 5)), 1700000100);
    r = cinch(t.path(), {"-urp", "a.zip", "d"}, "", kUtc);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    expect_golden(t / "a.zip", {0xDC20F162u, 28191}, "updated");

    r = cinch(t.path(), {"-d", "a.zip", "noise.bin"}, "", kUtc);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    expect_golden(t / "a.zip", {0x7EFE0837u, 23097}, "deleted");
    expect_valid(t / "a.zip");
}

// Another program's archive (extra fields, a data descriptor, comments, version made by DOS)
// gets a file added: its entries are copied with every field as they were.
TEST(ArchiverGolden, CopiedEntriesOfAnotherProgramKeepTheirBytes) {
    TempDir t;
    testzip::Archive a;
    testzip::Entry e1 = testzip::stored("one.txt", "the first entry\n");
    e1.extra = testzip::extra_field(0x5455, std::string("\x03\x10\x20\x30\x40", 5));
    e1.comment = "entry comment";
    a.entries.push_back(e1);
    testzip::Entry e2 = testzip::stored("two.txt", "the second entry, with a descriptor\n");
    e2.descriptor = true;
    a.entries.push_back(e2);
    a.comment = "archive comment";
    ASSERT_TRUE(testsupport::write_file(t / "a.zip", testzip::build(a).bytes));
    put_fixed(t / "new.txt", str(testsupport::text_bytes(2000, 6)), 1650000000);
    auto r = cinch(t.path(), {"a.zip", "new.txt"}, "", kUtc);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    expect_golden(t / "a.zip", {0x8B3E531Eu, 1069}, "copied and added");
    expect_valid(t / "a.zip");
}
