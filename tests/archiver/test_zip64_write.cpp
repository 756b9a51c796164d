// ZIP64 records where an archive needs them and nowhere else: a file of 4 GiB or more (ZIP64 extra
// field in both headers, version needed 45), entries past 4 GiB (their offsets and the directory's
// in ZIP64 records), more than 65535 entries (the ZIP64 end record and its locator). Such archives
// are updated, freshened and deleted from, and every reader here takes them: loosenf, unzip, 7zz
// and Python's zipfile; AES entries past 4 GiB carry both fields. Large files are sparse, so they
// cost no disk space until written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archiver/helper_archive.h"
#include "support/support.h"
#include "support/zipbuild.h"

using namespace archtest;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::TempDir;

namespace {

constexpr uint64_t kFourGiB = 4294967296ull;

// A sparse file of `size` bytes holding `head` at its start and `tail` at its end.
bool sparse_file(const std::string &path, uint64_t size, const std::string &head,
                 const std::string &tail) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0 &&
              pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
              pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())) ==
                  static_cast<ssize_t>(tail.size());
    return close(fd) == 0 && ok;
}

// The last `n` bytes of a file (the whole file when shorter), without reading the rest.
std::string tail_of(const std::string &path, uint64_t n) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return "";
    struct stat st;
    fstat(fd, &st);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (n > size) n = size;
    std::string s(n, '\0');
    const ssize_t got = pread(fd, s.data(), n, static_cast<off_t>(size - n));
    close(fd);
    s.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return s;
}

uint64_t get64(const std::string &s, size_t at) {
    return testzip::get32(s, at) | (static_cast<uint64_t>(testzip::get32(s, at + 4)) << 32);
}

// What the end of an archive says: its end record, and the ZIP64 end record when one stands
// right before the end record's locator.
struct EndInfo {
    bool ok = false;
    bool zip64 = false;
    uint32_t count16 = 0, cd_size32 = 0, cd_offset32 = 0;
    uint64_t count = 0, cd_size = 0, cd_offset = 0;
};

EndInfo end_info(const std::string &archive) {
    const std::string t = tail_of(archive, 22 + 20 + 56);  // archives here have no comment
    EndInfo e;
    if (t.size() < 22 || testzip::get32(t, t.size() - 22) != testzip::kEndSig) return e;
    const size_t er = t.size() - 22;
    e.ok = true;
    e.count16 = testzip::get16(t, er + 10);
    e.cd_size32 = testzip::get32(t, er + 12);
    e.cd_offset32 = testzip::get32(t, er + 16);
    e.count = e.count16, e.cd_size = e.cd_size32, e.cd_offset = e.cd_offset32;
    if (er >= 76 && testzip::get32(t, er - 20) == testzip::kZip64LocatorSig &&
        testzip::get32(t, er - 76) == testzip::kZip64EndSig) {
        e.zip64 = true;
        e.count = get64(t, er - 76 + 32);
        e.cd_size = get64(t, er - 76 + 40);
        e.cd_offset = get64(t, er - 76 + 48);
    }
    return e;
}

// Each reader here passes the archive (or the entries named): exit code 0 from loosenf -t,
// unzip -t, 7zz t; Python's zipfile reads every entry of a method it decodes (stored, Deflate)
// with its CRC checked, and lists the others.
void readers_pass(const std::string &dir, const std::string &archive,
                  const std::vector<std::string> &names = {}) {
    std::vector<std::string> lo = {program("loosenf"), "-t", archive};
    std::vector<std::string> uz = {tool("unzip"), "-tqq", archive};
    std::vector<std::string> sz = {tool("7zz"), "t", archive};
    lo.insert(lo.end(), names.begin(), names.end());
    uz.insert(uz.end(), names.begin(), names.end());
    sz.insert(sz.end(), names.begin(), names.end());
    for (const auto &argv : {lo, uz, sz}) {
        const auto r = run_program(argv, "", dir, 900);
        EXPECT_EQ(r.exit_code, 0) << argv[0] << "\n" << r.out << r.err;
    }
    std::string py = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n";
    py += "for i in z.infolist():\n"
          "    if i.compress_type in (0, 8) and (len(sys.argv) == 2 or i.filename in sys.argv[2:]):\n"
          "        with z.open(i) as f:\n"
          "            while f.read(1 << 24):\n"
          "                pass\n";
    std::vector<std::string> pv = {tool("python3"), "-c", py, archive};
    pv.insert(pv.end(), names.begin(), names.end());
    const auto r = run_program(pv, "", dir, 900);
    EXPECT_EQ(r.exit_code, 0) << "zipfile\n" << r.out << r.err;
}

