// Help and bad usage. A bad argument is named in one line on standard error before the help
// screen, and the exit code stays the program's help code; --help prints the help on standard
// output and --version the program's name and version, both with exit code 0. The help screen waits for a key only
// when standard input and standard output are both terminals, and a break typed while it waits
// is ignored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "base/version.h"
#include "helper_cmdline.h"

using testsupport::TempDir;
using namespace cmdtest;

namespace {

struct UsageCase {
    const char *program;  // cinch2, loosenf, or sfx (a self-extractor named setup.sfx)
    std::vector<std::string> args;
    int exit_code;
    std::string named;  // what the line on standard error must name
};

class BadUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(BadUsage, NamesTheArgumentThenShowsTheHelp) {
    const UsageCase &c = GetParam();
    TempDir t;
    testsupport::write_file(t / "f.txt", "f\n");
    ASSERT_EQ(run("cinch2", {"a.zip", "f.txt"}, t.path()).exit_code, 0);
    ASSERT_TRUE(make_sfx(t.path(), "setup.sfx", {"f.txt"}));
    const auto before = testsupport::list_dir(t.path());

    std::vector<std::string> argv = {std::string(c.program) == "sfx" ? t / "setup.sfx"
                                                                     : testsupport::bin(c.program)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = testsupport::run_program(argv, "", t.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    // One line on standard error, naming the argument; the help screen on standard output.
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_GT(r.out.size(), 200u);
    EXPECT_EQ(testsupport::list_dir(t.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    AllPrograms, BadUsage,
    ::testing::Values(UsageCase{"cinch2", {"x.zip", "-n.txt"}, 16, "-n.txt"},
                      UsageCase{"cinch2", {"-e5", "x.zip", "f.txt"}, 16, "-e5"},
                      UsageCase{"cinch2", {"-s", "x.zip", "f.txt"}, 16, "-s"},
                      UsageCase{"cinch2", {"-vq", "a.zip"}, 16, "-vq"},
                      UsageCase{"cinch2", {"-ad", "a.zip", "f.txt"}, 16, "ad"},
                      UsageCase{"cinch2", {"-r"}, 16, "cinch2"},
                      UsageCase{"cinchf", {"--frob", "a.zip"}, 16, "--frob"},
                      UsageCase{"loosenf", {"-z", "a.zip"}, 10, "-z"},
                      UsageCase{"loosenf", {"a.zip", "-pq"}, 10, "-pq"},
                      UsageCase{"loosenf", {"-s", "a.zip"}, 10, "-s"},
                      UsageCase{"loosenf", {"-t"}, 10, "loosenf"},
                      UsageCase{"sfx", {"-z"}, 10, "-z"}, UsageCase{"sfx", {"-pq"}, 10, "-pq"}));

// No arguments at all is no mistake: the help alone, with the help code.
TEST(Help, WithoutArgumentsTheHelpAlone) {
    TempDir t;
    for (const auto &[program, code] :
         {std::pair<std::string, int>{"cinch2", 16}, {"loosenf", 10}}) {
        const auto r = run(program, {}, t.path());
        EXPECT_EQ(r.exit_code, code) << program;
        EXPECT_EQ(r.err, "") << program;
        EXPECT_GT(r.out.size(), 200u) << program;
    }
}

TEST(Help, LongHelpAndVersionEndWithZero) {
    TempDir t;
    testsupport::write_file(t / "f.txt", "f\n");
    ASSERT_TRUE(make_sfx(t.path(), "setup.sfx", {"f.txt"}));
    for (const std::string program : {"cinch2", "cinchf", "loosenf", "sfx"}) {
        const std::string path = program == "sfx" ? t / "setup.sfx" : testsupport::bin(program);
        const auto help = testsupport::run_program({path, "--help"}, "", t.path());
        EXPECT_EQ(help.exit_code, 0) << program;
        EXPECT_GT(help.out.size(), 200u) << program;
        EXPECT_EQ(help.err, "") << program;
        const auto version = testsupport::run_program({path, "--version"}, "", t.path());
        EXPECT_EQ(version.exit_code, 0) << program;
        EXPECT_FALSE(version.out.empty()) << program;
        EXPECT_LT(version.out.size(), help.out.size()) << program;
        EXPECT_EQ(version.err, "") << program;
    }
}

// --version is one line: the name the program was started under and the suite's version, which
// CMake sets as the project's version.
TEST(Help, VersionNamesTheProgramAndTheSuiteVersion) {
    TempDir t;
    testsupport::write_file(t / "f.txt", "f\n");
    ASSERT_TRUE(make_sfx(t.path(), "setup.sfx", {"f.txt"}));
    // The version is three numbers: major.minor.patch.
    const std::string v = CINCH_VERSION;
    EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2) << v;
    EXPECT_EQ(v.find_first_not_of("0123456789."), std::string::npos) << v;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(v.front())) &&
                std::isdigit(static_cast<unsigned char>(v.back())) &&
                v.find("..") == std::string::npos)
        << v;
    for (const std::string program : {"cinch2", "cinchf", "loosenf", "unfurl2", "setup.sfx"}) {
        const std::string path =
            program == "setup.sfx" ? t / "setup.sfx" : testsupport::bin(program);
        const auto r = testsupport::run_program({path, "--version"}, "", t.path());
        EXPECT_EQ(r.exit_code, 0) << program;
        EXPECT_EQ(r.out, program + " " + CINCH_VERSION + "\n");
        // Also after a quiet start's argument: nothing at all.
        const auto quiet = testsupport::run_program({path, "-#", "--version"}, "", t.path());
        EXPECT_EQ(quiet.exit_code, 0) << program;
        EXPECT_EQ(quiet.out, "") << program;
    }
}

// The self-extractor's help shows the name it was started under.
TEST(Help, SelfExtractorShowsItsOwnName) {
    TempDir t;
    testsupport::write_file(t / "f.txt", "f\n");
    ASSERT_TRUE(make_sfx(t.path(), "install-me.sfx", {"f.txt"}));
    const auto r = testsupport::run_program({t / "install-me.sfx", "--help"}, "", t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("install-me.sfx"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("PROGRAM"), std::string::npos) << r.out;
}

TEST(HelpScreen, WaitsOnATerminalAndIgnoresABreakMeanwhile) {
    TempDir t;
    // "-#" is the help screen's last option; the key prompt follows it.
    auto r = on_terminal({testsupport::bin("cinch2"), "-g"}, t.path(),
                         {{"-#", "\x03", false}, {"", "x"}});
    EXPECT_EQ(r.exit_code, 16) << r.out;
}

TEST(HelpScreen, DoesNotWaitWhenItsOutputIsAPipe) {
    TempDir t;
    // Standard input is the terminal, standard output a pipe: no key is typed, and none is needed.
    auto r = on_terminal({"/bin/sh", "-c", "\"$0\" --help | cat", testsupport::bin("cinch2")},
                         t.path(), {}, 10);
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

}  // namespace
