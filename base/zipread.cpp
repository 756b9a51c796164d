// Reading an archive's structure (see zipread.h for the rules and the traps).
#include "base/zipread.h"

#include <cstdlib>
#include <cstring>

#include "base/fileio.h"
#include "base/messages.h"
#include "base/textcode.h"

namespace {

constexpr uint32_t MAX_COMMENT = 0xFFFF;
constexpr uint32_t WINDOW = 0x10000;  // bytes searched per read, going backwards

// The end record's signature, kept inverted so that a program's own bytes never hold it: the
// self-extractor searches its own file, program included, for the appended archive's record.
volatile uint32_t end_sig_inverted = ~END_SIG;

// Reads exactly count bytes at pos of the archive; 0 when the file has fewer.
int read_at(archive_in &in, uint64_t pos, void *buf, uint32_t count) {
    if (DSEEK_ZIP(in, static_cast<int64_t>(pos), 0) != pos) return 0;
    return DREAD_ZIP(in, buf, count) == count;
}

// 1 when a central directory entry's signature stands at pos.
int central_at(archive_in &in, uint64_t pos) {
    uint8_t sig[4];
    return read_at(in, pos, sig, 4) && GET32(sig) == CENTRAL_SIG;
}

// What an end record candidate says about its directory.
struct candidate {
    uint64_t entries, cd_size, cd_offset;
    uint64_t bound;  // where the directory must end at the latest
    int zip64;
    uint32_t disk, cd_disk;  // number of this disk, disk where the directory starts
};

// Reads the ZIP64 end record that a locator names, or the one right before the locator (for an
// archive with bytes in front of it). 1 with c filled when one is found.
int read_end64(archive_in &in, uint64_t locator_pos, uint64_t named, candidate *c) {
    const uint64_t right_before = locator_pos >= END64_SIZE ? locator_pos - END64_SIZE : 0;
    const uint64_t tries[2] = {named, right_before};
    for (uint64_t at : tries) {
        uint8_t r[END64_SIZE];
        if (at > locator_pos || locator_pos - at < END64_SIZE) continue;
        if (!read_at(in, at, r, END64_SIZE) || GET32(r) != END64_SIG) continue;
        c->entries = GET64(r + E64_TOTAL_ENTRIES);
        c->cd_size = GET64(r + E64_CD_SIZE);
        c->cd_offset = GET64(r + E64_CD_OFFSET);
        c->bound = at;
        c->zip64 = 1;
        c->disk = GET32(r + E64_DISK);
        c->cd_disk = GET32(r + E64_CD_DISK);
        return 1;
    }
    return 0;
}

// Takes the values of the end record at pos (its 22 bytes in rec); 1 when its central directory
// can lie before it, so that it may be the end record.
int plausible(archive_in &in, uint64_t pos, const uint8_t *rec, candidate *c) {
    c->entries = GET16(rec + ER_TOTAL_ENTRIES);
    c->cd_size = GET32(rec + ER_CD_SIZE);
    c->cd_offset = GET32(rec + ER_CD_OFFSET);
    c->bound = pos;
    c->zip64 = 0;
    c->disk = GET16(rec + ER_DISK);
    c->cd_disk = GET16(rec + ER_CD_DISK);
    const bool marked =
        c->entries == 0xFFFF || c->cd_size == 0xFFFFFFFFu || c->cd_offset == 0xFFFFFFFFu;
    uint8_t loc[LOCATOR_SIZE];
    if (pos >= LOCATOR_SIZE && read_at(in, pos - LOCATOR_SIZE, loc, LOCATOR_SIZE) &&
        GET32(loc) == LOCATOR_SIG) {
        if (!read_end64(in, pos - LOCATOR_SIZE, GET64(loc + LOC_END64_OFFSET), c) && marked)
            return 0;
    }
    return c->cd_size <= c->bound && c->cd_offset <= c->bound - c->cd_size;
}

// 1 when a ZIP64 end record's values contradict the end record (rec): a field that holds a real
// value, not the marker, must hold the ZIP64 end record's value.
int end64_differs(const uint8_t *rec, const candidate &c) {
    const uint32_t count = GET16(rec + ER_TOTAL_ENTRIES), size = GET32(rec + ER_CD_SIZE),
                   offset = GET32(rec + ER_CD_OFFSET);
    const uint32_t disk = GET16(rec + ER_DISK), cd_disk = GET16(rec + ER_CD_DISK);
    return (count != 0xFFFF && count != c.entries) || (size != 0xFFFFFFFFu && size != c.cd_size) ||
           (offset != 0xFFFFFFFFu && offset != c.cd_offset) || (disk != 0xFFFF && disk != c.disk) ||
           (cd_disk != 0xFFFF && cd_disk != c.cd_disk);
}

// Counts the central entries in the size-byte directory at pos, following each entry's lengths;
// stops at the first place where no entry stands.
uint64_t count_entries(archive_in &in, uint64_t pos, uint64_t size);

}  // namespace

