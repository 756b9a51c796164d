// The percentage done of a large file or entry: shown in place on a terminal, replaced by the rest
// of the line, never written into a pipe, and without effect on what is archived or extracted.
#include <gtest/gtest.h>

#include "helper_cmdline.h"

using testsupport::read_file;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;
using namespace cmdtest;

namespace {

// The four characters over the percentage, then the cursor back where it began.
const std::string kErase = "\b\b\b\b    \b\b\b\b";

// A run shows a percentage when "100%" stands on the screen and is erased at once.
bool shows_percentage(const std::string &screen) {
    return screen.find("100%" + kErase) != std::string::npos;
}

class Progress : public ::testing::Test {
protected:
    TempDir dir_;
    void SetUp() override {
        // A large text file (above the 16 MiB from which a percentage is shown) and a small one.
        std::vector<uint8_t> big = testsupport::text_bytes(17u << 20, 7);
        ASSERT_TRUE(write_file(dir_ / "big.txt", big));
        ASSERT_TRUE(write_file(dir_ / "small.txt", std::string(100000, 'x')));
        ASSERT_EQ(run("cinch2", {"pipe.zip", "big.txt", "small.txt"}, dir_.path()).exit_code, 0);
    }
};

TEST_F(Progress, ArchiverShowsItOnATerminalOnlyAndWritesTheSameArchive) {
    const RunResult piped = run("cinch2", {"pipe.zip", "big.txt"}, dir_.path());
    EXPECT_EQ(piped.out.find('\b'), std::string::npos);
    EXPECT_EQ(piped.err.find('\b'), std::string::npos);
    // With one worker every block read moves the percentage, up to 100%. With several, the
    // writer shows how far a worker has come while it waits for it: how much of that is seen
    // depends on the machine (the worker may be done first), but whatever is shown is erased
    // before the line goes on, and the archive is the same.
    for (const char *jobs : {"--jobs=1", "--jobs=4"}) {
        const bool one = std::string(jobs) == "--jobs=1";
        const std::string name = std::string("tty") + jobs[7] + ".zip";
        const RunResult tty =
            on_terminal({testsupport::bin("cinch2"), jobs, name, "big.txt", "small.txt"}, dir_.path());
        ASSERT_EQ(tty.exit_code, 0) << jobs << tty.out;
        if (one) {
            EXPECT_TRUE(shows_percentage(tty.out)) << tty.out;
        }
        const size_t big = tty.out.find("big.txt"), small = tty.out.find("small.txt");
        ASSERT_NE(big, std::string::npos);
        ASSERT_NE(small, std::string::npos);
        // Only the large file's line has one, and its last percentage is erased before the ratio.
        EXPECT_EQ(tty.out.find('%', small), tty.out.rfind('%')) << jobs;  // the ratio's only
        const size_t ratio = tty.out.find('(', big);
        const size_t last = tty.out.rfind("%\b", ratio);
        if (last != std::string::npos && last > big) {
            EXPECT_NE(tty.out.find(kErase, last), std::string::npos) << jobs;
        }
        EXPECT_EQ(read_file(dir_ / name), read_file(dir_ / "pipe.zip")) << jobs;
    }
}

// The extractor shows it while a large entry is tested or extracted to a file, never while the
// entry's own bytes go to the console, and never into a pipe.
TEST_F(Progress, ExtractorShowsItForFilesAndTestsOnly) {
    struct Case {
        std::vector<std::string> args;
        bool shown;
    } cases[] = {
        {{"-t", "pipe.zip"}, true},
        {{"-o", "-d", "pipe.zip", "out/"}, true},
        {{"-c", "pipe.zip", "small.txt"}, false},
        {{"-t", "pipe.zip", "small.txt"}, false},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {testsupport::bin("loosenf")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult tty = on_terminal(argv, dir_.path());
        EXPECT_EQ(tty.exit_code, 0) << c.args[0] << tty.out;
        EXPECT_EQ(shows_percentage(tty.out), c.shown) << c.args[0] << " " << c.args.back();
        const RunResult piped = run("loosenf", c.args, dir_.path());
        EXPECT_EQ(piped.exit_code, 0);
        EXPECT_EQ(piped.out.find('\b'), std::string::npos) << c.args[0];
    }
    EXPECT_EQ(read_file(dir_ / "out/big.txt"), read_file(dir_ / "big.txt"));
}

}  // namespace
