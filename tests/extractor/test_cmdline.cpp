// The command line end to end: help and its exit code, the archive
// specification, file specifications, list files and the output directory.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "extractor/helper_run.h"
#include "support/support.h"

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using namespace testzip;

namespace {

void simple_zip(const std::string &path) {
    Archive a;
    a.entries = {stored("a.txt", "A"), stored("b.doc", "B"), stored("sub/c.txt", "C")};
    write_zip(path, a);
}

}  // namespace

class Help : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Help, EndsWith10AndTouchesNothing) {
    TempDir t;
    simple_zip(t / "a.zip");
    auto r = loosenf(GetParam(), t.path());
    EXPECT_EQ(r.exit_code, 10);
    EXPECT_FALSE(file_exists(t / "a.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    BadCommandLines, Help,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"-t"},
                      std::vector<std::string>{"-z", "a"}, std::vector<std::string>{"-", "a"},
                      std::vector<std::string>{"-vx", "a"}, std::vector<std::string>{"-pq", "a"},
                      std::vector<std::string>{"-s", "a"}, std::vector<std::string>{"a", "-#"},
                      std::vector<std::string>{"-t", "-#", "a"},
                      std::vector<std::string>{"--z", "a"},
                      std::vector<std::string>{std::string(5000, 'n')}));

TEST(CommandLine, OptionsMayFollowNames) {
    TempDir t;
    simple_zip(t / "a.zip");
    auto r = loosenf({"a", "*.txt", "-T"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(file_exists(t / "a.txt"));
    // only the letter after the dash counts: -do sets D, not O
    testsupport::write_file(t / "a.txt", "old");
    r = loosenf({"-do", "a", "*.txt"}, t.path(), "n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(t / "a.txt"), "old");
    EXPECT_EQ(read_file(t / "sub/c.txt"), "C");
}

// -x is accepted and ignored: it excludes nothing, whatever text follows it, and what comes
// after it is not taken as a specification either.
TEST(CommandLine, XExcludesNothing) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-x", "a"}, std::vector<std::string>{"-x*.txt", "a"},
          std::vector<std::string>{"a", "-X*.*"}}) {
        TempDir t;
        simple_zip(t / "a.zip");
        const auto r = loosenf(args, t.path());
        EXPECT_EQ(r.exit_code, 0) << args[0];
        EXPECT_EQ(read_file(t / "a.txt"), "A") << args[0];
        EXPECT_EQ(read_file(t / "b.doc"), "B") << args[0];
        EXPECT_EQ(read_file(t / "c.txt"), "C") << args[0];
    }
}

TEST(CommandLine, DefaultExtensionFollowsTheLastDotAndSlash) {
    TempDir t;
    ASSERT_TRUE(testsupport::make_dirs(t / "data.v2"));
    simple_zip(t / "data.v2/arc.zip");
    simple_zip(t / "plain.arc");
    EXPECT_EQ(loosenf({"-t", "data.v2/arc"}, t.path()).exit_code, 0);
    EXPECT_EQ(loosenf({"-t", "DATA.V2\\arc"}, t.path()).exit_code,
              9);  // the directory's case counts
    EXPECT_EQ(loosenf({"-t", "data.v2\\ARC"}, t.path()).exit_code, 0);  // found names do not
    EXPECT_EQ(loosenf({"-t", "plain.arc"}, t.path()).exit_code, 0);
    EXPECT_EQ(loosenf({"-t", "plain"}, t.path()).exit_code, 9);
}

TEST(CommandLine, ArchiveNameWithoutTheExtensionIsTakenAsTyped) {
    // The default extension is tried first; when no such archive exists, the name as typed.
    const struct {
        const char *typed;
        std::vector<std::string> archives;  // written as good archives
        std::vector<std::string> junk;      // files that are no archive
        int exit_code;
    } cases[] = {
        {"myarchive", {"myarchive"}, {}, 0},
        {"myarchive", {"myarchive.zip"}, {"myarchive"}, 0},
        {"myarchive", {"myarchive"}, {"myarchive.zip"}, 11},  // the damaged .zip is the archive
        {"missing", {"missing.arc"}, {}, 9},
        {"dir", {}, {}, 9},  // a directory of that name is no archive
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        TempDir t;
        ASSERT_TRUE(testsupport::make_dirs(t / "dir"));
        for (const std::string &name : c.archives) simple_zip(t / name);
        for (const std::string &name : c.junk) testsupport::write_file(t / name, "no archive");
        EXPECT_EQ(loosenf({"-t", c.typed}, t.path()).exit_code, c.exit_code);
    }
}

TEST(CommandLine, MissingOutputDirectoryIsMadeWithItsParents) {
    TempDir t;
    simple_zip(t / "a.zip");
    const mode_t mask = umask(0);
    umask(mask);
    for (const std::string &out : {std::string("new/deeper/"), t / "abs/new/"}) {
        SCOPED_TRACE(out);
        auto r = loosenf({"a", out}, t.path());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::string where = out[0] == '/' ? out : t / out;
        EXPECT_EQ(read_file(where + "a.txt"), "A");
        EXPECT_EQ(read_file(where + "c.txt"), "C");
        struct stat st;
        ASSERT_EQ(::stat(where.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask);
    }
    // Modes that write no file make no directory.
    for (const char *option : {"-t", "-v", "-c"}) {
        EXPECT_EQ(loosenf({option, "a", "untouched/"}, t.path()).exit_code, 0) << option;
        EXPECT_FALSE(file_exists(t / "untouched")) << option;
    }
}

TEST(CommandLine, OutputDirectoryForms) {
    TempDir t;
    simple_zip(t / "a.zip");
    // trailing backslash; a missing output directory is made, the entries' paths with -d only
    auto r = loosenf({"a", "o0\\"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(t / "o0/c.txt"), "C");
    EXPECT_FALSE(file_exists(t / "o0/sub"));
    r = loosenf({"-d", "a", "o1\\"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(t / "o1/a.txt"), "A");
    EXPECT_EQ(read_file(t / "o1/sub/c.txt"), "C");
    // a later directory replaces an earlier one
    ASSERT_TRUE(testsupport::make_dirs(t / "o2"));
    ASSERT_TRUE(testsupport::make_dirs(t / "o3"));
    r = loosenf({"a", "o2", "*.doc", "o3"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(t / "o3/b.doc"), "B");
    EXPECT_FALSE(file_exists(t / "o2/b.doc"));
    EXPECT_FALSE(file_exists(t / "o3/a.txt"));
    // ':' is an ordinary character: a specification, not a directory
    r = loosenf({"-t", "a", "C:*.TXT"}, t.path());
    EXPECT_EQ(r.exit_code, 11);
}

TEST(CommandLine, ListFiles) {
    TempDir t;
    simple_zip(t / "a.zip");
    testsupport::write_file(t / "specs", "  *.doc  \r\n\n\tSUB/*.TXT\nlst/\n");
    auto r = loosenf({"-d", "a", "@specs"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(t / "lst/b.doc"), "B");
    EXPECT_EQ(read_file(t / "lst/sub/c.txt"), "C");
    EXPECT_FALSE(file_exists(t / "lst/a.txt"));

    // a list naming only a directory selects nothing
    testsupport::write_file(t / "onlydir", "only/\n");
    EXPECT_EQ(loosenf({"a", "@onlydir"}, t.path()).exit_code, 11);
    EXPECT_FALSE(file_exists(t / "only/a.txt"));

    EXPECT_EQ(loosenf({"a", "@missing"}, t.path()).exit_code, 9);
}

TEST(CommandLine, EscapesInTheArchiveCommentPassOnlyWithQ) {
    TempDir t;
    Archive a;
    a.entries = {stored("x", "x")};
    a.comment = "before\x1b[1mafter";
    write_zip(t / "a.zip", a);
    auto r = loosenf({"-t", "a"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("before[1mafter"), std::string::npos);
    r = loosenf({"-t", "-q", "a"}, t.path());
    EXPECT_NE(r.out.find("before\x1b[1mafter"), std::string::npos);
    r = loosenf({"-t", "-q", "-q-", "a"}, t.path());
    EXPECT_NE(r.out.find("before[1mafter"), std::string::npos);
}

TEST(CommandLine, PrinterThatCannotBeOpenedSkipsTheEntry) {
    if (file_exists("/dev/lp3")) GTEST_SKIP() << "a printer port exists";
    TempDir t;
    simple_zip(t / "a.zip");
    auto r = loosenf({"-p4", "a"}, t.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(file_exists(t / "a.txt"));
}

TEST(CommandLine, LastOutputModeWins) {
    TempDir t;
    Archive a;
    a.entries = {stored("x.txt", "SHOWN-ON-CONSOLE")};
    write_zip(t / "a.zip", a);
    // console, then test: nothing is shown or written
    auto r = loosenf({"-cm", "-t", "a"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find("SHOWN-ON-CONSOLE"), std::string::npos);
    EXPECT_FALSE(file_exists(t / "x.txt"));
    // test, then console
    r = loosenf({"-t", "-c", "a"}, t.path());
    EXPECT_NE(r.out.find("SHOWN-ON-CONSOLE"), std::string::npos);
}

TEST(CommandLine, AbsolutePathsWithSlashesOrBackslashes) {
    TempDir t, elsewhere;
    simple_zip(t / "a.zip");
    ASSERT_TRUE(testsupport::make_dirs(t / "abs"));
    auto back = [](std::string s) {
        for (char &c : s)
            if (c == '/') c = '\\';
        return s;
    };
    auto r = loosenf({back(t / "a"), back(t / "abs/"), "*.doc"}, elsewhere.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(t / "abs/b.doc"), "B");
    // '/' begins a path, never an option
    EXPECT_EQ(loosenf({"-t", t / "a"}, elsewhere.path()).exit_code, 0);
}