zip_status FIND_END(archive_in &in, uint64_t size, zip_end *end) {
    if (size < ER_SIZE) return ZIP_TOO_SHORT;
    const uint64_t tail_start = size > MAX_COMMENT + ER_SIZE ? size - (MAX_COMMENT + ER_SIZE) : 0;
    const uint32_t end_sig = ~end_sig_inverted;
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(WINDOW + 3));
    if (buf == nullptr) return ZIP_NO_MEMORY;

    // Going backwards: the nearest candidate that can be the end record, and the earliest one in
    // the comment-sized tail whose comment runs exactly to the end of the file.
    int have_last = 0, have_whole = 0;
    uint64_t last_pos = 0, whole_pos = 0;
    candidate last{}, whole{};
    uint8_t last_rec[ER_SIZE], whole_rec[ER_SIZE];
    uint64_t win_end = size;
    for (;;) {
        const uint64_t win_start = win_end > WINDOW ? win_end - WINDOW : 0;
        const uint32_t len = static_cast<uint32_t>(win_end - win_start);
        if (!read_at(in, win_start, buf, len)) break;
        for (uint32_t i = len >= 4 ? len - 4 + 1 : 0; i-- > 0;) {
            if (GET32(buf + i) != end_sig) continue;
            const uint64_t pos = win_start + i;
            if (size - pos < ER_SIZE) continue;
            uint8_t rec[ER_SIZE];
            if (len - i >= ER_SIZE)
                std::memcpy(rec, buf + i, ER_SIZE);
            else if (!read_at(in, pos, rec, ER_SIZE))
                continue;
            candidate c;
            if (!plausible(in, pos, rec, &c)) continue;
            if (!have_last) {
                have_last = 1;
                last_pos = pos;
                last = c;
                std::memcpy(last_rec, rec, ER_SIZE);
            }
            if (pos >= tail_start && pos + ER_SIZE + GET16(rec + ER_COMMENT_LEN) == size) {
                have_whole = 1;
                whole_pos = pos;
                whole = c;
                std::memcpy(whole_rec, rec, ER_SIZE);
            }
        }
        if (win_start == 0 || (have_last && win_start <= tail_start)) break;
        win_end = win_start + 3;  // a signature across the border is found in the next window
    }
    std::free(buf);
    if (!have_last) return ZIP_NO_END;

    const candidate &c = have_whole ? whole : last;
    end->pos = have_whole ? whole_pos : last_pos;
    std::memcpy(end->record, have_whole ? whole_rec : last_rec, ER_SIZE);
    end->comment_len = GET16(end->record + ER_COMMENT_LEN);
    end->entries = c.entries;
    end->cd_size = c.cd_size;
    end->cd_bound = c.bound;
    end->zip64 = c.zip64;
    end->shift = 0;
    end->cd_start = c.cd_offset;

    // the comment lies inside the file
    if (end->comment_len > size - end->pos - ER_SIZE) return ZIP_COMMENT_PAST_END;
    // the ZIP64 end record agrees with the end record
    if (c.zip64 && end64_differs(end->record, c)) return ZIP_END64_DIFFERS;
    // the archive is whole, not the last part of a spanned one
    if (c.disk != 0 || c.cd_disk != 0) return ZIP_SPANNED;
    // entry count: each entry takes at least a fixed header
    if (c.entries > c.cd_size / CE_SIZE) return ZIP_BAD_COUNT;
    if (c.cd_size == 0) return ZIP_OK;
    if (!central_at(in, c.cd_offset)) {
        // bytes in front of the archive: the directory ends right before the end record
        const uint64_t moved = c.bound - c.cd_size;
        if (moved <= c.cd_offset || !central_at(in, moved)) return ZIP_NO_DIRECTORY;
        end->cd_start = moved;
        end->shift = moved - c.cd_offset;
    }
    // A 16-bit count may have wrapped: with room for 65,536 entries more than it says, the
    // directory itself tells how many there are.
    if (!c.zip64 && c.cd_size / CE_SIZE >= c.entries + 0x10000) {
        const uint64_t found = count_entries(in, end->cd_start, c.cd_size);
        if (found % 0x10000 == c.entries) end->entries = found;
    }
    return ZIP_OK;
}

