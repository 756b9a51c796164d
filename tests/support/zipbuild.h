// The one ZIP builder of the test suite: hand-made archives, good or damaged on
// purpose, written byte by byte and independent of the programs' own code
// (its CRC-32 and traditional encryption are written here again).
//
// Usage:
//
//     testzip::Archive a;
//     a.entries.push_back(testzip::stored("a.txt", "alpha\n"));
//     testzip::Entry e = testzip::stored("b.bin", plain);
//     e.method = 6;                 // any method: the payload is given as stored
//     e.raw = imploded_bytes;       // CRC and uncompressed size still come from `data`
//     e.crc = 0x12345678;           // a wrong CRC in both headers (damage)
//     a.entries.push_back(e);
//     a.comment = "archive comment";
//     a.count = 5;                  // an end record that lies about its entry count
//     testzip::Built b = testzip::build(a);   // b.bytes is the file; offsets tell where things are
//
// or, for a plain archive, `testzip::zip({stored("a", "1"), stored("b", "2")}, comment, prefix)`.
//
// Layout written: [prefix] then per entry local header, name, local extra, payload (the encryption
// header first when encrypted) and a data descriptor when asked; then the central directory (in
// entry order, or reversed); then, when asked, the ZIP64 end record and its locator; then the end
// record and its comment; then `trailer`. Every offset written counts from the first byte of the
// prefix, so a prefix that is a self-extractor stub gives a complete self-extracting file.
//
// Defaults describe a DOS-era entry: version made by and needed 10, external attributes 0x20
// (archive bit), dated 2021-06-15 12:34:56. Every field written can be overridden; an override is
// written as given, in both headers unless the field says otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testzip {

// Signatures of the records written.
constexpr uint32_t kLocalSig = 0x04034B50;
constexpr uint32_t kCentralSig = 0x02014B50;
constexpr uint32_t kDescriptorSig = 0x08074B50;
constexpr uint32_t kEndSig = 0x06054B50;
constexpr uint32_t kZip64EndSig = 0x06064B50;
constexpr uint32_t kZip64LocatorSig = 0x07064B50;

// General-purpose flag bits.
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;

// DOS packed date and time.
uint16_t dos_date(int year, int month, int day);
uint16_t dos_time(int hour, int minute, int second);

// CRC-32 of the ZIP format (bitwise, written independently of the library's).
uint32_t crc32(const std::string &bytes);

// Little-endian field writers, for tests that splice records of their own.
void put16(std::string &s, uint32_t v);
void put32(std::string &s, uint32_t v);
void put64(std::string &s, uint64_t v);
// Little-endian field readers and overwriters; the caller keeps `at` inside the string.
uint32_t get16(const std::string &s, size_t at);
uint32_t get32(const std::string &s, size_t at);
void patch16(std::string &s, size_t at, uint32_t v);
void patch32(std::string &s, size_t at, uint32_t v);

// One extra-field block: tag, data length, data.
std::string extra_field(uint16_t tag, const std::string &data);

struct Entry {
    // --- what the entry holds
    std::string name;                // central header name
    std::string data;                // uncompressed contents: CRC-32 and size come from here
    std::optional<std::string> raw;  // payload as stored (compressed); absent: `data` itself
    uint16_t method = 0;

    // --- header fields
    uint16_t flags = 0;          // general-purpose flags; bits 0 and 3 are added for
                                 // `password` and `descriptor`
    uint16_t version_made = 10;  // high byte: host system (0 DOS, 3 Unix)
    uint16_t version_needed = 10;
    uint16_t time = dos_time(12, 34, 56);
    uint16_t date = dos_date(2021, 6, 15);
    uint16_t int_attr = 0;
    uint32_t ext_attr = 0x20;  // low byte DOS attributes, high 16 bits a Unix mode
    std::string extra;         // extra field of the central header (and of the local one
                               // unless `local_extra` is set)
    std::string comment;       // entry comment (central header only)
    uint16_t disk_start = 0;

