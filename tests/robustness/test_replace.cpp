// Replacing an existing file: the extractor and the self-extractor write the new file under a
// temporary name and rename it over the old one when it is complete. A hard link at the output
// name is never written through, and a failed extraction (damaged data, a full disk) leaves the
// old file byte for byte as it was, with no temporary file left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "robustness/helper_robust.h"
#include "support/support.h"

using namespace robust;
using testsupport::bin;
using testsupport::list_dir;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::write_file;
using testzip::stored;

namespace {

class Replace : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        out_ = root_ / "out";
        testsupport::make_dirs(out_);
        write_file(root_ / "outside.txt", "outside, untouched");
        write_file(out_ + "/old.txt", "the old file");
    }

    bool sfx() const { return GetParam() == "self-extractor"; }

    // Writes the archive (or the self-extracting file) and returns the command before options.
    std::vector<std::string> program(const std::vector<testzip::Entry> &entries) {
        const std::string archive = root_ / (sfx() ? "a.sfx" : "a.zip");
        write_file(archive, testzip::zip(entries, "", sfx() ? stub_prefix() : ""));
        chmod(archive.c_str(), 0755);
        if (sfx()) return {archive};
        return {bin("loosenf"), "../a.zip"};  // a leading '/' would make it an option
    }

    // Runs the program in the output directory with the options and answers.
    RunResult run(std::vector<std::string> argv, const std::vector<std::string> &options,
                  const std::string &answers = "") {
        argv.insert(argv.end(), options.begin(), options.end());
        return run_program(argv, answers, out_, 20);
    }

    testsupport::TempDir root_;
    std::string out_;
};

