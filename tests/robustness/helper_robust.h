// Helpers of the robustness tests (archives are made with support/zipbuild.h): an
// archive reader, directory snapshots, the exit-code tables of the programs, and children run in the
// background so that signals and file changes can reach them mid-run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/support.h"
#include "support/zipbuild.h"
#include "support/zipread_view.h"

namespace robust {

std::string to_string(const std::vector<uint8_t> &v);

// An archive's directory as the one test reader sees it (support/zipread_view.h).
using CentralInfo = testzip::ReadEntry;
using Layout = testzip::ReadArchive;

// Reads the archive in `bytes` through the one test reader.
inline Layout parse_zip(const std::string &bytes) { return testzip::read_archive(bytes); }

// The self-extractor stub without the end record of the empty archive it
// carries: the bytes that stand in front of the first entry (the prefix of
// testzip::zip that makes a complete self-extracting file).
std::string stub_prefix();

// Every path below dir (skip: a path relative to dir that is left out, with
// everything below it), each as "path type size crc" or "path -> target".
std::vector<std::string> snapshot(const std::string &dir, const std::string &skip = "");
void remove_tree(const std::string &path);
// Removes everything inside dir (dir stays).
void clear_dir(const std::string &dir);
// Files below dir (recursive), relative paths.
std::vector<std::string> files_below(const std::string &dir);

// The exit codes of each program's table.
extern const std::set<int> loosenf_codes;
extern const std::set<int> cinch2_codes;
extern const std::set<int> unfurl_codes;

// A program started in the background; standard input is /dev/null and the
// output goes to /dev/null. env_extra as for run_program.
pid_t spawn(const std::vector<std::string> &argv, const std::string &cwd,
            const std::vector<std::string> &env_extra = {});
// Waits for the child: its exit code, -signal, or -1000 when it had to be
// killed after timeout_s seconds.
int wait_child(pid_t pid, int timeout_s);

// The stop points of the programs (test side).
using testsupport::PausePoint;

// Size of a file, -1 when missing.
long long file_size(const std::string &path);

// Whether process pid has a file of directory dir open (a file without a name included).
bool has_open_file_in(pid_t pid, const std::string &dir);

// Compressible bytes that the archiver's text test takes as binary.
std::string binary_bytes(size_t n, uint32_t seed);
std::string text(size_t n, uint32_t seed);
std::string noise(size_t n, uint32_t seed);

}  // namespace robust