namespace {

// Finds the ZIP64 extra field (tag 1) in an extra-field area: the number of such fields, with the
// first one's data and length in *data and *len.
uint32_t find_zip64(const uint8_t *x, uint32_t left, const uint8_t **data, uint32_t *len) {
    uint32_t found = 0;
    while (left >= 4) {
        const uint32_t tag = GET16(x), size = GET16(x + 2);
        if (size > left - 4) break;
        if (tag == ZIP64_TAG && found++ == 0) {
            *data = x + 4;
            *len = size;
        }
        x += 4 + size;
        left -= 4 + size;
    }
    return found;
}

// Replaces each value holding the 32-bit marker by the next 8 bytes of a ZIP64 extra field's
// data, in the order given. 0 when the data holds too few values.
int take_zip64(uint64_t *const *fields, int count, const uint8_t *v, uint32_t have) {
    for (int i = 0; i < count; ++i) {
        if (*fields[i] != 0xFFFFFFFFu) continue;
        if (have < 8) return 0;
        *fields[i] = GET64(v);
        v += 8;
        have -= 8;
    }
    return 1;
}

int has_marker(const central_entry *e) {
    return GET32(e->hdr + CE_CSIZE) == 0xFFFFFFFFu || GET32(e->hdr + CE_USIZE) == 0xFFFFFFFFu ||
           GET32(e->hdr + CE_OFFSET) == 0xFFFFFFFFu || GET16(e->hdr + CE_DISK_START) == 0xFFFF;
}

}  // namespace

int CE_LOAD_VALUES(central_entry *e, uint64_t shift) {
    e->usize = GET32(e->hdr + CE_USIZE);
    e->csize = GET32(e->hdr + CE_CSIZE);
    e->offset = GET32(e->hdr + CE_OFFSET);
    const uint8_t *v = nullptr;
    uint32_t have = 0;
    // Without a ZIP64 extra field an all-ones field is the value itself. The disk number that
    // may follow the three values is not read: an archive is always read as one file.
    if (has_marker(e) && find_zip64(ce_extra(e), ce_extra_len(e), &v, &have) != 0) {
        uint64_t *const fields[3] = {&e->usize, &e->csize, &e->offset};
        if (!take_zip64(fields, 3, v, have)) return 0;
    }
    e->offset += shift;
    return 1;
}

namespace {

// Sequential reads of the central directory through one buffer (a directory of many small
// entries would otherwise cost two system calls per entry).
struct dir_reader {
    archive_in &in;
    uint8_t *buf;
    uint32_t have, at;    // bytes in buf, bytes of them taken
    uint64_t next, left;  // file position and count of the directory bytes not yet in buf

