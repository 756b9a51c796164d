// Faults injected into the archiver's write phase: a full disk (a file-size
// limit, or a small file system) under the temporary archive, the spill file
// and the copy back of -b; break signals at several points of a long write;
// files that vanish, shrink or stop being files between the scan and their
// compression. After each run the old archive is byte for byte what it was, or
// the new one is complete and passes the extractor's test and unzip's; no
// temporary or spill file is left; the exit code is the table's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "robustness/helper_robust.h"
#include "support/support.h"

using namespace robust;
using testsupport::bin;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::write_file;
using testzip::stored;

namespace {

// A scene: sources in src/ (the runs' working directory), the archive in
// arc/, the spill directory tmp/ (TMPDIR).
class Scene {
public:
    Scene() {
        testsupport::make_dirs(src());
        testsupport::make_dirs(arc());
        testsupport::make_dirs(tmp());
    }
    std::string src() const { return root_ / "src"; }
    std::string arc() const { return root_ / "arc"; }
    std::string tmp() const { return root_ / "tmp"; }
    std::string archive() const { return arc() + "/a.zip"; }
    std::string root() const { return root_.path(); }
    std::vector<std::string> env() const { return {"TMPDIR=" + tmp() + "/"}; }
    // The same with the variables that make the run stop at a point.
    std::vector<std::string> env(const PausePoint &pause) const {
        std::vector<std::string> e = env();
        for (const std::string &v : pause.env()) e.push_back(v);
        return e;
    }

    // Makes the old archive from files written into src/ under their names.
    std::string make_old(const std::vector<std::pair<std::string, std::string>> &files) {
        std::vector<std::string> argv = {bin("cinch2"), "../arc/a.zip"};
        for (const auto &f : files) {
            write_file(src() + "/" + f.first, f.second);
            argv.push_back(f.first);
        }
        const auto r = run_program(argv, "", src(), 60, env());
        EXPECT_EQ(r.exit_code, 0);
        for (const auto &f : files) unlink((src() + "/" + f.first).c_str());
        return read_file(archive());
    }

private:
    testsupport::TempDir root_;
};

// The outcome every faulty run must leave: the old archive as it was (or no
// archive when there was none), or a complete new one; nothing else in the
// archive's directory and the spill directory.
void expect_clean_outcome(const Scene &s, const std::string &old, bool may_complete) {
    const std::string now = read_file(s.archive());
    const bool existed = !old.empty();
    if (now != old || (!existed && testsupport::file_exists(s.archive()))) {
        EXPECT_TRUE(may_complete) << "the archive changed although the run failed";
        EXPECT_EQ(run_program({bin("loosenf"), "-t", "a.zip"}, "", s.arc(), 60).exit_code, 0);
        if (testsupport::require_tool("unzip")) {
            EXPECT_EQ(run_program({"/usr/bin/unzip", "-tq", "a.zip"}, "", s.arc(), 60).exit_code,
                      0);
        }
    }
    std::vector<std::string> expect_arc;
    if (testsupport::file_exists(s.archive())) expect_arc.push_back("a.zip");
    EXPECT_EQ(testsupport::list_dir(s.arc()), expect_arc)
        << "temporary files left beside the archive";
    EXPECT_TRUE(testsupport::list_dir(s.tmp()).empty()) << "spill file left";
}

// ---- a full disk, through a file-size limit ---------------------------------------------------

struct LimitCase {
    const char *what;
    bool old_archive;     // there is an archive to update
    bool old_big;         // ... and it is big (its copy hits the limit)
    const char *options;  // "" or an option
    size_t new_size;      // size of the text file added
    long limit;           // bytes
    bool shell_ignores_xfsz = true;
};

void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.what; }

class DiskFullByLimit : public ::testing::TestWithParam<LimitCase> {};

