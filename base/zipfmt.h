// ZIP records as the suite reads and writes them: local file header, central directory entry,
// end of central directory record; little-endian field access; DOS dates and times.
//
// Format notes:
//  - Every multi-byte field is little-endian and unsigned. Records are read and written field by
//    field with GET16/GET32/PUT16/PUT32 on byte arrays, never through packed structs.
//  - Offsets stored in the records are absolute positions in the archive file, an executable
//    prefix included. Each record must stand exactly at its offset; base/zipread.h reads them
//    (and allows for bytes glued in front of an archive that its offsets do not count).
//  - Sizes and offsets are 64-bit values. A 32-bit field that cannot hold its value holds the
//    marker 0xFFFFFFFF (a 16-bit count 0xFFFF), and the value is found in the ZIP64 extra field
//    (entries) or in the ZIP64 end record (the directory's size, offset and counts).
//  - An encrypted entry's data begins with the 12-byte encryption header, counted in the
//    compressed size.
//  - Timestamps compare as the 32-bit value date * 65536 + time (unsigned).
#pragma once

#include <cstdint>
#include <ctime>

// ---- little-endian access ------------------------------------------------------------------------
inline uint16_t GET16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GET32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PUT16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PUT32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint64_t GET64(const uint8_t *p) {
    return static_cast<uint64_t>(GET32(p)) | (static_cast<uint64_t>(GET32(p + 4)) << 32);
}
inline void PUT64(uint8_t *p, uint64_t v) {
    PUT32(p, static_cast<uint32_t>(v));
    PUT32(p + 4, static_cast<uint32_t>(v >> 32));
}

// ---- signatures (as little-endian numbers, and as the four bytes in file order) -----------------
constexpr uint32_t LOCAL_SIG = 0x04034B50;
constexpr uint32_t CENTRAL_SIG = 0x02014B50;
constexpr uint32_t END_SIG = 0x06054B50;
constexpr uint32_t DESCRIPTOR_SIG = 0x08074B50;
inline constexpr uint8_t local_sig_bytes[4] = {0x50, 0x4B, 0x03, 0x04};
inline constexpr uint8_t central_sig_bytes[4] = {0x50, 0x4B, 0x01, 0x02};
inline constexpr uint8_t end_sig_bytes[4] = {0x50, 0x4B, 0x05, 0x06};

// ---- local file header (30 bytes, then name, extra field, data) ---------------------------------
constexpr uint32_t LH_SIZE = 30;
constexpr uint32_t LH_SIGNATURE = 0;       // 4
constexpr uint32_t LH_VERSION_NEEDED = 4;  // 2
constexpr uint32_t LH_FLAGS = 6;           // 2
constexpr uint32_t LH_METHOD = 8;          // 2
constexpr uint32_t LH_TIME = 10;           // 2
constexpr uint32_t LH_DATE = 12;           // 2
constexpr uint32_t LH_CRC = 14;            // 4
constexpr uint32_t LH_CSIZE = 18;          // 4
constexpr uint32_t LH_USIZE = 22;          // 4
constexpr uint32_t LH_NAME_LEN = 26;       // 2
constexpr uint32_t LH_EXTRA_LEN = 28;      // 2

// ---- central directory entry (46 bytes, then name, extra field, comment) ------------------------
constexpr uint32_t CE_SIZE = 46;
constexpr uint32_t CE_SIGNATURE = 0;       // 4
constexpr uint32_t CE_VERSION_MADE = 4;    // 2  high byte not 0: attributes are not DOS attributes
constexpr uint32_t CE_VERSION_NEEDED = 6;  // 2  low byte above 63: the entry is refused (refusal.h)
constexpr uint32_t CE_FLAGS = 8;           // 2  bit 0 encrypted, bits 1 and 2 Implode options
constexpr uint32_t CE_METHOD = 10;         // 2
constexpr uint32_t CE_TIME = 12;           // 2
constexpr uint32_t CE_DATE = 14;           // 2
constexpr uint32_t CE_CRC = 16;            // 4
constexpr uint32_t CE_CSIZE = 20;          // 4
constexpr uint32_t CE_USIZE = 24;          // 4
constexpr uint32_t CE_NAME_LEN = 28;       // 2
constexpr uint32_t CE_EXTRA_LEN = 30;      // 2
constexpr uint32_t CE_COMMENT_LEN = 32;    // 2
constexpr uint32_t CE_DISK_START = 34;     // 2
constexpr uint32_t CE_INT_ATTR = 36;       // 2
constexpr uint32_t CE_EXT_ATTR = 38;       // 4
constexpr uint32_t CE_OFFSET = 42;         // 4

// ---- end of central directory record (22 bytes, then the archive comment) -----------------------
constexpr uint32_t ER_SIZE = 22;
constexpr uint32_t ER_SIGNATURE = 0;       // 4
constexpr uint32_t ER_DISK = 4;            // 2
constexpr uint32_t ER_CD_DISK = 6;         // 2
constexpr uint32_t ER_DISK_ENTRIES = 8;    // 2
constexpr uint32_t ER_TOTAL_ENTRIES = 10;  // 2
constexpr uint32_t ER_CD_SIZE = 12;        // 4
constexpr uint32_t ER_CD_OFFSET = 16;      // 4
constexpr uint32_t ER_COMMENT_LEN = 20;    // 2

