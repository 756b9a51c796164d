// The format's limits: 65535 entries without ZIP64 records, files just under
// 4 GiB, archive comments and entry comments at their largest, and a long run
// of one byte through Shrink. (Beyond them the archiver writes ZIP64 records:
// tests/archiver/test_zip64_write.cpp.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "robustness/helper_robust.h"
#include "support/support.h"

using namespace robust;
using testsupport::bin;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::write_file;
using testzip::stored;

namespace {

std::string many_entries(size_t n) {
    std::vector<testzip::Entry> e;
    e.reserve(n);
    char name[32];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(name, sizeof name, "e%05zu", i);
        e.push_back(stored(name, ""));
    }
    return testzip::zip(e);
}

struct CountCase {
    size_t old_entries;
    int new_files;
    int code;
};

void PrintTo(const CountCase &c, std::ostream *os) {
    *os << c.old_entries << " entries + " << c.new_files << " files";
}

class EntryLimit : public ::testing::TestWithParam<CountCase> {};

TEST_P(EntryLimit, At65535) {
    const CountCase &c = GetParam();
    testsupport::TempDir t;
    const std::string old = many_entries(c.old_entries);
    write_file(t / "a.zip", old);
    std::vector<std::string> argv = {bin("cinch2"), "a.zip"};
    std::vector<std::string> files = {"a.zip"};
    for (int i = 0; i < c.new_files; ++i) {
        const std::string name = "new" + std::to_string(i) + ".txt";
        write_file(t / name, "new " + std::to_string(i));
        argv.push_back(name);
        files.push_back(name);
    }
    const auto r = run_program(argv, "", t.path(), 60);
    EXPECT_EQ(r.exit_code, c.code);
    if (c.code == 0) {
        const Layout l = parse_zip(read_file(t / "a.zip"));
        ASSERT_TRUE(l.ok);
        EXPECT_EQ(l.total, c.old_entries + c.new_files);
        EXPECT_EQ(l.entries.size(), c.old_entries + c.new_files);
        // The extractor reads every entry of it.
        EXPECT_EQ(
            run_program({bin("loosenf"), "-t", "a.zip", "new*.txt"}, "", t.path(), 60).exit_code,
            0);
    } else {
        EXPECT_EQ(read_file(t / "a.zip"), old);
    }
    EXPECT_EQ(testsupport::list_dir(t.path()), files) << "temporary files left";
}

INSTANTIATE_TEST_SUITE_P(Archiver, EntryLimit, ::testing::Values(CountCase{65534, 1, 0}),
                         [](const auto &info) {
                             return std::to_string(info.param.old_entries) + "_plus_" +
                                    std::to_string(info.param.new_files);
                         });

// A file of 4 GiB - 1 bytes is added (compressing it takes about a minute).
TEST(FileSizeLimit, JustUnderFourGiBIsAdded) {
    if (std::getenv("CINCH_SLOW_TESTS") == nullptr) GTEST_SKIP() << "set CINCH_SLOW_TESTS=1 to run";
    testsupport::TempDir t;
    const std::string huge = t / "huge.dat";
    const int fd = creat(huge.c_str(), 0644);
    ASSERT_GE(fd, 0);
    const bool sparse = ftruncate(fd, 4294967295LL) == 0;
    close(fd);
    if (!sparse) GTEST_SKIP() << "no sparse files of 4 GiB here";
    const auto r = run_program({bin("cinch2"), "a.zip", "huge.dat"}, "", t.path(), 600);
    EXPECT_EQ(r.exit_code, 0);
    const Layout l = parse_zip(read_file(t / "a.zip"));
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.entries.size(), 1u);
    EXPECT_EQ(l.entries[0].usize, 4294967295u);
    EXPECT_EQ(run_program({bin("loosenf"), "-t", "a.zip"}, "", t.path(), 600).exit_code, 0);
}

// ---- comments at their limits -----------------------------------------------------------------

std::string comment_text(size_t n) {
    std::string s = text(n, 77);
    for (char &c : s)
        if (c == '\n') c = ' ';
    return s;
}

// An archive comment of 65535 bytes and an entry comment of 65535 bytes are
// read by every program and kept by the archiver when it adds to the archive.
TEST(CommentLimit, LargestCommentsAreReadAndKept) {
    testsupport::TempDir t;
    const std::string zip_comment = comment_text(65535);
    testzip::Entry big = stored("commented.txt", "contents");
    big.comment = comment_text(65535);
    const std::vector<testzip::Entry> entries = {big, stored("plain.txt", "plain")};
    write_file(t / "a.zip", testzip::zip(entries, zip_comment));
    write_file(t / "a.sfx", testzip::zip(entries, zip_comment, stub_prefix()));
    chmod((t / "a.sfx").c_str(), 0755);

    EXPECT_EQ(run_program({bin("loosenf"), "-t", "a.zip"}, "", t.path(), 30).exit_code, 0);
    EXPECT_EQ(run_program({bin("loosenf"), "-v", "a.zip"}, "", t.path(), 30).exit_code, 0);
    EXPECT_EQ(run_program({bin("cinch2"), "-vc", "a.zip"}, "", t.path(), 30).exit_code, 0);
    EXPECT_EQ(run_program({t / "a.sfx", "-t"}, "", t.path(), 30).exit_code, 0);

    write_file(t / "added.txt", "added");
    ASSERT_EQ(run_program({bin("cinch2"), "a.zip", "added.txt"}, "", t.path(), 30).exit_code, 0);
    const Layout l = parse_zip(read_file(t / "a.zip"));
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.comment, zip_comment);
    ASSERT_EQ(l.entries.size(), 3u);
    EXPECT_EQ(l.entries[0].comment, big.comment);
    EXPECT_EQ(run_program({bin("loosenf"), "-t", "a.zip"}, "", t.path(), 30).exit_code, 0);
}

