// Helpers of the archiver's tests: running cinch2, reading back the archives it writes, and
// checking them with the other tools on the machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/support.h"
#include "support/zipread_view.h"

namespace archtest {

// An archive's directory as the one test reader sees it (support/zipread_view.h).
using ZipEntry = testzip::ReadEntry;
using ZipInfo = testzip::ReadArchive;

// Path of a built program (the build's own bin directory).
std::string program(const std::string &name);
// Full path of a command found on PATH (for run_program, which does not search it).
std::string tool(const std::string &name);

// Reads the archive's end record and central directory through the one test reader.
ZipInfo read_zip(const std::string &path);

// Runs cinch2 in cwd with the arguments; standard input is `input` (closed afterwards).
testsupport::RunResult cinch(const std::string &cwd, const std::vector<std::string> &args,
                             const std::string &input = "",
                             const std::vector<std::string> &env = {});

// Every archive the tests make passes `unzip -t` (when installed) and `loosenf -t` (when built).
void expect_valid(const std::string &archive, const std::string &password = "");

// Extracted contents of one entry (through unzip -p), or "" without unzip.
std::string entry_bytes(const std::string &archive, const std::string &name,
                        const std::string &password = "");

// Writes a file (creating its directories) and sets its modification time (seconds since 1970;
// 0 leaves it).
void put_file(const std::string &path, const std::string &bytes, long mtime = 0);

// Local DOS date * 65536 + time of a time in seconds.
uint32_t dos_stamp(long t);

}  // namespace archtest
