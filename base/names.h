// Names: the DOS wildcard matcher, separator helpers, substring search, directory entries held in
// memory, the directory search, and the sort of directory tables with its comparators.
//
// Names are NUL-terminated byte strings with '/' as the separator. `match`, `CMP_NAME` and the
// other comparisons are byte comparisons: callers upper-case their texts (STR_UPPER) before
// matching, so matching stays case-insensitive while files keep their case on disk.
#pragma once

#include <cstdint>

#include "base/zipfmt.h"

// ---- wildcards and separators ---------------------------------------------------------------------
// match: 1 when the name matches the pattern, else 0. A name is a base part up to its first '.' and
// an extension after it (later dots and slashes are plain characters). A '*' in the base part
// swallows the rest of the name's base part; a pattern without a dot matches only names without an
// extension; '?' at the end of either part also matches a missing character.
int match(const char *pattern, const char *name);

// FIX_SLASH: every '\\' in s becomes '/', in place. Returns s.
char *FIX_SLASH(char *s);

// STR_UPPER: folds a..z to A..Z in place. Returns s.
char *STR_UPPER(char *s);

// get_switch: the switch character, '/'.
int get_switch();

// SEARCH_STRING: pointer just past the first occurrence of the pattern in the buffer, or null. A
// pattern of length 0 gives buf itself; a pattern that does not fit in the rest is not found.
const uint8_t *SEARCH_STRING(const void *pattern, uint32_t pattern_len, const void *buf,
                             uint32_t buf_len);

// SAME_NAME: 1 when the strings are equal byte for byte (case counts), else 0.
int SAME_NAME(const char *a, const char *b);

// EXT_OF: the dot that begins the extension of the path's last component (its last dot), or null
// when that component has no dot.
const char *EXT_OF(const char *path);

// FORCE_EXT: replaces the extension of the path's last component by ext (which begins with its
// dot), or appends ext when the last component has no dot. path needs room for the result.
char *FORCE_EXT(char *path, const char *ext);

// ---- directory entries in memory ------------------------------------------------------------------
// One heap block per entry: the 16-bit status word (owned by the program that reads the
// directory), the 46-byte central directory header exactly as stored (from its signature on), the
// entry's sizes and local header position in full, then the name, the extra field and the comment.
// The full values are those of the header, or of the ZIP64 extra field where the header holds its
// marker; the position also counts bytes glued in front of the archive (base/zipread.h).
struct central_entry {
    uint16_t status;
    uint8_t hdr[CE_SIZE];
    uint64_t csize;   // compressed size
    uint64_t usize;   // original size
    uint64_t offset;  // file position of the local header
    uint64_t limit;   // the entry's data ends at or before this position (next header, directory)
};
static_assert(sizeof(central_entry) % 8 == 0, "the variable part follows the record directly");

// Bytes a central_entry needs for the given variable lengths.
inline uint32_t CE_BLOCK_SIZE(uint32_t name_len, uint32_t extra_len, uint32_t comment_len) {
    return static_cast<uint32_t>(sizeof(central_entry)) + name_len + extra_len + comment_len;
}

