// Names on the command line as a Linux user types them: '/' begins an absolute path (options
// begin with '-' only), "--" ends the options, ':' is an ordinary character, and an archiver file
// specification that names a directory stands for every file in it.
#include <gtest/gtest.h>

#include "helper_cmdline.h"

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
using namespace cmdtest;

namespace {

struct ArgCase {
    const char *label;
    const char *script;  // run by /bin/sh in the fixture directory ("$PWD" is absolute)
    std::vector<std::pair<std::string, std::string>> files;  // path, exact contents afterwards
    std::vector<std::string> absent;                         // paths that must not exist
};

class Arguments : public ::testing::TestWithParam<ArgCase> {};

// The fixture: a.zip and a.sfx hold src/ with paths below it (target.txt, sub/deep.txt); the
// current directory holds another target.txt, a file named "-n.txt", one named "x:y.txt", and an
// empty directory restore/.
TEST_P(Arguments, DoWhatTheySay) {
    const ArgCase &c = GetParam();
    TempDir t;
    ASSERT_TRUE(testsupport::make_dirs(t / "src/sub"));
    write_file(t / "src/target.txt", "archived\n");
    write_file(t / "src/sub/deep.txt", "deep\n");
    ASSERT_EQ(run("cinch2", {"-rp", "a.zip", "src/*.*"}, t.path()).exit_code, 0);
    ASSERT_TRUE(make_sfx(t.path(), "a.sfx", {"-rp", "src/*.*"}));
    write_file(t / "target.txt", "old\n");
    write_file(t / "-n.txt", "dash\n");
    write_file(t / "x:y.txt", "colon\n");
    ASSERT_TRUE(testsupport::make_dirs(t / "restore"));

    const auto r = sh(c.script, t.path());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const auto &[path, contents] : c.files) EXPECT_EQ(read_file(t / path), contents) << path;
    for (const auto &path : c.absent) EXPECT_FALSE(file_exists(t / path)) << path;
}

