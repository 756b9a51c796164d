// Failure is never success: in the archiver, a file specification without wildcards that
// matches nothing and a file or directory that cannot be read each get a warning naming them, and
// the run ends with exit code 18 with every other file in the archive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helper_cmdline.h"

using testsupport::TempDir;
using testsupport::write_file;
using namespace cmdtest;

namespace {

struct UnreadCase {
    const char *label;
    const char *script;  // makes q.zip in a directory holding list.txt, d/y.txt, d/locked/x.txt
    int exit_code;
    std::vector<std::string> entries;  // q.zip's entries afterwards
    std::string named;                 // named on standard error ("": nothing is printed there)
};

class Unread : public ::testing::TestWithParam<UnreadCase> {};

TEST_P(Unread, WarnsAndEndsWith18) {
    const UnreadCase &c = GetParam();
    // As root the runs switch to an ordinary user, which takes setpriv.
    if (geteuid() == 0) {
        ASSERT_TRUE(testsupport::require_tool("setpriv"));
    }
    TempDir t;
    ASSERT_TRUE(testsupport::make_dirs(t / "d/locked"));
    write_file(t / "list.txt", "list\n");
    write_file(t / "secret.txt", "secret\n");
    write_file(t / "d/y.txt", "y\n");
    write_file(t / "d/locked/x.txt", "x\n");
    // The ordinary user the runs may switch to must reach the files.
    for (const char *p : {"", "/d", "/d/locked"}) chmod((t.path() + p).c_str(), 0777);

    const auto r = sh(c.script, t.path());
    chmod((t / "d/locked").c_str(), 0777);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(zip_names(t / "q.zip"), c.entries);
    if (c.named.empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    }
    EXPECT_EQ(run("loosenf", {"-t", "q.zip"}, t.path()).exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Archiver, Unread,
    ::testing::Values(UnreadCase{"NameWithoutWildcardsMatchingNothing",
                                 "\"$CINCH2\" q.zip list.txt typo.txt",
                                 18,
                                 {"list.txt"},
                                 "typo.txt"},
                      UnreadCase{"NameAfterDoubleDashMatchingNothing",
                                 "\"$CINCH2\" q.zip list.txt -- -n.txt",
                                 18,
                                 {"list.txt"},
                                 "-n.txt"},
                      UnreadCase{
                          "UnreadableFile",
                          "chmod 000 secret.txt && $AS_USER \"$CINCH2\" q.zip list.txt secret.txt",
                          18,
                          {"list.txt"},
                          "secret.txt"},
                      UnreadCase{"UnreadableFileFoundByWildcard",
                                 "chmod 000 secret.txt && $AS_USER \"$CINCH2\" q.zip '*.txt'",
                                 18,
                                 {"list.txt"},
                                 "secret.txt"},
                      UnreadCase{"UnreadableDirectory",
                                 "chmod 000 d/locked && $AS_USER \"$CINCH2\" -r q.zip d",
                                 18,
                                 {"y.txt"},
                                 "locked"},
                      UnreadCase{"WildcardMatchingNothingIsNoFault",
                                 "\"$CINCH2\" q.zip list.txt '*.none'",
                                 0,
                                 {"list.txt"},
                                 ""},
                      UnreadCase{"EverythingRead",
                                 "\"$CINCH2\" -r q.zip list.txt d",
                                 0,
                                 {"list.txt", "y.txt", "x.txt"},
                                 ""}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
