/*
 * Gives robustness tests the means to run a program in the background and to tell afterwards what
 * it did to the file system. One sorted recursive walk serves both the snapshots, which are
 * compared before and after a run, and the plain file lists. Tree removal and directory clearing
 * call each other to empty nested directories. A child from spawn leads its own process group,
 * which wait_child relies on to end it together with its descendants on a timeout. A static object
 * adjusts the sanitizer options before main, and spawn passes them on by copying the environment.
 */
#include "robustness/helper_robust.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace robust {

namespace {

// Sanitizer reports end a program with exit code 1 by default, which is also
// the programs' own code for a warning. The programs run by these tests get a
// code of their own for such reports, so that no report passes unnoticed.
struct SanitizerExitCode {
    SanitizerExitCode() {
        for (const char *var : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            const char *now = std::getenv(var);
            std::string o = now ? now : "";
            // An exit code already chosen by the caller stays. Otherwise "a=1" becomes
            // "a=1:exitcode=86", and 86 is in none of the exit-code tables below, so a report
            // fails a check against them.
            if (o.find("exitcode=") != std::string::npos) continue;
            o += o.empty() ? "exitcode=86" : ":exitcode=86";
            setenv(var, o.c_str(), 1);
        }
    }
} sanitizer_exit_code;

using testzip::get16;
using testzip::get32;

// Appends to out in name order at each level, because readdir promises no order and callers
// compare whole lists. A directory that cannot be opened adds nothing below it.
void walk(const std::string &root, const std::string &rel, const std::string &skip,
          std::vector<std::string> *out, bool files_only) {
    const std::string dir = rel.empty() ? root : root + "/" + rel;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    // Closed before the recursion, so a deep tree does not hold one descriptor per level.
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        const std::string r = rel.empty() ? n : rel + "/" + n;
        if (!skip.empty() && r == skip) continue;
        const std::string full = root + "/" + r;
        struct stat st;
        // lstat does not follow links: a link to a directory is recorded as a link and never
        // entered, so link cycles cannot trap the walk.
        if (lstat(full.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t k = readlink(full.c_str(), target, sizeof target - 1);
            // readlink adds no terminator and returns -1 on failure, which gives an empty target
            // here.
            target[k > 0 ? k : 0] = '\0';
            if (!files_only) out->push_back(r + " -> " + target);
        } else if (S_ISDIR(st.st_mode)) {
            if (!files_only) out->push_back(r + " dir");
            walk(root, r, skip, out, files_only);
        } else if (S_ISREG(st.st_mode)) {
            if (files_only) {
                out->push_back(r);
            } else {
                out->push_back(r + " file " + std::to_string(st.st_size) + " " +
                               std::to_string(testzip::crc32(testsupport::read_file(full))));
            }
        } else if (!files_only) {
            out->push_back(r + " other");
        }
    }
}

}  // namespace

std::string to_string(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

std::string stub_prefix() {
    std::string s = testsupport::read_file(testsupport::bin("unfurl2"));
    // An end record without a comment is 22 bytes long and starts with this signature. If the last
    // 22 bytes do not start so, the file is returned whole.
    if (s.size() >= 22 && get32(s, s.size() - 22) == 0x06054B50) s.resize(s.size() - 22);
    return s;
}

std::vector<std::string> snapshot(const std::string &dir, const std::string &skip) {
    std::vector<std::string> out;
    walk(dir, "", skip, &out, false);
    return out;
}

std::vector<std::string> files_below(const std::string &dir) {
    std::vector<std::string> out;
    walk(dir, "", "", &out, true);
    return out;
}

void remove_tree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        // Without owner permissions the directory could be neither listed nor emptied, and rmdir
        // removes only empty ones.
        chmod(path.c_str(), 0700);
        clear_dir(path);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

void clear_dir(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return;
    // Names are collected before anything is removed, since deleting entries while readdir is
    // running may change what it returns.
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    closedir(d);
    for (const std::string &n : names) remove_tree(dir + "/" + n);
}

const std::set<int> loosenf_codes = {0, 1, 4, 5, 8, 9, 10, 11, 50};
const std::set<int> cinch2_codes = {0,  1,  2,  3,  4,  5,  6,  7,  8, 9,
                                    10, 11, 12, 13, 14, 15, 16, 17, 51};
const std::set<int> unfurl_codes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 50, 51};

// All strings and pointer arrays are built before fork, leaving only plain system calls for the
// child. A failed fork returns -1 to the caller. There is no PATH search, and a relative argv[0]
// is resolved after the change to cwd.
pid_t spawn(const std::vector<std::string> &argv, const std::string &cwd,
            const std::vector<std::string> &env_extra) {
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string s = *e;
        bool replaced = false;
        for (const std::string &x : env_extra) {
            const size_t eq = x.find('=');
            // The comparison includes the '=', so "AB=1" replaces an inherited "AB=2" but leaves
            // "ABC=3" alone.
            if (eq != std::string::npos && s.compare(0, eq + 1, x, 0, eq + 1) == 0) replaced = true;
        }
        if (!replaced) env.push_back(s);
    }
    for (const std::string &x : env_extra) env.push_back(x);
    std::vector<char *> envp;
    // These pointers refer into env, which must not grow from here on.
    for (std::string &s : env) envp.push_back(s.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid != 0) return pid;
    setpgid(0, 0);
    const int nul = open("/dev/null", O_RDWR);
    dup2(nul, 0);
    dup2(nul, 1);
    dup2(nul, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    execve(args[0], args.data(), envp.data());
    _exit(127);
}

int wait_child(pid_t pid, int timeout_s) {
    int status = 0;
    if (!testsupport::wait_exit(pid, timeout_s, &status)) {
        // The group is signalled first to reach descendants, then the child itself in case it has
        // not yet run setpgid. The waitpid after that reaps it, so no zombie remains.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1000;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

long long file_size(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

bool has_open_file_in(pid_t pid, const std::string &dir) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string &fd : testsupport::list_dir(fds)) {
        char target[4096];
        const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
        // A descriptor can be closed between the listing and this call; it is then passed over.
        if (n <= 0) continue;
        // The slash keeps "/tmp/ab" from matching "/tmp/a". Linux shows an unlinked file as its
        // old path plus " (deleted)", which still matches, but the paths are resolved ones, so dir
        // must be absolute and free of links.
        if (std::string(target, static_cast<size_t>(n)).rfind(dir + "/", 0) == 0) return true;
    }
    return false;
}

std::string binary_bytes(size_t n, uint32_t seed) {
    // Words drawn from a small table of random 4-byte words: compressible, and
    // full of control and high bytes, so the text test says binary.
    const std::vector<uint8_t> table = testsupport::random_bytes(4 * 48, seed);
    // One pick per word, rounded up: n = 10 gives 3 picks and 12 bytes, which the final resize
    // cuts to 10.
    const std::vector<uint8_t> pick = testsupport::random_bytes(n / 4 + 1, seed + 1);
    std::string out;
    out.reserve(n + 4);
    for (size_t i = 0; out.size() < n; ++i) {
        const size_t w = (pick[i] % 48) * 4;
        out.append(reinterpret_cast<const char *>(table.data() + w), 4);
    }
    out.resize(n);
    return out;
}

std::string text(size_t n, uint32_t seed) { return to_string(testsupport::text_bytes(n, seed)); }

std::string noise(size_t n, uint32_t seed) { return to_string(testsupport::random_bytes(n, seed)); }

}  // namespace robust
