// End-to-end tests of cinch2's commands on real files: the archives written are read back field by
// field, checked with the other tools, and compared byte for byte where nothing may change.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archiver/helper_archive.h"
#include "support/support.h"
#include "support/zipbuild.h"

using archtest::cinch;
using archtest::expect_valid;
using archtest::put_file;
using archtest::read_zip;
using testsupport::read_file;
using testsupport::TempDir;

namespace {

// Takes its vector by value, so the caller's list keeps its order. Tests use it where the order of
// entries does not matter. The order is plain byte order, and the expected lists must be typed
// that way: '.' (0x2E) comes before '/' (0x2F), so "a.c" stands before "a/b.c", and names starting
// with a dot come before letters.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The even value matters because ZIP's DOS time field counts seconds in steps of two. An odd time
// would be rounded when stored, and a test that expects the file and its entry to have equal dates
// could then see a difference.
const long kOld = 1000000000;  // 2001-09-09, an even second

// A missing entry gives a marker text instead of a null dereference or an empty string. Tests that
// expect an empty comment therefore still fail when the entry itself is gone, and the failure
// message names it.
std::string comment_of(const archtest::ZipInfo &z, const std::string &name) {
    const auto *e = z.find(name);
    return e ? e->comment : "<no entry " + name + ">";
}

// -e0 stores every file without trying an encoder; listings name the method Stored.
TEST(ArchiverCommands, StoreOnlyStoresEveryFile) {
    TempDir td;
    const auto text = testsupport::text_bytes(5000, 1);
    const auto small = testsupport::text_bytes(100, 2);
    const auto big = testsupport::text_bytes(200000, 3);
    const auto rnd = testsupport::random_bytes(3000, 4);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"text.txt", std::string(text.begin(), text.end())},
        {"small.txt", std::string(small.begin(), small.end())},
        {"big.txt", std::string(big.begin(), big.end())},
        {"noise.bin", std::string(rnd.begin(), rnd.end())},
        {"empty", ""},
    };
    for (const auto &f : files) put_file(td / f.first, f.second);
    // The encrypted pass comes second, so the archive left for the listing checks after this loop
    // is the encrypted one.
    for (const bool encrypt : {false, true}) {
        SCOPED_TRACE(encrypt);
        std::vector<std::string> args = {"-e0", "arc"};
        if (encrypt) args.insert(args.begin(), "-spw");
        for (const auto &f : files) args.push_back(f.first);
        // Removes the archive of the pass before. Without this the encrypted pass would update an
        // existing archive instead of creating a new one.
        unlink((td / "arc.zip").c_str());
        auto r = cinch(td.path(), args);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        const auto z = read_zip(td / "arc.zip");
        ASSERT_EQ(z.entries.size(), files.size());
        for (const auto &f : files) {
            const auto *e = z.find(f.first);
            ASSERT_NE(e, nullptr) << f.first;
            EXPECT_EQ(e->method, 0) << f.first;
            EXPECT_EQ(e->version_needed, 10) << f.first;
            EXPECT_EQ(e->usize, f.second.size());
            // Stored data keeps its length, and traditional encryption puts a 12-byte header in
            // front of it. The empty file is therefore 0 bytes in the plain pass and 12 in the
            // encrypted one, and the 5000-byte text is 5000 or 5012.
            EXPECT_EQ(e->csize, f.second.size() + (encrypt ? 12 : 0)) << f.first;
            // Without unzip only this comparison of contents is left out; the header fields above
            // are still checked.
            if (testsupport::has_tool("unzip")) {
                EXPECT_EQ(archtest::entry_bytes(td / "arc.zip", f.first, encrypt ? "pw" : ""),
                          f.second)
                    << f.first;
            }
        }
        expect_valid(td / "arc.zip", encrypt ? "pw" : "");
    }
    // The method column and the technical report.
    for (const char *view : {"-v", "-vt"}) {
        auto r = cinch(td.path(), {view, "arc"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        size_t stored = 0;
        // Counts each place where the word occurs, restarting one character after the last hit.
        // With five files the listing must hold it exactly five times, so a heading or summary
        // line that used the same word would break the count.
        for (size_t at = r.out.find("Stored"); at != std::string::npos;
             at = r.out.find("Stored", at + 1))
            ++stored;
        EXPECT_EQ(stored, files.size()) << view << "\n" << r.out;
        EXPECT_EQ(r.out.find("Implode"), std::string::npos) << view;
        EXPECT_EQ(r.out.find("Shrunk"), std::string::npos) << view;
    }
}

// One archive goes through add, list and delete, with each step relying on the one before. The
// entries read after the add are kept in z, so that the survivor of the delete can be compared
// with its earlier self.
TEST(ArchiverCommands, AddListAndDeleteRoundTrip) {
    TempDir td;
    const std::string text = std::string(3000, 'a') + "text text text\n";
    const auto bin = testsupport::random_bytes(5000, 7);
    put_file(td / "src/one.txt", text);
    put_file(td / "src/two.bin", std::string(bin.begin(), bin.end()));
    put_file(td / "src/empty", "");
    put_file(td / "src/sub/three.txt", "three\n");

    auto r = cinch(td.path(), {"-r", "arc", "src/*.*"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto z = read_zip(td / "arc.zip");
    ASSERT_TRUE(z.ok);
    EXPECT_EQ(sorted(z.names()),
              (std::vector<std::string>{"empty", "one.txt", "three.txt", "two.bin"}));
    const auto *e = z.find("one.txt");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->usize, text.size());
    EXPECT_EQ(e->version_made, 0x030A);  // version 1.0, made on Unix
    // 0x20 is the DOS archive attribute, kept in the low byte of the external attributes even
    // though the entry says it was made on Unix.
    EXPECT_EQ(e->ext_attr & 0x20, 0x20u);
    EXPECT_LT(e->csize, e->usize);  // compressible text is not stored
    // The CRC-32 of no bytes is 0, and an unencrypted empty file has no data either, so both
    // fields must be zero.
    EXPECT_EQ(z.find("empty")->csize, 0u);
    EXPECT_EQ(z.find("empty")->crc, 0u);
    expect_valid(td / "arc.zip");
    EXPECT_EQ(archtest::entry_bytes(td / "arc.zip", "one.txt"), text);
    EXPECT_EQ(archtest::entry_bytes(td / "arc.zip", "two.bin"),
              std::string(bin.begin(), bin.end()));

    r = cinch(td.path(), {"-v", "arc.zip"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("three.txt"), std::string::npos);

    r = cinch(td.path(), {"-d", "arc", "*.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto after = read_zip(td / "arc.zip");
    EXPECT_EQ(sorted(after.names()), (std::vector<std::string>{"empty", "two.bin"}));
    // The delete moves or copies the remaining entry; an equal CRC shows that its header came
    // along unchanged, and the validity check below covers the data.
    EXPECT_EQ(after.find("two.bin")->crc, z.find("two.bin")->crc);
    expect_valid(td / "arc.zip");
    // No temporary file is left beside the archive.
    EXPECT_EQ(testsupport::list_dir(td.path()), (std::vector<std::string>{"arc.zip", "src"}));
}

TEST(ArchiverCommands, DefaultExtensionOnlyWhenTheNameHasNone) {
    // arg is the archive name as typed and file is the one expected on disk. The third case has a
    // dot in its directory but none in its last part: dir.d/arc must still become dir.d/arc.zip,
    // so the search for an extension has to stop at the last slash.
    struct Case {
        std::string arg, file;
    } cases[] = {{"arc", "arc.zip"}, {"arc.x", "arc.x"}, {"dir.d/arc", "dir.d/arc.zip"}};
    for (const auto &c : cases) {
        TempDir td;
        testsupport::make_dirs(td / "dir.d");
        put_file(td / "f.txt", "data\n");
        auto r = cinch(td.path(), {c.arg, "f.txt"});
        EXPECT_EQ(r.exit_code, 0) << c.arg;
        EXPECT_TRUE(read_zip(td / c.file).ok) << c.arg;
    }
}

TEST(ArchiverCommands, StoredNameForms) {
    struct Case {
        std::vector<std::string> opts;
        std::string cwd, spec;
        std::vector<std::string> names;
    } cases[] = {
        {{"-r"}, "", "src/*.c", {"a.c", "b.c"}},
        {{"-r", "-p"}, "", "src/*.c", {"a.c", "a/b.c"}},
        {{"-r", "-P"}, "", "src/*.c", {"src/a.c", "src/a/b.c"}},
        {{"-r", "-P"}, "w", "../src/*.c", {"src/a.c", "src/a/b.c"}},
        {{"-r", "-P"}, "", "./src/*.c", {"src/a.c", "src/a/b.c"}},
        {{"-P"}, "", "src/a/*.c", {"src/a/b.c"}},
        {{"-p"}, "", "src/*.c", {"a.c"}},
    };
    for (const auto &c : cases) {
        TempDir td;
        put_file(td / "src/a.c", "int a;\n");
        put_file(td / "src/a/b.c", "int b;\n");
        // Lies in a directory that recursion enters but does not match *.c, so it shows that the
        // pattern still filters files below the starting directory.
        put_file(td / "src/a/skip.h", "no\n");
        testsupport::make_dirs(td / "w");
        std::vector<std::string> args = c.opts;
        // When the run starts in w the archive is named one level up, so in each case it ends up
        // at the same place for the check below.
        args.push_back(c.cwd.empty() ? "arc.zip" : "../arc.zip");
        args.push_back(c.spec);
        auto r = cinch(c.cwd.empty() ? td.path() : td / c.cwd, args);
        ASSERT_EQ(r.exit_code, 0) << c.spec << r.out;
        auto z = read_zip(td / "arc.zip");
        EXPECT_EQ(sorted(z.names()), c.names) << c.spec << " " << c.opts.back();
        expect_valid(td / "arc.zip");
    }
}

// Recursion enters hidden directories (names beginning with a dot), as it enters any other; hidden
// files, in them or elsewhere, are found only with -wh.
// A file inside a directory whose name begins with '.' is hidden like a dot file: taken only
// with -wh.
TEST(ArchiverCommands, RecursionTakesHiddenDirectoriesOnlyWithWh) {
    // Without -wh the one name expected is a.txt, although -rp recurses. With it all five files
    // are taken, among them .hid/deep/c.txt, which is hidden just because a directory higher up
    // begins with a dot. The last case has no recursion and gives the same single file.
    struct Case {
        std::vector<std::string> opts;
        std::vector<std::string> names;
    } cases[] = {
        {{"-rp"}, {"a.txt"}},
        {{"-rp", "-wh"}, {".dot", ".hid/.inner", ".hid/b.txt", ".hid/deep/c.txt", "a.txt"}},
        {{"-p"}, {"a.txt"}},
    };
    for (const auto &c : cases) {
        TempDir td;
        put_file(td / "d/a.txt", "a\n");
        put_file(td / "d/.dot", "dot\n");
        put_file(td / "d/.hid/b.txt", "b\n");
        put_file(td / "d/.hid/.inner", "inner\n");
        put_file(td / "d/.hid/deep/c.txt", "c\n");
        std::vector<std::string> args = c.opts;
        args.push_back("arc");
        args.push_back("d/*.*");
        ASSERT_EQ(cinch(td.path(), args).exit_code, 0) << c.opts.back();
        EXPECT_EQ(sorted(read_zip(td / "arc.zip").names()), c.names) << c.opts.back();
    }
}

// Both files would be stored as x.txt, since -r drops the directories. The sizes tell them apart:
// "top\n" has 4 bytes and "below\n" has 6, so a stored size of 4 means the file in the upper
// directory was kept. The archive is still written although the exit code is 18.
TEST(ArchiverCommands, FirstFileFoundUnderANameWins) {
    TempDir td;
    put_file(td / "src/x.txt", "top\n");
    put_file(td / "src/d/x.txt", "below\n");
    auto r = cinch(td.path(), {"-r", "arc", "src/*.*"});
    ASSERT_EQ(r.exit_code, 18);  // the other file is left out
    auto z = read_zip(td / "arc.zip");
    ASSERT_EQ(z.names(), std::vector<std::string>{"x.txt"});
    EXPECT_EQ(z.entries[0].usize, 4u);
}

TEST(ArchiverCommands, Exclusions) {
    struct Case {
        std::string exclusion;
        std::vector<std::string> names;
    } cases[] = {
        {"-x*.o", {"a.c", "a/b.c"}},
        {"-xsrc/a/*.o", {"a.c", "a/b.c", "x.o"}},
        {"-xSRC/A/*.O", {"a.c", "a/b.c", "x.o"}},  // compared in upper case
        {"-xa.c", {"a/b.c", "a/y.o", "x.o"}},      // a bare name matches in every directory
    };
    for (const auto &c : cases) {
        TempDir td;
        put_file(td / "src/a.c", "a\n");
        put_file(td / "src/x.o", "x\n");
        put_file(td / "src/a/b.c", "b\n");
        put_file(td / "src/a/y.o", "y\n");
        auto r = cinch(td.path(), {"-rp", c.exclusion, "arc", "src/*.*"});
        ASSERT_EQ(r.exit_code, 0) << c.exclusion;
        EXPECT_EQ(sorted(read_zip(td / "arc.zip").names()), c.names) << c.exclusion;
    }
}

// The update rules by command, against an entry dated kOld.
TEST(ArchiverCommands, UpdateFreshenAndAddByDate) {
    // Each case makes an archive of f.txt dated kOld, rewrites the file with the given time, adds
    // n.txt and runs the command. Freshen takes newer files that already have an entry, so n.txt
    // stays out; update also takes new files; add ignores dates. The empty command stands for a
    // run without a command letter and must act like -a.
    struct Case {
        std::string cmd;
        long file_time;  // modification time of f.txt on disk for the second run
        bool replaced;   // f.txt's entry is replaced
        bool added;      // the new file n.txt is added
        int exit_code;
    } cases[] = {
        {"-f", kOld, false, false, 12},    // equal date: nothing to do
        {"-f", kOld + 2, true, false, 0},  // one two-second unit newer
        {"-u", kOld, false, true, 0},       {"-u", kOld + 60, true, true, 0},
        {"-a", kOld - 3600, true, true, 0},  // add replaces even an older file
        {"", kOld - 3600, true, true, 0},
    };
    for (const auto &c : cases) {
        TempDir td;
        put_file(td / "f.txt", "first\n", kOld);
        ASSERT_EQ(cinch(td.path(), {"arc", "f.txt"}).exit_code, 0);
        const auto before = read_file(td / "arc.zip");
        put_file(td / "f.txt", "second version\n", c.file_time);
        put_file(td / "n.txt", "new\n");
        std::vector<std::string> args;
        // An empty string must not be passed on as an argument of its own, so it is left out here.
        if (!c.cmd.empty()) args.push_back(c.cmd);
        args.insert(args.end(), {"arc", "*.txt"});
        auto r = cinch(td.path(), args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.cmd << " " << c.file_time << r.out;
        auto z = read_zip(td / "arc.zip");
        // This has to stop the test on failure, because the next check dereferences the result.
        ASSERT_NE(z.find("f.txt"), nullptr);
        // The size shows which version is stored: "first\n" has 6 bytes and "second version\n" has
        // 15.
        EXPECT_EQ(z.find("f.txt")->usize, c.replaced ? 15u : 6u) << c.cmd << " " << c.file_time;
        EXPECT_EQ(z.find("n.txt") != nullptr, c.added) << c.cmd;
        // With nothing to do the archive must not even be rewritten, so its bytes are compared
        // whole. Of the cases above, just the freshen with an equal date gets here, and it exits
        // with 12.
        if (!c.replaced && !c.added) {
            EXPECT_EQ(read_file(td / "arc.zip"), before);
        }
        expect_valid(td / "arc.zip");
    }
}

TEST(ArchiverCommands, CaseOfAnExistingEntryNameIsKept) {
    TempDir td;
    put_file(td / "readme", "old\n");
    ASSERT_EQ(cinch(td.path(), {"arc", "readme"}).exit_code, 0);
    // On a case-sensitive file system README would otherwise lie beside readme, and the directory
    // would hold both. Entry names are matched without regard to case, so the new 9-byte content
    // goes into the entry still spelled readme.
    unlink((td / "readme").c_str());
    put_file(td / "README", "new text\n");
    ASSERT_EQ(cinch(td.path(), {"arc", "README"}).exit_code, 0);
    auto z = read_zip(td / "arc.zip");
    ASSERT_EQ(z.names(), std::vector<std::string>{"readme"});
    EXPECT_EQ(z.entries[0].usize, 9u);
}

TEST(ArchiverCommands, MoveDeletesTheArchivedFiles) {
    TempDir td;
    put_file(td / "m/a.txt", "a\n");
    put_file(td / "m/b.txt", "b\n");
    auto r = cinch(td.path(), {"-m", "arc", "m/*.*"});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(sorted(read_zip(td / "arc.zip").names()),
              (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(testsupport::list_dir(td / "m").empty());
    expect_valid(td / "arc.zip");
}

// The files have the same date as their entries, so the update part replaces nothing and the
// archive stays identical byte for byte. The move part still counts the files as archived and
// deletes them. The run exits with 0, unlike a freshen that finds nothing to do.
TEST(ArchiverCommands, MoveWithUpdateOfCurrentEntriesCopiesThemAndDeletesTheFiles) {
    TempDir td;
    put_file(td / "a.txt", "a\n", kOld);
    put_file(td / "b.txt", "b\n", kOld);
    ASSERT_EQ(cinch(td.path(), {"arc", "*.txt"}).exit_code, 0);
    const auto before = read_file(td / "arc.zip");
    auto r = cinch(td.path(), {"-mu", "arc", "*.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read_file(td / "arc.zip"), before);
    EXPECT_FALSE(testsupport::file_exists(td / "a.txt"));
    EXPECT_FALSE(testsupport::file_exists(td / "b.txt"));
}

// The lower-case pattern has no directory, yet it must delete both A.TXT and SUB/B.TXT: case is
// ignored and the directory part of an entry is not compared. A.TX stays, since the pattern has to
// match the whole name and not just its beginning.
TEST(ArchiverCommands, DeleteMatchesTheNamePartAndLeavesOthers) {
    TempDir td;
    put_file(td / "A.TXT", "1\n");
    put_file(td / "A.TX", "2\n");
    put_file(td / "SUB/B.TXT", "3\n");
    ASSERT_EQ(cinch(td.path(), {"-rp", "arc", "*.*"}).exit_code, 0);
    ASSERT_EQ(read_zip(td / "arc.zip").entries.size(), 3u);
    auto r = cinch(td.path(), {"-d", "arc", "*.txt"});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_zip(td / "arc.zip").names(), std::vector<std::string>{"A.TX"});
    expect_valid(td / "arc.zip");
}

TEST(ArchiverCommands, DeleteMatchingNothingLeavesTheArchiveByteIdentical) {
    TempDir td;
    put_file(td / "a.txt", std::string(2000, 'q'));
    put_file(td / "b.bin", "\x01\x02\x03");
    ASSERT_EQ(cinch(td.path(), {"arc", "*.*"}).exit_code, 0);
    const auto before = read_file(td / "arc.zip");
    EXPECT_EQ(cinch(td.path(), {"-d", "arc", "*.none"}).exit_code, 12);
    EXPECT_EQ(read_file(td / "arc.zip"), before);
}

TEST(ArchiverCommands, IncrementalTakesOnlyChangedFiles) {
    TempDir td;
    put_file(td / "a.txt", "a\n");
    put_file(td / "b.txt", "b\n");
    ASSERT_EQ(cinch(td.path(), {"-i", "arc", "*.txt"}).exit_code, 0);
    EXPECT_EQ(read_zip(td / "arc.zip").entries.size(), 2u);
    // The archive bits are clear now: nothing to take.
    auto r = cinch(td.path(), {"-i", "arc", "*.txt"});
    // Exit code 0 here means the second run took the files again, so the archive bits could not be
    // cleared on this file system. The rest of the test depends on cleared bits and cannot be
    // carried out then.
    if (r.exit_code == 0) GTEST_SKIP() << "no extended attributes here: the archive bit stays set";
    EXPECT_EQ(r.exit_code, 12);
    // The time lies ten seconds ahead, so the change shows in the file's date even when the whole
    // test runs within one two-second unit. The new content has 10 bytes, which the size check
    // below looks for.
    put_file(td / "b.txt", "changed b\n", time(nullptr) + 10);
    const auto before = read_zip(td / "arc.zip");
    r = cinch(td.path(), {"-i", "arc", "*.txt"});
    ASSERT_EQ(r.exit_code, 0);
    auto z = read_zip(td / "arc.zip");
    EXPECT_EQ(z.find("b.txt")->usize, 10u);
    EXPECT_EQ(z.find("a.txt")->crc, before.find("a.txt")->crc);
    // The run before must have cleared the bit of b.txt again after taking it, so once more
    // nothing is left to take.
    EXPECT_EQ(cinch(td.path(), {"-i", "arc", "*.txt"}).exit_code, 12);
    expect_valid(td / "arc.zip");
}

TEST(ArchiverCommands, ArchiveCommentFromStandardInput) {
    // Exactly one line end is removed from the end of the input, and CR LF counts as one.
    // "two\n\n" therefore keeps its first newline, and input without a line end is taken whole.
    // Empty input gives an empty comment and not an error.
    struct Case {
        std::string input, comment;
    } cases[] = {{"hello\n", "hello"},
                 {"dos line\r\n", "dos line"},
                 {"two\n\n", "two\n"},
                 {"no line end", "no line end"},
                 {"", ""}};
    for (const auto &c : cases) {
        TempDir td;
        put_file(td / "f.txt", "f\n");
        ASSERT_EQ(cinch(td.path(), {"arc", "f.txt"}, "").exit_code, 0);
        const auto entries_before = read_zip(td / "arc.zip").entries.size();
        // A comment-only run writes the end record in place.
        auto r = cinch(td.path(), {"-z", "arc"}, c.input);
        ASSERT_EQ(r.exit_code, 0);
        auto z = read_zip(td / "arc.zip");
        EXPECT_EQ(z.comment, c.comment);
        EXPECT_EQ(z.entries.size(), entries_before);
        expect_valid(td / "arc.zip");
    }
}

TEST(ArchiverCommands, ArchiveCommentWithFilesAndOnANewArchive) {
    TempDir td;
    put_file(td / "f.txt", "f\n");
    ASSERT_EQ(cinch(td.path(), {"-z", "arc", "f.txt"}, "with files\n").exit_code, 0);
    EXPECT_EQ(read_zip(td / "arc.zip").comment, "with files");
    // There is no archive and no file argument here, so the run must create an archive that
    // consists of nothing but an end record with its comment.
    ASSERT_EQ(cinch(td.path(), {"-z", "empty"}, "only a comment\n").exit_code, 0);
    auto z = read_zip(td / "empty.zip");
    EXPECT_TRUE(z.ok);
    EXPECT_EQ(z.comment, "only a comment");
    EXPECT_TRUE(z.entries.empty());
    // A shorter comment cuts the file after it.
    ASSERT_EQ(cinch(td.path(), {"-z", "arc"}, "x\n").exit_code, 0);
    // The comment shrinks from 10 bytes to 1. As the end record is rewritten in place, the 9 bytes
    // left over have to be cut off, or they would trail behind the end of the archive.
    EXPECT_EQ(read_zip(td / "arc.zip").comment, "x");
    expect_valid(td / "arc.zip");
}

TEST(ArchiverCommands, EntryCommentsWhenAdding) {
    TempDir td;
    put_file(td / "a.txt", "a\n");
    put_file(td / "b.txt", "b\n");
    put_file(td / "c.txt", "c\n");
    // The input holds one answer line for each file, in the order of the arguments. The empty
    // second line leaves b.txt without a comment and must still be used up, or "third" would go to
    // the wrong file.
    auto r = cinch(td.path(), {"-ac", "arc", "a.txt", "b.txt", "c.txt"}, "first\n\nthird\n");
    ASSERT_EQ(r.exit_code, 0);
    auto z = read_zip(td / "arc.zip");
    EXPECT_EQ(comment_of(z, "a.txt"), "first");
    EXPECT_EQ(comment_of(z, "b.txt"), "");
    EXPECT_EQ(comment_of(z, "c.txt"), "third");
    expect_valid(td / "arc.zip");

    // Comment-only run: Enter keeps, one blank removes, text replaces.
    r = cinch(td.path(), {"-c", "arc"}, "\n \nnew\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    z = read_zip(td / "arc.zip");
    EXPECT_EQ(comment_of(z, "a.txt"), "first");
    EXPECT_EQ(comment_of(z, "b.txt"), "");
    EXPECT_EQ(comment_of(z, "c.txt"), "new");

    // C asks for new entries only.
    put_file(td / "d.txt", "d\n");
    put_file(td / "a.txt", "changed a\n");
    // There is just one answer line for two files. a.txt is replaced but already has an entry, so
    // it is not asked about and keeps "first"; were it asked, it would take the line meant for
    // d.txt.
    r = cinch(td.path(), {"-aC", "arc", "a.txt", "d.txt"}, "for d\n");
    ASSERT_EQ(r.exit_code, 0);
    z = read_zip(td / "arc.zip");
    EXPECT_EQ(comment_of(z, "a.txt"), "first");
    EXPECT_EQ(comment_of(z, "d.txt"), "for d");
    expect_valid(td / "arc.zip");
}

TEST(ArchiverCommands, ArchiveDateKeptOrTakenFromTheNewestEntry) {
    TempDir td;
    put_file(td / "a.txt", "a\n", kOld);
    put_file(td / "b.txt", "b\n", kOld + 7200);
    ASSERT_EQ(cinch(td.path(), {"arc", "a.txt"}).exit_code, 0);
    // -k: the archive keeps its date.
    put_file(td / "arc.zip", read_file(td / "arc.zip"), kOld - 86400);
    ASSERT_EQ(cinch(td.path(), {"-k", "arc", "b.txt"}).exit_code, 0);
    struct stat st;
    ASSERT_EQ(stat((td / "arc.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, kOld - 86400);
    // -o: the date of the newest entry, old entries included.
    put_file(td / "c.txt", "c\n", kOld - 86400 * 30);
    ASSERT_EQ(cinch(td.path(), {"-o", "arc", "c.txt"}).exit_code, 0);
    ASSERT_EQ(stat((td / "arc.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, kOld + 7200);
    expect_valid(td / "arc.zip");
}

TEST(ArchiverCommands, TemporaryArchiveElsewhereWithB) {
    TempDir td;
    testsupport::make_dirs(td / "tmpdir");
    put_file(td / "a.txt", "a\n");
    ASSERT_EQ(cinch(td.path(), {"arc", "a.txt"}).exit_code, 0);
    // The mode is set before the update because the new archive is built as a separate temporary
    // file. Its permission bits have to be carried over from the old archive, and 0640 would
    // differ from the usual default of 0644.
    chmod((td / "arc.zip").c_str(), 0640);
    put_file(td / "b.txt", std::string(100000, 'b'));
    auto r = cinch(td.path(), {"-btmpdir/", "arc", "b.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(sorted(read_zip(td / "arc.zip").names()),
              (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(testsupport::list_dir(td / "tmpdir").empty());
    EXPECT_EQ(testsupport::list_dir(td.path()),
              (std::vector<std::string>{"a.txt", "arc.zip", "b.txt", "tmpdir"}));
    struct stat st;
    ASSERT_EQ(stat((td / "arc.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the permission bits are kept
    expect_valid(td / "arc.zip");
    // -b with nothing after it: beside the archive.
    put_file(td / "c.txt", "c\n");
    // The option is followed by a separate argument, which must be read as the archive name and
    // not as the directory for the temporary file.
    ASSERT_EQ(cinch(td.path(), {"-b", "arc", "c.txt"}).exit_code, 0);
    EXPECT_EQ(read_zip(td / "arc.zip").entries.size(), 3u);
    EXPECT_FALSE(testsupport::file_exists(td / "arc.tmp"));
}

// An archive that begins with a program keeps it in front of the first entry; other leading
// bytes are dropped.
TEST(ArchiverCommands, ExecutablePrefixIsKept) {
    // The ELF mark is written as two literals because a hex escape takes in every hex digit that
    // follows, and E is one. The kept cases begin with the marks of Unix and DOS or Windows
    // programs; the third begins with neither.
    struct Case {
        std::string prefix;
        bool kept;
    } cases[] = {{std::string("\x7f"
                              "ELF") +
                      std::string(200, '\x01'),
                  true},
                 {std::string("MZ") + std::string(100, '\x02'), true},
                 {std::string("JUNK") + std::string(50, '\x03'), false}};
    for (const auto &c : cases) {
        TempDir td;
        // The prefix followed by the end record of an empty archive whose directory starts after it.
        std::string end(22, '\0');
        end[0] = 'P', end[1] = 'K', end[2] = 5, end[3] = 6;
        const uint32_t off = static_cast<uint32_t>(c.prefix.size());
        // Bytes 16 to 19 of the end record hold the offset of the central directory, lowest byte
        // first. For the ELF case the prefix has 204 bytes, so they become CC 00 00 00, and the
        // empty directory starts right after the prefix.
        for (int i = 0; i < 4; ++i) end[16 + i] = static_cast<char>((off >> (8 * i)) & 0xFF);
        put_file(td / "sfx.exe", c.prefix + end);
        put_file(td / "a.txt", std::string(1000, 'a'));
        put_file(td / "b.txt", "b\n");
        ASSERT_EQ(cinch(td.path(), {"sfx.exe", "a.txt"}).exit_code, 0);
        // The second run copies an archive that already has an entry, so the prefix has to survive
        // both the first filling and a later update.
        ASSERT_EQ(cinch(td.path(), {"sfx.exe", "b.txt"}).exit_code, 0);
        const auto bytes = read_file(td / "sfx.exe");
        const auto z = read_zip(td / "sfx.exe");
        ASSERT_TRUE(z.ok);
        ASSERT_EQ(z.entries.size(), 2u);
        if (c.kept) {
            EXPECT_EQ(bytes.substr(0, c.prefix.size()), c.prefix);
            // Entry offsets count from the start of the file, prefix included. When the prefix is
            // dropped the first local header moves to 0, and the file begins with its PK
            // signature.
            EXPECT_EQ(z.entries[0].offset, c.prefix.size());
        } else {
            EXPECT_EQ(z.entries[0].offset, 0u);
            EXPECT_EQ(bytes.substr(0, 2), "PK");
        }
        expect_valid(td / "sfx.exe");
    }
}

TEST(ArchiverCommands, EncryptedEntries) {
    TempDir td;
    put_file(td / "a.txt", std::string(5000, 'x') + "tail\n");
    put_file(td / "e.txt", "");
    // The mixed case of the password matters: the archive must open with exactly this spelling,
    // and neither output stream may show it.
    auto r = cinch(td.path(), {"-ssEcret", "arc", "*.txt"});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find("sEcret"), std::string::npos);
    EXPECT_EQ(r.err.find("sEcret"), std::string::npos);
    auto z = read_zip(td / "arc.zip");
    for (const auto &e : z.entries) EXPECT_EQ(e.flags & 1, 1) << e.name;
    // An empty file still gets the 12-byte encryption header, so its compressed size is 12
    // although its real size is 0.
    EXPECT_EQ(z.find("e.txt")->csize, 12u);
    expect_valid(td / "arc.zip", "sEcret");
    if (testsupport::require_tool("unzip")) {
        auto bad =
            testsupport::run_program({archtest::tool("unzip"), "-tqq", "-Pwrong", td / "arc.zip"});
        EXPECT_NE(bad.exit_code, 0);
        EXPECT_EQ(archtest::entry_bytes(td / "arc.zip", "a.txt", "sEcret"),
                  std::string(5000, 'x') + "tail\n");
    }
}

TEST(ArchiverCommands, QuietStartPrintsNothingAndKeepsExitCodes) {
    TempDir td;
    put_file(td / "a.txt", "a\n");
    // Quiet start works only as the first argument. It silences the output but not the result: a
    // missing archive still gives 13, and the same option after the archive name gives 16.
    auto r = cinch(td.path(), {"-#", "arc", "a.txt"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(read_zip(td / "arc.zip").ok);
    r = cinch(td.path(), {"-#", "-d", "missing"});
    EXPECT_EQ(r.exit_code, 13);
    EXPECT_EQ(r.out, "");
    // Anywhere else "-#" is an unknown option.
    r = cinch(td.path(), {"arc", "-#", "a.txt"});
    EXPECT_EQ(r.exit_code, 16);
}

TEST(ArchiverCommands, ConfigFileSetsDefaults) {
    TempDir td;
    put_file(td / "src/a.c", "a\n");
    put_file(td / "src/d/b.c", "b\n");
    // The three lines use different spellings that must all be accepted: with an equals sign,
    // indented with blanks, and with just a space between name and value. Recursion and relative
    // paths together turn src/d/b.c into d/b.c.
    put_file(td / "cinch2.cfg", "recurse = yes\n  paths relative\nview brief\n");
    auto r = cinch(td.path(), {"arc", "src/*.c"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(sorted(read_zip(td / "arc.zip").names()), (std::vector<std::string>{"a.c", "d/b.c"}));
    // The command line overrides it.
    r = cinch(td.path(), {"-r-", "arc2", "src/*.c"});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_zip(td / "arc2.zip").names(), std::vector<std::string>{"a.c"});
    // Found through the environment variable of the same name when not in the current directory.
    testsupport::make_dirs(td / "w");
    // The variable holds the directory of the configuration file, not the file's own path. The run
    // starts in w, where no such file exists, so the stored name d/b.c shows that the settings
    // were found this way.
    r = cinch(td / "w", {"arc3", "../src/*.c"}, "", {"cinch2.cfg=" + td.path()});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(sorted(read_zip(td / "w/arc3.zip").names()),
              (std::vector<std::string>{"a.c", "d/b.c"}));
}

TEST(ArchiverCommands, TheArchiveItselfIsNeverAdded) {
    TempDir td;
    put_file(td / "a.txt", "a\n");
    ASSERT_EQ(cinch(td.path(), {"arc", "*.*"}).exit_code, 0);
    // Repeats the command on purpose: the archive did not exist when the first run began, but now
    // *.* matches arc.zip as well.
    ASSERT_EQ(cinch(td.path(), {"arc", "*.*"}).exit_code, 0);
    EXPECT_EQ(read_zip(td / "arc.zip").names(), std::vector<std::string>{"a.txt"});
    // Reached through another name (a link) it is not added either.
    ASSERT_EQ(symlink("arc.zip", (td / "link.zip").c_str()), 0);
    // The link has another name that also matches *.*, so comparing names would not be enough; the
    // file it leads to has to be recognized as the archive.
    ASSERT_EQ(cinch(td.path(), {"arc", "*.*"}).exit_code, 0);
    EXPECT_EQ(read_zip(td / "arc.zip").names(), std::vector<std::string>{"a.txt"});
    // Updated through the link, the archive is changed where it is and the link stays a link.
    put_file(td / "b.txt", "b\n");
    ASSERT_EQ(cinch(td.path(), {"link.zip", "b.txt"}).exit_code, 0);
    struct stat st;
    // Uses lstat because stat would follow the link and report on the archive. If the update
    // replaced link.zip by a new file, the link would be gone and arc.zip would lack b.txt.
    ASSERT_EQ(lstat((td / "link.zip").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_zip(td / "arc.zip").names(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(ArchiverCommands, ListingOrdersAndSelection) {
    TempDir td;
    put_file(td / "b.txt", std::string(300, 'b'), kOld);
    put_file(td / "a", "a", kOld + 100);
    put_file(td / "c.doc", std::string(50, 'c'), kOld - 100);
    ASSERT_EQ(cinch(td.path(), {"arc", "b.txt", "a", "c.doc"}).exit_code, 0);
    // By date the files run c.doc, b.txt, a; by size a (1), c.doc (50), b.txt (300); by extension
    // none, doc, txt. The letter r reverses the order chosen, or the archive order when none is,
    // and a second r cancels the first.
    struct Case {
        std::string opt;
        std::vector<std::string> order;
    } cases[] = {{"-v", {"b.txt", "a", "c.doc"}},  {"-vr", {"c.doc", "a", "b.txt"}},
                 {"-vn", {"a", "b.txt", "c.doc"}}, {"-vnr", {"c.doc", "b.txt", "a"}},
                 {"-vd", {"c.doc", "b.txt", "a"}}, {"-vs", {"a", "c.doc", "b.txt"}},
                 {"-ve", {"a", "c.doc", "b.txt"}}, {"-vrr", {"b.txt", "a", "c.doc"}}};
    for (const auto &c : cases) {
        auto r = cinch(td.path(), {c.opt, "arc"});
        ASSERT_EQ(r.exit_code, 0) << c.opt;
        // Collects the position of each name in the output, in the expected order. Pairs compare
        // by position first, so the list is sorted exactly when the names appear in that order.
        std::vector<std::pair<size_t, std::string>> at;
        for (const auto &n : c.order) {
            // The name at the end of its line.
            const size_t p = r.out.find(" " + n + "\n");
            ASSERT_NE(p, std::string::npos) << c.opt << " " << n;
            at.push_back({p, n});
        }
        EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << c.opt;
    }
    EXPECT_EQ(cinch(td.path(), {"-v", "arc", "*.none"}).exit_code, 12);
    EXPECT_EQ(cinch(td.path(), {"-vt", "arc"}).exit_code, 0);
    auto brief = cinch(td.path(), {"-vb", "arc"});
    auto full = cinch(td.path(), {"-v", "arc"});
    EXPECT_LT(brief.out.size(), full.out.size());
}

}  // namespace

namespace {

// Entries written by another program with a data descriptor (encrypted by `zip -P`) are copied
// with it, so the updated archive stays well formed.
TEST(ArchiverCommands, ArchivesOfOtherProgramsAreUpdated) {
    ASSERT_TRUE(testsupport::require_tool("zip"));
    TempDir td;
    put_file(td / "h.txt", "hello there\n");
    put_file(td / "g.txt", std::string(4000, 'g'));
    auto z0 = testsupport::run_program(
        {archtest::tool("zip"), "-q0", "-P", "pw", "arc.zip", "h.txt", "g.txt"}, "", td.path());
    ASSERT_EQ(z0.exit_code, 0);
    const auto before = read_zip(td / "arc.zip");
    ASSERT_EQ(before.entries.size(), 2u);
    put_file(td / "b.txt", "b\n");
    ASSERT_EQ(cinch(td.path(), {"arc", "b.txt"}).exit_code, 0);
    auto z = read_zip(td / "arc.zip");
    EXPECT_EQ(sorted(z.names()), (std::vector<std::string>{"b.txt", "g.txt", "h.txt"}));
    // Copied entries keep their own fields, flags and host.
    EXPECT_EQ(z.find("h.txt")->flags, before.find("h.txt")->flags);
    EXPECT_EQ(z.find("h.txt")->version_made, before.find("h.txt")->version_made);
    expect_valid(td / "arc.zip", "pw");  // after an add: the entries copied with their descriptors
    ASSERT_EQ(cinch(td.path(), {"-d", "arc", "g.txt"}).exit_code, 0);
    EXPECT_EQ(sorted(read_zip(td / "arc.zip").names()),
              (std::vector<std::string>{"b.txt", "h.txt"}));
    expect_valid(td / "arc.zip", "pw");  // after a delete: the rest moved up, still well formed
    EXPECT_EQ(archtest::entry_bytes(td / "arc.zip", "h.txt", "pw"), "hello there\n");
}

}  // namespace

namespace {

// The detailed report and the table show the stored date and time in their own forms.
TEST(ArchiverCommands, ListingDatesAndReport) {
    TempDir td;
    // Months count from 0 and years from 1900, so this is 31 December 1989, 23:59:58, with an even
    // second that the DOS time can hold. The -1 lets mktime work out daylight saving time itself;
    // the time is local, as the listings show it.
    struct tm t = {};
    t.tm_year = 89, t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 58;
    t.tm_isdst = -1;
    put_file(td / "old.txt", "1989\n", static_cast<long>(mktime(&t)));
    put_file(td / "c.txt", "commented\n");
    // The first input line is empty and leaves old.txt without a comment; the second goes to
    // c.txt.
    ASSERT_EQ(cinch(td.path(), {"-ac", "arc", "old.txt", "c.txt"}, "\nthe comment\n").exit_code, 0);
    auto table = cinch(td.path(), {"-v", "arc"});
    EXPECT_NE(table.out.find("12-31-89  23:59"), std::string::npos) << table.out;
    auto report = cinch(td.path(), {"-vt", "arc"});
    EXPECT_EQ(report.exit_code, 0);
    EXPECT_NE(report.out.find(" 31,1989  23:59:58"), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("the comment"), std::string::npos);
    // -vc: one comment line under every entry, also under one without a comment.
    auto with_comments = cinch(td.path(), {"-vc", "arc"});
    EXPECT_EQ(with_comments.exit_code, 0);
    EXPECT_NE(with_comments.out.find("the comment\n"), std::string::npos);
    EXPECT_GT(with_comments.out.size(), table.out.size() + 2 * 3);
}

// An old archive whose entry data is cut short is not copied into a damaged new one.
TEST(ArchiverCommands, TruncatedEntryDataEndsTheRun) {
    TempDir td;
    put_file(td / "a.bin", std::string(3000, '\x01') + "end");
    ASSERT_EQ(cinch(td.path(), {"arc", "a.bin"}).exit_code, 0);
    auto z = read_zip(td / "arc.zip");
    ASSERT_EQ(z.entries.size(), 1u);
    // Claim a larger compressed size in the central directory than the data holds.
    std::string bytes = read_file(td / "arc.zip");
    // In a central directory header the compressed size is a four-byte field at offset 20, lowest
    // byte first. Setting its third byte to 0x7F adds 127 * 65536 = 8323072 bytes, far more than
    // the whole file holds.
    const size_t csize_at = z.cd_offset + 20;
    bytes[csize_at + 2] = 0x7F;
    put_file(td / "arc.zip", bytes);
    put_file(td / "b.txt", "b\n");
    EXPECT_EQ(cinch(td.path(), {"arc", "b.txt"}).exit_code, 51);
    // The failed run must leave the old archive exactly as it was, and the directory listing below
    // shows that its temporary file is gone too.
    EXPECT_EQ(read_file(td / "arc.zip"), bytes);
    EXPECT_EQ(testsupport::list_dir(td.path()),
              (std::vector<std::string>{"a.bin", "arc.zip", "b.txt"}));
}

}  // namespace

namespace {

// A copy of the self-extractor stub is an empty archive; filled by cinch2 it stays a working,
// executable self-extractor.
TEST(ArchiverCommands, FillsASelfExtractorStub) {
    ASSERT_TRUE(testsupport::require_program("unfurl2"));
    TempDir td;
    put_file(td / "setup.sfx", read_file(archtest::program("unfurl2")));
    // The copy is written as plain bytes, so it needs its execute bits set here. The update must
    // then keep mode 0755, or the program could not be started below.
    chmod((td / "setup.sfx").c_str(), 0755);
    put_file(td / "h.txt", "hello\n");
    put_file(td / "n.txt", std::string(7000, 'n'));
    ASSERT_EQ(cinch(td.path(), {"setup.sfx", "h.txt", "n.txt"}).exit_code, 0);
    struct stat st;
    ASSERT_EQ(stat((td / "setup.sfx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // (The stub's own leak report is not this test's business.)
    auto r = testsupport::run_program({td / "setup.sfx", "-t"}, "", td.path(), 60,
                                      {"ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    expect_valid(td / "setup.sfx");
}

// Entries made here say they were made on Unix, so unzip takes their mode (execute bits included)
// from the external attributes and their flag-11 names as UTF-8; an entry copied from an older
// archive keeps the version made by it came with.
TEST(ArchiverCommands, UnzipKeepsModesAndUtf8NamesOfEntriesMadeHere) {
    ASSERT_TRUE(testsupport::require_tool("unzip"));
    TempDir td;
    testzip::Archive old;
    old.entries.push_back(testzip::stored("dos.txt", "made on DOS\n"));
    // The high byte 0 stands for DOS and the low byte 20 for version 2.0. Entries made by this
    // archiver carry 0x030A, so a copied entry that was relabelled would be noticed.
    old.entries.back().version_made = 0x0014;
    ASSERT_TRUE(testsupport::write_file(td / "arc.zip", testzip::build(old).bytes));
    const std::string cafe = "caf\xc3\xa9.txt";
    put_file(td / "run.sh", "#!/bin/sh\necho hi\n");
    chmod((td / "run.sh").c_str(), 0755);
    put_file(td / cafe, "coffee\n");
    put_file(td / "secret", std::string(2000, 's'));
    chmod((td / "secret").c_str(), 0600);
    ASSERT_EQ(cinch(td.path(), {"arc", "run.sh", cafe, "secret"}).exit_code, 0);

    const auto z = read_zip(td / "arc.zip");
    ASSERT_EQ(z.entries.size(), 4u);
    EXPECT_EQ(z.find("dos.txt")->version_made, 0x0014);
    for (const std::string &name : {std::string("run.sh"), cafe, std::string("secret")}) {
        ASSERT_NE(z.find(name), nullptr) << name;
        EXPECT_EQ(z.find(name)->version_made, 0x030A) << name;
    }

    // Extraction goes to a directory of its own, since the original files still lie beside the
    // archive and unzip would ask before overwriting them.
    testsupport::make_dirs(td / "out");
    const auto u =
        testsupport::run_program({archtest::tool("unzip"), "-q", "../arc.zip"}, "", td / "out", 60);
    EXPECT_EQ(u.exit_code, 0) << u.out << u.err;
    EXPECT_EQ(testsupport::list_dir(td / "out"),
              (std::vector<std::string>{cafe, "dos.txt", "run.sh", "secret"}));
    EXPECT_EQ(read_file(td / ("out/" + cafe)), "coffee\n");
    EXPECT_EQ(read_file(td / "out/run.sh"), "#!/bin/sh\necho hi\n");
    struct stat st;
    ASSERT_EQ(stat((td / "out/run.sh").c_str(), &st), 0);
    // The two modes differ in both directions from an ordinary 0644 file: 0755 must gain the
    // execute bits, and 0600 must not gain read access for others.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(stat((td / "out/secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
