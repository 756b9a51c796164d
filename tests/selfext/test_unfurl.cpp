// End-to-end tests of the self-extractor: self-extracting files are built from
// the stub (by hand below, or by the archiver when it is built), run with the
// command lines a user would type, and judged by the files they leave, the
// bytes in them and the exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/zipfmt.h"
#include "helper_sfx.h"
#include "support/support.h"
#include "support/zipbuild.h"

using namespace testsupport;
using testzip::Entry;

namespace {

const std::string kA = "first file\n";
const std::string kB = std::string(3000, 'b') + "\nlast line\n";

class SelfExtract : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::require_program("unfurl2"));
        prefix_ = sfxtest::stub_prefix(sfxtest::program("unfurl2"));
        make_dirs(dir_ / "run");
    }

    // Writes the self-extractor holding the entries as dir/setup.sfx.
    std::string make(const std::vector<Entry> &entries, const std::string &comment = "") {
        std::string path = dir_ / "setup.sfx";
        EXPECT_TRUE(sfxtest::write_exe(path, testzip::zip(entries, comment, prefix_)));
        return path;
    }

    std::string make_ab() {
        return make({testzip::stored("a.txt", kA), testzip::stored("sub/b.txt", kB)});
    }

    // Runs the self-extractor in dir/run.
    RunResult run(const std::string &sfx, std::vector<std::string> args,
                  const std::string &input = "") {
        args.insert(args.begin(), sfx);
        RunResult r = run_program(args, input, dir_ / "run");
        // Warnings and fatal messages go to standard error; a sanitizer's
        // report must not be among them.
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        return r;
    }

    std::string in_run(const std::string &rel) { return dir_ / ("run/" + rel); }

    TempDir dir_;
    std::string prefix_;
};

// ---- the stub itself ---------------------------------------------------------------------------

TEST_F(SelfExtract, StubEndsWithEmptyArchivePointingAtItsOwnLength) {
    std::string stub = read_file(sfxtest::program("unfurl2"));
    ASSERT_GT(stub.size(), 22u);
    std::string tail = stub.substr(stub.size() - 22);
    EXPECT_EQ(tail.substr(0, 4), std::string("PK\x05\x06"));
    const auto *t = reinterpret_cast<const uint8_t *>(tail.data());
    EXPECT_EQ(GET16(t + ER_TOTAL_ENTRIES), 0);
    EXPECT_EQ(GET32(t + ER_CD_OFFSET), stub.size() - 22);
    EXPECT_EQ(GET16(t + ER_COMMENT_LEN), 0);
    EXPECT_EQ(read_file(sfxtest::program("unfurlf")).size(), stub.size());

    // A plain copy is an empty self-extracting archive: it runs and extracts nothing.
    std::string copy = dir_ / "empty.sfx";
    ASSERT_TRUE(sfxtest::write_exe(copy, stub));
    RunResult r = run(copy, {});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(list_dir(dir_ / "run").empty());
}

// ---- selection, directories, output directory ------------------------------------------------

struct SelectCase {
    std::vector<std::string> args;
    std::vector<std::string> mkdirs;  // directories made in the run directory first
    std::string list_file;            // contents of run/list when not empty
    std::vector<std::pair<std::string, std::string>> files;  // expected files and contents
};

TEST_F(SelfExtract, SelectsAndPlacesEntries) {
    const SelectCase cases[] = {
        {{}, {}, "", {{"a.txt", kA}, {"b.txt", kB}}},
        {{"-d"}, {}, "", {{"a.txt", kA}, {"sub/b.txt", kB}}},
        {{"-D", "OUT/"}, {}, "", {{"OUT/a.txt", kA}, {"OUT/sub/b.txt", kB}}},
        {{"out"}, {"out"}, "", {{"out/a.txt", kA}, {"out/b.txt", kB}}},
        {{"new/deeper/"}, {}, "", {{"new/deeper/a.txt", kA}, {"new/deeper/b.txt", kB}}},
        {{"SUB/*.*", "-d"}, {}, "", {{"sub/b.txt", kB}}},
        {{"a.*"}, {}, "", {{"a.txt", kA}}},
        {{"-x", "A.TXT"}, {}, "", {{"a.txt", kA}}},
        {{"@list"}, {}, "sub/b.txt\n", {{"b.txt", kB}}},
        {{"@list", "-d"}, {}, "  A.TXT  \r\nto/\r\n", {{"to/a.txt", kA}}},
    };
    std::string sfx = make_ab();
    for (const SelectCase &c : cases) {
        std::string args_text;
        for (auto &a : c.args) args_text += a + " ";
        SCOPED_TRACE(args_text);
        TempDir run_dir;
        for (auto &d : c.mkdirs) make_dirs(run_dir / d);
        if (!c.list_file.empty()) write_file(run_dir / "list", c.list_file);
        std::vector<std::string> argv = {sfx};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = run_program(argv, "", run_dir.path());
        EXPECT_EQ(r.exit_code, 0) << r.out;
        for (auto &[name, contents] : c.files) {
            EXPECT_EQ(read_file(run_dir / name), contents) << name;
        }
        // Nothing else appeared at the top of the run directory.
        std::vector<std::string> tops;
        for (auto &[name, contents] : c.files) {
            std::string top = name.substr(0, name.find('/'));
            if (std::find(tops.begin(), tops.end(), top) == tops.end()) tops.push_back(top);
        }
        for (auto &d : c.mkdirs)
            if (std::find(tops.begin(), tops.end(), d) == tops.end()) tops.push_back(d);
        if (!c.list_file.empty()) tops.push_back("list");
        EXPECT_EQ(list_dir(run_dir.path()).size(), tops.size());
    }
}