// Mostly the shell ignores SIGXFSZ before it sets the limit, so that a write
// over the limit fails as on a full disk. The archiver must also get there by
// itself: a limit signal that killed it would skip its clean-up.
TEST_P(DiskFullByLimit, FailsWithCode14AndLeavesNoTrace) {
    const LimitCase &c = GetParam();
    Scene s;
    std::string old;
    if (c.old_archive) old = s.make_old({{"old.dat", noise(c.old_big ? 300000 : 2000, 21)}});
    write_file(s.src() + "/new.txt", text(c.new_size, 22));
    std::string cmd = std::string(c.shell_ignores_xfsz ? "trap '' XFSZ; " : "") + "ulimit -f " +
                      std::to_string(c.limit / 512) + "; exec \"$0\" \"$@\"";
    std::vector<std::string> argv = {"/bin/sh", "-c", cmd, bin("cinch2")};
    if (*c.options) argv.push_back(c.options);
    argv.push_back("../arc/a.zip");
    argv.push_back("new.txt");
    const auto r = run_program(argv, "", s.src(), 60, s.env());
    EXPECT_EQ(r.exit_code, 14);
    expect_clean_outcome(s, old, false);
}

INSTANTIATE_TEST_SUITE_P(
    Archiver, DiskFullByLimit,
    ::testing::Values(
        LimitCase{"temporary archive", true, true, "", 3000, 100 * 1024},
        LimitCase{"spill file of a new archive", false, false, "-es", 2000000, 40 * 1024},
        LimitCase{"spill file beside an old archive", true, false, "", 3000000, 40 * 1024},
        LimitCase{"new archive written in place", false, false, "", 3000000, 600 * 1024},
        LimitCase{"temporary archive, limit signal left alone", true, true, "", 3000, 100 * 1024,
                  false}),
    [](const auto &info) {
        std::string n = info.param.what;
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// ---- a full disk, on a small file system --------------------------------------------------------

// True when a private mount namespace with a tmpfs can be made here.
bool small_fs_available(const std::string &probe) {
    if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) return false;
    testsupport::make_dirs(probe);
    const auto r = run_program({"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                "mount -t tmpfs -o size=4k tmpfs '" + probe + "' && echo mounted"},
                               "", "", 30);
    return r.exit_code == 0 && r.out.find("mounted") != std::string::npos;
}

// Runs `script` in a private mount namespace where a tmpfs of `kib` KiB is
// mounted on `mnt` and filled from `seed` first; afterwards the tmpfs contents
// are copied to `after`. Returns the script's exit code.
int run_on_small_fs(const std::string &mnt, int kib, const std::string &seed,
                    const std::string &after, const std::string &script,
                    const std::vector<std::string> &env) {
    testsupport::make_dirs(mnt);
    testsupport::make_dirs(after);
    const std::string whole = "mount -t tmpfs -o size=" + std::to_string(kib) + "k tmpfs '" + mnt +
                              "' || exit 200\n" + "cp -a '" + seed + "/.' '" + mnt + "/'\n" +
                              script + "\nrc=$?\ncp -a '" + mnt + "/.' '" + after +
                              "/'\nexit $rc\n";
    return run_program({"/usr/bin/unshare", "-m", "/bin/sh", "-c", whole}, "", "", 60, env)
        .exit_code;
}

class DiskFullOnSmallFs : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::TempDir probe;
        if (!small_fs_available(probe / "m"))
            GTEST_SKIP() << "no private mount namespace with a tmpfs here";
    }
};

// The archive's directory fills up while the temporary archive is written.
TEST_F(DiskFullOnSmallFs, TemporaryArchive) {
    Scene s;
    const std::string old = s.make_old({{"old.dat", noise(20000, 31)}});
    write_file(s.src() + "/big.dat", noise(200000, 32));
    const std::string mnt = s.root() + "/mnt", after = s.root() + "/after";
    const int rc = run_on_small_fs(
        mnt, 64, s.arc(), after,
        "cd '" + s.src() + "' && '" + bin("cinch2") + "' ../mnt/a.zip big.dat", s.env());
    EXPECT_EQ(rc, 14);
    EXPECT_EQ(testsupport::list_dir(after), std::vector<std::string>{"a.zip"});
    EXPECT_EQ(read_file(after + "/a.zip"), old);
    EXPECT_TRUE(testsupport::list_dir(s.tmp()).empty());
}

