// Helpers of the self-extractor's tests (the archives themselves are made with
// support/zipbuild.h, with the stub's bytes as their prefix).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sfxtest {

// Path of a built program (CINCH_BIN_DIR/name).
std::string program(const std::string &name);

// The stub without its trailing empty-archive end record (the prefix the
// archiver keeps).
std::string stub_prefix(const std::string &stub_path);

// The methods of the central directory entries found after `from` (a scan for
// their signatures; good enough for archives whose names hold no signature).
std::vector<uint16_t> central_methods(const std::string &bytes, size_t from);

// Writes the file and makes it executable; true on success.
bool write_exe(const std::string &path, const std::string &bytes);

}  // namespace sfxtest
