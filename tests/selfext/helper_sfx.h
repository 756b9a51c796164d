// Test-only writer of self-extracting files: the stub's bytes followed by local
// headers, entry data, a central directory and an end record, every offset
// counted from the first byte of the whole file. Entries are given in their
// stored (already compressed) form, so damaged and unusual archives can be
// built byte by byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sfxtest {

struct Entry {
    std::string name;
    std::string stored;               // the entry's data as it stands in the archive
    std::string plain;                // uncompressed contents (CRC and size come from it)
    uint16_t method = 0;
    uint16_t flags = 0;
    uint16_t version_needed = 10;
    uint16_t version_made = 0x000A;
    uint32_t ext_attr = 0x20;
    uint16_t time = 0x6000;           // 12:00:00
    uint16_t date = 0x5A21;           // 2025-01-01
    std::string extra;
    std::optional<uint32_t> crc;      // overrides the CRC of `plain`
    std::optional<std::string> local_name;   // a local header name that differs
};

// Path of a built program (CINCH_BIN_DIR/name) and whether it is there.
std::string program(const std::string &name);
bool built(const std::string &name);

// A stored entry whose data is its contents.
Entry stored(const std::string &name, const std::string &contents);

// The standard CRC-32 of the bytes (bitwise, independent of the programs).
uint32_t crc32_of(const std::string &bytes);

// The stub without its trailing empty-archive end record (the prefix the
// archiver keeps).
std::string stub_prefix(const std::string &stub_path);

// The whole self-extracting file: prefix, entries, central directory, end
// record with the comment. `cd_offset_delta` is added to the stored central
// directory offset and `count_delta` to the stored entry count (damage).
std::string build(const std::string &prefix, const std::vector<Entry> &entries,
                  const std::string &comment = "", int64_t cd_offset_delta = 0,
                  int count_delta = 0);

// The methods of the central directory entries found after `from` (a scan for
// their signatures; good enough for archives whose names hold no signature).
std::vector<uint16_t> central_methods(const std::string &bytes, size_t from);

// Writes the file and makes it executable; true on success.
bool write_exe(const std::string &path, const std::string &bytes);

}  // namespace sfxtest
