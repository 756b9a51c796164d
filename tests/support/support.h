// Shared helpers for the test suite: scratch directories, running the programs,
// small file helpers and an LSB-first bit writer for hand-built streams.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    // path() + "/" + rel
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

struct RunResult {
    int exit_code = -1;  // the process's exit code, or -signal when a signal ended it,
                         // or -1000 when the timeout killed it
    std::string out;     // everything written to standard output
    std::string err;     // everything written to standard error
};

// Runs argv[0] (a path) with the given arguments in directory cwd (empty: the
// current one), feeding stdin_text on standard input and closing it afterwards.
// Kills the process after timeout_s seconds. env_extra holds "NAME=value" entries
// added to (or replacing in) the environment. Never throws for a failing program.
RunResult run_program(const std::vector<std::string> &argv, const std::string &stdin_text = "",
                      const std::string &cwd = "", int timeout_s = 60,
                      const std::vector<std::string> &env_extra = {});

// Path of a built program: CINCH_BIN_DIR/name.
std::string bin(const std::string &name);
// True when the program exists and is executable.
bool program_built(const std::string &name);
// True when a command of that name is on PATH (for example "unzip", "zip", "7zz").
bool has_tool(const std::string &name);
// Full path of a command found on PATH (for run_program, which does not search it), or "".
std::string tool_path(const std::string &name);

// What a test needs is there, or the test fails: a missing peer tool (zip, unzip, 7zz, bsdtar,
// python3, zstd, xz; the CI installs them all) or an unbuilt program is never a silent pass or a
// skip. Each returns true when the tool or program is there, else records a failure naming it
// (non-fatal: guard with `if`, or wrap in ASSERT_TRUE to end the test).
bool require_tool(const std::string &name);
bool require_program(const std::string &name);

std::string read_file(const std::string &path);  // whole file; empty when missing
bool write_file(const std::string &path, const std::string &bytes);
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes);
bool file_exists(const std::string &path);  // lstat succeeds
// A file without a name (made with O_TMPFILE, or unlinked) in directory dir that process pid holds
// open: "/proc/<pid>/fd/<n>" (stat and open follow it to the file), or "" when there is none.
std::string unnamed_file_in(pid_t pid, const std::string &dir);
// Creates a directory and its parents; true when it exists afterwards.
bool make_dirs(const std::string &path);
// Names in a directory (not recursive, no "." or ".."), sorted.
std::vector<std::string> list_dir(const std::string &path);

// Deterministic pseudo-random bytes (xorshift), for corpora.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed);
// Text-like bytes: words and line ends from a small vocabulary, deterministic.
std::vector<uint8_t> text_bytes(size_t n, uint32_t seed);

// Waits until child pid ends, at most timeout_s seconds (a deadline: the wait never sleeps in
// steps): true with its waitpid status in *status, false when the deadline passed first (the
// child still runs and is not reaped).
bool wait_exit(pid_t pid, int timeout_s, int *status);

// The test's side of a program's stop point (PAUSE_POINT in base/sys.h): a FIFO made in `dir`;
// env() names it and the point for the program. reached() waits, at most timeout_s, until the
// program stands at the point; release() lets it go on (false when it did not take the release
// within timeout_s). Without release() the program waits there until a signal ends it.
class PausePoint {
public:
    PausePoint(const std::string &dir, const std::string &point);
    std::vector<std::string> env() const;
    bool reached(int timeout_s);
    bool release(int timeout_s);

private:
    std::string fifo_, point_;
};

// Writes bit fields least significant bit first, as the ZIP methods read them.
class BitWriter {
public:
    // Appends the low `count` bits of value (count 0..32), lowest bit first.
    void put(uint32_t value, int count);
    // Appends a whole byte at the current bit position.
    void put_byte(uint8_t b) { put(b, 8); }
    // Pads the last byte with zero bits and returns the bytes.
    std::vector<uint8_t> bytes() const;
    size_t bit_count() const { return nbits_; }

private:
    std::vector<uint8_t> buf_;
    size_t nbits_ = 0;
};

// Runs fn in a forked child under a file-size limit (SIGXFSZ ignored, so an
// overlong write comes back short) and returns the child's exit code, or -signal.
template <class Fn>
int run_in_child(Fn fn, rlim_t file_size_limit = RLIM_INFINITY) {
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit rl{file_size_limit, file_size_limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        fn();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace testsupport