    // --- encryption and data descriptor
    std::string password;                     // traditional encryption when not empty
    std::optional<std::string> crypt_header;  // the 12 plain header bytes; absent: fixed bytes
                                              // ending in the check byte(s) a writer would put
    bool descriptor = false;  // flag bit 3: local CRC and sizes zero, descriptor after data
    bool descriptor_signature = true;  // the descriptor begins with its optional signature

    // --- overrides for crafting damage (written as given)
    std::optional<uint32_t> crc;             // CRC-32 in every header (also the encryption check)
    std::optional<uint64_t> csize;           // compressed size in every header
    std::optional<uint64_t> usize;           // uncompressed size in every header
    std::optional<uint64_t> offset;          // local header offset in the central header
    std::optional<std::string> local_name;   // a different name in the local header
    std::optional<std::string> local_extra;  // a different extra field in the local header
    std::optional<uint16_t> local_flags;     // different flags in the local header
    std::optional<uint16_t> local_method;    // a different method in the local header
    std::optional<uint32_t> local_crc;       // a different CRC-32 in the local header
    std::optional<uint32_t> local_csize;     // a different 32-bit compressed size there
    std::optional<uint32_t> local_usize;     // a different 32-bit uncompressed size there
    bool local = true;                       // false: no local header nor data (central entry only;
                                             // give `offset`)

    // --- ZIP64: sizes (and the central offset) go into a ZIP64 extra field (tag 1) placed ahead of
    // `extra`, and the 32-bit header fields hold 0xFFFFFFFF; version needed becomes at least 45.
    bool zip64 = false;
};

// A stored entry holding `data`, every other field at its default.
Entry stored(const std::string &name, const std::string &data);

struct Archive {
    std::vector<Entry> entries;
    std::string prefix;             // bytes ahead of the first entry (offsets count them)
    std::string comment;            // archive comment
    std::string trailer;            // bytes after the end record's comment
    bool central_reversed = false;  // central entries in the reverse order of the data

    // --- overrides of the end record (written as given)
    uint64_t base = 0;         // file position the first byte is written at (a hole before it, as
                               // in a file past 4 GiB): every stored offset counts it, the ZIP64
                               // records' and extra fields' in full, the 32-bit fields' cut
    int64_t offset_shift = 0;  // added to every stored local offset and to the
                               // central directory offset (negative: bytes short)
    std::optional<uint16_t> count;           // both entry counts
    std::optional<uint16_t> disk_count;      // entries on this disk only (after `count`)
    std::optional<uint32_t> cd_size;         // central directory size
    std::optional<uint32_t> cd_offset;       // central directory offset (`offset_shift` not added)
    std::optional<uint16_t> comment_length;  // declared comment length
    uint16_t disk = 0;                       // number of this disk
    uint16_t cd_disk = 0;                    // disk where the central directory starts

    // --- ZIP64 end record and locator, written ahead of the end record. The end record's counts,
    // size and offset then hold 0xFFFF / 0xFFFFFFFF unless overridden above.
    bool zip64 = false;
    std::optional<uint64_t> zip64_count;  // both counts of the ZIP64 end record
    std::optional<uint64_t> zip64_cd_size;
    std::optional<uint64_t> zip64_cd_offset;
    std::optional<uint64_t> locator_offset;  // where the locator says the ZIP64 end record is
    uint32_t locator_disks = 1;              // total number of disks in the locator
};

struct Built {
    std::string bytes;                      // the whole file
    uint32_t central_offset = 0;            // where the central directory really starts
    uint32_t end_offset = 0;                // where the end record starts
    uint32_t zip64_end_offset = 0;          // where the ZIP64 end record starts (when written)
    std::vector<uint32_t> local_offsets;    // each entry's local header (entry order)
    std::vector<uint32_t> data_offsets;     // each entry's payload (encryption header included)
    std::vector<uint32_t> central_offsets;  // each entry's central header (entry order)
};

Built build(const Archive &a);

// The bytes of a plain archive of these entries.
std::string zip(const std::vector<Entry> &entries, const std::string &comment = "",
                const std::string &prefix = "");

}  // namespace testzip
