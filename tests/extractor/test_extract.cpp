// End-to-end tests of entry extraction on hand-built archives: output modes,
// names and directories, dates, overwrite rules, passwords, unsafe names,
// disk full and the method dispatch.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "extractor/helper_run.h"
#include "support/support.h"

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using namespace testzip;

// Runs the extractor as a separate program and judges it from outside, by exit code, printed text
// and the files left on disk. Tests fill an Archive with Entry values, adjust fields such as date,
// CRC or password, write it into a fresh temporary directory and start the program there. All
// entry changes must come before write_zip, which fixes the bytes the program will see. Later runs
// in a test meet the files of earlier ones, so a test uses a new output directory, -o or prepared
// answers wherever the overwrite question could interfere. Exit code 0 means success, 1 a warning,
// and 9, 11 and 50 a missing archive, an empty selection and a full disk.
TEST(ExtractFiles, WritesEntriesWithDatesFlatOrWithDirectories) {
    TempDir t;
    Archive a;
    a.entries = {stored("top.txt", "top level\n"),
                 stored("sub/deep/inner.bin", std::string("\0\1\2\xff", 4)),
                 stored("empty.dat", "")};
    a.entries[1].date = dos_date(1999, 12, 31);
    // The seconds are even because DOS times count in steps of two, so 59:58 can be compared
    // exactly with the file's date.
    a.entries[1].time = dos_time(23, 59, 58);
    write_zip(t / "a.zip", a);

    // flat: every file under its last name part
    auto r = loosenf({"a"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(t / "top.txt"), "top level\n");
    // The explicit length matters: the literal starts with a NUL, so without it the expected
    // string would be empty.
    EXPECT_EQ(read_file(t / "inner.bin"), std::string("\0\1\2\xff", 4));
    EXPECT_TRUE(file_exists(t / "empty.dat"));
    EXPECT_FALSE(file_exists(t / "sub"));
    EXPECT_EQ(mtime_of(t / "inner.bin"),
              dos_to_local(dos_date(1999, 12, 31), dos_time(23, 59, 58)));
    EXPECT_EQ(mtime_of(t / "top.txt"), dos_to_local(a.entries[0].date, a.entries[0].time));

    // -d into an output directory named by a trailing slash
    r = loosenf({"-d", "a.zip", "out/"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    // out/ does not exist before this run, so the program has to create it as well as sub/deep
    // below it.
    EXPECT_EQ(read_file(t / "out/sub/deep/inner.bin"), std::string("\0\1\2\xff", 4));
    EXPECT_EQ(read_file(t / "out/top.txt"), "top level\n");
}

TEST(ExtractFiles, ExistingDirectoryArgumentIsTheOutputDirectory) {
    TempDir t;
    Archive a;
    a.entries = {stored("x.txt", "x")};
    write_zip(t / "a.zip", a);
    // The argument below has no trailing slash, so it is this existing directory that makes "dest"
    // an output directory and not a file specification.
    ASSERT_TRUE(testsupport::make_dirs(t / "dest"));
    auto r = loosenf({"a", "dest"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(t / "dest/x.txt"), "x");
}

TEST(ExtractFiles, FileSpecificationsSelectEntriesWithoutRegardToCase) {
    TempDir t;
    Archive a;
    a.entries = {stored("Doc/Read.Me", "1"), stored("doc/notes.txt", "2"), stored("main.c", "3")};
    write_zip(t / "a.zip", a);
    auto r = loosenf({"-d", "a", "DOC/*.TXT", "*.c"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(file_exists(t / "doc/notes.txt"));
    EXPECT_TRUE(file_exists(t / "main.c"));
    EXPECT_FALSE(file_exists(t / "Doc/Read.Me"));
    // nothing selected at all: exit 11
    r = loosenf({"a", "*.xyz"}, t.path());
    EXPECT_EQ(r.exit_code, 11);
}

TEST(ExtractFiles, StoredDirectoryEntriesAreCreatedWithDirOption) {
    TempDir t;
    Archive a;
    a.entries = {stored("emptydir/", ""), stored("d/f.txt", "f")};
    write_zip(t / "a.zip", a);
    auto r = loosenf({"a"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    // Without -d only the last name part counts, and "emptydir/" has nothing after its slash, so
    // no directory may appear and no warning is raised.
    EXPECT_FALSE(file_exists(t / "emptydir"));
    EXPECT_EQ(read_file(t / "f.txt"), "f");
    r = loosenf({"-d", "a", "o/"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    struct stat st;
    // ASSERT and not EXPECT, because st holds no usable mode when stat fails.
    ASSERT_EQ(::stat((t / "o/emptydir").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(ExtractModes, TestModeWritesNothingAndReportsCrcErrors) {
    TempDir t;
    Archive a;
    a.entries = {stored("good.txt", "good"), stored("bad.txt", "bad data")};
    // The data stays intact and only the recorded CRC is false, so the file can be compared byte
    // for byte while its check fails.
    a.entries[1].crc = 0x12345678;
    write_zip(t / "a.zip", a);

    // Selecting good.txt alone leaves the bad entry unchecked, hence 0 here and 1 for the whole
    // archive below.
    auto r = loosenf({"-t", "a", "good.txt"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(file_exists(t / "good.txt"));

    r = loosenf({"-t", "a"}, t.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(file_exists(t / "bad.txt"));

    // extracting keeps the file whose CRC failed
    r = loosenf({"a"}, t.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(t / "bad.txt"), "bad data");
    EXPECT_EQ(read_file(t / "good.txt"), "good");
}

TEST(ExtractModes, ConsoleModeShowsEntryBytesInFileOrder) {
    TempDir t;
    Archive a;
    a.entries = {stored("one", "FIRST-CONTENT"), stored("two", "SECOND-CONTENT")};
    // The central directory lists "two" before "one" while the data keeps the order one, two.
    // Output that followed the directory would therefore fail the position check.
    a.central_reversed = true;
    write_zip(t / "a.zip", a);
    auto r = loosenf({"-c", "a"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    size_t p1 = r.out.find("FIRST-CONTENT"), p2 = r.out.find("SECOND-CONTENT");
    // Both texts must be found before they are compared: npos is the largest size_t, so a missing
    // second entry would otherwise satisfy p1 < p2.
    ASSERT_NE(p1, std::string::npos) << r.out << r.err;
    ASSERT_NE(p2, std::string::npos);
    EXPECT_LT(p1, p2);
    EXPECT_FALSE(file_exists(t / "one"));
}

TEST(ExtractModes, QuietStartPrintsNothingButKeepsExitCodes) {
    TempDir t;
    Archive a;
    a.entries = {stored("one", "CONTENT")};
    write_zip(t / "a.zip", a);
    // -# silences even the entry bytes that -c would print, so the exit code is the only result
    // left to check.
    auto r = loosenf({"-#", "-c", "a"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    r = loosenf({"-#", "-t", "missing"}, t.path());
    EXPECT_EQ(r.exit_code, 9);
    EXPECT_EQ(r.out, "");
}

// One row of the table below: the options go in front of the archive name, keys is the whole
// standard input, and replaced says whether the file on disk must end up with the entry's bytes.
struct OverwriteCase {
    std::vector<std::string> options;
    std::string keys;
    int entry_age;  // entry date relative to the file on disk: -1 older, 0 same, 1 newer
    bool replaced;
};

class Overwrite : public ::testing::TestWithParam<OverwriteCase> {};

TEST_P(Overwrite, AnswersAndOptionsDecide) {
    const OverwriteCase &c = GetParam();
    TempDir t;
    Archive a;
    a.entries = {stored("f.txt", "NEW")};
    a.entries[0].date = dos_date(2010, 5, 5);
    a.entries[0].time = dos_time(10, 0, 0);
    write_zip(t / "a.zip", a);
    testsupport::write_file(t / "f.txt", "OLD");
    // The entry's date is fixed and the file's date moves around it. With entry_age 1 the file is
    // dated 3600 seconds before the entry, so the entry is newer; with -1 the file is an hour
    // later; with 0 they are equal. An hour is far above the two-second step of DOS times.
    long long when = dos_to_local(a.entries[0].date, a.entries[0].time) - 3600LL * c.entry_age;
    struct timespec ts[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
    // Has to follow write_file, which leaves the current time on the file and would make every
    // entry look older.
    ASSERT_EQ(utimensat(AT_FDCWD, (t / "f.txt").c_str(), ts, 0), 0);

    std::vector<std::string> args = c.options;
    args.push_back("a");
    auto r = loosenf(args, t.path(), c.keys);
    // A declined or skipped replacement is not a warning: the exit code is 0 in the rows that keep
    // OLD too.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(t / "f.txt"), c.replaced ? "NEW" : "OLD");
}

// The rows with both -n and -o show that -n governs in either order: equal dates keep OLD although
// -o is given. The row "Y" with -1 shows that without -n an older entry may still replace a newer
// file.
INSTANTIATE_TEST_SUITE_P(
    Rules, Overwrite,
    ::testing::Values(
        // the question: y and n in either case; from a pipe the first y or n of
        // the answer line counts, a line without one (and the end of input) is n
        OverwriteCase{{}, "y", 1, true}, OverwriteCase{{}, "Y", -1, true},
        OverwriteCase{{}, "n", 1, false}, OverwriteCase{{}, "N", 1, false},
        OverwriteCase{{}, "?zy\n", 1, true}, OverwriteCase{{}, "yes\n", 1, true},
        OverwriteCase{{}, "x\ny", 1, false}, OverwriteCase{{}, "abc\nn", 1, false},
        OverwriteCase{{}, "\n", 1, false}, OverwriteCase{{}, "", 1, false},
        // -o replaces without asking (an n on the input would be ignored)
        OverwriteCase{{"-o"}, "n", -1, true},
        // -n: only the date decides, nothing is asked (the n is never read)
        OverwriteCase{{"-n"}, "n", 1, true}, OverwriteCase{{"-n"}, "y", 0, false},
        OverwriteCase{{"-n"}, "y", -1, false}, OverwriteCase{{"-n", "-o"}, "n", 1, true},
        OverwriteCase{{"-o", "-n"}, "y", 0, false}));

TEST(ExtractFiles, WildcardCharactersInAnOutputNameStillGetTheQuestion) {
    TempDir t;
    Archive a;
    a.entries = {stored("a*b?.txt", "NEW")};
    write_zip(t / "a.zip", a);
    testsupport::write_file(t / "a*b?.txt", "OLD");
    // The specification matches the stored name a*b?.txt, with ? standing for the star and * for
    // the question mark. The output name must be taken literally, so the file on disk is found and
    // the n protects it.
    auto r = loosenf({"a", "a?b*.*"}, t.path(), "n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(t / "a*b?.txt"), "OLD");
    r = loosenf({"a"}, t.path(), "y");
    EXPECT_EQ(read_file(t / "a*b?.txt"), "NEW");
}

TEST(ExtractFiles, NewerOnlyExtractsMissingFiles) {
    TempDir t;
    Archive a;
    a.entries = {stored("fresh.txt", "fresh")};
    write_zip(t / "a.zip", a);
    // There is no file to compare dates with, so -n must extract the entry and not skip it.
    auto r = loosenf({"-n", "a"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(t / "fresh.txt"), "fresh");
}

TEST(ExtractFiles, SameNameTwiceWithoutDirKeepsTheFirst) {
    // The second entry would replace the file this run wrote: skipped with a warning, also
    // with -o and after a y; a file from an earlier run is replaced by the first one.
    TempDir t;
    Archive a;
    a.entries = {stored("A/X.TXT", "from a"), stored("B/X.TXT", "from b")};
    write_zip(t / "a.zip", a);
    auto r = loosenf({"a"}, t.path(), "y\ny\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(t / "X.TXT"), "from a");
    // Without this reset the file would already hold "from a", and the second run could not show
    // that the first entry replaced it.
    testsupport::write_file(t / "X.TXT", "earlier run");
    r = loosenf({"-o", "a"}, t.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(t / "X.TXT"), "from a");
}

TEST(ExtractFiles, ReadOnlyAttributeKeptOnlyWhenAsked) {
    TempDir t;
    Archive a;
    a.entries = {stored("ro.txt", "r")};
    a.entries[0].ext_attr = 0x21;  // made on DOS: archive + read-only
    write_zip(t / "a.zip", a);
    struct stat st;
    // Each run gets its own directory, so none meets the file of another and no question comes up.
    for (const char *d : {"o1", "o2", "o3"}) ASSERT_TRUE(testsupport::make_dirs(t / d));
    auto r = loosenf({"a", "o1/"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(::stat((t / "o1/ro.txt").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0200, 0u);
    r = loosenf({"-Jr", "a", "o2/"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(::stat((t / "o2/ro.txt").c_str(), &st), 0);
    // With -Jr the write bits of owner, group and others must all be gone, while the other two
    // runs only need the owner's bit 0200 to be present.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // a later -jr takes it away again
    r = loosenf({"-Jr", "-jr", "a", "o3/"}, t.path());
    ASSERT_EQ(::stat((t / "o3/ro.txt").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0200, 0u);
}

TEST(Passwords, RightWrongAndMissing) {
    TempDir t;
    Archive a;
    a.entries = {stored("plain.txt", "plain"), stored("secret.txt", "the secret text")};
    a.entries[1].password = "Sesame";
    Entry d = stored("desc.txt", "descriptor form");
    d.password = "Sesame";
    // With a data descriptor the header is checked against the entry's time instead of its CRC, so
    // this entry covers the second form of the check.
    d.descriptor = true;
    a.entries.push_back(d);
    write_zip(t / "a.zip", a);
    for (const char *dir : {"ok", "bad", "none"}) ASSERT_TRUE(testsupport::make_dirs(t / dir));

    auto r = loosenf({"-sSesame", "a", "ok/"}, t.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read_file(t / "ok/secret.txt"), "the secret text");
    EXPECT_EQ(read_file(t / "ok/desc.txt"), "descriptor form");
    EXPECT_EQ(read_file(t / "ok/plain.txt"), "plain");

    // the password is case-sensitive; a wrong one creates no file
    r = loosenf({"-ssesame", "a", "bad/"}, t.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(file_exists(t / "bad/secret.txt"));
    EXPECT_FALSE(file_exists(t / "bad/desc.txt"));
    EXPECT_EQ(read_file(t / "bad/plain.txt"), "plain");

    r = loosenf({"a", "none/"}, t.path());
    // Encrypted entries without a password are a warning and not the end of the run: plain.txt is
    // still extracted.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(file_exists(t / "none/secret.txt"));
    EXPECT_TRUE(file_exists(t / "none/plain.txt"));
}

// Only the last byte of the decrypted encryption header checks the password: byte 10 holds
// anything (other writers leave it random), with and without a data descriptor.
TEST(Passwords, OnlyTheLastHeaderByteIsChecked) {
    TempDir t;
    const std::string text = "checked by one byte";
    const uint32_t crc = crc32(text);
    // byte10 and byte11 are the last two of the twelve header bytes before encryption. In the
    // descriptor rows byte11 is compared with the high byte of the DOS time: 12:34:56 packs to
    // 0x645C, so 0x64 opens the entry and 0x64 ^ 0x40 = 0x24 does not. Without a descriptor it is
    // the top CRC byte, and the complement differs from that in every bit.
    struct Case {
        const char *label;
        bool descriptor;
        char byte10, byte11;
        bool opens;
    } cases[] = {
        {"CRC byte last, other byte random", false, '\x5C', static_cast<char>(crc >> 24), true},
        {"CRC byte last, byte 10 the CRC's", false, static_cast<char>(crc >> 16),
         static_cast<char>(crc >> 24), true},
        {"last byte wrong", false, static_cast<char>(crc >> 16), static_cast<char>(~crc >> 24),
         false},
        {"time byte last, descriptor", true, '\x01', static_cast<char>(dos_time(12, 34, 56) >> 8),
         true},
        {"time byte wrong, descriptor", true, '\x01',
         static_cast<char>((dos_time(12, 34, 56) >> 8) ^ 0x40), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Entry e = stored("s.txt", text);
        e.password = "Sesame";
        e.descriptor = c.descriptor;
        e.crypt_header =
            std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0") + c.byte10 + c.byte11;
        Archive a;
        a.entries = {e};
        write_zip(t / "a.zip", a);
        // Rows that open and rows that do not use different directories, because a file left by a
        // successful row would hide that a later one wrote nothing.
        const std::string out = t / (c.opens ? "open" : "shut");
        ASSERT_TRUE(testsupport::make_dirs(out));
        // -o is needed because several rows write s.txt into the same directory.
        auto r = loosenf({"-o", "-sSesame", "a", out + "/"}, t.path());
        EXPECT_EQ(r.exit_code, c.opens ? 0 : 1) << r.out << r.err;
        EXPECT_EQ(read_file(out + "/s.txt"), c.opens ? text : "");
    }
}

TEST(Passwords, ShortEncryptedEntryIsReportedNotOverread) {
    TempDir t;
    Archive a;
    Entry e = stored("tiny", "");
    e.raw = "\x01\x02\x03";  // three bytes where twelve header bytes belong
    // Bit 0 of the flags marks the entry as encrypted, so the reader expects a header in front of
    // the data and must compare the stored size with twelve before reading it.
    e.flags = 1;
    a.entries = {e, stored("next.txt", "next")};
    write_zip(t / "a.zip", a);
    auto r = loosenf({"-t", "-spw", "a"}, t.path());
    EXPECT_EQ(r.exit_code, 1);
}

TEST(Safety, NamesStayInsideTheOutputDirectory) {
    TempDir t;
    Archive a;
    a.entries = {stored("../evil.txt", "e1"), stored("sub/../../evil2.txt", "e2"),
                 stored("/abs.txt", "abs"),   stored("C:drive.txt", "drive"),
                 stored("//c:/x/y.txt", "y"), stored("ok/..data", "dots")};
    write_zip(t / "a.zip", a);
    // The output directory lies two levels below the temporary one, so a "../evil.txt" that got
    // out would land at work/evil.txt, still within reach of the checks and of the cleanup.
    ASSERT_TRUE(testsupport::make_dirs(t / "work/out"));
    // The second pass finds the files of the first, hence -o in the arguments.
    for (const char *opt : {"-d", "-x"}) {
        auto r = loosenf({opt, "-o", "../a.zip", "out/"}, t / "work");
        EXPECT_EQ(r.exit_code, 1) << opt;
        EXPECT_FALSE(file_exists(t / "work/evil.txt"));
        EXPECT_FALSE(file_exists(t / "evil.txt"));
        EXPECT_FALSE(file_exists(t / "evil2.txt"));
        EXPECT_FALSE(file_exists(t / "work/out/evil.txt"));
    }
    // Names with a root or a drive are cut down and not refused: "/abs.txt" becomes abs.txt and
    // "C:drive.txt" becomes drive.txt. "//c:/x/y.txt" needs slashes, drive and slashes removed in
    // turn to give x/y.txt. "..data" merely begins with two dots and is an ordinary name.
    EXPECT_EQ(read_file(t / "work/out/abs.txt"), "abs");
    EXPECT_EQ(read_file(t / "work/out/drive.txt"), "drive");
    EXPECT_EQ(read_file(t / "work/out/x/y.txt"), "y");
    EXPECT_EQ(read_file(t / "work/out/ok/..data"), "dots");
    // The machine may have an /abs.txt of its own, so only one with the entry's content counts as
    // a failure.
    EXPECT_FALSE(file_exists("/abs.txt") && read_file("/abs.txt") == "abs");
}

TEST(Safety, SymbolicLinkAtOutputNameIsReplacedNotFollowed) {
    TempDir t;
    Archive a;
    a.entries = {stored("link.txt", "from archive")};
    write_zip(t / "a.zip", a);
    testsupport::write_file(t / "target.txt", "untouched");
    ASSERT_TRUE(testsupport::make_dirs(t / "out"));
    // A relative link target is resolved from the directory of the link, so out/link.txt leads to
    // target.txt one level up.
    ASSERT_EQ(symlink("../target.txt", (t / "out/link.txt").c_str()), 0);
    auto r = loosenf({"-o", "a", "out/"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(t / "target.txt"), "untouched");
    struct stat st;
    // lstat looks at the name itself. stat would follow a link that was still there and report a
    // regular file in either case.
    ASSERT_EQ(lstat((t / "out/link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(t / "out/link.txt"), "from archive");
}

// With -d, a stored path whose directory part is a symbolic link below the
// output directory would put files wherever the link points: such entries
// are refused (a warning), the others are extracted. A link given as the
// output directory itself is the user's choice and is used.
TEST(Safety, StoredPathThroughALinkedDirectoryIsRefused) {
    TempDir t;
    Archive a;
    a.entries = {stored("via/planted.txt", "planted"), stored("via/deeper/x.txt", "x"),
                 stored("real/ok.txt", "ok")};
    write_zip(t / "a.zip", a);
    ASSERT_TRUE(testsupport::make_dirs(t / "elsewhere"));
    ASSERT_TRUE(testsupport::make_dirs(t / "out"));
    ASSERT_EQ(symlink("../elsewhere", (t / "out/via").c_str()), 0);
    ASSERT_EQ(symlink("out", (t / "outlink").c_str()), 0);
    // outlink leads to the same out directory, so both passes are checked through out/ and the
    // second also finds the first one's files, hence -o.
    for (const std::string &dest : {std::string("out/"), std::string("outlink/")}) {
        SCOPED_TRACE(dest);
        auto r = loosenf({"-d", "-o", "a", dest}, t.path());
        EXPECT_EQ(r.exit_code, 1);
        // An empty directory also rules out that "deeper" was created through the link before the
        // entry was refused.
        EXPECT_TRUE(testsupport::list_dir(t / "elsewhere").empty());
        EXPECT_EQ(read_file(t / "out/real/ok.txt"), "ok");
    }
    // without -d only the last name part is used: nothing leads through the link
    auto r = loosenf({"-o", "a", "out/", "via/planted.txt"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(t / "out/planted.txt"), "planted");
    EXPECT_TRUE(testsupport::list_dir(t / "elsewhere").empty());
}

TEST(Safety, PasswordDoesNotStayInTheCommandLine) {
    TempDir t;
    Archive a;
    a.entries = {stored("f.txt", "new")};
    a.entries[0].password = "Xyzzy42";
    write_zip(t / "a.zip", a);
    testsupport::write_file(t / "f.txt", "old");  // the run then waits at the question
    // The run stops once its command line is read.
    TempDir stop;
    // Created before the fork, so the child can receive its settings through env and stop at the
    // agreed point.
    testsupport::PausePoint parsed(stop.path(), "parsed");
    const std::vector<std::string> env = parsed.env();
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    std::string prog = loosenf_path();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(keys[0], 0);
        int null_fd = ::open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        // The child must not keep the writing end, or its input would never end after the parent
        // closes its own.
        close(keys[1]);
        // putenv keeps the pointer it is given and makes no copy, so the strings have to live
        // until execl; env does.
        for (const std::string &v : env) putenv(const_cast<char *>(v.c_str()));
        // The child leaves through _exit on failure, so it does not run the destructors and exit
        // handlers it shares with the test process, such as the removal of the temporary
        // directory.
        if (chdir(t.path().c_str()) != 0) _exit(127);
        execl(prog.c_str(), prog.c_str(), "-sXyzzy42", "a", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(keys[0]);
    ASSERT_TRUE(parsed.reached(60));
    // /proc shows the argument memory as it is now, so it must be read while the process is held
    // and after the arguments were parsed.
    const std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    // Finding the program name proves that the right command line was read; on an empty string the
    // search for the password would pass without meaning anything.
    EXPECT_NE(cmdline.find("loosenf"), std::string::npos);
    EXPECT_NE(cmdline.find("-s"), std::string::npos);
    EXPECT_EQ(cmdline.find("Xyzzy42"), std::string::npos);
    ASSERT_TRUE(parsed.release(60));
    // The answer goes in only after the release, and the NEW bytes checked below show that the
    // password still worked after it was wiped from the arguments.
    ASSERT_EQ(write(keys[1], "y", 1), 1);
    close(keys[1]);
    int status = 0;
    // The file is complete only once the process has ended, so the wait must come before the final
    // comparison.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(t / "f.txt"), "new");
}

TEST(Errors, DiskFullDeletesThePartialFileAndEndsWith50) {
    TempDir t;
    Archive a;
    a.entries = {stored("small.txt", "small"), stored("big.bin", std::string(200000, 'b')),
                 stored("later.txt", "later")};
    write_zip(t / "a.zip", a);
    // The file size limit stands in for a full disk. It is 64 blocks, 32768 bytes with 512-byte
    // blocks, so small.txt fits and the 200000 bytes of big.bin do not. The program path arrives
    // as $0 and needs no quoting in the script. Going over the limit also raises SIGXFSZ, which
    // kills a process by default, so exit code 50 requires that the signal is not fatal.
    auto r = testsupport::run_program(
        {"/bin/sh", "-c", "ulimit -f 64; exec \"$0\" a", loosenf_path()}, "", t.path());
    EXPECT_EQ(r.exit_code, 50);
    EXPECT_EQ(read_file(t / "small.txt"), "small");
    EXPECT_FALSE(file_exists(t / "big.bin"));
    // The run must stop at the failed write: later.txt would fit under the limit but may not
    // appear.
    EXPECT_FALSE(file_exists(t / "later.txt"));
}

TEST(Errors, UnhandledMethodOrVersionIsSkipped) {
    TempDir t;
    Archive a;
    Entry m7 = stored("m7", "x");
    m7.method = 7;
    // versions up to 6.3 are accepted (later programs write 20 for every entry)
    Entry v64 = stored("v64", "x");
    // 64 stands for version 6.4, one step above the highest accepted value, 63.
    v64.version_needed = 64;
    // The good entry comes last, so it shows that the run goes on after both skips.
    a.entries = {m7, v64, stored("fine", "fine")};
    write_zip(t / "a.zip", a);
    auto r = loosenf({"a"}, t.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(file_exists(t / "m7"));
    EXPECT_FALSE(file_exists(t / "v64"));
    EXPECT_EQ(read_file(t / "fine"), "fine");
}

TEST(Methods, ShrunkAndReducedEntriesReachTheirDecoders) {
    TempDir t;
    // Shrunk: 9-bit codes of literal bytes only.
    testsupport::BitWriter shrunk;
    // A code below 256 stands for the byte itself, and codes start at nine bits. Three of them
    // make 27 bits, which fill four bytes.
    for (char c : std::string("Hi!")) shrunk.put(static_cast<uint8_t>(c), 9);
    // Reduced, factor 2: 256 empty follower sets, then 8-bit literals.
    testsupport::BitWriter reduced;
    // Each follower set begins with a six-bit count, so 256 zeros take 1536 bits or 192 bytes.
    // After a character with an empty set the next one is read as eight plain bits, without a flag
    // bit in front.
    for (int i = 0; i < 256; ++i) reduced.put(0, 6);
    for (char c : std::string("Yo")) reduced.put(static_cast<uint8_t>(c), 8);
    auto as_string = [](const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); };

    Entry s;
    s.name = "shrunk.txt";
    s.data = "Hi!";
    s.method = 1;
    // raw holds the compressed bytes to be stored, while data keeps the plain text they must
    // decode to.
    s.raw = as_string(shrunk.bytes());
    Entry r3;
    r3.name = "reduced.txt";
    r3.data = "Yo";
    // Methods 2 to 5 are reduction with factors 1 to 4, so 3 selects factor 2.
    r3.method = 3;
    r3.raw = as_string(reduced.bytes());
    Archive a;
    a.entries = {s, r3};
    write_zip(t / "a.zip", a);
    auto r = loosenf({"a"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(t / "shrunk.txt"), "Hi!");
    EXPECT_EQ(read_file(t / "reduced.txt"), "Yo");
}
