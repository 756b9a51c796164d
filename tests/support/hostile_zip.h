// A test-only writer of stored archives in the shapes the reader must judge: ZIP64 end records
// and extra fields, entries sharing a local header, entry counts that disagree with the
// directory, comments holding an end record. Every value can be patched afterwards through the
// record positions it returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

struct Item {
    std::string name;
    std::string data;  // stored as it is
};

struct Options {
    std::string comment;     // archive comment
    bool zip64_end = false;  // a ZIP64 end record and locator; the end record holds markers
    bool zip64_entries =
        false;             // central sizes and offsets as markers, the values in extra field 1
    int count_delta = 0;   // added to the entry count of the end records
    uint64_t base = 0;     // file position of the first byte written (offsets count from 0)
    uint16_t version = 0;  // version needed to extract; 0: 45 with ZIP64 values, else 10
};

struct Built {
    std::string bytes;               // to be written at Options::base
    std::vector<size_t> local_at;    // each entry's local header
    std::vector<size_t> central_at;  // each entry's central header
    size_t cd_at = 0;                // the central directory
    size_t end_at = 0;               // the end record
};

Built make(const std::vector<Item> &items, const Options &o = {});

void patch16(std::string &s, size_t at, uint32_t v);
void patch32(std::string &s, size_t at, uint32_t v);

}  // namespace hostile