// The archive comment read from standard input is cut at the size of the
// reading buffer (42432 bytes); one trailing line end is dropped.
TEST(CommentLimit, ArchiveCommentFromInput) {
    struct Case {
        std::string input, comment;
    };
    const std::string longer = comment_text(50000);
    const std::vector<Case> cases = {
        {comment_text(1000) + "\n", comment_text(1000)},
        {comment_text(42431) + "\n", comment_text(42431)},
        {longer, longer.substr(0, 42432)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input.size());
        testsupport::TempDir t;
        write_file(t / "f.txt", "file");
        ASSERT_EQ(run_program({bin("cinch2"), "a.zip", "f.txt"}, "", t.path(), 30).exit_code, 0);
        EXPECT_EQ(run_program({bin("cinch2"), "-z", "a.zip"}, c.input, t.path(), 30).exit_code, 0);
        const Layout l = parse_zip(read_file(t / "a.zip"));
        ASSERT_TRUE(l.ok);
        EXPECT_EQ(l.comment, c.comment);
        EXPECT_EQ(run_program({bin("loosenf"), "-t", "a.zip"}, "", t.path(), 30).exit_code, 0);
        EXPECT_EQ(testsupport::list_dir(t.path()), (std::vector<std::string>{"a.zip", "f.txt"}));
    }
}

// Entry comments typed at the prompt hold at most 60 characters; the rest of
// the line is dropped and does not become the next entry's answer.
TEST(CommentLimit, EntryCommentsFromInput) {
    testsupport::TempDir t;
    write_file(t / "a.txt", "a");
    write_file(t / "b.txt", "b");
    write_file(t / "c.txt", "c");
    const std::string input = std::string(100, 'A') + "\n" + std::string(60, 'B') + "\nsecond\n";
    ASSERT_EQ(
        run_program({bin("cinch2"), "-ac", "x.zip", "a.txt", "b.txt", "c.txt"}, input, t.path(), 30)
            .exit_code,
        0);
    const Layout l = parse_zip(read_file(t / "x.zip"));
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.entries.size(), 3u);
    EXPECT_EQ(l.entries[0].comment, std::string(60, 'A'));
    EXPECT_EQ(l.entries[1].comment, std::string(60, 'B'));
    EXPECT_EQ(l.entries[2].comment, "second");
    if (testsupport::require_tool("unzip")) {
        EXPECT_EQ(run_program({"/usr/bin/unzip", "-tq", "x.zip"}, "", t.path(), 30).exit_code, 0);
    }
}

// ---- the self-extractor's own path -----------------------------------------------------------

// The self-extractor finds itself through the path it was started from; a
// long path (deep directories, up to some 3000 bytes) is no reason to fail or
// to overrun its name buffers.
TEST(SelfExtractorPath, StartedFromLongPaths) {
    testsupport::TempDir t;
    const std::string sfx = testzip::zip({stored("a.txt", "contents")}, "", stub_prefix());
    for (const size_t depth : {size_t(2), size_t(29)}) {
        SCOPED_TRACE(depth);
        std::string dir = t.path();
        for (size_t i = 0; i < depth; ++i) dir += "/" + std::string(100, 'd');
        ASSERT_TRUE(testsupport::make_dirs(dir));
        const std::string exe = dir + "/setup.sfx";
        write_file(exe, sfx);
        chmod(exe.c_str(), 0755);
        EXPECT_EQ(run_program({exe, "-t"}, "", dir, 30).exit_code, 0);
        EXPECT_EQ(run_program({exe}, "", dir, 30).exit_code, 0);
        EXPECT_EQ(read_file(dir + "/a.txt"), "contents");
    }
}

// ---- a long run of one byte through Shrink ---------------------------------------------------------

// Zero bytes: every string is a prefix of the next, so the code table fills
// with one chain at about 63 million bytes, after which each partial clear
// frees a single code. Whatever the archiver makes of it (shrunk, or stored
// when shrinking does not pay), the extractor and 7zz (which decodes Shrink
// reliably) must get the file back.
TEST(LongRun, ShrunkZerosRoundTrip) {
    struct Case {
        long size;
        bool shrunk;  // compression must still pay
    };
    for (const Case &c : {Case{62950000, true}, Case{63000000, false}}) {
        SCOPED_TRACE(c.size);
        testsupport::TempDir t;
        const int fd = creat((t / "zeros.dat").c_str(), 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, c.size), 0);
        close(fd);
        ASSERT_EQ(
            run_program({bin("cinch2"), "-es", "a.zip", "zeros.dat"}, "", t.path(), 120).exit_code,
            0);
        const Layout l = parse_zip(read_file(t / "a.zip"));
        ASSERT_TRUE(l.ok);
        ASSERT_EQ(l.entries.size(), 1u);
        if (c.shrunk) {
            EXPECT_EQ(l.entries[0].method, 1);
        }
        if (testsupport::require_tool("7zz")) {
            EXPECT_EQ(run_program({"/bin/sh", "-c", "7zz t a.zip >/dev/null"}, "", t.path(), 120)
                          .exit_code,
                      0);
        }
        EXPECT_EQ(run_program({bin("loosenf"), "-t", "a.zip"}, "", t.path(), 120).exit_code, 0);
    }
}

}  // namespace