// Field accessors (little-endian reads of the stored header bytes).
inline uint16_t ce_version_made(const central_entry *e) { return GET16(e->hdr + CE_VERSION_MADE); }
inline uint16_t ce_version_needed(const central_entry *e) {
    return GET16(e->hdr + CE_VERSION_NEEDED);
}
inline uint16_t ce_flags(const central_entry *e) { return GET16(e->hdr + CE_FLAGS); }
inline uint16_t ce_method(const central_entry *e) { return GET16(e->hdr + CE_METHOD); }
inline uint16_t ce_time(const central_entry *e) { return GET16(e->hdr + CE_TIME); }
inline uint16_t ce_date(const central_entry *e) { return GET16(e->hdr + CE_DATE); }
inline uint32_t ce_datetime(const central_entry *e) {
    return (static_cast<uint32_t>(ce_date(e)) << 16) | ce_time(e);
}
inline uint32_t ce_crc(const central_entry *e) { return GET32(e->hdr + CE_CRC); }
inline uint64_t ce_csize(const central_entry *e) { return e->csize; }
inline uint64_t ce_usize(const central_entry *e) { return e->usize; }
inline uint16_t ce_name_len(const central_entry *e) { return GET16(e->hdr + CE_NAME_LEN); }
inline uint16_t ce_extra_len(const central_entry *e) { return GET16(e->hdr + CE_EXTRA_LEN); }
inline uint16_t ce_comment_len(const central_entry *e) { return GET16(e->hdr + CE_COMMENT_LEN); }
inline uint16_t ce_disk_start(const central_entry *e) { return GET16(e->hdr + CE_DISK_START); }
inline uint16_t ce_int_attr(const central_entry *e) { return GET16(e->hdr + CE_INT_ATTR); }
inline uint32_t ce_ext_attr(const central_entry *e) { return GET32(e->hdr + CE_EXT_ATTR); }
inline uint64_t ce_offset(const central_entry *e) { return e->offset; }
// The variable part: name, then extra field, then comment.
inline uint8_t *ce_name(central_entry *e) { return reinterpret_cast<uint8_t *>(e + 1); }
inline const uint8_t *ce_name(const central_entry *e) {
    return reinterpret_cast<const uint8_t *>(e + 1);
}
inline uint8_t *ce_extra(central_entry *e) { return ce_name(e) + ce_name_len(e); }
inline const uint8_t *ce_extra(const central_entry *e) { return ce_name(e) + ce_name_len(e); }
inline uint8_t *ce_comment(central_entry *e) { return ce_extra(e) + ce_extra_len(e); }
inline const uint8_t *ce_comment(const central_entry *e) { return ce_extra(e) + ce_extra_len(e); }
// Bytes of the entry as it stands in a central directory (46 + n + m + k).
inline uint32_t ce_record_size(const central_entry *e) {
    return CE_SIZE + ce_name_len(e) + ce_extra_len(e) + ce_comment_len(e);
}
// Setters for the fields programs change. The sizes and the offset are kept only as full 64-bit
// values: the header bytes of those fields stay as they were read, and a writer derives each
// field (or its ZIP64 marker) from the full value when it writes a header.
inline void ce_set16(central_entry *e, uint32_t field, uint16_t v) { PUT16(e->hdr + field, v); }
inline void ce_set_crc(central_entry *e, uint32_t v) { PUT32(e->hdr + CE_CRC, v); }
inline void ce_set_ext_attr(central_entry *e, uint32_t v) { PUT32(e->hdr + CE_EXT_ATTR, v); }
inline void ce_set_csize(central_entry *e, uint64_t v) { e->csize = v; }
inline void ce_set_usize(central_entry *e, uint64_t v) { e->usize = v; }
inline void ce_set_offset(central_entry *e, uint64_t v) { e->offset = v; }

// COPY_NAME: copies the entry's name into dest (room for name length + 1) and ends it with a NUL.
char *COPY_NAME(const central_entry *entry, char *dest);

// The directory table of the program's archive: one slot per entry, then one spare slot holding
// sentinel_entry (never sorted). Each program's directory reader allocates and fills it.
extern central_entry **entry_table;
// sentinel_entry points at a static block of SENTINEL_BYTES bytes; FILL_SENTINEL gives it a
// reader's form: every byte 0xFF, then compressed size 1, the name length given and, when dot is
// set, '.' as the second byte of the name (archiver: name length 1; extractor: 3 with the dot).
constexpr uint32_t SENTINEL_BYTES = sizeof(central_entry) + 16;
extern central_entry *sentinel_entry;
central_entry *FILL_SENTINEL(uint16_t name_len, int dot);

// ---- sorting --------------------------------------------------------------------------------------
// A comparator receives pointers to two slots and returns -1, 0 or +1 as the first entry sorts
// before, with or after the second.
typedef int (*entry_cmp)(central_entry *const *a, central_entry *const *b);

