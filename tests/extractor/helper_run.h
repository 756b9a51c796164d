// Running loosenf in a scratch directory, and small file helpers of the extractor's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/zipbuild.h"
#include "support/support.h"

namespace testzip {

// The program under test (this test's own build directory).
std::string loosenf_path();

// Runs loosenf with the arguments in directory cwd, feeding `keys` on standard input.
testsupport::RunResult loosenf(const std::vector<std::string> &args, const std::string &cwd,
                               const std::string &keys = "");

// Builds the archive and writes it to path; returns what was written.
Built write_zip(const std::string &path, const Archive &a);

// Modification time of a file in seconds, or -1 when it does not exist.
long long mtime_of(const std::string &path);

// The DOS date and time of an entry as the local time in seconds.
long long dos_to_local(uint16_t date, uint16_t time);

// Lines of a text.
std::vector<std::string> lines_of(const std::string &text);

}  // namespace testzip
