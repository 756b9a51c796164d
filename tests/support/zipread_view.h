// The test suite's one archive reader: what an archive holds, read through the programs' own
// reader (base/zipread.h) from bytes in memory, with every header field as stored. Tests look at
// the archives the programs write, and find where to patch a field, through it; nothing in the
// tests walks ZIP records by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testzip {

struct ReadEntry {
    std::string name, extra, comment;  // as stored (no conversion of the name)
    uint16_t version_made = 0, version_needed = 0, flags = 0, method = 0, time = 0, date = 0;
    uint16_t int_attr = 0;
    uint32_t crc = 0, ext_attr = 0;
    uint32_t csize = 0, usize = 0, offset = 0;  // the header's fields as stored (ZIP64 markers too)
    uint64_t csize64 = 0, usize64 = 0;          // in full: a ZIP64 extra field's values where marked
    uint64_t offset64 = 0;                      // file position of its local header, in full
    uint64_t header_pos = 0;        // file position of its central header
    uint64_t data_pos = 0;          // file position of its data; 0 when its local header is faulty
};

struct ReadArchive {
    bool ok = false;  // the end record and the whole central directory were read without fault
    uint64_t cd_offset = 0, end_offset = 0;  // file positions of the directory and the end record
    uint64_t total = 0;                      // entries the end record counts
    std::string comment;
    std::vector<ReadEntry> entries;  // directory order; empty unless ok
    std::vector<std::string> names() const;
    const ReadEntry *find(const std::string &name) const;  // the first of that name, or null
};

// Reads the archive held in `bytes` (a self-extracting file too).
ReadArchive read_archive(const std::string &bytes);

}  // namespace testzip