    // Copies the next n directory bytes; 0 when the directory or the file ends first.
    int take(void *dst, uint32_t n) {
        uint8_t *d = static_cast<uint8_t *>(dst);
        while (n != 0) {
            if (at == have) {
                if (left == 0) return 0;
                const uint32_t k = left < WINDOW ? static_cast<uint32_t>(left) : WINDOW;
                if (!read_at(in, next, buf, k)) return 0;
                next += k;
                left -= k;
                have = k;
                at = 0;
            }
            const uint32_t c = n < have - at ? n : have - at;
            if (d != nullptr) {
                std::memcpy(d, buf + at, c);
                d += c;
            }
            at += c;
            n -= c;
        }
        return 1;
    }
    // Passes over the next n directory bytes; 0 when the directory or the file ends first.
    int skip(uint32_t n) { return take(nullptr, n); }
};

uint64_t count_entries(archive_in &in, uint64_t pos, uint64_t size) {
    dir_reader r{in, static_cast<uint8_t *>(std::malloc(WINDOW)), 0, 0, pos, size};
    if (r.buf == nullptr) return 0;
    uint64_t found = 0, left = size;
    uint8_t hdr[CE_SIZE];
    while (left >= CE_SIZE && r.take(hdr, CE_SIZE) && GET32(hdr) == CENTRAL_SIG) {
        const uint32_t var =
            GET16(hdr + CE_NAME_LEN) + GET16(hdr + CE_EXTRA_LEN) + GET16(hdr + CE_COMMENT_LEN);
        if (var > left - CE_SIZE || !r.skip(var)) break;
        left -= CE_SIZE + var;
        ++found;
    }
    std::free(r.buf);
    return found;
}

// Orders slots by local header position (for the overlap check).
int by_offset(const void *a, const void *b) {
    const uint64_t x = (*static_cast<central_entry *const *>(a))->offset;
    const uint64_t y = (*static_cast<central_entry *const *>(b))->offset;
    return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

namespace {

zip_status read_entries(dir_reader *rd, const zip_end *end, central_entry **table, uint32_t step,
                        void *(*alloc)(uint32_t size)) {
    dir_reader &r = *rd;
    const uint64_t n = end->entries;
    uint64_t left = end->cd_size;
    uint64_t slot = 0;
    for (uint64_t i = 0; i < n; ++i) {
        uint8_t hdr[CE_SIZE];
        // signature, right where the previous entry ended
        if (left < CE_SIZE || !r.take(hdr, CE_SIZE) || GET32(hdr) != CENTRAL_SIG)
            return left < CE_SIZE ? ZIP_BAD_COUNT : ZIP_DAMAGED;
        // name, extra field and comment inside the directory
        const uint32_t nl = GET16(hdr + CE_NAME_LEN), xl = GET16(hdr + CE_EXTRA_LEN),
                       kl = GET16(hdr + CE_COMMENT_LEN);
        const uint32_t var = nl + xl + kl;
        if (var > left - CE_SIZE) return ZIP_DAMAGED;
        auto *e = static_cast<central_entry *>(alloc(CE_BLOCK_SIZE(nl, xl, kl)));
        if (e == nullptr) return ZIP_NO_MEMORY;
        std::memset(e, 0, sizeof(central_entry));
        std::memcpy(e->hdr, hdr, CE_SIZE);
        slot = step == 0 ? i : (slot + step) % n;
        table[slot] = e;
        if (var != 0 && !r.take(ce_name(e), var)) return ZIP_DAMAGED;
        // sizes and offset in full
        if (!CE_LOAD_VALUES(e, end->shift)) return ZIP_ZIP64_MISSING;
        left -= CE_SIZE + var;
    }
    // the count agrees with the directory's size
    return left == 0 ? ZIP_OK : ZIP_BAD_COUNT;
}

zip_status check_overlap(const zip_end *end, central_entry **table) {
    const uint64_t n = end->entries;
    if (n == 0) return ZIP_OK;

    // Entries in file order: each one's header, name and data end before the next header (or the
    // directory), so no byte belongs to two entries.
    auto **order = static_cast<central_entry **>(std::malloc(n * sizeof(central_entry *)));
    if (order == nullptr) return ZIP_NO_MEMORY;
    std::memcpy(order, table, n * sizeof(central_entry *));
    std::qsort(order, n, sizeof(central_entry *), by_offset);
    zip_status status = ZIP_OK;
    for (uint64_t i = 0; i < n; ++i) {
        central_entry *e = order[i];
        const uint64_t next = i + 1 < n ? order[i + 1]->offset : end->cd_start;
        const uint64_t head = LH_SIZE + ce_name_len(e);
        if (e->offset > next || next - e->offset < head || e->csize > next - e->offset - head) {
            status = ZIP_OVERLAP;
            break;
        }
        e->limit = next;
    }
    std::free(order);
    return status;
}

}  // namespace

zip_status READ_CENTRAL(archive_in &in, const zip_end *end, central_entry **table, uint32_t step,
                        void *(*alloc)(uint32_t size)) {
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(WINDOW));
    dir_reader r{in, buf, 0, 0, end->cd_start, end->cd_size};
    if (r.buf == nullptr) return ZIP_NO_MEMORY;
    const zip_status status = read_entries(&r, end, table, step, alloc);
    std::free(r.buf);
    if (status != ZIP_OK) return status;
    return check_overlap(end, table);
}

namespace {

// What a local header (h, its name and extra field in var) says against its central entry:
// ZIP_OK or the field that differs. Method always; CRC and sizes unless flag bit 3 says they
// follow the data. The sizes of a local header are given in full by its ZIP64 extra field where
// they hold the marker.
zip_status local_fields(const central_entry *e, const uint8_t *h, const uint8_t *extra,
                        uint32_t extra_len) {
    if (GET16(h + LH_METHOD) != ce_method(e)) return ZIP_LOCAL_METHOD;
    const uint8_t *v = nullptr;
    uint32_t have = 0;
    const uint32_t zip64_fields = find_zip64(extra, extra_len, &v, &have);
    if (zip64_fields > 1) return ZIP_LOCAL_ZIP64_TWICE;
    if (GET16(h + LH_FLAGS) & FLAG_DESCRIPTOR) return ZIP_OK;
    if (GET32(h + LH_CRC) != ce_crc(e)) return ZIP_LOCAL_CRC;
    uint64_t usize = GET32(h + LH_USIZE), csize = GET32(h + LH_CSIZE);
    uint64_t *const fields[2] = {&usize, &csize};
    if (zip64_fields != 0 && !take_zip64(fields, 2, v, have)) return ZIP_LOCAL_SIZES;
    if (usize != e->usize || csize != e->csize) return ZIP_LOCAL_SIZES;
    return ZIP_OK;
}

}  // namespace

zip_status CHECK_LOCAL(archive_in &in, const central_entry *e, uint64_t *data_pos) {
    const uint32_t central_len = ce_name_len(e);
    const uint8_t *central_name = ce_name(e);
    // a name is cut at a NUL by every program that uses it as a path
    if (std::memchr(central_name, 0, central_len) != nullptr) return ZIP_NAME_NUL;
    // signature, exactly at the entry's offset
    uint8_t h[LH_SIZE];
    if (!read_at(in, e->offset, h, LH_SIZE) || GET32(h + LH_SIGNATURE) != LOCAL_SIG)
        return ZIP_NO_LOCAL;
    const uint32_t n = GET16(h + LH_NAME_LEN), m = GET16(h + LH_EXTRA_LEN);
    // the data ends before the next entry's header (so the name and extra field lie in the file)
    const uint64_t data = e->offset + LH_SIZE + n + m;
    if (data > e->limit || e->csize > e->limit - data) return ZIP_LOCAL_OVERRUN;
    // name and extra field in one read
    uint8_t small[512];
    uint8_t *var = n + m <= sizeof small ? small : static_cast<uint8_t *>(std::malloc(n + m));
    if (var == nullptr) return ZIP_NO_MEMORY;
    zip_status status = ZIP_OK;
    if (n + m != 0 && DREAD_ZIP(in, var, n + m) != n + m) status = ZIP_NO_LOCAL;
    if (status == ZIP_OK) status = local_fields(e, h, var + n, m);
    // name: same length and bytes as the central entry's, or the local form of the UTF-8 name
    // the directory reader made of it
    if (status == ZIP_OK && (n != central_len || std::memcmp(var, central_name, n) != 0) &&
        !LOCAL_NAME_MATCHES(e, var, n, GET16(h + LH_FLAGS), var + n, m))
        status = ZIP_NAME_DIFFERS;
    if (var != small) std::free(var);
    if (status != ZIP_OK && status != ZIP_NAME_DIFFERS) return status;
    if (DSEEK_ZIP(in, static_cast<int64_t>(data), 0) != data) return ZIP_NO_LOCAL;
    *data_pos = data;
    return status;
}

int NEEDS_ZIP64(const central_entry *e) {
    const uint8_t *v = nullptr;
    uint32_t have = 0;
    return has_marker(e) && find_zip64(ce_extra(e), ce_extra_len(e), &v, &have) != 0;
}

int ZIP_IS_DAMAGE(zip_status s) {
    return s != ZIP_OK && s != ZIP_NO_MEMORY && s != ZIP_NAME_DIFFERS;
}

const char *ZIP_FAULT_TEXT(zip_status s) {
    switch (s) {
    case ZIP_TOO_SHORT:
    case ZIP_NO_END:
        return msg::recover;
    case ZIP_DAMAGED:
        return msg::f_dir_broken;
    case ZIP_BAD_COUNT:
        return msg::f_count;
    case ZIP_NO_DIRECTORY:
        return msg::f_no_dir;
    case ZIP_OVERLAP:
        return msg::f_overlap;
    case ZIP_ZIP64_MISSING:
        return msg::f_zip64;
    case ZIP_SPANNED:
        return msg::f_spanned;
    case ZIP_END64_DIFFERS:
        return msg::f_end64;
    case ZIP_COMMENT_PAST_END:
        return msg::f_comment;
    case ZIP_NO_LOCAL:
        return msg::f_no_local;
    case ZIP_LOCAL_OVERRUN:
        return msg::f_overrun;
    case ZIP_LOCAL_METHOD:
        return msg::f_method;
    case ZIP_LOCAL_CRC:
        return msg::f_crc;
    case ZIP_LOCAL_SIZES:
        return msg::f_sizes;
    case ZIP_LOCAL_ZIP64_TWICE:
        return msg::f_zip64_twice;
    case ZIP_NAME_NUL:
        return msg::f_nul;
    case ZIP_NAME_DIFFERS:
        return msg::f_name;
    default:
        return msg::null_str;
    }
}

int HOLDS_END_SIG(const uint8_t *bytes, uint32_t len) {
    const uint32_t end_sig = ~end_sig_inverted;
    for (uint32_t i = 0; i + 4 <= len; ++i)
        if (GET32(bytes + i) == end_sig) return 1;
    return 0;
}