// The spill directory fills up while a big file is compressed.
TEST_F(DiskFullOnSmallFs, SpillFile) {
    Scene s;
    const std::string old = s.make_old({{"old.txt", text(5000, 33)}});
    write_file(s.src() + "/big.txt", text(3000000, 34));
    const std::string mnt = s.root() + "/mnt", after = s.root() + "/after";
    const std::string empty = s.root() + "/empty";
    testsupport::make_dirs(empty);
    const int rc =
        run_on_small_fs(mnt, 32, empty, after,
                        "cd '" + s.src() + "' && '" + bin("cinch2") + "' ../arc/a.zip big.txt",
                        {"TMPDIR=" + mnt + "/"});
    EXPECT_EQ(rc, 14);
    EXPECT_TRUE(testsupport::list_dir(after).empty()) << "spill file left";
    expect_clean_outcome(s, old, false);
}

// With -b the new archive is built elsewhere; there is no room to copy it
// back beside the archive: code 14, the old archive stays, the temporary
// archive is removed.
TEST_F(DiskFullOnSmallFs, CopyBackOfTemporaryPath) {
    Scene s;
    const std::string old = s.make_old({{"old.dat", noise(20000, 35)}});
    write_file(s.src() + "/big.dat", noise(100000, 36));
    const std::string elsewhere = s.root() + "/elsewhere";
    testsupport::make_dirs(elsewhere);
    const std::string mnt = s.root() + "/mnt", after = s.root() + "/after";
    const int rc = run_on_small_fs(
        mnt, 64, s.arc(), after,
        "cd '" + s.src() + "' && '" + bin("cinch2") + "' -b../elsewhere/ ../mnt/a.zip big.dat",
        s.env());
    EXPECT_EQ(rc, 14);
    EXPECT_EQ(testsupport::list_dir(after), std::vector<std::string>{"a.zip"});
    EXPECT_EQ(read_file(after + "/a.zip"), old);
    EXPECT_TRUE(testsupport::list_dir(elsewhere).empty()) << "temporary archive left";
}

// ---- break signals during a long write ---------------------------------------------------------

enum class When { temp_created, mid_write, spill_exists };

struct SignalCase {
    int sig;
    When when;
    bool old_archive;
};

const char *signal_name(int sig) {
    return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
}

std::string case_name(const SignalCase &c) {
    static const char *const points[] = {"temp_created", "mid_write", "spill_exists"};
    return std::string(signal_name(c.sig)) + "_" + points[static_cast<int>(c.when)] +
           (c.old_archive ? "_update" : "_new_archive");
}

void PrintTo(const SignalCase &c, std::ostream *os) { *os << case_name(c); }

class BreakDuringWrite : public ::testing::TestWithParam<SignalCase> {};

TEST_P(BreakDuringWrite, OldArchiveKeptAndNothingLeft) {
    const SignalCase &c = GetParam();
    Scene s;
    std::string old;
    if (c.old_archive) old = s.make_old({{"old.txt", text(50000, 41)}});
    std::vector<std::string> argv = {bin("cinch2"), "../arc/a.zip"};
    for (int i = 0; i < 6; ++i) {
        const std::string name = "big" + std::to_string(i) + ".txt";
        write_file(s.src() + "/" + name, text(4000000, 50 + i));
        argv.push_back(name);
    }
    // The point to strike, where the run stops until the signal ends it: the temporary archive
    // made, the first file's entry written into it (4 MB of text), or a spill file made.
    static const char *const points[] = {"created", "added", "spilled"};
    PausePoint pause(s.root(), points[static_cast<int>(c.when)]);
    const pid_t pid = spawn(argv, s.src(), s.env(pause));
    const bool reached = pause.reached(120);
    if (c.when == When::mid_write) {
        EXPECT_GT(file_size(testsupport::unnamed_file_in(pid, s.arc())), 500000);
    }
    if (c.when == When::spill_exists) {
        EXPECT_TRUE(has_open_file_in(pid, s.tmp()));
    }
    kill(pid, c.sig);
    const int code = wait_child(pid, 60);
    ASSERT_TRUE(reached) << "the run never reached the point to strike";
    // The signal reached a run that was far from done: it ends by it, and nothing changed.
    EXPECT_EQ(code, -c.sig);
    expect_clean_outcome(s, old, false);
}

