// End-to-end tests of cinch2's failures: every exit code of its table, and the promise that a
// failed or broken run leaves the old archive byte-identical and no temporary file behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archiver/helper_archive.h"
#include "base/zipfmt.h"
#include "support/support.h"
#include "support/zipbuild.h"

using archtest::cinch;
using archtest::expect_valid;
using archtest::put_file;
using archtest::read_zip;
using testsupport::list_dir;
using testsupport::read_file;
using testsupport::TempDir;

namespace {

// A small archive in td: arc.zip holding a.txt; returns its bytes.
std::string make_archive(const TempDir &td) {
    put_file(td / "a.txt", std::string(1000, 'a') + "\n");
    EXPECT_EQ(cinch(td.path(), {"arc", "a.txt"}).exit_code, 0);
    return read_file(td / "arc.zip");
}

TEST(ArchiverFailures, HelpAndConflictsEndWithSixteen) {
    TempDir td;
    const auto before = make_archive(td);
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"-h", "arc"}, 16},
        {{"-y", "arc"}, 16},
        {{"-s", "arc"}, 16},
        {{"-x", "arc"}, 16},
        {{"-vq", "arc"}, 16},
        {{"-ad", "arc", "a.txt"}, 16},
        {{"-fu", "arc"}, 16},
        {{"-mi", "arc"}, 16},
        {{"-vz", "arc"}, 16},
        {{"-v", "-d", "arc"}, 16},
        {{"-r"}, 16},
        {{"-e9", "arc"}, 16},
        {{"-j1", "arc"}, 16},
        {{"-a", "arc", "a.txt"}, 0},
        {{"-ex4", "arc", "a.txt"}, 0},
        {{"-e3", "arc", "a.txt"}, 0},
        {{"-uc", "arc"}, 0},
        {{"-mu", "arc", "none"}, 18},
    };
    for (const auto &c : cases) {
        auto r = cinch(td.path(), c.args);
        EXPECT_EQ(r.exit_code, c.code) << c.args[0];
        if (c.code == 16) {
            EXPECT_EQ(read_file(td / "arc.zip"), before) << c.args[0];
        }
    }
    EXPECT_EQ(cinch(td.path(), {"-az", "arc", "a.txt"}, "comment\n").exit_code, 0);
}

TEST(ArchiverFailures, MissingArchiveOrListFile) {
    TempDir td;
    for (const char *cmd : {"-d", "-f", "-v"}) {
        auto r = cinch(td.path(), {cmd, "none", "*.*"});
        EXPECT_EQ(r.exit_code, 13) << cmd;
        EXPECT_FALSE(testsupport::file_exists(td / "none.zip")) << cmd;
    }
    EXPECT_EQ(cinch(td.path(), {"arc", "@missing.lst"}).exit_code, 13);
}

TEST(ArchiverFailures, ListFilesNameTheFiles) {
    TempDir td;
    put_file(td / "a.txt", "a\n");
    put_file(td / "b.txt", "b\n");
    put_file(td / "c.txt", "c\n");
    put_file(td / "list", "  a.txt\r\nc.txt   \n");
    // A list file before the archive name is still a list file.
    ASSERT_EQ(cinch(td.path(), {"@list", "arc"}).exit_code, 0);
    EXPECT_EQ(read_zip(td / "arc.zip").names(), (std::vector<std::string>{"a.txt", "c.txt"}));
}

TEST(ArchiverFailures, DamagedOldArchiveIsLeftAlone) {
    struct Case {
        std::string bytes;
        int code;
    } cases[] = {
        {"PK\x05\x06short", 2},
        {std::string(3000, 'x'), 3},
        // An end record whose central directory lies beyond the end of the file.
        {std::string("PK\x05\x06\0\0\0\0\x01\0\x01\0\x2e\0\0\0\0\x10\0\0\0\0", 22), 3},
    };
    for (const auto &c : cases) {
        TempDir td;
        put_file(td / "arc.zip", c.bytes);
        put_file(td / "a.txt", "a\n");
        auto r = cinch(td.path(), {"arc", "a.txt"});
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_EQ(read_file(td / "arc.zip"), c.bytes);
        EXPECT_EQ(list_dir(td.path()), (std::vector<std::string>{"a.txt", "arc.zip"}));
    }
}