INSTANTIATE_TEST_SUITE_P(
    AbsolutePathsAndDoubleDash, Arguments,
    ::testing::Values(
        ArgCase{"ExtractorOutputDirectoryIsAnAbsolutePath",
                "\"$LOOSENF\" a.zip target.txt \"$PWD/restore/\"",
                {{"restore/target.txt", "archived\n"}, {"target.txt", "old\n"}},
                {}},
        ArgCase{"ExtractorWithDirectoriesIntoAnAbsolutePath",
                "\"$LOOSENF\" -d a.zip \"$PWD/tree/\"",
                {{"tree/target.txt", "archived\n"}, {"tree/sub/deep.txt", "deep\n"}},
                {}},
        ArgCase{"ExtractorTestsAnArchiveNamedByAnAbsolutePath",
                "\"$LOOSENF\" -t \"$PWD/a.zip\"",
                {{"target.txt", "old\n"}},
                {"sub", "deep.txt"}},
        ArgCase{
            "ArchiverArchiveAndFileByAbsolutePaths",
            "\"$CINCH2\" \"$PWD/new.zip\" \"$PWD/src/target.txt\" && \"$LOOSENF\" -c new.zip > got",
            {{"got", "archived\n"}},
            {}},
        ArgCase{"NameBeginningWithDashAfterDoubleDash",
                "\"$CINCH2\" d.zip -- -n.txt && \"$LOOSENF\" -c d.zip -- -n.txt > got && "
                "mkdir o && cd o && \"$LOOSENF\" ../d.zip -- -n.txt",
                {{"got", "dash\n"}, {"o/-n.txt", "dash\n"}},
                {}},
        ArgCase{"SelfExtractorOutputDirectoryIsAnAbsolutePath",
                "./a.sfx -d \"$PWD/restore/\"",
                {{"restore/target.txt", "archived\n"}, {"restore/sub/deep.txt", "deep\n"}},
                {}},
        ArgCase{"SelfExtractorNameAfterDoubleDash",
                "cp \"$UNFURL2\" d.sfx && \"$CINCH2\" d.sfx -- -n.txt && mkdir o && cd o && "
                "../d.sfx -- -n.txt",
                {{"o/-n.txt", "dash\n"}},
                {}}),
    [](const auto &info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    ColonIsAnOrdinaryCharacter, Arguments,
    ::testing::Values(
        ArgCase{"AddedAndSelectedByItsName",
                "\"$CINCH2\" c.zip x:y.txt target.txt && \"$LOOSENF\" -c c.zip x:y.txt > got",
                {{"got", "colon\n"}},
                {}},
        ArgCase{"DeletedByItsName",
                "\"$CINCH2\" c.zip x:y.txt target.txt && \"$CINCH2\" -d c.zip x:y.txt && "
                "\"$LOOSENF\" -c c.zip > got",
                {{"got", "old\n"}},
                {}},
        ArgCase{"InTheArchiveName",
                "\"$CINCH2\" a:b target.txt && \"$LOOSENF\" -c a:b > got",
                {{"got", "old\n"}},
                {}},
        ArgCase{"SelectedInTheSelfExtractor",
                "cp \"$UNFURL2\" c.sfx && \"$CINCH2\" c.sfx x:y.txt target.txt && "
                "./c.sfx -c x:y.txt > got",
                {{"got", "colon\n"}},
                {}}),
    [](const auto &info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    DirectoryAsFileSpecification, Arguments,
    ::testing::Values(
        ArgCase{
            "NewcomersBackupWithRecursion",
            "\"$CINCH2\" \"$PWD/backup.zip\" -r src && \"$LOOSENF\" backup.zip \"$PWD/restore/\"",
            {{"restore/target.txt", "archived\n"}, {"restore/deep.txt", "deep\n"}},
            {}},
        ArgCase{"WithPathsBelowIt",
                "\"$CINCH2\" -rp p.zip src/ && \"$LOOSENF\" -d p.zip \"$PWD/restore/\"",
                {{"restore/target.txt", "archived\n"}, {"restore/sub/deep.txt", "deep\n"}},
                {}},
        ArgCase{"WithoutRecursionOnlyItsOwnFiles",
                "\"$CINCH2\" f.zip src && \"$LOOSENF\" -d f.zip \"$PWD/restore/\"",
                {{"restore/target.txt", "archived\n"}},
                {"restore/deep.txt", "restore/sub"}}),
    [](const auto &info) { return std::string(info.param.label); });

// Both extracting programs take an output directory up to the same length: with its '/' as long
// as the longest path the programs handle, and not one character more.
TEST(OutputDirectory, BothExtractingProgramsTakeTheSameLongest) {
    TempDir t;
    write_file(t / "f.txt", "f\n");
    ASSERT_EQ(run("cinch2", {"a.zip", "f.txt"}, t.path()).exit_code, 0);
    ASSERT_TRUE(make_sfx(t.path(), "a.sfx", {"f.txt"}));
    for (size_t len : {4094u, 4095u, 4096u}) {
        SCOPED_TRACE(len);
        // Entries are tested, so the directory named need not exist.
        const std::string dir = std::string(len - 1, 'd') + "/";
        const int want = len <= 4095 ? 0 : 10;
        EXPECT_EQ(run("loosenf", {"-t", "a.zip", dir}, t.path()).exit_code, want);
        EXPECT_EQ(sh("./a.sfx -t " + dir, t.path()).exit_code, want);
    }
}

// The settings file's directory may also be named by CINCH2_CFG, which a shell can export.
TEST(Settings, DirectoryNamedByCinch2Cfg) {
    TempDir t;
    ASSERT_TRUE(testsupport::make_dirs(t / "src/sub"));
    ASSERT_TRUE(testsupport::make_dirs(t / "cfg"));
    write_file(t / "src/top.txt", "top\n");
    write_file(t / "src/sub/deep.txt", "deep\n");
    write_file(t / "cfg/cinch2.cfg", "RECURSE YES\n");
    auto r = sh("CINCH2_CFG=\"$PWD/cfg\" \"$CINCH2\" r.zip src", t.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(zip_names(t / "r.zip"), (std::vector<std::string>{"top.txt", "deep.txt"}));
    r = sh("\"$CINCH2\" n.zip src", t.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(zip_names(t / "n.zip"), std::vector<std::string>{"top.txt"});
}

}  // namespace