INSTANTIATE_TEST_SUITE_P(Archiver, BreakDuringWrite,
                         ::testing::Values(SignalCase{SIGINT, When::temp_created, true},
                                           SignalCase{SIGINT, When::mid_write, true},
                                           SignalCase{SIGINT, When::spill_exists, true},
                                           SignalCase{SIGTERM, When::temp_created, true},
                                           SignalCase{SIGTERM, When::mid_write, true},
                                           SignalCase{SIGTERM, When::spill_exists, false},
                                           SignalCase{SIGHUP, When::mid_write, true},
                                           SignalCase{SIGHUP, When::spill_exists, true},
                                           SignalCase{SIGHUP, When::mid_write, false}),
                         [](const auto &info) { return case_name(info.param); });

// With -b the finished archive is copied back beside the old one; a break
// then is ignored, since the copy is the way to the one complete archive. The
// run is stopped where the copy begins (its file made, nothing copied yet),
// gets the signal there and is let go on: the archive ends up the new one.
TEST(BreakDuringCopyBack, IsIgnored) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        Scene s;
        const std::string old = s.make_old({{"old.txt", text(3000, 45)}});
        write_file(s.src() + "/big.dat", noise(2000000, 46));
        testsupport::make_dirs(s.root() + "/elsewhere");
        PausePoint pause(s.root(), "copying");
        const pid_t pid = spawn({bin("cinch2"), "-b../elsewhere/", "../arc/a.zip", "big.dat"},
                                s.src(), s.env(pause));
        const bool reached = pause.reached(240);
        kill(pid, sig);
        const bool released = reached && pause.release(60);
        const int code = wait_child(pid, 240);
        EXPECT_TRUE(released);
        ASSERT_TRUE(reached) << "the copy back never began";
        EXPECT_TRUE(code == 0 || code == -sig) << code;
        EXPECT_NE(read_file(s.archive()), old) << "the new archive was not put in place";
        expect_clean_outcome(s, old, true);
        EXPECT_TRUE(testsupport::list_dir(s.root() + "/elsewhere").empty());
    }
}

// A spill file has no name from the moment it exists, and neither has the temporary archive:
// even kill -9, which runs no clean-up, leaves none in the spill directory and nothing beside the
// archive.
TEST(KilledDuringCompression, LeavesNoSpillFile) {
    Scene s;
    const std::string old = s.make_old({{"old.txt", text(3000, 47)}});
    std::vector<std::string> argv = {bin("cinch2"), "../arc/a.zip"};
    for (int i = 0; i < 4; ++i) {
        const std::string name = "big" + std::to_string(i) + ".txt";
        write_file(s.src() + "/" + name, text(6000000, 48 + i));
        argv.push_back(name);
    }
    PausePoint pause(s.root(), "spilled");
    const pid_t pid = spawn(argv, s.src(), s.env(pause));
    const bool reached = pause.reached(120);
    EXPECT_TRUE(has_open_file_in(pid, s.tmp()));
    kill(pid, SIGKILL);
    EXPECT_EQ(wait_child(pid, 30), -SIGKILL);
    ASSERT_TRUE(reached) << "no spill file was ever made";
    EXPECT_TRUE(testsupport::list_dir(s.tmp()).empty()) << "spill file left";
    EXPECT_EQ(read_file(s.archive()), old);
    EXPECT_EQ(testsupport::list_dir(s.arc()), std::vector<std::string>{"a.zip"});
}

// kill -9 at any point of a run leaves the old archive as it was, or the new one complete, and
// nothing else: in the archive's directory, in the directory of -b and in the spill directory.
// The run is stopped at a named point (its temporary archive made; the new archive complete but
// not yet named) and killed there.
struct KillCase {
    const char *point;
    bool old_archive;
    bool elsewhere;  // -b: the new archive is built in another directory
};