TEST(ArchiverFailures, NothingToDo) {
    TempDir td;
    const auto before = make_archive(td);
    EXPECT_EQ(cinch(td.path(), {"-u", "arc", "a.txt"}).exit_code, 12);
    EXPECT_EQ(cinch(td.path(), {"arc", "*.none"}).exit_code, 12);
    EXPECT_EQ(cinch(td.path(), {"-d", "arc"}).exit_code, 12);
    EXPECT_EQ(read_file(td / "arc.zip"), before);
    // An archive created by a run with nothing to add is removed again.
    EXPECT_EQ(cinch(td.path(), {"new", "*.none"}).exit_code, 12);
    EXPECT_FALSE(testsupport::file_exists(td / "new.zip"));
}

TEST(ArchiverFailures, ArchiveThatCannotBeOpenedForWriting) {
    TempDir td;
    testsupport::make_dirs(td / "dir.zip");
    put_file(td / "a.txt", "a\n");
    EXPECT_EQ(cinch(td.path(), {"dir.zip", "a.txt"}).exit_code, 15);
    // A directory that does not exist: the archive cannot be created.
    EXPECT_EQ(cinch(td.path(), {"nodir/arc", "a.txt"}).exit_code, 1);
}

TEST(ArchiverFailures, UnreadableFileIsLeftOutWithExitCode18) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir td;
    put_file(td / "a.txt", "a\n");
    put_file(td / "b.txt", "b\n");
    chmod((td / "b.txt").c_str(), 0);
    auto r = cinch(td.path(), {"arc", "*.txt"});
    EXPECT_EQ(r.exit_code, 18);
    EXPECT_EQ(read_zip(td / "arc.zip").names(), std::vector<std::string>{"a.txt"});
    expect_valid(td / "arc.zip");
}

// A temporary name already taken is never overwritten; an archive that carries the temporary
// extension itself is updated correctly.
TEST(ArchiverFailures, TemporaryNameCollisions) {
    TempDir td;
    const auto before = make_archive(td);
    put_file(td / "arc.tmp", "precious");
    put_file(td / "b.txt", "b\n");
    ASSERT_EQ(cinch(td.path(), {"arc", "b.txt"}).exit_code, 0);
    EXPECT_EQ(read_file(td / "arc.tmp"), "precious");
    EXPECT_EQ(read_zip(td / "arc.zip").entries.size(), 2u);
    expect_valid(td / "arc.zip");

    ASSERT_EQ(rename((td / "arc.zip").c_str(), (td / "x.tmp").c_str()), 0);
    put_file(td / "c.txt", "c\n");
    ASSERT_EQ(cinch(td.path(), {"x.tmp", "c.txt"}).exit_code, 0);
    EXPECT_EQ(read_zip(td / "x.tmp").entries.size(), 3u);
    expect_valid(td / "x.tmp");
    EXPECT_EQ(list_dir(td.path()),
              (std::vector<std::string>{"a.txt", "arc.tmp", "b.txt", "c.txt", "x.tmp"}));
    (void)before;
}

// Compressed output larger than one work buffer goes through a spill file, which is gone
// afterwards; the entry is written byte for byte.
TEST(ArchiverFailures, SpillFileIsRemoved) {
    TempDir td;
    testsupport::make_dirs(td / "tmp");
    const auto text = testsupport::text_bytes(600000, 3);
    auto rnd = testsupport::random_bytes(300000, 5);
    std::string mixed(text.begin(), text.end());
    // Random runs keep the compressed form above one buffer but below the file's size.
    mixed.insert(mixed.begin() + 1000, rnd.begin(), rnd.end());
    put_file(td / "big.txt", mixed);
    auto r = cinch(td.path(), {"arc", "big.txt"}, "", {"TMPDIR=" + (td / "tmp/")});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(list_dir(td / "tmp").empty());
    const auto z = read_zip(td / "arc.zip");
    ASSERT_EQ(z.entries.size(), 1u);
    expect_valid(td / "arc.zip");
    if (testsupport::require_tool("unzip")) {
        EXPECT_EQ(archtest::entry_bytes(td / "arc.zip", "big.txt"), mixed);
    }
}

