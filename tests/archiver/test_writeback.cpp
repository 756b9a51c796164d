// The new archive's writeback is started as it is written, a step at a time, so that the fsync
// before it takes its name has little left: the steps themselves (unit), and archives of one
// step and of several, written in place and built elsewhere with -b, read back whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archiver/helper_archive.h"
#include "archiver/writeback.h"
#include "support/support.h"

using namespace archtest;
using testsupport::TempDir;

TEST(ArchiverWriteback, StartsOnlyWhenAStepIsWaiting) {
    struct Case {
        int handle;
        uint64_t begun, written, due;
    };
    const Case cases[] = {
        {-1, 0, 3 * WRITEBACK_STEP, 0},                               // no file: nothing
        {5, 0, 0, 0},                                                 // nothing written
        {5, 0, WRITEBACK_STEP - 1, 0},                                // less than a step
        {5, 0, WRITEBACK_STEP, WRITEBACK_STEP},                       // exactly one
        {5, 0, WRITEBACK_STEP + 4096, WRITEBACK_STEP + 4096},         // all that waits
        {5, WRITEBACK_STEP, 2 * WRITEBACK_STEP - 1, 0},               // a step begun before
        {5, WRITEBACK_STEP, 3 * WRITEBACK_STEP, 2 * WRITEBACK_STEP},  // from the mark on
        {5, 2 * WRITEBACK_STEP, WRITEBACK_STEP, 0},                   // never backwards
    };
    for (const Case &c : cases) {
        const writeback_mark m = {c.handle, c.begun};
        EXPECT_EQ(writeback_due(m, c.written), c.due)
            << c.handle << " " << c.begun << " " << c.written;
    }
}

TEST(ArchiverWriteback, MarkMovesOnlyWhenStarted) {
    TempDir td;
    const std::string path = td / "f";
    put_file(path, "x");
    const int h = open(path.c_str(), O_RDWR);
    ASSERT_GE(h, 0);
    writeback_mark m = {h, 0};
    writeback_advance(m, WRITEBACK_STEP - 1);
    EXPECT_EQ(m.begun, 0u);
    writeback_advance(m, WRITEBACK_STEP + 10);
    EXPECT_EQ(m.begun, WRITEBACK_STEP + 10);
    close(h);
}

// Archives shorter than a step and of several steps, new, updated in place and updated through
// a temporary archive elsewhere (-b, whose copy is written back): every byte comes back.
TEST(ArchiverLargeOutput, EveryByteIsReadBack) {
    struct Case {
        const char *what;
        size_t big;      // bytes of the file added to the archive
        bool update;     // the archive exists before
        bool elsewhere;  // -b
    };
    const size_t steps = static_cast<size_t>(WRITEBACK_STEP);
    const Case cases[] = {{"short new", 3000, false, false},
                          {"long new", 2 * steps + 777, false, false},
                          {"short update", 3000, true, false},
                          {"long update", 2 * steps + 777, true, false},
                          {"long update built elsewhere", 2 * steps + 777, true, true}};
    for (const Case &c : cases) {
        TempDir td;
        testsupport::make_dirs(td / "tmpdir");
        const std::vector<uint8_t> noise = testsupport::random_bytes(c.big, 7);
        const std::string big(noise.begin(), noise.end());
        put_file(td / "big.bin", big);
        put_file(td / "small.txt", "small\n");
        if (c.update) {
            ASSERT_EQ(cinch(td.path(), {"-e0", "arc", "small.txt"}).exit_code, 0) << c.what;
        }
        std::vector<std::string> args = {"-e0", "arc", "big.bin"};
        if (c.elsewhere) args.insert(args.begin(), "-btmpdir/");
        ASSERT_EQ(cinch(td.path(), args).exit_code, 0) << c.what;
        const ZipInfo z = read_zip(td / "arc.zip");
        EXPECT_EQ(z.entries.size(), c.update ? 2u : 1u) << c.what;
        EXPECT_TRUE(entry_bytes(td / "arc.zip", "big.bin") == big) << c.what;
        EXPECT_TRUE(testsupport::list_dir(td / "tmpdir").empty()) << c.what;
        expect_valid(td / "arc.zip");
    }
}
