// A small test-only ZIP writer: stored entries (or any payload given as raw
// bytes), traditional encryption, data descriptors, comments, and knobs that
// make a damaged or hostile archive on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testzip {

// DOS packed date and time.
uint16_t dos_date(int year, int month, int day);
uint16_t dos_time(int hour, int minute, int second);

// CRC-32 of the ZIP format, written independently of the library's.
uint32_t crc32(const std::string &bytes);

struct Entry {
    std::string name;
    std::string data;               // the uncompressed bytes
    uint16_t method = 0;
    bool use_raw = false;           // payload is `raw` as given (method other than 0)
    std::string raw;
    uint16_t date = dos_date(2021, 6, 15);
    uint16_t time = dos_time(12, 34, 56);
    std::string password;           // encrypt when not empty
    bool descriptor = false;        // flag bit 3, zero CRC and sizes in the local header
    uint16_t extra_flags = 0;       // ORed into the general-purpose flags
    uint16_t version_made = 10;
    uint16_t version_needed = 10;
    uint32_t ext_attr = 0x20;
    std::string extra;              // extra field, in both headers
    std::string comment;            // entry comment
    std::string local_name;         // a different name for the local header when not empty
    bool crc_set = false;           // use `crc` instead of the data's CRC
    uint32_t crc = 0;
    bool usize_set = false;         // use `usize` instead of the data's size
    uint32_t usize = 0;
};

// A stored entry holding `data`, with every other field at its default.
Entry stored(const std::string &name, const std::string &data);

struct Archive {
    std::vector<Entry> entries;
    std::string comment;
    std::string prefix;             // bytes ahead of the first entry (offsets count them)
    bool central_reversed = false;  // central entries in the reverse order of the data
    int offset_shift = 0;           // added to every stored offset (negative: a few bytes short)
    int count_override = -1;        // entry count written into the end record when >= 0
};

struct Built {
    std::string bytes;
    uint32_t central_offset = 0;   // where the central directory really starts
    uint32_t end_offset = 0;       // where the end record starts
    std::vector<uint32_t> local_offsets;
};

Built build(const Archive &a);

}  // namespace testzip