std::string kill_case_name(const KillCase &c) {
    return std::string(c.point) + (c.old_archive ? "_update" : "_new_archive") +
           (c.elsewhere ? "_elsewhere" : "");
}

void PrintTo(const KillCase &c, std::ostream *os) { *os << kill_case_name(c); }

class KilledAtAPoint : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledAtAPoint, LeavesOneArchiveAndNothingElse) {
    const KillCase &c = GetParam();
    Scene s;
    std::string old;
    if (c.old_archive) old = s.make_old({{"old.txt", text(3000, 91)}});
    write_file(s.src() + "/big.txt", text(300000, 92));
    write_file(s.src() + "/noise.bin", noise(100000, 93));
    const std::string elsewhere = s.root() + "/elsewhere";
    testsupport::make_dirs(elsewhere);
    std::vector<std::string> argv = {bin("cinch2")};
    if (c.elsewhere) argv.push_back("-b../elsewhere/");
    for (const char *a : {"../arc/a.zip", "big.txt", "noise.bin"}) argv.push_back(a);
    PausePoint pause(s.root(), c.point);
    const pid_t pid = spawn(argv, s.src(), s.env(pause));
    const bool reached = pause.reached(120);
    kill(pid, SIGKILL);
    EXPECT_EQ(wait_child(pid, 30), -SIGKILL);
    ASSERT_TRUE(reached) << "the run never reached " << c.point;
    EXPECT_EQ(read_file(s.archive()), old);
    expect_clean_outcome(s, old, false);
    EXPECT_TRUE(testsupport::list_dir(elsewhere).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Archiver, KilledAtAPoint,
    ::testing::Values(KillCase{"created", false, false}, KillCase{"created", true, false},
                      KillCase{"complete", false, false}, KillCase{"complete", true, false},
                      KillCase{"created", true, true}, KillCase{"complete", true, true}),
    [](const auto &info) { return kill_case_name(info.param); });

// Stopped where the new archive is complete and let go on, the run puts it in place: the
// archive is the new one, with the old one's permission bits, and nothing else is left.
TEST(ReleasedAtAPoint, PutsTheNewArchiveInPlace) {
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere);
        Scene s;
        const std::string old = s.make_old({{"old.txt", text(3000, 94)}});
        chmod(s.archive().c_str(), 0751);
        write_file(s.src() + "/new.txt", text(20000, 95));
        testsupport::make_dirs(s.root() + "/elsewhere");
        std::vector<std::string> argv = {bin("cinch2"), "../arc/a.zip", "new.txt"};
        if (elsewhere) argv.insert(argv.begin() + 1, "-b../elsewhere/");
        PausePoint pause(s.root(), "complete");
        const pid_t pid = spawn(argv, s.src(), s.env(pause));
        const bool reached = pause.reached(120);
        // Still the old archive, and nothing else under a name.
        EXPECT_EQ(read_file(s.archive()), old);
        EXPECT_EQ(testsupport::list_dir(s.arc()), std::vector<std::string>{"a.zip"});
        const bool released = reached && pause.release(60);
        EXPECT_EQ(wait_child(pid, 60), 0);
        ASSERT_TRUE(reached);
        ASSERT_TRUE(released);
        const Layout l = parse_zip(read_file(s.archive()));
        ASSERT_TRUE(l.ok);
        EXPECT_EQ(l.entries.size(), 2u);
        expect_clean_outcome(s, old, true);
        EXPECT_TRUE(testsupport::list_dir(s.root() + "/elsewhere").empty());
        struct stat st;
        ASSERT_EQ(stat(s.archive().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0751u);
    }
}

// ---- files that change between the scan and their compression ---------------------------------

enum class Change { vanish, shrink, grow, become_directory, become_fifo };

struct ChangeCase {
    const char *what;
    Change change;
};

void PrintTo(const ChangeCase &c, std::ostream *os) { *os << c.what; }