// SORT_DIR: sorts the slots first .. end-1 in ascending order (in-place quicksort; equal elements
// keep no particular order; never reads outside the range; recursion only into the smaller part).
// Its comparisons are bounded by a multiple of n log n: a table built to defeat the quicksort's
// fixed pivot is finished by a sort with that worst case.
void SORT_DIR(central_entry **first, central_entry **end, entry_cmp cmp);

int CMP_OFFSET(central_entry *const *a, central_entry *const *b);  // local header offset
int CMP_SIZE(central_entry *const *a, central_entry *const *b);    // uncompressed size
int CMP_DATE(central_entry *const *a, central_entry *const *b);    // date * 65536 + time
int CMP_RATIO(central_entry *const *a, central_entry *const *b);   // ENTRY_RATIO
int CMP_NAME(central_entry *const *a, central_entry *const *b);    // name, case folded
int CMP_EXT(central_entry *const *a, central_entry *const *b);     // extension, then name

// ENTRY_RATIO: 0 when the uncompressed size is 0; otherwise 256 - (csize * 256) / usize (without
// wrap-around), kept to 16 bits.
uint16_t ENTRY_RATIO(const central_entry *e);

// CMP_KEY: CMP_NAME's rule for a name given with its length against the entry in a slot.
int CMP_KEY(const char *name, uint32_t len, central_entry *const *slot);

// CMP_NAME_BYTES: the same rule on two byte strings with their lengths.
int CMP_NAME_BYTES(const uint8_t *a, uint32_t alen, const uint8_t *b, uint32_t blen);

// ---- directory search ------------------------------------------------------------------------------
// The result of one directory search step (the DOS find-data fields, the name enlarged to this
// system's limit). A caller owns its record for the whole search; searches may nest, each with its
// own record.
constexpr uint32_t FIND_NAME_MAX = 255;
struct find_record {
    void *search;     // search state (opened by FIND_FIRST, closed at the end or by find_close)
    uint8_t attrib;   // 0x01 read-only, 0x02 hidden, 0x10 directory, 0x20 archive
    uint16_t mode;    // st_mode of the file (type and permission bits; a link's target's)
    uint16_t time;    // last-write time, DOS format
    uint16_t date;    // last-write date, DOS format
    uint32_t size;    // file size, low 32 bits
    uint64_t size64;  // the full file size (a file of 4 GiB or more is not added)
    uint64_t dev;     // device and inode of the file (a link's target's): its identity
    uint64_t ino;
    char name[FIND_NAME_MAX + 1];  // the name as it is on disk
};

// Every search step takes the caller's record: a search lives in it, so two threads search at once
// with two records.

// FIND_FIRST: starts a search in *rec for `pattern` (a directory part ending in '/', or none for the
// current directory, then a name that may hold wildcards) with an attribute mask: normal and
// read-only files are always found; hidden (0x02) and directory (0x10) entries only when their bits
// are in the mask. Names match case-insensitively by `match`'s rules. "." and "..", devices, FIFOs,
// sockets, broken links (unless asked for) and links to directories are never found; a link to a file is found as the
// file. Returns 0 with the first match in *rec, or non-zero when nothing matches
// (the search is then closed and the record's result fields are unchanged). With
// SEARCH_BROKEN_LINKS in the mask a broken link is found as itself, with SEARCH_LINKS every link.
int FIND_FIRST(find_record *rec, const char *pattern, uint16_t mask);

// find_next: 0 and the next match of rec's search in *rec, or non-zero at the end (the search has
// then been closed).
int find_next(find_record *rec);

// find_close: ends rec's search (for a search abandoned after a success).
void find_close(find_record *rec);

// GET_FILE_ATTR: 1 when the path holds '*' or '?'; otherwise SYS_QFILEMODE's result (0 and the
// attribute word filled when the path exists).
int GET_FILE_ATTR(const char *path, uint16_t *attr);