// ---- ZIP64 ----------------------------------------------------------------------------------------
// A value that does not fit its field: the field holds the marker, the value is in a ZIP64 record.
constexpr uint32_t ZIP64_MARK32 = 0xFFFFFFFFu;
constexpr uint16_t ZIP64_MARK16 = 0xFFFF;
// ZIP64 extra field (tag 1): in this order, only the values whose header field holds the marker:
// original size, compressed size (a local header holds both when either is marked), local header
// offset (central only), each 8 bytes.
constexpr uint16_t ZIP64_TAG = 0x0001;
// ZIP64 end of central directory record (56 bytes when it has no extensible data), written right
// before its locator.
constexpr uint32_t END64_SIG = 0x06064B50;
constexpr uint32_t END64_SIZE = 56;
constexpr uint32_t E64_SIGNATURE = 0;       // 4
constexpr uint32_t E64_RECORD_SIZE = 4;     // 8  bytes of the record after this field (44)
constexpr uint32_t E64_VERSION_MADE = 12;   // 2
constexpr uint32_t E64_VERSION_NEEDED = 14; // 2
constexpr uint32_t E64_DISK = 16;           // 4
constexpr uint32_t E64_CD_DISK = 20;        // 4
constexpr uint32_t E64_DISK_ENTRIES = 24;   // 8
constexpr uint32_t E64_TOTAL_ENTRIES = 32;  // 8
constexpr uint32_t E64_CD_SIZE = 40;        // 8
constexpr uint32_t E64_CD_OFFSET = 48;      // 8
// ZIP64 end of central directory locator (20 bytes), right before the end record.
constexpr uint32_t LOCATOR_SIG = 0x07064B50;
constexpr uint32_t LOCATOR_SIZE = 20;
constexpr uint32_t LOC_SIGNATURE = 0;     // 4
constexpr uint32_t LOC_END64_DISK = 4;    // 4  disk holding the ZIP64 end record
constexpr uint32_t LOC_END64_OFFSET = 8;  // 8  position of the ZIP64 end record
constexpr uint32_t LOC_TOTAL_DISKS = 16;  // 4

// ---- values -------------------------------------------------------------------------------------
constexpr uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t FLAG_IMPLODE_8K = 0x0002;      // Implode: 8K dictionary
constexpr uint16_t FLAG_IMPLODE_3TREES = 0x0004;  // Implode: literal tree present
constexpr uint16_t FLAG_DESCRIPTOR = 0x0008;      // a data descriptor follows the data

constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_SHRUNK = 1;
constexpr uint16_t METHOD_REDUCED1 = 2;  // .. METHOD_REDUCED1 + 3 = factor 4
constexpr uint16_t METHOD_IMPLODED = 6;
// Methods of later programs that the extractor decodes (methods/later.h).
constexpr uint16_t METHOD_DEFLATE = 8;
constexpr uint16_t METHOD_DEFLATE64 = 9;  // decoded by the suite's own decoder (decompress/inflate64.h)
constexpr uint16_t METHOD_BZIP2 = 12;
constexpr uint16_t METHOD_LZMA = 14;
constexpr uint16_t METHOD_ZSTD = 93;
constexpr uint16_t METHOD_XZ = 95;

// Version made by of every entry the archiver makes: version 1.0 on host 3 (Unix), so that readers
// take the high 16 bits of the external attributes as the file's mode and a flag-11 name as UTF-8.
constexpr uint16_t VERSION_MADE = 0x030A;
constexpr uint16_t VERSION_NEEDED = 10;
constexpr uint16_t VERSION_NEEDED_ZIP64 = 45;  // an entry or archive with ZIP64 records

constexpr uint32_t CRYPT_HEADER_SIZE = 12;

// ---- DOS dates and times --------------------------------------------------------------------------
// time = hours * 2048 + minutes * 32 + seconds / 2; date = (year - 1980) * 512 + month * 32 + day.

// DOS_DATETIME: the local time t as date * 65536 + time. Times before 1980 give 1980-01-01
// 00:00:00 (date 0x21, time 0); times after 2107 give 2107-12-31 23:59:58.
uint32_t DOS_DATETIME(time_t t);

// DOS_TO_TIME: the local time described by DOS date and time words (fields out of range are
// normalised by the calendar, a zero date counts as 1980-01-01).
time_t DOS_TO_TIME(uint16_t date, uint16_t time);

inline uint16_t DOS_YEAR(uint16_t date) { return static_cast<uint16_t>(1980 + (date >> 9)); }
inline uint16_t DOS_MONTH(uint16_t date) { return (date >> 5) & 0x0F; }
inline uint16_t DOS_DAY(uint16_t date) { return date & 0x1F; }
inline uint16_t DOS_HOUR(uint16_t time) { return time >> 11; }
inline uint16_t DOS_MINUTE(uint16_t time) { return (time >> 5) & 0x3F; }
inline uint16_t DOS_SECOND(uint16_t time) { return static_cast<uint16_t>((time & 0x1F) * 2); }