TEST_F(SelfExtract, SpecificationMatchingNothingEndsNormally) {
    std::string sfx = make_ab();
    RunResult r = run(sfx, {"*.doc"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(list_dir(dir_ / "run").empty());
}

TEST_F(SelfExtract, RenamedAndMovedCopyFindsItself) {
    std::string sfx = make_ab();
    make_dirs(dir_ / "elsewhere/deeper");
    std::string moved = dir_ / "elsewhere/deeper/other name";
    ASSERT_EQ(rename(sfx.c_str(), moved.c_str()), 0);
    RunResult r = run(moved, {"-d"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read_file(in_run("sub/b.txt")), kB);

    // Started through a relative path from its own directory, too.
    RunResult r2 = run_program({"./other name", "-o", "a.txt"}, "", dir_ / "elsewhere/deeper");
    EXPECT_EQ(r2.exit_code, 0);
    EXPECT_EQ(read_file(dir_ / "elsewhere/deeper/a.txt"), kA);
}

TEST_F(SelfExtract, EntriesGetTheirDateAndTime) {
    Entry e = testzip::stored("dated.txt", "x");
    e.date = static_cast<uint16_t>(((2001 - 1980) << 9) | (2 << 5) | 3);  // 2001-02-03
    e.time = static_cast<uint16_t>((4 << 11) | (5 << 5) | (6 / 2));       // 04:05:06
    RunResult r = run(make({e}), {});
    ASSERT_EQ(r.exit_code, 0);
    struct stat st;
    ASSERT_EQ(stat(in_run("dated.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, DOS_TO_TIME(e.date, e.time));
}

// ---- existing files --------------------------------------------------------------------------

TEST_F(SelfExtract, ExistingFileRules) {
    struct Case {
        std::vector<std::string> args;
        std::string answers;
        time_t existing_mtime;  // 0: now
        bool replaced;
        int exit_code;
    };
    const time_t old_time = 946684800;   // 2000-01-01, older than the entry
    const time_t new_time = 1893456000;  // 2030-01-01, newer than the entry
    const Case cases[] = {
        {{}, "y", 0, true, 1},  // the question is a warning even when answered y
        {{}, "Y", 0, true, 1},
        {{}, "n", 0, false, 1},
        {{}, "", 0, false, 1},      // end of input answers n
        {{}, "q?\rY", 0, true, 1},  // the first y or n of the answer line counts
        {{}, "q\ny", 0, false, 1},  // a line without one answers n
        {{"-o"}, "", 0, true, 0},
        {{"-n"}, "y", old_time, true, 0},
        {{"-n"}, "y", new_time, false, 0},
        {{"-n", "-o"}, "", old_time, true, 0},
        {{"-n", "-o"}, "", new_time, false, 0},
    };
    // '*' and '?' are ordinary characters of a file name here: such a file
    // exists like any other and gets the same rules.
    for (const std::string name : {"a.txt", "w*ld?.txt"}) {
        std::string sfx = make({testzip::stored(name, kA)});
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << name << ": answers '" << c.answers << "' args "
                                              << c.args.size() << " mtime " << c.existing_mtime);
            write_file(in_run(name), "old contents");
            if (c.existing_mtime != 0) {
                utimbuf times{c.existing_mtime, c.existing_mtime};
                ASSERT_EQ(utime(in_run(name).c_str(), &times), 0);
            }
            RunResult r = run(sfx, c.args, c.answers);
            EXPECT_EQ(r.exit_code, c.exit_code);
            EXPECT_EQ(read_file(in_run(name)), c.replaced ? kA : "old contents");
        }
    }
}

TEST_F(SelfExtract, SameNameTwiceWithoutDirectoriesKeepsTheFirst) {
    // The second entry would replace the file this run wrote: skipped with a warning, also
    // with -o and after a y.
    std::string sfx =
        make({testzip::stored("x/same.txt", "one"), testzip::stored("y/same.txt", "two")});
    RunResult r = run(sfx, {}, "y\ny\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(in_run("same.txt")), "one");
    write_file(in_run("same.txt"), "earlier run");
    RunResult r2 = run(sfx, {"-o"});
    EXPECT_EQ(r2.exit_code, 1);
    EXPECT_EQ(read_file(in_run("same.txt")), "one");
}

// ---- test, console and pager modes -----------------------------------------------------------

TEST_F(SelfExtract, TestModeWritesNothing) {
    std::string sfx = make_ab();
    RunResult r = run(sfx, {"-t"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(list_dir(dir_ / "run").empty());

    Entry bad = testzip::stored("bad.txt", "contents");
    bad.crc = 0x12345678;
    std::string sfx2 = make({testzip::stored("a.txt", kA), bad});
    RunResult r2 = run(sfx2, {"-T", "-d"});
    EXPECT_EQ(r2.exit_code, 1);
    EXPECT_TRUE(list_dir(dir_ / "run").empty());
}

TEST_F(SelfExtract, PrinterThatCannotBeOpenedIsAWarning) {
    if (file_exists("/dev/lp0") || file_exists("/dev/lp1"))
        GTEST_SKIP() << "a printer device exists";
    std::string sfx = make_ab();
    for (const char *opt : {"-p", "-pb", "-P2"}) {
        RunResult r = run(sfx, {opt});
        EXPECT_EQ(r.exit_code, 1) << opt;
        EXPECT_TRUE(list_dir(dir_ / "run").empty());
    }
}

TEST_F(SelfExtract, BadCrcKeepsTheFileAndEndsWithOne) {
    Entry bad = testzip::stored("bad.txt", "contents");
    bad.crc = 0x12345678;
    RunResult r = run(make({bad, testzip::stored("a.txt", kA)}), {});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(in_run("bad.txt")), "contents");
    EXPECT_EQ(read_file(in_run("a.txt")), kA);
}

TEST_F(SelfExtract, ConsoleModeWritesContentsToStandardOutput) {
    std::string sfx = make_ab();
    for (const char *opt : {"-c", "-C"}) {
        RunResult r = run(sfx, {opt});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find(kA), std::string::npos);
        EXPECT_NE(r.out.find(kB), std::string::npos);
        EXPECT_TRUE(list_dir(dir_ / "run").empty());
    }
}

// The last of -c, -p and -t wins, and paging belongs to the console: after
// -cm -t the entries are tested, neither shown nor written.
TEST_F(SelfExtract, LastOutputModeWins) {
    std::string sfx = make_ab();
    RunResult r = run(sfx, {"-cm", "-t"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find(kA), std::string::npos);
    EXPECT_TRUE(list_dir(dir_ / "run").empty());
    RunResult c = run(sfx, {"-t", "-c"});
    EXPECT_EQ(c.exit_code, 0);
    EXPECT_NE(c.out.find(kA), std::string::npos);
    EXPECT_TRUE(list_dir(dir_ / "run").empty());
}

// ---- comments, quiet start, help, list files -------------------------------------------------

TEST_F(SelfExtract, ArchiveCommentIsShownWithEscapesFilteredUnlessQ) {
    std::string comment = "Read me: \x1b[1mbold\x1b[0m";
    std::string sfx = make({testzip::stored("a.txt", kA)}, comment);
    RunResult plain = run(sfx, {"-t"});
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_NE(plain.out.find("Read me: [1mbold[0m"), std::string::npos);
    RunResult q = run(sfx, {"-t", "-q"});
    EXPECT_NE(q.out.find(comment), std::string::npos);
}

TEST_F(SelfExtract, LongCommentIsFoundThroughTheSecondWindow) {
    std::string comment(2000, 'c');
    std::string sfx = make({testzip::stored("a.txt", kA)}, comment);
    RunResult r = run(sfx, {});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(in_run("a.txt")), kA);
    EXPECT_NE(r.out.find(comment), std::string::npos);
}

TEST_F(SelfExtract, QuietStartPrintsNothingAndKeepsTheExitCode) {
    Entry bad = testzip::stored("bad.txt", "contents");
    bad.crc = 1;
    std::string sfx = make({testzip::stored("a.txt", kA), bad});
    RunResult r = run(sfx, {"-#", "-o"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(in_run("a.txt")), kA);
}

TEST_F(SelfExtract, CommandLineFaults) {
    std::string sfx = make_ab();
    struct Case {
        std::vector<std::string> args;
        int exit_code;
    };
    const Case cases[] = {
        {{"-z"}, 10},                           // letter not in the table
        {{"-v"}, 10},                           // no listing here
        {{"-s"}, 10},                           // no password option either
        {{"-pz"}, 10},                          // printer letter not accepted
        {{"-"}, 10},       {{"-t", "-#"}, 10},  // quiet start only counts first
        {{"@missing"}, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        RunResult r = run(sfx, c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_TRUE(list_dir(dir_ / "run").empty());
    }
}

// ---- other ZIP readers -----------------------------------------------------------------------

TEST_F(SelfExtract, PeerToolsReadTheSelfExtractor) {
    std::string sfx = make_ab();
    if (testsupport::require_tool("unzip")) {
        RunResult r = run_program({"/bin/sh", "-c", "unzip -tq \"$0\"", sfx}, "");
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    if (testsupport::require_tool("7zz")) {
        RunResult r = run_program({"/bin/sh", "-c", "7zz t \"$0\"", sfx}, "");
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
}

// A self-extractor made from a peer's archive: the appended archive's offsets
// are moved by the stub's length by hand, so this checks reading the records
// another writer produced (data descriptors, extra fields, Unix attributes).
TEST_F(SelfExtract, ExtractsAPeerArchiveAppendedToTheStub) {
    ASSERT_TRUE(testsupport::require_tool("zip"));
    make_dirs(dir_ / "src/sub");
    write_file(dir_ / "src/a.txt", kA);
    write_file(dir_ / "src/sub/b.txt", kB);
    ASSERT_TRUE(write_file(dir_ / "prefix", prefix_));
    RunResult z = run_program({"/bin/sh", "-c",
                               "cd \"$0\" && zip -q -0 -r ../peer.zip a.txt sub && "
                               "cat ../prefix ../peer.zip > ../peer.sfx && zip -qA ../peer.sfx",
                               dir_ / "src"},
                              "");
    ASSERT_EQ(z.exit_code, 0) << z.err;
    chmod((dir_ / "peer.sfx").c_str(), 0755);
    RunResult r = run(dir_ / "peer.sfx", {"-d"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read_file(in_run("a.txt")), kA);
    EXPECT_EQ(read_file(in_run("sub/b.txt")), kB);
}

// ---- compressed entries, through the archiver ------------------------------------------------

TEST_F(SelfExtract, ArchiverMakesSelfExtractorsWithCompressedEntries) {
    ASSERT_TRUE(testsupport::require_program("cinch2"));
    make_dirs(dir_ / "src/docs");
    std::vector<std::pair<std::string, std::string>> files;
    auto text = text_bytes(150000, 7);
    auto noise = random_bytes(70000, 9);
    auto small = text_bytes(300, 3);
    files.push_back({"docs/text.txt", std::string(text.begin(), text.end())});
    files.push_back({"noise.bin", std::string(noise.begin(), noise.end())});
    files.push_back({"small.txt", std::string(small.begin(), small.end())});
    files.push_back({"empty.txt", ""});
    for (auto &[name, contents] : files) write_file(dir_ / ("src/" + name), contents);

    struct Case {
        const char *method_option;
        uint16_t method_expected;  // the method the text file must get
    };
    const Case cases[] = {{"-ex", 6}, {"-es", 1}, {"-ed", 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method_option);
        std::string sfx = dir_ / "src/setup.sfx";
        ASSERT_TRUE(sfxtest::write_exe(sfx, read_file(sfxtest::program("unfurl2"))));
        RunResult a = run_program(
            {sfxtest::program("cinch2"), c.method_option, "-r", "-p", "setup.sfx", "*.*"}, "",
            dir_ / "src");
        ASSERT_EQ(a.exit_code, 0) << a.out << a.err;
        std::vector<uint16_t> methods = sfxtest::central_methods(read_file(sfx), prefix_.size());
        EXPECT_NE(std::find(methods.begin(), methods.end(), c.method_expected), methods.end());

        // Moved elsewhere and run there.
        std::string moved = dir_ / "setup";
        ASSERT_EQ(rename(sfx.c_str(), moved.c_str()), 0);
        TempDir out;
        RunResult t = run_program({moved, "-t"}, "", out.path());
        EXPECT_EQ(t.exit_code, 0) << t.out;
        RunResult r = run_program({moved, "-d"}, "", out.path());
        EXPECT_EQ(r.exit_code, 0) << r.out;
        for (auto &[name, contents] : files) EXPECT_TRUE(read_file(out / name) == contents) << name;

        if (testsupport::require_tool("unzip")) {
            RunResult u = run_program({"/bin/sh", "-c", "unzip -tq \"$0\"", moved}, "");
            EXPECT_EQ(u.exit_code, 0) << u.out << u.err;
        }
        if (testsupport::require_tool("7zz")) {
            RunResult u = run_program({"/bin/sh", "-c", "7zz t \"$0\"", moved}, "");
            EXPECT_EQ(u.exit_code, 0) << u.out << u.err;
        }
    }
}

}  // namespace
