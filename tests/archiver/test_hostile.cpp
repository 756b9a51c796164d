// Damaged and hostile old archives: what the archiver refuses to rewrite stays byte for byte as it
// was, and no comment it writes can fool a reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "archiver/helper_archive.h"
#include "support/zipbuild.h"

using archtest::cinch;
using archtest::put_file;
using testsupport::list_dir;
using testsupport::read_file;
using testsupport::TempDir;

namespace {

testzip::Archive two_entries() {
    testzip::Archive a;
    a.entries = {testzip::stored("a.txt", "alpha\n"), testzip::stored("b.txt", "beta\n")};
    return a;
}

// Occurrences of the text in the bytes.
size_t count_of(const std::string &bytes, const std::string &text) {
    size_t n = 0;
    for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) ++n;
    return n;
}

struct RefusedCase {
    std::string label;
    std::function<std::string()> make;
    std::vector<std::string> args;  // after the archive name is put first
    int exit_code;
};

std::vector<RefusedCase> refused_cases() {
    std::vector<RefusedCase> cases;
    // A local signature changed to PK\3\5: the entry's data is nowhere to be copied from.
    cases.push_back({"DamagedLocalHeader",
                     [] {
                         testzip::Built b = testzip::build(two_entries());
                         b.bytes[b.local_offsets[0] + 3] = 5;
                         return b.bytes;
                     },
                     {"-d", "t", "b.txt"},
                     51});
    // The local name disagrees with the central one.
    cases.push_back({"LocalNameDisagrees",
                     [] {
                         testzip::Built b = testzip::build(two_entries());
                         b.bytes[b.local_offsets[0] + 30] = 'A';
                         return b.bytes;
                     },
                     {"-d", "t", "b.txt"},
                     51});
    // The end record counts one entry, the directory holds two.
    cases.push_back({"EntryCountBelowTheDirectory",
                     [] {
                         testzip::Archive a = two_entries();
                         a.count = 1;
                         return testzip::build(a).bytes;
                     },
                     {"-u", "t", "new.txt"},
                     51});
    cases.push_back({"EntryCountAboveTheDirectory",
                     [] {
                         testzip::Archive a = two_entries();
                         a.count = 3;
                         return testzip::build(a).bytes;
                     },
                     {"-u", "t", "new.txt"},
                     51});
    // Two central entries on one local header.
    cases.push_back({"TwoEntriesOnOneHeader",
                     [] {
                         testzip::Built b = testzip::build(two_entries());
                         testzip::patch32(b.bytes, b.central_offsets[1] + 42, 0);
                         return b.bytes;
                     },
                     {"-u", "t", "new.txt"},
                     51});
    // A compressed size that runs over the next local header.
    cases.push_back({"DataRunsIntoTheNextEntry",
                     [] {
                         testzip::Built b = testzip::build(two_entries());
                         testzip::patch32(b.bytes, b.central_offsets[0] + 20, 40);
                         return b.bytes;
                     },
                     {"-u", "t", "new.txt"},
                     51});
    // Structures other readers refuse: a local header that contradicts its entry, a NUL inside
    // a name, one part of a spanned archive, a ZIP64 end record that contradicts the end record,
    // a comment running past the end of the file.
    struct Crafted {
        const char *label;
        std::function<void(testzip::Archive &)> craft;
    };
    const Crafted crafted[] = {
        {"LocalMethodDiffers", [](testzip::Archive &a) { a.entries[0].local_method = 8; }},
        {"LocalCrcDiffers", [](testzip::Archive &a) { a.entries[0].local_crc = 1; }},
        {"LocalSizeDiffers", [](testzip::Archive &a) { a.entries[1].local_usize = 2; }},
        {"NulInsideAName",
         [](testzip::Archive &a) { a.entries[0].name = std::string("a\0.txt", 6); }},
        {"EndRecordOfAnotherDisk",
         [](testzip::Archive &a) {
             a.disk = 3;
             a.cd_disk = 3;
         }},
        {"Zip64EndRecordContradicts",
         [](testzip::Archive &a) {
             a.zip64 = true;
             a.count = 2;
             a.zip64_count = 3;
         }},
        {"CommentPastTheEnd", [](testzip::Archive &a) { a.comment_length = 100; }},
    };
    for (const Crafted &c : crafted) {
        cases.push_back({c.label,
                         [craft = c.craft] {
                             testzip::Archive a = two_entries();
                             craft(a);
                             return testzip::build(a).bytes;
                         },
                         {"-u", "t", "new.txt"},
                         51});
    }
    return cases;
}

}  // namespace

class ArchiverRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ArchiverRefuses, AndLeavesTheArchiveUntouched) {
    const RefusedCase &c = GetParam();
    TempDir td;
    const std::string bytes = c.make();
    put_file(td / "t.zip", bytes);
    put_file(td / "new.txt", "new\n");
    auto r = cinch(td.path(), c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_EQ(read_file(td / "t.zip"), bytes);
    EXPECT_EQ(list_dir(td.path()), (std::vector<std::string>{"new.txt", "t.zip"}));
}

INSTANTIATE_TEST_SUITE_P(Archives, ArchiverRefuses, ::testing::ValuesIn(refused_cases()),
                         [](const auto &info) { return info.param.label; });

TEST(ArchiverHostile, SixtyFiveThousandEntriesOnOneHeaderAreRefusedAtOnce) {
    TempDir td;
    testzip::Archive one_entry;
    one_entry.entries = {testzip::stored("x.txt", std::string(100, 'x'))};
    testzip::Built b = testzip::build(one_entry);
    // 65535 central entries naming the one local header.
    const std::string one = b.bytes.substr(b.central_offset, b.end_offset - b.central_offset);
    std::string cd;
    for (int i = 0; i < 65535; ++i) cd += one;
    std::string bytes = b.bytes.substr(0, b.central_offset) + cd + b.bytes.substr(b.end_offset);
    const size_t end = bytes.size() - 22;
    testzip::patch16(bytes, end + 8, 65535);
    testzip::patch16(bytes, end + 10, 65535);
    testzip::patch32(bytes, end + 12, static_cast<uint32_t>(cd.size()));
    put_file(td / "t.zip", bytes);
    put_file(td / "new.txt", "new\n");
    auto r = cinch(td.path(), {"-u", "t", "new.txt"});
    EXPECT_EQ(r.exit_code, 51);
    EXPECT_EQ(read_file(td / "t.zip"), bytes);
}

TEST(ArchiverHostile, EndRecordInTheCommentDoesNotEmptyTheArchive) {
    // The comment ends with an end record of an empty archive; a delete still sees both entries.
    TempDir td;
    testzip::Archive a = two_entries();
    a.comment = std::string("text") + std::string("PK\x05\x06", 4) + std::string(18, '\0');
    put_file(td / "t.zip", testzip::build(a).bytes);
    auto r = cinch(td.path(), {"-d", "t", "b.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string after = read_file(td / "t.zip");
    EXPECT_EQ(count_of(after, "a.txt"), 2u);  // local and central header
    EXPECT_EQ(count_of(after, "b.txt"), 0u);
    testsupport::RunResult t =
        testsupport::run_program({archtest::program("loosenf"), "-t", "t.zip"}, "", td.path());
    EXPECT_EQ(t.exit_code, 0) << t.out;
}

// Rewrites of an archive whose comment ends in an end record of an empty archive: the comment is
// left out with a warning, so readers that take the last signature for the end record (unzip)
// see every entry of the new archive.
struct RewriteCase {
    std::string label;
    std::vector<std::string> args;
    std::string input;               // standard input (a comment for -z)
    std::vector<std::string> names;  // the new archive's entries, sorted
};

class OldCommentHoldingAnEndRecord : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(OldCommentHoldingAnEndRecord, IsLeftOutOfTheRewrittenArchive) {
    const RewriteCase &c = GetParam();
    TempDir td;
    testzip::Archive a = two_entries();
    a.comment = std::string("text") + std::string("PK\x05\x06", 4) + std::string(18, '\0');
    put_file(td / "t.zip", testzip::build(a).bytes);
    put_file(td / "new.txt", "new\n");
    put_file(td / "a.txt", "alpha, newer\n");
    auto r = cinch(td.path(), c.args, c.input);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const archtest::ZipInfo z = archtest::read_zip(td / "t.zip");
    EXPECT_EQ(z.comment, "");
    std::vector<std::string> names = z.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(count_of(read_file(td / "t.zip"), std::string("PK\x05\x06", 4)), 1u);
    archtest::expect_valid(td / "t.zip");
}

INSTANTIATE_TEST_SUITE_P(
    Rewrites, OldCommentHoldingAnEndRecord,
    ::testing::Values(
        RewriteCase{"Update", {"-u", "t", "new.txt"}, "", {"a.txt", "b.txt", "new.txt"}},
        RewriteCase{"Delete", {"-d", "t", "b.txt"}, "", {"a.txt"}},
        RewriteCase{"Freshen", {"-f", "t", "a.txt"}, "", {"a.txt", "b.txt"}},
        RewriteCase{"Move", {"-m", "t", "new.txt"}, "", {"a.txt", "b.txt", "new.txt"}},
        // A new comment that is refused too: the archive is left with none.
        RewriteCase{"CommentOnly", {"-z", "t"}, "x PK\x05\x06 y\n", {"a.txt", "b.txt"}},
        RewriteCase{"CommentWithAnAdd",
                    {"-z", "t", "new.txt"},
                    "x PK\x05\x06 y\n",
                    {"a.txt", "b.txt", "new.txt"}}),
    [](const auto &info) { return info.param.label; });

TEST(ArchiverHostile, CommentsHoldingTheEndSignatureAreRefused) {
    TempDir td;
    put_file(td / "f.txt", "f\n");
    ASSERT_EQ(cinch(td.path(), {"-z", "arc", "f.txt"}, "old comment\n").exit_code, 0);
    const std::string before = read_file(td / "arc.zip");
    // An archive comment: a warning, the old comment stays.
    auto r = cinch(td.path(), {"-z", "arc"}, std::string("new PK\x05\x06 comment\n"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(archtest::read_zip(td / "arc.zip").comment, "old comment");
    // An entry comment: a warning, the entry keeps no comment.
    r = cinch(td.path(), {"-c", "arc"}, std::string("x PK\x05\x06 y\n"));
    EXPECT_EQ(r.exit_code, 0);
    auto z = archtest::read_zip(td / "arc.zip");
    ASSERT_EQ(z.entries.size(), 1u);
    EXPECT_EQ(z.entries[0].comment, "");
    EXPECT_EQ(count_of(read_file(td / "arc.zip"), std::string("PK\x05\x06", 4)), 1u);
}

TEST(ArchiverHostile, FifoAsTheArchiveIsRefusedWithoutWaiting) {
    TempDir td;
    ASSERT_EQ(mkfifo((td / "p.zip").c_str(), 0600), 0);
    for (const char *cmd : {"-v", "-u"}) {
        testsupport::RunResult r = testsupport::run_program(
            {archtest::program("cinch2"), cmd, "p.zip", "x"}, "", td.path(), 20);
        EXPECT_EQ(r.exit_code, 15) << cmd;
    }
}

// An entry of exactly 4,294,967,295 bytes stored in plain 32-bit fields (no ZIP64 extra field)
// needs no ZIP64: it is listed and copied as it stands.
TEST(ArchiverHostile, AllOnesSizeWithoutZip64FieldIsCopied) {
    TempDir td;
    testzip::Archive a;
    testzip::Entry big = testzip::stored("big.bin", "");
    big.method = 8;
    big.raw = std::string("\x03\x00", 2);
    big.usize = 0xFFFFFFFFu;
    a.entries = {big, testzip::stored("b.txt", "beta\n")};
    const std::string bytes = testzip::build(a).bytes;
    put_file(td / "t.zip", bytes);
    put_file(td / "new.txt", "new\n");
    auto r = cinch(td.path(), {"t", "new.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string now = read_file(td / "t.zip");
    // the old central entry, big.bin's size included, is in the new archive unchanged
    const size_t old_central = bytes.find(std::string("PK\x01\x02", 4));
    EXPECT_NE(now.find(bytes.substr(old_central + 4, 38)), std::string::npos);
    auto listed = cinch(td.path(), {"-v", "t"});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_NE(listed.out.find("4294967295"), std::string::npos) << listed.out;
}

// An old writer's wrapped 16-bit count: the archiver lists every entry the directory holds.
TEST(ArchiverHostile, WrappedEntryCountIsListedWhole) {
    TempDir td;
    testzip::Archive a;
    for (int i = 0; i < 65536; ++i)
        a.entries.push_back(testzip::stored("f" + std::to_string(i), ""));
    a.count = 0;
    put_file(td / "t.zip", testzip::build(a).bytes);
    auto listed = cinch(td.path(), {"-vb", "t"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("f65535"), std::string::npos);
    EXPECT_NE(listed.out.find("65536"), std::string::npos);
}