TEST(ArchiverFailures, DiskFullKeepsTheOldArchive) {
    TempDir td;
    testsupport::make_dirs(td / "tmp");
    const auto before = make_archive(td);
    const auto rnd = testsupport::random_bytes(400000, 9);
    put_file(td / "big.bin", std::string(rnd.begin(), rnd.end()));
    // Writes beyond 200 KiB fail (the signal of the limit is ignored, so the write reports it).
    auto r = testsupport::run_program(
        {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 200; exec \"$0\" arc big.bin",
         archtest::program("cinch2")},
        "", td.path(), 60, {"TMPDIR=" + (td / "tmp/")});
    EXPECT_EQ(r.exit_code, 14) << r.out << r.err;
    EXPECT_EQ(read_file(td / "arc.zip"), before);
    EXPECT_EQ(list_dir(td.path()),
              (std::vector<std::string>{"a.txt", "arc.zip", "big.bin", "tmp"}));
    EXPECT_TRUE(list_dir(td / "tmp").empty());
}

// A running cinch2 stopped at a point (PAUSE_POINT), with its standard input held open.
struct Waiting {
    pid_t pid = -1;
    int in = -1;
    TempDir stop;  // the stop point's FIFO, away from the archive's directory
    std::unique_ptr<testsupport::PausePoint> pause;
};

// Starts cinch2 in cwd; it stops at `point`, which it must reach. With out_read, standard
// output is a pipe whose read end is handed back (else /dev/null).
void start_at(Waiting &w, const char *point, const std::string &cwd,
              const std::vector<std::string> &args, int *out_read = nullptr) {
    w.pause = std::make_unique<testsupport::PausePoint>(w.stop.path(), point);
    const std::vector<std::string> env = w.pause->env();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int o[2] = {-1, -1};
    if (out_read) {
        ASSERT_EQ(pipe(o), 0);
    }
    w.pid = fork();
    if (w.pid == 0) {
        dup2(p[0], 0);
        close(p[0]);
        close(p[1]);
        if (out_read) {
            dup2(o[1], 1);
            close(o[0]);
            close(o[1]);
        } else {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
        }
        for (const std::string &v : env) putenv(const_cast<char *>(v.c_str()));
        if (chdir(cwd.c_str()) != 0) _exit(127);
        const std::string prog = archtest::program("cinch2");
        std::vector<char *> argv = {const_cast<char *>(prog.c_str())};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(p[0]);
    w.in = p[1];
    if (out_read) {
        close(o[1]);
        *out_read = o[0];
    }
    ASSERT_TRUE(w.pause->reached(120)) << "the run never reached " << point;
}

int finish(Waiting &w) {
    close(w.in);
    int status = 0;
    waitpid(w.pid, &status, 0);
    return status;
}

// A break while b.txt's data is in the temporary archive (the run stopped there) ends the run by
// the signal and leaves the old archive as it was.
TEST(ArchiverFailures, BreakDuringTheWriteLeavesTheOldArchive) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir td;
        const auto before = make_archive(td);
        put_file(td / "b.txt", std::string(5000, 'b'));
        Waiting w;
        ASSERT_NO_FATAL_FAILURE(start_at(w, "added", td.path(), {"arc", "b.txt"}));
        kill(w.pid, sig);
        const int status = finish(w);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(read_file(td / "arc.zip"), before);
        EXPECT_EQ(list_dir(td.path()), (std::vector<std::string>{"a.txt", "arc.zip", "b.txt"}));
    }
}