// The bytes of one entry as Python's zipfile reads them.
std::string python_reads(const std::string &dir, const std::string &archive,
                         const std::string &name) {
    const auto r = run_program(
        {tool("python3"), "-c",
         "import sys, zipfile\nsys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))",
         archive, name},
        "", dir, 900);
    return r.exit_code == 0 ? r.out : "exit " + std::to_string(r.exit_code) + r.err;
}

// cinch2 with time for files of gigabytes.
testsupport::RunResult cinch_long(const std::string &dir, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {program("cinch2")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, "", dir, 900);
}

bool tools_present() {
    bool ok = true;
    for (const char *t : {"unzip", "7zz", "python3"}) ok = testsupport::require_tool(t) && ok;
    return ok;
}

// The ZIP64 extra field at the start of an extra field: its data, or "" when there is none.
std::string zip64_field(const std::string &extra) {
    if (extra.size() < 4 || testzip::get16(extra, 0) != 1) return "";
    return extra.substr(4, testzip::get16(extra, 2));
}

}  // namespace

// A file of 4 GiB and more is added with ZIP64 sizes in both headers; the small file beside it
// needs none. The archive is then updated and deleted from.
TEST(ArchiverZip64Large, FileOfFourGiBOrMoreIsAddedUpdatedAndDeleted) {
    ASSERT_TRUE(tools_present());
    TempDir t;
    const uint64_t size = kFourGiB + 4096;
    ASSERT_TRUE(sparse_file(t / "huge.dat", size, "the head", "the tail"));
    put_file(t / "small.txt", "small file\n");
    auto r = cinch_long(t.path(), {"a.zip", "huge.dat", "small.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    const std::string bytes = read_file(t / "a.zip");  // Implode makes it small
    const ZipInfo z = read_zip(t / "a.zip");
    ASSERT_TRUE(z.ok);
    const ZipEntry *huge = z.find("huge.dat");
    const ZipEntry *small = z.find("small.txt");
    ASSERT_TRUE(huge && small);
    EXPECT_EQ(huge->version_needed, 45);
    EXPECT_EQ(huge->usize, 0xFFFFFFFFu);
    const std::string field = zip64_field(huge->extra);
    ASSERT_EQ(field.size(), 8u);  // the original size alone: the rest fits
    EXPECT_EQ(get64(field, 0), size);
    // The local header holds both sizes in its ZIP64 field.
    ASSERT_EQ(testzip::get32(bytes, huge->offset), testzip::kLocalSig);
    EXPECT_EQ(testzip::get16(bytes, huge->offset + 4), 45u);
    EXPECT_EQ(testzip::get32(bytes, huge->offset + 18), 0xFFFFFFFFu);
    EXPECT_EQ(testzip::get32(bytes, huge->offset + 22), 0xFFFFFFFFu);
    const size_t local_extra = huge->offset + 30 + testzip::get16(bytes, huge->offset + 26);
    EXPECT_EQ(testzip::get16(bytes, huge->offset + 28), 20u);
    EXPECT_EQ(get64(bytes, local_extra + 4), size);
    EXPECT_EQ(get64(bytes, local_extra + 12), huge->csize);
    // The small file's entry is as it always was, and no ZIP64 end record is needed.
    EXPECT_EQ(small->version_needed, 10);
    EXPECT_EQ(small->extra, "");
    EXPECT_FALSE(end_info(t / "a.zip").zip64);
    readers_pass(t.path(), "a.zip");

    // Update: the large entry is copied with its ZIP64 fields.
    put_file(t / "small.txt", "small file, changed\n", 2000000000);
    r = cinch_long(t.path(), {"-u", "a.zip", "small.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(python_reads(t.path(), "a.zip", "small.txt"), "small file, changed\n");
    const ZipInfo updated = read_zip(t / "a.zip");
    const ZipEntry *copied = updated.find("huge.dat");
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->extra, huge->extra);
    EXPECT_EQ(run_program({program("loosenf"), "-t", "a.zip"}, "", t.path(), 900).exit_code, 0);

    // Delete: the large entry moves to the front of the archive.
    r = cinch_long(t.path(), {"-d", "a.zip", "small.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(read_zip(t / "a.zip").names(), std::vector<std::string>{"huge.dat"});
    // Python's zipfile takes the size from the ZIP64 field (it does not decode Implode).
    const auto listed = run_program({tool("python3"), "-c",
                                     "import zipfile\n"
                                     "print(zipfile.ZipFile('a.zip').getinfo('huge.dat').file_size)"},
                                    "", t.path(), 900);
    EXPECT_EQ(listed.out, std::to_string(size) + "\n");
    EXPECT_EQ(run_program({program("loosenf"), "-t", "a.zip"}, "", t.path(), 900).exit_code, 0);
}

// Entries past 4 GiB get their offsets in ZIP64 fields, and the directory past 4 GiB the ZIP64
// end record. Deleting the first large file brings the rest below 4 GiB: no ZIP64 records then.
TEST(ArchiverZip64Large, OffsetsPastFourGiB) {
    ASSERT_TRUE(tools_present());
    TempDir t;
    const uint64_t part = 2300000000ull;
    ASSERT_TRUE(sparse_file(t / "x.dat", part, "x head", "x tail"));
    ASSERT_TRUE(sparse_file(t / "y.dat", part, "y head", "y tail"));
    put_file(t / "small.txt", "after four gibibytes\n");
    auto r = cinch_long(t.path(), {"-e0", "a.zip", "x.dat", "y.dat", "small.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    const EndInfo e = end_info(t / "a.zip");
    ASSERT_TRUE(e.ok);
    EXPECT_TRUE(e.zip64);
    EXPECT_EQ(e.cd_offset32, 0xFFFFFFFFu);
    EXPECT_GT(e.cd_offset, kFourGiB);
    EXPECT_EQ(e.count, 3u);
    EXPECT_EQ(e.count16, 3u);  // values that fit stay in the end record
    // The small file's central entry: its offset in the ZIP64 field, its sizes in the header.
    const std::string cd = tail_of(t / "a.zip", e.cd_size + 56 + 20 + 22);
    const size_t name_at = cd.rfind("small.txt");
    ASSERT_NE(name_at, std::string::npos);
    ASSERT_GE(name_at, 46u);
    const size_t at = name_at - 46;
    ASSERT_EQ(testzip::get32(cd, at), testzip::kCentralSig);
    EXPECT_EQ(testzip::get16(cd, at + 6), 45u);
    EXPECT_EQ(testzip::get32(cd, at + 42), 0xFFFFFFFFu);
    EXPECT_EQ(testzip::get32(cd, at + 24), 21u);
    const std::string extra = cd.substr(at + 46 + 9, testzip::get16(cd, at + 30));
    ASSERT_EQ(zip64_field(extra).size(), 8u);
    EXPECT_EQ(get64(zip64_field(extra), 0), 2 * (part + 30 + 5));
    readers_pass(t.path(), "a.zip", {"small.txt"});
    EXPECT_EQ(python_reads(t.path(), "a.zip", "small.txt"), "after four gibibytes\n");

    r = cinch_long(t.path(), {"-d", "a.zip", "x.dat"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const EndInfo after = end_info(t / "a.zip");
    ASSERT_TRUE(after.ok);
    EXPECT_FALSE(after.zip64);
    EXPECT_EQ(after.count, 2u);
    readers_pass(t.path(), "a.zip", {"small.txt"});
    EXPECT_EQ(python_reads(t.path(), "a.zip", "small.txt"), "after four gibibytes\n");
}

// AES entries past 4 GiB: the entry's ZIP64 field comes first and its AES block after it in the
// extra field, version needed stays 5.1 (above 4.5), and 7zz and loosenf decrypt it there.
TEST(ArchiverZip64Large, AesEntryPastFourGiB) {
    ASSERT_TRUE(tools_present());
    TempDir t;
    const uint64_t part = 2300000000ull;
    ASSERT_TRUE(sparse_file(t / "x.dat", part, "x head", "x tail"));
    ASSERT_TRUE(sparse_file(t / "y.dat", part, "y head", "y tail"));
    put_file(t / "small.txt", "encrypted after four gibibytes\n");
    auto r = cinch_long(t.path(), {"-e0", "--aes", "-spw", "a.zip", "x.dat", "y.dat", "small.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const EndInfo e = end_info(t / "a.zip");
    ASSERT_TRUE(e.ok);
    EXPECT_TRUE(e.zip64);
    const std::string cd = tail_of(t / "a.zip", e.cd_size + 56 + 20 + 22);
    const size_t name_at = cd.rfind("small.txt");
    ASSERT_NE(name_at, std::string::npos);
    ASSERT_GE(name_at, 46u);
    const size_t at = name_at - 46;
    ASSERT_EQ(testzip::get32(cd, at), testzip::kCentralSig);
    EXPECT_EQ(testzip::get16(cd, at + 6), 51u);
    EXPECT_EQ(testzip::get16(cd, at + 10), 99u);
    EXPECT_EQ(testzip::get32(cd, at + 20), 31u + 28);
    const std::string extra = cd.substr(at + 46 + 9, testzip::get16(cd, at + 30));
    ASSERT_EQ(zip64_field(extra).size(), 8u);
    EXPECT_GT(get64(zip64_field(extra), 0), kFourGiB);
    ASSERT_EQ(extra.size(), 4u + 8 + 11);
    // tag 0x9901, 7 bytes: AE-2, vendor "AE", strength 3 (AES-256), real method 0 (stored)
    const std::string aes_block = {1, '\x99', 7, 0, 2, 0, 'A', 'E', 3, 0, 0};
    EXPECT_EQ(extra.substr(12), aes_block);
    const std::vector<std::vector<std::string>> readers = {
        {tool("7zz"), "x", "-so", "-ppw", "a.zip", "small.txt"},
        {program("loosenf"), "-c", "-spw", "a.zip", "small.txt"}};
    for (const auto &argv : readers) {
        const auto got = run_program(argv, "", t.path(), 900);
        EXPECT_EQ(got.exit_code, 0) << argv[0] << got.err;
        EXPECT_EQ(got.out, "encrypted after four gibibytes\n") << argv[0];
    }
    EXPECT_EQ(run_program({tool("7zz"), "t", "-ppw", "a.zip"}, "", t.path(), 900).exit_code, 0);
}

// More than 65535 entries: the ZIP64 end record and its locator carry the count, the end record
// holds the marker. Freshening keeps them; deleting down to 65535 entries drops them.
TEST(ArchiverZip64, MoreThan65535Entries) {
    ASSERT_TRUE(tools_present());
    TempDir t;
    testzip::Archive a;
    for (uint32_t i = 0; i < 65535; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "n%05u", i);
        a.entries.push_back(testzip::stored(name, ""));
    }
    const std::string original = testzip::build(a).bytes;
    ASSERT_TRUE(testsupport::write_file(t / "a.zip", original));
    EXPECT_FALSE(end_info(t / "a.zip").zip64);
    put_file(t / "new1.txt", "first new file\n", 1600000000);
    put_file(t / "new2.txt", "second new file\n", 1600000000);
    auto r = cinch(t.path(), {"a.zip", "new1.txt", "new2.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EndInfo e = end_info(t / "a.zip");
    ASSERT_TRUE(e.ok);
    EXPECT_TRUE(e.zip64);
    EXPECT_EQ(e.count, 65537u);
    EXPECT_EQ(e.count16, 0xFFFFu);
    EXPECT_EQ(e.cd_offset, e.cd_offset32);  // a value that fits stays in the end record
    readers_pass(t.path(), "a.zip");
    const auto count = run_program(
        {tool("python3"), "-c", "import zipfile; print(len(zipfile.ZipFile('a.zip').namelist()))"},
        "", t.path(), 300);
    EXPECT_EQ(count.out, "65537\n");

    put_file(t / "new2.txt", "second new file, changed\n", 2000000000);
    r = cinch(t.path(), {"-f", "a.zip", "new*.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(end_info(t / "a.zip").count, 65537u);
    EXPECT_EQ(python_reads(t.path(), "a.zip", "new2.txt"), "second new file, changed\n");

    r = cinch(t.path(), {"-d", "a.zip", "new*.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    e = end_info(t / "a.zip");
    ASSERT_TRUE(e.ok);
    EXPECT_FALSE(e.zip64);
    EXPECT_EQ(e.count, 65535u);
    // Every old entry was copied field by field: the archive is the one built at first.
    EXPECT_TRUE(read_file(t / "a.zip") == original);
    readers_pass(t.path(), "a.zip", {"n00000", "n65534"});
}

// An archive another program wrote with ZIP64 records it does not need (a ZIP64 end record, ZIP64
// extra fields) is updated and deleted from; what is written needs no ZIP64 and has none.
TEST(ArchiverZip64, ArchiveWithUnneededZip64RecordsIsRewrittenWithout) {
    ASSERT_TRUE(tools_present());
    for (const char *command : {"-u", "-d"}) {
        TempDir t;
        testzip::Archive a;
        testzip::Entry e1 = testzip::stored("a.txt", "alpha\n");
        e1.zip64 = true;
        e1.extra = testzip::extra_field(0x5455, std::string("\x01\x10\x20\x30\x40", 5));
        testzip::Entry e2 = testzip::stored("b.txt", "beta\n");
        e2.zip64 = true;
        a.entries = {e1, e2};
        a.zip64 = true;
        ASSERT_TRUE(testsupport::write_file(t / "t.zip", testzip::build(a).bytes));
        put_file(t / "new.txt", "new\n");
        auto r = cinch(t.path(), {command, "t.zip", std::string(command) == "-d" ? "b.txt" : "new.txt"});
        ASSERT_EQ(r.exit_code, 0) << command << r.out << r.err;
        const std::string bytes = read_file(t / "t.zip");
        EXPECT_EQ(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos) << command;
        const ZipInfo z = read_zip(t / "t.zip");
        const ZipEntry *kept = z.find("a.txt");
        ASSERT_TRUE(kept);
        // The ZIP64 field is gone, the other field stays; the sizes are in the header.
        EXPECT_EQ(kept->extra, e1.extra) << command;
        EXPECT_EQ(kept->usize, 6u) << command;
        readers_pass(t.path(), "t.zip");
        EXPECT_EQ(python_reads(t.path(), "t.zip", "a.txt"), "alpha\n") << command;
    }
}
