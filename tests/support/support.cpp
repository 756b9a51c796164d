/*
 * Lets tests run programs as child processes, hold them at chosen points and prepare or inspect
 * the files they work on. A run feeds standard input and drains both outputs in one poll loop
 * under a deadline, then hands the child to wait_exit, which reaps it within the time left. Pause
 * points talk to a program through a FIFO: first its line is awaited, then an open for writing
 * lets it go on. The file helpers report failure by an empty or false result, and the data
 * generators depend on nothing but size and seed, so failing cases can be repeated.
 */
#include "support/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ftw.h>

#include <gtest/gtest.h>

#ifndef CINCH_BIN_DIR
// A relative fallback: it resolves only when the tests run from the directory that holds
// build/bin.
#define CINCH_BIN_DIR "build/bin"
#endif

extern char **environ;

namespace testsupport {

// An unset or empty TMPDIR means /tmp. mkdtemp writes the final name over the X's, so it needs a
// writable, NUL-terminated buffer and not the string itself. Without a directory the whole test
// process aborts.
TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/cinch-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) abort();
    path_ = buf.data();
}

// Callback of the removing walk. A nonzero result from remove ends that walk, leaving the entries
// not yet visited.
static int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    // Make directories writable first so read-only test trees can be removed.
    chmod(path, 0700);
    return remove(path);
}