class FileChangesAfterScan : public ::testing::TestWithParam<ChangeCase> {};

// Two big files come first; when the write phase has begun (the temporary
// archive exists) the last file named is changed before its turn comes. With
// one worker its turn is after the big files; with several, workers may have
// read it already, and the archive then holds what they read.
void change_after_scan(const ChangeCase &c, bool serial) {
    Scene s;
    const std::string old = s.make_old({{"old.txt", text(3000, 61)}});
    write_file(s.src() + "/big1.txt", text(8000000, 62));
    write_file(s.src() + "/big2.txt", text(8000000, 63));
    const std::string victim = s.src() + "/victim.txt";
    write_file(victim, text(100000, 64));
    std::vector<std::string> argv = {bin("cinch2"), "../arc/a.zip", "big1.txt", "big2.txt",
                                     "victim.txt"};
    if (serial) argv.insert(argv.begin() + 1, {"--jobs", "1"});
    PausePoint pause(s.root(), "created");
    const pid_t pid = spawn(argv, s.src(), s.env(pause));
    const bool reached = pause.reached(120);
    std::string expect_content;
    switch (c.change) {
    case Change::vanish:
        unlink(victim.c_str());
        break;
    case Change::shrink:
        expect_content = text(1000, 65);
        write_file(victim, expect_content);
        break;
    case Change::grow:
        expect_content = text(150000, 66);
        write_file(victim, expect_content);
        break;
    case Change::become_directory:
        unlink(victim.c_str());
        mkdir(victim.c_str(), 0755);
        break;
    case Change::become_fifo:
        unlink(victim.c_str());
        mkfifo(victim.c_str(), 0644);
        break;
    }
    const bool released = reached && pause.release(60);
    const int code = wait_child(pid, 120);
    ASSERT_TRUE(reached);
    ASSERT_TRUE(released);
    // A file that can no longer be read is left out with exit code 18; any other change is a
    // warning at most.
    // With several workers the file may have been read before the change: then it is archived
    // as it was and the run ends with 0 (checked against the entry below).
    const bool unreadable = c.change == Change::vanish || c.change == Change::become_directory ||
                            c.change == Change::become_fifo;
    if (serial || !unreadable) {
        EXPECT_EQ(code, unreadable ? 18 : 0);
    } else {
        EXPECT_TRUE(code == 18 || code == 0) << code;
    }
    expect_clean_outcome(s, old, true);
    const Layout l = parse_zip(read_file(s.archive()));
    bool has_victim = false;
    for (const CentralInfo &e : l.entries) has_victim |= e.name == "victim.txt";
    std::string got;
    if (has_victim) {
        testsupport::make_dirs(s.root() + "/out");
        EXPECT_EQ(run_program({bin("loosenf"), "-o", "../arc/a.zip", "victim.txt"}, "",
                              s.root() + "/out", 60)
                      .exit_code,
                  0);
        got = read_file(s.root() + "/out/victim.txt");
    }
    if (unreadable) {
        EXPECT_EQ(has_victim, code == 0);
        if (has_victim) {
            EXPECT_EQ(got, text(100000, 64));
        }
    }
    // Workers may have read the file before the change, or while it was being rewritten: the
    // entry then holds what they read (its CRC checked by the extraction above).
    if (!serial) return;
    if (!expect_content.empty()) {
        ASSERT_TRUE(has_victim);
        EXPECT_EQ(got, expect_content);
    }
    if (c.change == Change::vanish) {
        EXPECT_FALSE(has_victim);
    }
}

TEST_P(FileChangesAfterScan, ArchiveStaysValid) { change_after_scan(GetParam(), true); }
TEST_P(FileChangesAfterScan, ArchiveStaysValidWithWorkers) { change_after_scan(GetParam(), false); }

INSTANTIATE_TEST_SUITE_P(Archiver, FileChangesAfterScan,
                         ::testing::Values(ChangeCase{"vanish", Change::vanish},
                                           ChangeCase{"shrink", Change::shrink},
                                           ChangeCase{"grow", Change::grow},
                                           ChangeCase{"become_directory", Change::become_directory},
                                           ChangeCase{"become_fifo", Change::become_fifo}),
                         [](const auto &info) { return std::string(info.param.what); });