// Output whose reader went away (cinch2 ... | head) ends the run as a break does: the old archive
// stays as it was and no temporary archive is left.
TEST(ArchiverFailures, ClosedOutputLeavesTheOldArchive) {
    TempDir td;
    const auto before = make_archive(td);
    put_file(td / "b.txt", std::string(5000, 'b'));
    put_file(td / "c.txt", std::string(5000, 'c'));
    int out = -1;
    Waiting w;
    ASSERT_NO_FATAL_FAILURE(
        start_at(w, "created", td.path(), {"-ac", "arc", "b.txt", "c.txt"}, &out));
    close(out);
    ASSERT_TRUE(w.pause->release(60));
    ASSERT_EQ(write(w.in, "\n\n", 2), 2);
    const int status = finish(w);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    EXPECT_EQ(read_file(td / "arc.zip"), before);
    EXPECT_EQ(list_dir(td.path()),
              (std::vector<std::string>{"a.txt", "arc.zip", "b.txt", "c.txt"}));
}

// Files that vanish between the scan and their turn in the write phase: a warning each, the old
// entry stays as it was (sizes, CRC and data), a new one is left out, and a moved file that was not
// archived is not deleted. The run stops once its temporary archive is made, before any file is
// read.
TEST(ArchiverFailures, FilesThatCannotBeOpenedDuringTheWrite) {
    TempDir td;
    put_file(td / "x.txt", "old x\n");
    put_file(td / "y.txt", "old y data\n");
    ASSERT_EQ(cinch(td.path(), {"arc", "x.txt", "y.txt"}).exit_code, 0);
    const auto before = read_zip(td / "arc.zip");
    put_file(td / "x.txt", "new x, longer\n");
    put_file(td / "y.txt", "new y\n");
    put_file(td / "n1.txt", "n1\n");
    put_file(td / "n2.txt", "n2\n");
    Waiting w;
    ASSERT_NO_FATAL_FAILURE(
        start_at(w, "created", td.path(), {"-m", "arc", "x.txt", "y.txt", "n1.txt", "n2.txt"}));
    // y.txt becomes a directory (it cannot be opened, and must survive the move); n2.txt goes.
    ASSERT_EQ(unlink((td / "y.txt").c_str()), 0);
    ASSERT_EQ(mkdir((td / "y.txt").c_str(), 0755), 0);
    ASSERT_EQ(unlink((td / "n2.txt").c_str()), 0);
    ASSERT_TRUE(w.pause->release(60));
    const int status = finish(w);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 18);  // some files could not be read
    const auto z = read_zip(td / "arc.zip");
    ASSERT_EQ(z.names(), (std::vector<std::string>{"x.txt", "y.txt", "n1.txt"}));
    EXPECT_EQ(z.find("x.txt")->usize, 14u);
    const auto *y = z.find("y.txt");
    const auto *old_y = before.find("y.txt");
    EXPECT_EQ(y->usize, old_y->usize);
    EXPECT_EQ(y->crc, old_y->crc);
    EXPECT_EQ(y->date, old_y->date);
    expect_valid(td / "arc.zip");
    if (testsupport::require_tool("unzip")) {
        EXPECT_EQ(archtest::entry_bytes(td / "arc.zip", "y.txt"), "old y data\n");
    }
    // Moved: x.txt and n1.txt; y.txt (not archived) stays.
    EXPECT_EQ(list_dir(td.path()), (std::vector<std::string>{"arc.zip", "y.txt"}));
}

TEST(ArchiverFailures, BreakWhileCreatingRemovesTheNewArchive) {
    TempDir td;
    put_file(td / "b.txt", "b\n");
    Waiting w;
    ASSERT_NO_FATAL_FAILURE(start_at(w, "created", td.path(), {"new", "b.txt"}));
    kill(w.pid, SIGINT);
    const int status = finish(w);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(list_dir(td.path()), std::vector<std::string>{"b.txt"});
}

}  // namespace
