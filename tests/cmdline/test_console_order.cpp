// Console text is buffered, yet reaches its reader in the order it was printed: standard output
// and standard error sharing one pipe interleave as the lines were written, and a question stands
// in full before the program reads its answer.
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "helper_cmdline.h"
#include "support/zipbuild.h"

using testsupport::bin;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
using namespace cmdtest;

namespace {

std::vector<std::string> lines_with_ends(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

// 400 good entries (more text than one buffer's worth before the first warning), one whose CRC
// is wrong, one whose name leads out of the output directory, one good entry last.
std::string warning_archive() {
    std::vector<testzip::Entry> entries;
    for (int i = 0; i < 400; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file%03d.txt", i);
        entries.push_back(testzip::stored(name, "x\n"));
    }
    testzip::Entry bad = testzip::stored("bad.txt", "bravo\n");
    bad.crc = 0x12345678;
    entries.push_back(bad);
    entries.push_back(testzip::stored("../up.txt", "up\n"));
    entries.push_back(testzip::stored("last.txt", "last\n"));
    return testzip::zip(entries);
}

struct OrderCase {
    const char *label;
    const char *args;  // loosenf's arguments, in a directory holding w.zip and o/
};

class SharedPipe : public ::testing::TestWithParam<OrderCase> {};

// On one pipe, the first warning continues the line of the entry it is about (as on a shared
// terminal), later warnings follow it as lines of their own, and everything else comes exactly
// as standard output carries it alone.
TEST_P(SharedPipe, WarningsComeWhereTheyWerePrinted) {
    TempDir t;
    // Each run in a directory of its own, so that the second finds no files of the first.
    for (const char *d : {"apart", "shared"}) {
        ASSERT_TRUE(testsupport::make_dirs(t / (std::string(d) + "/o")));
        ASSERT_TRUE(write_file(t / (std::string(d) + "/w.zip"), warning_archive()));
    }
    const std::string args = GetParam().args;
    const auto apart = sh("\"$LOOSENF\" " + args + " >../out 2>../err", t / "apart");
    ASSERT_EQ(apart.exit_code, 1);
    const auto shared = sh("\"$LOOSENF\" " + args + " 2>&1", t / "shared");
    ASSERT_EQ(shared.exit_code, 1);

    const auto out = lines_with_ends(read_file(t / "out"));
    const auto err = lines_with_ends(read_file(t / "err"));
    ASSERT_FALSE(err.empty());
    std::string expected;
    bool placed = false;
    for (const std::string &line : out) {
        if (!placed && line.find("bad.txt") != std::string::npos) {
            expected += line.substr(0, line.size() - 1) + err[0];
            for (size_t k = 1; k < err.size(); ++k) expected += err[k];
            placed = true;
        } else {
            expected += line;
        }
    }
    ASSERT_TRUE(placed);
    EXPECT_GT(expected.size(), 8192u);
    EXPECT_EQ(shared.out, expected);
}

INSTANTIATE_TEST_SUITE_P(Loosenf, SharedPipe,
                         ::testing::Values(OrderCase{"test", "-t w.zip"},
                                           OrderCase{"extract", "w.zip o/"}),
                         [](const auto &info) { return std::string(info.param.label); });

// A program started with its standard input on one pipe and its standard output and error on
// another.
struct Child {
    pid_t pid = -1;
    int input = -1;   // write end of its standard input
    int output = -1;  // read end of its standard output and error
};

Child start(const std::vector<std::string> &argv, const std::string &cwd) {
    int in[2], out[2];
    Child c;
    if (pipe(in) != 0 || pipe(out) != 0) return c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    c.input = in[1];
    c.output = out[0];
    return c;
}

// Waits until the child blocks reading its standard input (true), or has ended (false). The
// kernel shows a blocked process's system call in /proc: number 0 (read), first argument 0.
bool blocked_reading_input(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    for (;;) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) return false;
        std::ifstream f(path);
        std::string number, first;
        if (f >> number >> first && number == "0" && first == "0x0") return true;
        sched_yield();
    }
}

// What the pipe holds now, without waiting for more.
std::string drain_now(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    fcntl(fd, F_SETFL, flags);
    return s;
}

struct QuestionCase {
    const char *label;
    std::vector<std::string> argv;  // program name, then its arguments
    std::string shown;              // must be on the screen when the answer is read
    std::string answer;
    std::string file, file_after;  // a file and a text it holds after the run
};

class Question : public ::testing::TestWithParam<QuestionCase> {};

TEST_P(Question, StandsBeforeTheAnswerIsRead) {
    const QuestionCase &q = GetParam();
    TempDir t;
    ASSERT_TRUE(testsupport::make_dirs(t / "o"));
    ASSERT_TRUE(write_file(t / "o/a.txt", "old\n"));
    ASSERT_TRUE(write_file(t / "w.zip", testzip::zip({testzip::stored("a.txt", "new\n")})));
    ASSERT_TRUE(write_file(t / "note.txt", "note\n"));
    ASSERT_EQ(run("cinch2", {"c.zip", "note.txt"}, t.path()).exit_code, 0);

    std::vector<std::string> argv = q.argv;
    argv[0] = bin(argv[0]);
    Child c = start(argv, t.path());
    ASSERT_GT(c.pid, 0);
    const bool asked = blocked_reading_input(c.pid);
    const std::string before = drain_now(c.output);
    if (write(c.input, q.answer.data(), q.answer.size()) < 0) ADD_FAILURE() << "answer not sent";
    close(c.input);
    std::string rest;
    char buf[4096];
    ssize_t n;
    while ((n = read(c.output, buf, sizeof buf)) > 0) rest.append(buf, static_cast<size_t>(n));
    close(c.output);
    int status = 0;
    waitpid(c.pid, &status, 0);

    ASSERT_TRUE(asked) << before << rest;
    EXPECT_NE(before.find(q.shown), std::string::npos) << before;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << before << rest;
    EXPECT_NE(read_file(t / q.file).find(q.file_after), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Question,
    ::testing::Values(
        QuestionCase{"overwrite", {"loosenf", "w.zip", "o/"}, "o/a.txt", "y\n", "o/a.txt", "new\n"},
        QuestionCase{"entry_comment",
                     {"cinch2", "-c", "c.zip"},
                     "note.txt",
                     "typed remark\n",
                     "c.zip",
                     "typed remark"}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