// The scan found a regular file; before its turn it is replaced by something that is not one: a
// FIFO that a writer holds open (reading it would wait forever), a FIFO without a writer (it would
// read as empty), a symbolic link to an endless device. It is left out with the warning of a file
// that cannot be read (exit code 18) while the other file is added, and the run never waits on it
// (the wait for its end is bounded, so a run that hangs fails).
enum class Replacement { fifo_with_writer, fifo_without_writer, link_to_device };

struct ReplaceCase {
    const char *what;
    Replacement how;
};

void PrintTo(const ReplaceCase &c, std::ostream *os) { *os << c.what; }

class NotARegularFileAfterScan : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(NotARegularFileAfterScan, IsLeftOutWithCode18) {
    const ReplaceCase &c = GetParam();
    Scene s;
    write_file(s.src() + "/keep.txt", text(5000, 81));
    const std::string victim = s.src() + "/victim.txt";
    write_file(victim, text(5000, 82));
    PausePoint pause(s.root(), "scanned");
    const pid_t pid =
        spawn({bin("cinch2"), "../arc/a.zip", "keep.txt", "victim.txt"}, s.src(), s.env(pause));
    const bool reached = pause.reached(60);
    unlink(victim.c_str());
    int holder = -1;
    switch (c.how) {
    case Replacement::fifo_with_writer:
        mkfifo(victim.c_str(), 0644);
        holder = open(victim.c_str(), O_RDWR | O_NONBLOCK);  // a writer that never writes
        break;
    case Replacement::fifo_without_writer:
        mkfifo(victim.c_str(), 0644);
        break;
    case Replacement::link_to_device:
        EXPECT_EQ(symlink("/dev/zero", victim.c_str()), 0);
        break;
    }
    const bool released = reached && pause.release(60);
    const int code = wait_child(pid, 60);
    if (holder >= 0) close(holder);
    ASSERT_TRUE(reached) << "the scan never ended";
    ASSERT_TRUE(released);
    EXPECT_EQ(code, 18);
    expect_clean_outcome(s, "", true);
    const Layout l = parse_zip(read_file(s.archive()));
    ASSERT_EQ(l.entries.size(), 1u);
    EXPECT_EQ(l.entries[0].name, "keep.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Archiver, NotARegularFileAfterScan,
    ::testing::Values(ReplaceCase{"fifo_with_writer", Replacement::fifo_with_writer},
                      ReplaceCase{"fifo_without_writer", Replacement::fifo_without_writer},
                      ReplaceCase{"link_to_device", Replacement::link_to_device}),
    [](const auto &info) { return std::string(info.param.what); });

// A big file cut short while it is being compressed (the spill file shows
// that its compression is under way): the archive must still be valid.
TEST(FileChangesDuringCompression, ShrinksWhileRead) {
    Scene s;
    const std::string old = s.make_old({{"old.txt", text(3000, 71)}});
    const std::string victim = s.src() + "/victim.txt";
    write_file(victim, text(16000000, 72));
    PausePoint pause(s.root(), "spilled");
    const pid_t pid = spawn({bin("cinch2"), "../arc/a.zip", "victim.txt"}, s.src(), s.env(pause));
    const bool reached = pause.reached(120);
    EXPECT_EQ(truncate(victim.c_str(), 70000), 0);
    const bool released = reached && pause.release(60);
    const int code = wait_child(pid, 120);
    ASSERT_TRUE(reached);
    ASSERT_TRUE(released);
    EXPECT_TRUE(code == 0 || code == 14) << code;
    expect_clean_outcome(s, old, code == 0);
}

// A file stored in an AES entry (AE-2, no CRC-32 stored) whose bytes change between its first
// reading (its compression, which does not pay) and its second (its writing): the entry must not
// pass for sound. Its authentication code cannot match, so readers report it as damaged.
TEST(FileChangesDuringCompression, ChangedStoredFileFailsAuthentication) {
    ASSERT_TRUE(testsupport::require_tool("7zz"));
    Scene s;
    const std::string victim = s.src() + "/victim.bin";
    write_file(victim, noise(2000000, 73));
    PausePoint pause(s.root(), "spilled");
    const pid_t pid = spawn({bin("cinch2"), "--aes", "-spw", "../arc/a.zip", "victim.bin"}, s.src(),
                            s.env(pause));
    const bool reached = pause.reached(120);
    {
        // the first bytes, read and counted already, are changed in place
        const int fd = open(victim.c_str(), O_WRONLY);
        EXPECT_EQ(pwrite(fd, "changed", 7, 100), 7);
        close(fd);
    }
    const bool released = reached && pause.release(60);
    const int code = wait_child(pid, 120);
    ASSERT_TRUE(reached);
    ASSERT_TRUE(released);
    ASSERT_EQ(code, 0);
    const Layout z = parse_zip(read_file(s.archive()));
    ASSERT_EQ(z.entries.size(), 1u);
    EXPECT_EQ(z.entries[0].method, 99);
    EXPECT_EQ(z.entries[0].csize64, 2000000u + 28);
    EXPECT_EQ(run_program({bin("loosenf"), "-t", "-spw", s.archive()}, "", s.root(), 60).exit_code,
              1);
    EXPECT_NE(
        run_program({testsupport::tool_path("7zz"), "t", "-ppw", s.archive()}, "", s.root(), 60)
            .exit_code,
        0);
}

// ---- a full disk while extracting ---------------------------------------------------------------

struct ExtractCase {
    const char *what;
    bool sfx;    // the self-extractor, else the extractor
    bool limit;  // a file-size limit, else a small file system
};

void PrintTo(const ExtractCase &c, std::ostream *os) { *os << c.what; }

class ExtractionDiskFull : public ::testing::TestWithParam<ExtractCase> {};

// The extractor and the self-extractor end with code 50 and delete the
// partial file, whether the disk is really full (a small file system) or a
// file-size limit stops the write (which must not kill them either).
TEST_P(ExtractionDiskFull, PartialFileDeletedAndCode50) {
    const ExtractCase &c = GetParam();
    testsupport::TempDir t;
    if (!c.limit && !small_fs_available(t / "probe"))
        GTEST_SKIP() << "no private mount namespace with a tmpfs here";
    const std::vector<testzip::Entry> entries = {stored("a.txt", "small"),
                                                 stored("big.dat", noise(300000, 81))};
    write_file(t / "a.zip", testzip::zip(entries));
    write_file(t / "a.sfx", testzip::zip(entries, "", stub_prefix()));
    chmod((t / "a.sfx").c_str(), 0755);
    // Both output directories are beside the archives.
    const std::string prog = c.sfx ? "'" + t / "a.sfx" + "'" : "'" + bin("loosenf") + "' ../a.zip";
    const std::string out = t / "out";
    int code;
    if (c.limit) {
        testsupport::make_dirs(out);
        code = run_program({"/bin/sh", "-c", "cd '" + out + "' && ulimit -f 200 && exec " + prog},
                           "", "", 30)
                   .exit_code;
    } else {
        const std::string empty = t / "empty";
        testsupport::make_dirs(empty);
        code = run_on_small_fs(t / "mnt", 100, empty, out, "cd '" + t / "mnt" + "' && " + prog, {});
    }
    EXPECT_EQ(code, 50);
    EXPECT_EQ(testsupport::list_dir(out), std::vector<std::string>{"a.txt"})
        << "the partial file must be deleted";
}

INSTANTIATE_TEST_SUITE_P(Programs, ExtractionDiskFull,
                         ::testing::Values(ExtractCase{"extractor_small_fs", false, false},
                                           ExtractCase{"extractor_size_limit", false, true},
                                           ExtractCase{"self_extractor_small_fs", true, false},
                                           ExtractCase{"self_extractor_size_limit", true, true}),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
