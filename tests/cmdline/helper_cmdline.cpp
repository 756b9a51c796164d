#include "helper_cmdline.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "support/zipread_view.h"

namespace cmdtest {

using testsupport::bin;
using testsupport::RunResult;

std::string as_user_prefix() {
    if (geteuid() != 0) return "";
    if (!testsupport::has_tool("setpriv")) return "false";
    return "setpriv --reuid=65534 --regid=65534 --clear-groups";
}

RunResult sh(const std::string &script, const std::string &cwd, const std::string &input) {
    return testsupport::run_program({"/bin/sh", "-c", script}, input, cwd, 60,
                                    {"CINCH2=" + bin("cinch2"), "LOOSENF=" + bin("loosenf"),
                                     "UNFURL2=" + bin("unfurl2"), "AS_USER=" + as_user_prefix()});
}

RunResult run(const std::string &program, const std::vector<std::string> &args,
              const std::string &cwd, const std::string &input) {
    std::vector<std::string> argv = {bin(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run_program(argv, input, cwd);
}

bool make_sfx(const std::string &cwd, const std::string &name,
              const std::vector<std::string> &files) {
    const std::string path = cwd + "/" + name;
    if (!testsupport::write_file(path, testsupport::read_file(bin("unfurl2")))) return false;
    if (chmod(path.c_str(), 0755) != 0) return false;
    std::vector<std::string> args = {name};
    args.insert(args.end(), files.begin(), files.end());
    return run("cinch2", args, cwd).exit_code == 0;
}

// The terminal's modes are shared by both sides of a pseudo-terminal: the program waits for a
// key exactly while it has line editing turned off.
static bool reading_single_keys(int master) {
    struct termios t;
    return tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) == 0;
}

RunResult on_terminal(const std::vector<std::string> &argv, const std::string &cwd,
                      const std::vector<Key> &keys, int timeout_s) {
    RunResult r;
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    struct winsize ws = {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return r;
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        execv(args[0], args.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    size_t next_key = 0;
    size_t seen_from = 0;      // where the screen is searched for the next key's text
    size_t out_at_typing = 0;  // screen length when the current key was typed
    bool typed = false;
    char buf[4096];
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            close(master);
            r.exit_code = -1000;
            return r;
        }
        pollfd p = {master, POLLIN, 0};
        int ready = poll(&p, 1, 50);
        if (ready > 0) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;  // the program ended (EIO once the slave side is closed)
            r.out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (next_key >= keys.size()) continue;
        const Key &k = keys[next_key];
        if (!typed) {
            // A key is typed only once its text is on the screen and the program reads the
            // keyboard: it flushes typed-ahead keys before it switches the terminal to single
            // keys, so a key typed earlier could be lost.
            size_t at = r.out.find(k.after, seen_from);
            if (at == std::string::npos || !reading_single_keys(master)) continue;
            if (write(master, k.key.data(), k.key.size()) < 0) break;
            typed = true;
            out_at_typing = r.out.size();
            seen_from = at + k.after.size();
            if (!k.shows) {
                typed = false;
                ++next_key;
            }
        } else if (r.out.size() != out_at_typing || !reading_single_keys(master)) {
            // The key was taken: the program answered it or left single-key mode.
            typed = false;
            ++next_key;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return r;
}

std::vector<std::string> zip_names(const std::string &path) {
    return testzip::read_archive(testsupport::read_file(path)).names();
}

}  // namespace cmdtest
