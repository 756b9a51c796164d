// Helpers of the command-line tests: shell scripts that run the built programs (for redirections
// such as a closed descriptor), runs on a pseudo-terminal, and small archives made by cinch2.
#pragma once

#include <string>
#include <vector>

#include "support/support.h"

namespace cmdtest {

// Runs a /bin/sh script in cwd. The script finds the programs as "$CINCH2", "$LOOSENF" and
// "$UNFURL2"; `input` is its standard input. "$AS_USER" runs a command as an ordinary user,
// to whom file permissions apply (empty unless the tests run as root; "false" when root cannot
// change its user).
std::string as_user_prefix();
testsupport::RunResult sh(const std::string &script, const std::string &cwd,
                          const std::string &input = "");

// A key typed on the terminal once the screen shows `after` (searched from the end of the
// previous key's `after`) and the program waits for a key. The next key waits until this one was
// taken (the program printed something or stopped reading keys), unless this one is ignored
// (`shows` false: a break the program ignores while it waits).
struct Key {
    std::string after;
    std::string key;
    bool shows = true;
};

// Runs argv with its standard input, output and error on a new pseudo-terminal and types the
// keys. The result holds everything the terminal showed in `out`; exit_code is -1000 when the
// program was still running after timeout_s seconds.
testsupport::RunResult on_terminal(const std::vector<std::string> &argv, const std::string &cwd,
                                   const std::vector<Key> &keys = {}, int timeout_s = 20);

// Runs a program by name (cinch2, loosenf, ...) in cwd.
testsupport::RunResult run(const std::string &program, const std::vector<std::string> &args,
                           const std::string &cwd, const std::string &input = "");

// Makes a self-extractor `name` in cwd holding the files (names relative to cwd); true on success.
bool make_sfx(const std::string &cwd, const std::string &name,
              const std::vector<std::string> &files);

// The entry names of an archive in central directory order (empty when it cannot be read).
std::vector<std::string> zip_names(const std::string &path);

}  // namespace cmdtest