// Two walks are needed. The removing one uses FTW_DEPTH, which reports a directory after its
// contents, too late to make it writable for deleting them; so a first walk, parents before
// children, changes the modes. FTW_PHYS keeps both from following symbolic links out of the tree.
TempDir::~TempDir() {
    // Directories may have been made read-only by a test: open them up first.
    nftw(
        path_.c_str(),
        [](const char *p, const struct stat *sb, int type, struct FTW *) {
            if (type == FTW_D || type == FTW_DP) chmod(p, 0700);
            (void)sb;
            return 0;
        },
        16, FTW_PHYS);
    nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

static void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Runs argv[0], which must be a path because execve does not search PATH, and collects its output.
// The exit code is the program's own, minus the signal number if a signal ended it, or -1000 after
// a timeout; 127 also stands for a failed chdir or execve. If a pipe or the fork fails, the result
// comes back as constructed.
RunResult run_program(const std::vector<std::string> &argv, const std::string &stdin_text,
                      const std::string &cwd, int timeout_s,
                      const std::vector<std::string> &env_extra) {
    RunResult r;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) return r;
    // Build argv and environment before fork: only async-signal-safe calls in the child.
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_store;
    for (char **e = environ; *e; ++e) {
        std::string s = *e;
        bool replaced = false;
        for (auto &x : env_extra) {
            auto eq = x.find('=');
            // Compares up to and including the '=', so "PATH=/x" replaces PATH but not PATH_EXTRA.
            // An extra without '=' replaces nothing and is still appended.
            if (eq != std::string::npos && s.compare(0, eq + 1, x, 0, eq + 1) == 0) replaced = true;
        }
        if (!replaced) env_store.push_back(s);
    }
    for (auto &x : env_extra) env_store.push_back(x);
    // Pointers are taken only after env_store is complete, since a later push_back could move its
    // strings.
    std::vector<char *> envp;
    for (auto &s : env_store) envp.push_back(const_cast<char *>(s.c_str()));
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        // A process group of its own lets the timeout kill the program's children along with it.
        setpgid(0, 0);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must drop its copy of the input pipe's write end, or it would not see the end
        // of its own standard input.
        close(in_pipe[0]);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        execve(args[0], args.data(), envp.data());
        // _exit skips the exit handlers and stdio buffers that the fork copied from the test
        // process.
        _exit(127);
    }
    // While the parent held these write ends, its reads would not reach end of file and the loop
    // below would run until the deadline.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A program may exit without reading its input; the write then fails with EPIPE instead of
    // killing the tests. The setting stays in force after the return.
    signal(SIGPIPE, SIG_IGN);
    set_nonblock(in_pipe[1]);
    set_nonblock(out_pipe[0]);
    set_nonblock(err_pipe[0]);
    size_t in_off = 0;
    int in_fd = in_pipe[1];
    // With nothing to send, closing at once gives the program an immediate end of input.
    if (stdin_text.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    bool killed = false;
    char buf[65536];
    // Ends when both outputs are closed, even if some input is still unsent.
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        int idx_in = -1, idx_out = -1, idx_err = -1;
        if (in_fd >= 0) {
            fds[n] = {in_fd, POLLOUT, 0};
            idx_in = n++;
        }
        if (out_fd >= 0) {
            fds[n] = {out_fd, POLLIN, 0};
            idx_out = n++;
        }
        if (err_fd >= 0) {
            fds[n] = {err_fd, POLLIN, 0};
            idx_err = n++;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // Both kills are needed: until the child has run setpgid there is no group with its
        // number, and the second call reaches it anyway.
        if (left <= 0) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        int pr = poll(fds, n, (int)std::min<long long>(left, 1000));
        // An interrupted poll goes on with revents still 0, so the branches below do nothing and
        // the loop computes the time left anew.
        if (pr < 0 && errno != EINTR) break;
        if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = write(in_fd, stdin_text.data() + in_off, stdin_text.size() - in_off);
            if (w > 0) in_off += (size_t)w;
            // On an error such as EPIPE the remaining input counts as sent, so that the check
            // below closes the pipe.
            if (w < 0 && errno != EAGAIN) in_off = stdin_text.size();
            if (in_off >= stdin_text.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
        if (idx_out >= 0 && (fds[idx_out].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t k = read(out_fd, buf, sizeof buf);
            if (k > 0)
                r.out.append(buf, (size_t)k);
            else if (k == 0 || errno != EAGAIN) {
                close(out_fd);
                out_fd = -1;
            }
        }
        if (idx_err >= 0 && (fds[idx_err].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t k = read(err_fd, buf, sizeof buf);
            if (k > 0)
                r.err.append(buf, (size_t)k);
            else if (k == 0 || errno != EAGAIN) {
                close(err_fd);
                err_fd = -1;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    int status = 0;
    // The pipes may close before the process ends; wait with the same deadline.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // At least one second is allowed, as the cast cuts 0.9 s to 0. A child that times out has not
    // been reaped, so its pid cannot have been reused when it is killed.
    if (!killed && !wait_exit(pid, static_cast<int>(std::max<long long>(left, 1)), &status)) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        killed = true;
    }
    if (killed) waitpid(pid, &status, 0);
    // Tested first, because the status of a killed program would otherwise read as -9.
    if (killed)
        r.exit_code = -1000;
    else if (WIFEXITED(status))
        r.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.exit_code = -WTERMSIG(status);
    return r;
}

// Returns false, with the process left unreaped, when time runs out or poll fails; the caller must
// then kill and reap it. If pidfd_open is unavailable, the call goes directly to a waitpid that
// has no time limit.
bool wait_exit(pid_t pid, int timeout_s, int *status) {
    // A descriptor of the process becomes readable when it ends.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p = {fd, POLLIN, 0};
            const int ready = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
            // The time left is computed again from the fixed deadline, so interruptions do not
            // lengthen the wait.
            if (ready < 0 && errno == EINTR) continue;
            close(fd);
            if (ready <= 0) return false;
            break;
        }
    }
    // After the descriptor became readable this returns at once. If the pid cannot be waited for,
    // status is set to 0, which reads as a normal exit with code 0.
    while (waitpid(pid, status, 0) < 0) {
        if (errno != EINTR) {
            *status = 0;
            break;
        }
    }
    return true;
}

PausePoint::PausePoint(const std::string &dir, const std::string &point)
    : fifo_(dir + "/pause.fifo"), point_(point) {
    mkfifo(fifo_.c_str(), 0600);
}

// Strings in the NAME=value form that env_extra of run_program takes.
std::vector<std::string> PausePoint::env() const {
    return {"CINCH_PAUSE_AT=" + point_, "CINCH_PAUSE_FIFO=" + fifo_};
}

// True only if the FIFO delivers the point's name and a newline with nothing after it. The timeout
// applies to each poll, so a line that arrives in pieces may take longer in total.
bool PausePoint::reached(int timeout_s) {
    // Opened without waiting for the program; poll then waits for its line.
    const int fd = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    std::string line;
    pollfd p = {fd, POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, timeout_s * 1000) > 0) {
        char buf[128];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return line == point_ + "\n";
}

// No data is sent: the open and close are the signal, and the reader sees end of file. The empty
// handler is needed because SIGALRM would by default end the tests. A timeout of 0 sets no alarm,
// which leaves the wait unbounded.
bool PausePoint::release(int timeout_s) {
    // The program opens the FIFO for reading right after it told its point; the open for
    // writing waits for that, and an alarm bounds the wait should the program never come.
    struct sigaction wake = {}, saved = {};
    wake.sa_handler = [](int) {};
    sigaction(SIGALRM, &wake, &saved);  // no SA_RESTART: the alarm interrupts the open
    alarm(static_cast<unsigned>(timeout_s));
    const int fd = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    alarm(0);
    sigaction(SIGALRM, &saved, nullptr);
    if (fd < 0) return false;
    close(fd);
    return true;
}

std::string bin(const std::string &name) { return std::string(CINCH_BIN_DIR) + "/" + name; }

bool program_built(const std::string &name) { return access(bin(name).c_str(), X_OK) == 0; }

// Returns the first match in PATH order, or an empty string. Empty elements are skipped: "/a::/b"
// tries /a and /b, not the current directory.
std::string tool_path(const std::string &name) {
    const char *path = getenv("PATH");
    if (!path) return "";
    std::string p = path;
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string dir = p.substr(start, end - start);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
        start = end + 1;
    }
    return "";
}

bool has_tool(const std::string &name) { return !tool_path(name).empty(); }

// ADD_FAILURE records the failure but does not leave the test, so the caller has to return when
// this gives false.
bool require_tool(const std::string &name) {
    if (has_tool(name)) return true;
    ADD_FAILURE() << name
                  << " is not installed: this test needs it (the CI installs every peer tool)";
    return false;
}

bool require_program(const std::string &name) {
    if (program_built(name)) return true;
    ADD_FAILURE() << name << " is not built at " << bin(name) << ": this test runs it";
    return false;
}

// A file that cannot be opened gives the same empty string as an empty one, and a read error gives
// what was read before it.
std::string read_file(const std::string &path) {
    std::string s;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return s;
    char buf[65536];
    for (;;) {
        ssize_t k = read(fd, buf, sizeof buf);
        if (k <= 0) break;
        s.append(buf, (size_t)k);
    }
    close(fd);
    return s;
}

// Replaces existing contents. Short writes are continued from off, and the result of close counts
// because some file systems report write errors only there. A failure can leave a partial file
// behind.
bool write_file(const std::string &path, const std::string &bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t k = write(fd, bytes.data() + off, bytes.size() - off);
        if (k <= 0) {
            close(fd);
            return false;
        }
        off += (size_t)k;
    }
    return close(fd) == 0;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    return write_file(path, std::string(bytes.begin(), bytes.end()));
}

// Finds a file the process holds open that has no name in dir, by the " (deleted)" that Linux adds
// to such link targets. The path returned leads through /proc and works only while the process
// keeps that descriptor. dir must be spelled as the kernel shows it: absolute, links resolved, no
// trailing slash.
std::string unnamed_file_in(pid_t pid, const std::string &dir) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    const std::string deleted = " (deleted)";
    for (const std::string &fd : list_dir(fds)) {
        char target[4096];
        const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        // readlink writes no terminating NUL, so the length comes from n.
        const std::string t(target, static_cast<size_t>(n));
        if (t.rfind(dir + "/", 0) == 0 && t.size() > deleted.size() &&
            t.compare(t.size() - deleted.size(), deleted.size(), deleted) == 0)
            return fds + "/" + fd;
    }
    return "";
}