// A hard link at the output name to a file outside: the link is replaced, the file it shares its
// data with keeps its bytes. With -o and after answering y.
TEST_P(Replace, HardLinkAtOutputNameIsReplacedNotWrittenThrough) {
    const auto argv = program({stored("hl.txt", "new contents")});
    const struct {
        const char *what;
        std::vector<std::string> options;
        std::string answers;
    } cases[] = {{"-o", {"-o"}, ""}, {"answer y", {}, "y\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink((out_ + "/hl.txt").c_str());
        ASSERT_EQ(link((root_ / "outside.txt").c_str(), (out_ + "/hl.txt").c_str()), 0);
        const RunResult r = run(argv, c.options, c.answers);
        EXPECT_EQ(r.exit_code, sfx() && c.answers == "y\n" ? 1 : 0) << r.out << r.err;
        EXPECT_EQ(read_file(root_ / "outside.txt"), "outside, untouched");
        EXPECT_EQ(read_file(out_ + "/hl.txt"), "new contents");
        struct stat st;
        ASSERT_EQ(stat((out_ + "/hl.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(list_dir(out_), (std::vector<std::string>{"hl.txt", "old.txt"}));
    }
}

// A damaged entry (its CRC does not match) over an existing file: the old file stays, the run
// warns (exit code 1). Where no file stood, the damaged output is kept as before.
TEST_P(Replace, DamagedEntryLeavesTheOldFileAsItWas) {
    testzip::Entry bad = stored("old.txt", "damaged data");
    bad.crc = testzip::crc32("what it should have been");
    testzip::Entry bad_new = bad;
    bad_new.name = "new.txt";
    const auto argv = program({bad, bad_new});
    for (const std::string &answers : {std::string(), std::string("y\n")}) {
        SCOPED_TRACE(answers.empty() ? "-o" : "answer y");
        unlink((out_ + "/new.txt").c_str());
        const RunResult r =
            run(argv, answers.empty() ? std::vector<std::string>{"-o"} : std::vector<std::string>{},
                answers);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_EQ(read_file(out_ + "/old.txt"), "the old file");
        EXPECT_EQ(read_file(out_ + "/new.txt"), "damaged data");
        EXPECT_EQ(list_dir(out_), (std::vector<std::string>{"new.txt", "old.txt"}));
    }
}

// The disk fills up while the old file is being replaced (a file-size limit below the entry's
// size): exit code 50, the old file as it was, nothing else left.
TEST_P(Replace, FullDiskLeavesTheOldFileAsItWas) {
    const std::string big = text(200000, 7);
    auto argv = program({stored("old.txt", big)});
    argv.push_back("-o");
    const std::string out = out_;
    const int code = testsupport::run_in_child(
        [&] {
            if (chdir(out.c_str()) != 0) _exit(99);
            std::vector<char *> args;
            for (std::string &a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(98);
        },
        50000);
    EXPECT_EQ(code, 50);
    EXPECT_EQ(read_file(out_ + "/old.txt"), "the old file");
    EXPECT_EQ(list_dir(out_), std::vector<std::string>{"old.txt"});
}

// The summary of a run counts what it left alone: some line of standard output ends in the count.
bool summary_counts(const std::string &out, int count) {
    const std::string end = " " + std::to_string(count);
    size_t from = 0;
    while (from < out.size()) {
        size_t nl = out.find('\n', from);
        if (nl == std::string::npos) nl = out.size();
        const std::string line = out.substr(from, nl - from);
        if (line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0)
            return true;
        from = nl + 1;
    }
    return false;
}

// Symbolic links at output names (one to a directory outside, one dangling) are asked about like
// files; answered n they stay, replaced they are replaced themselves: no file appears at their
// targets. Without an answer the question means n, which the extractor does not count as a
// warning; the summary counts the files left.
TEST_P(Replace, LinkAtOutputNameIsAskedAbout) {
    testsupport::make_dirs(root_ / "outdir");
    const auto argv =
        program({stored("dirlink.txt", "new one"), stored("dangling.txt", "new two")});
    const struct {
        const char *what;
        std::vector<std::string> options;
        std::string answers;
        bool replaced;
        int exit_code;  // the extractor's; the self-extractor's question is a warning
    } cases[] = {
        {"answers n", {}, "n\nn\n", false, 0},
        {"no answers", {}, "", false, 0},
        {"answers y", {}, "y\ny\n", true, 0},
        {"-o", {"-o"}, "", true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clear_dir(out_);
        ASSERT_EQ(symlink((root_ / "outdir").c_str(), (out_ + "/dirlink.txt").c_str()), 0);
        ASSERT_EQ(symlink((root_ / "nothing").c_str(), (out_ + "/dangling.txt").c_str()), 0);
        const RunResult r = run(argv, c.options, c.answers);
        EXPECT_EQ(r.exit_code, sfx() && c.options.empty() ? 1 : c.exit_code) << r.out << r.err;
        struct stat st;
        for (const char *name : {"dirlink.txt", "dangling.txt"}) {
            ASSERT_EQ(lstat((out_ + "/" + name).c_str(), &st), 0) << name;
            EXPECT_EQ(S_ISLNK(st.st_mode), !c.replaced) << name;
        }
        if (c.replaced) {
            EXPECT_EQ(read_file(out_ + "/dirlink.txt"), "new one");
            EXPECT_EQ(read_file(out_ + "/dangling.txt"), "new two");
        } else {
            EXPECT_TRUE(summary_counts(r.out, 2)) << r.out;
        }
        EXPECT_TRUE(list_dir(root_ / "outdir").empty());
        EXPECT_FALSE(testsupport::file_exists(root_ / "nothing"));
        EXPECT_EQ(list_dir(out_), (std::vector<std::string>{"dangling.txt", "dirlink.txt"}));
    }
}

// Entries that reach one output name (the same last name without -d; one path written in
// several ways, or twice, with -d): the first is extracted, each later one is skipped with a
// warning (exit code 1) however the question would be answered, and the summary counts them.
TEST_P(Replace, ARunNeverReplacesAFileItWrote) {
    const auto flat = program({stored("a/copyright", "first"), stored("b/copyright", "second"),
                               stored("c/copyright", "third"), stored("readme", "new readme")});
    const struct {
        const char *what;
        std::vector<std::string> options;
        std::string answers;
    } cases[] = {{"-o", {"-o"}, ""}, {"answers y", {}, "y\ny\ny\ny\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clear_dir(out_);
        write_file(out_ + "/copyright", "from an earlier run");
        const RunResult r = run(flat, c.options, c.answers);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_EQ(read_file(out_ + "/copyright"), "first");
        EXPECT_EQ(read_file(out_ + "/readme"), "new readme");
        EXPECT_EQ(list_dir(out_), (std::vector<std::string>{"copyright", "readme"}));
        EXPECT_TRUE(summary_counts(r.out, 2)) << r.out;
    }

    clear_dir(out_);
    const auto paths = program({stored("x/dup", "one"), stored("x/dup", "two"),
                                stored("x/./dup", "three"), stored("x//dup", "four")});
    const RunResult r = run(paths, {"-d", "-o"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(read_file(out_ + "/x/dup"), "one");
    EXPECT_EQ(list_dir(out_ + "/x"), std::vector<std::string>{"dup"});
    EXPECT_TRUE(summary_counts(r.out, 3)) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Programs, Replace, ::testing::Values("extractor", "self-extractor"));

}  // namespace
