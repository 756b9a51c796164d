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

INSTANTIATE_TEST_SUITE_P(Programs, Replace, ::testing::Values("extractor", "self-extractor"));

}  // namespace