// lstat looks at the link itself, so a dangling symbolic link counts as existing.
bool file_exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Creates each prefix in turn: "/a/b" gives an empty prefix, which is skipped, then "/a" and
// "/a/b". mkdir errors are ignored, since a parent may already exist; the final stat decides the
// result.
bool make_dirs(const std::string &path) {
    std::string cur;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        cur = path.substr(0, j);
        if (!cur.empty()) mkdir(cur.c_str(), 0755);
        i = j + 1;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sorted because readdir promises no order. The order is by text, "10" before "9", and a directory
// that cannot be opened looks like an empty one.
std::vector<std::string> list_dir(const std::string &path) {
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    if (!d) return names;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// A xorshift generator whose bytes come from the top of its state. A zero state would stay zero,
// hence the replacement seed. Seed 1 moves to 0x2001 and then 0x42021, so its first byte is 0. A
// longer request with the same seed begins with the same bytes.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed ? seed : 0x9E3779B9u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v[i] = (uint8_t)(x >> 24);
    }
    return v;
}

// Repetitive text for the compressors: words picked by the same xorshift steps, with a newline in
// place of the space once a line passes 60 characters. The last word is cut where needed to give
// exactly n bytes.
std::vector<uint8_t> text_bytes(size_t n, uint32_t seed) {
    static const char *words[] = {"the",        "archive", "of",  "and",    "file",      "entry",
                                  "compressed", "a",       "to",  "data",   "window",    "code",
                                  "table",      "is",      "in",  "length", "distance",  "tree",
                                  "bits",       "with",    "for", "name",   "directory", "header"};
    const size_t nwords = sizeof words / sizeof words[0];
    std::vector<uint8_t> v;
    v.reserve(n);
    uint32_t x = seed ? seed : 12345u;
    size_t col = 0;
    while (v.size() < n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const char *w = words[x % nwords];
        for (const char *p = w; *p && v.size() < n; ++p) v.push_back((uint8_t)*p);
        col += strlen(w) + 1;
        if (v.size() < n) {
            if (col > 60) {
                v.push_back('\n');
                col = 0;
            } else
                v.push_back(' ');
        }
    }
    return v;
}

// Writes the low bits of value, lowest first, filling each byte from its low end: put(5, 3) and
// then put(1, 1) give 0x0D. A new byte starts at 0, so unused high bits of the last one stay 0.
// count may be at most 32.
void BitWriter::put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
        if ((nbits_ & 7) == 0) buf_.push_back(0);
        if ((value >> i) & 1u) buf_.back() |= (uint8_t)(1u << (nbits_ & 7));
        ++nbits_;
    }
}

std::vector<uint8_t> BitWriter::bytes() const { return buf_; }

}  // namespace testsupport
