// The write phase: the new archive in a temporary file, then one atomic rename over the old one.
//
// Order of the new archive: an executable prefix of the old archive (a self-extractor stub), the
// old entries in their archive order (copied, compressed again from their files, or dropped), the
// new files in the order they were found, the central directory, the end record with the archive
// comment. Every offset written is a position in the output (out_tell), prefix included.
//
// Safety of the old archive: it is read but never written until the new archive is complete,
// flushed, dated and given the old permission bits; then rename() replaces it in one step. The
// temporary archive has no name until then (O_TMPFILE, where the file system makes such files),
// so a process killed at any moment leaves nothing but the old archive; a new archive is linked
// under its name only when complete. When the rename fails both files are kept and the temporary
// one is named. With -b the temporary archive is built elsewhere and copied beside the archive
// before the rename, so at every moment one complete archive exists under a known name.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "archiver/addqueue.h"
#include "archiver/archiver.h"
#include "base/aes_extra.h"
#include "base/console.h"
#include "base/crc32.h"
#include "base/crypt.h"
#include "base/messages.h"
#include "base/sys.h"
#include "base/textcode.h"
#include "base/zipread.h"
#include "compress/pack.h"
#include "methods/aes.h"

namespace archiver {

namespace {

// A write that must take every byte; a short one is a full disk. An unnamed temporary archive
// is named in the message by the archive it becomes.
run_end write_all(uint32_t count, const uint8_t *data, const file_rec *rec) {
    if (DWRITE(rec->handle, data, count) != count)
        return fatal(exit_status::disk_full, msg::disk_full_msg,
                     rec->name[0] ? rec->name : state.old.in.zip.name);
    return {};
}

// The first failure of the new archive's output, kept; later writes are dropped.
void out_fail(run_end e) {
    if (!state.out.failure) state.out.failure = std::move(e);
}

void flush_zip_buff() {
    if (state.out.zip_fill == 0 || state.out.failure) return;
    out_fail(write_all(state.out.zip_fill, state.out.zip_buff, &state.out.new_zip));
    state.out.out_flushed += state.out.zip_fill;
    state.out.zip_fill = 0;
    writeback_advance(state.out.writeback, state.out.out_flushed);
}

// The entry's data: never more than the header announced; the writer pads a file that shrank
// between the scan and its reading, so the archive stays well formed (the CRC then tells).
void entry_write(const uint8_t *data, uint32_t count) {
    if (count > state.out.entry_left) count = static_cast<uint32_t>(state.out.entry_left);
    out_write(data, count);
    state.out.entry_left -= count;
}

void entry_pad() {
    static const uint8_t zeros[512] = {};
    while (state.out.entry_left != 0) {
        const uint32_t n = state.out.entry_left < sizeof zeros
                               ? static_cast<uint32_t>(state.out.entry_left)
                               : static_cast<uint32_t>(sizeof zeros);
        out_write(zeros, n);
        state.out.entry_left -= n;
    }
}

// ---- ZIP64 where it is needed -------------------------------------------------------------------
// A size or offset that does not fit its 32-bit field is written as the marker, with the value in
// a ZIP64 extra field that comes first in the header's extra field. A size of exactly 0xFFFFFFFF
// needs one too (readers take the all-ones field for the marker), except in an entry copied with
// such a field and no ZIP64 field, which stays as it was read. Entries with ZIP64 values need
// version 4.5.

// The entry's extra field holds a ZIP64 block.
bool has_zip64_block(const uint8_t *x, uint32_t n) {
    for (uint32_t at = 0; n >= 4 && at <= n - 4; at += 4 + GET16(x + at + 2))
        if (GET16(x + at) == ZIP64_TAG) return true;
    return false;
}

// A size of the entry (its header field at `field`) needs the ZIP64 field.
bool size_needs_zip64(const central_entry *e, uint64_t v, uint32_t field) {
    if (v != ZIP64_MARK32) return v > ZIP64_MARK32;
    return GET32(e->hdr + field) != ZIP64_MARK32 || has_zip64_block(ce_extra(e), ce_extra_len(e));
}

bool usize_zip64(const central_entry *e) { return size_needs_zip64(e, ce_usize(e), CE_USIZE); }
bool csize_zip64(const central_entry *e) { return size_needs_zip64(e, ce_csize(e), CE_CSIZE); }
bool offset_zip64(const central_entry *e) { return ce_offset(e) >= ZIP64_MARK32; }

uint16_t version_needed_of(const central_entry *e) {
    const uint16_t v = ce_version_needed(e);
    const bool zip64 = usize_zip64(e) || csize_zip64(e) || offset_zip64(e);
    return zip64 && (v & 0xFF) < VERSION_NEEDED_ZIP64
               ? static_cast<uint16_t>((v & 0xFF00) | VERSION_NEEDED_ZIP64)
               : v;
}

// The extra field a header of e is written with: a ZIP64 block of the `count` values first (none:
// no block), then the entry's own blocks without any ZIP64 block it was read with (that one is made
// anew). A block running past the field's end is kept as it stands. When the whole would pass
// 65535 bytes, the ZIP64 block alone.
void header_extra(const central_entry *e, const uint64_t *values, int count,
                  std::vector<uint8_t> &out) {
    out.clear();
    if (count != 0) {
        uint8_t block[4 + 24];
        PUT16(block, ZIP64_TAG);
        PUT16(block + 2, static_cast<uint16_t>(8 * count));
        for (int i = 0; i < count; ++i) PUT64(block + 4 + 8 * i, values[i]);
        out.assign(block, block + 4 + 8 * count);
    }
    const uint8_t *x = ce_extra(e);
    const uint32_t n = ce_extra_len(e);
    const size_t ours = out.size();
    uint32_t at = 0;
    while (n >= 4 && at <= n - 4) {
        const uint32_t len = 4 + GET16(x + at + 2);
        if (len > n - at) break;
        if (GET16(x + at) != ZIP64_TAG) out.insert(out.end(), x + at, x + at + len);
        at += len;
    }
    out.insert(out.end(), x + at, x + n);
    if (out.size() > 0xFFFF) out.resize(ours);
}

// The fields a local header and a central header share, in the same order (from version needed
// to the extra field's length), written from the entry's record at p: the local header's byte 4
// or the central header's byte 6. Marks are cleared from the flags.
void put_shared_fields(uint8_t *p, const central_entry *e, uint32_t csize, uint32_t usize,
                       uint16_t extra_len) {
    constexpr uint32_t at = LH_VERSION_NEEDED;
    static_assert(CE_EXTRA_LEN - CE_VERSION_NEEDED == LH_EXTRA_LEN - LH_VERSION_NEEDED);
    PUT16(p + LH_VERSION_NEEDED - at, version_needed_of(e));
    PUT16(p + LH_FLAGS - at, static_cast<uint16_t>(ce_flags(e) & ~MARK_BITS));
    PUT16(p + LH_METHOD - at, ce_method(e));
    PUT16(p + LH_TIME - at, ce_time(e));
    PUT16(p + LH_DATE - at, ce_date(e));
    PUT32(p + LH_CRC - at, ce_crc(e));
    PUT32(p + LH_CSIZE - at, csize);
    PUT32(p + LH_USIZE - at, usize);
    PUT16(p + LH_NAME_LEN - at, ce_name_len(e));
    PUT16(p + LH_EXTRA_LEN - at, extra_len);
}

// A header's extra field as written, and the entry's 32-bit size fields.
struct header_extra_out {
    std::vector<uint8_t> bytes;
    const uint8_t *data = nullptr;
    uint16_t len = 0;
    uint32_t csize = 0, usize = 0;
};

// The local header's: a ZIP64 field holds both sizes when either needs it.
void local_extra(const central_entry *e, header_extra_out &x) {
    const bool zip64 = usize_zip64(e) || csize_zip64(e);
    x.usize = zip64 ? ZIP64_MARK32 : static_cast<uint32_t>(ce_usize(e));
    x.csize = zip64 ? ZIP64_MARK32 : static_cast<uint32_t>(ce_csize(e));
    if (!zip64 && !has_zip64_block(ce_extra(e), ce_extra_len(e))) {
        x.data = ce_extra(e);
        x.len = ce_extra_len(e);
        return;
    }
    const uint64_t values[2] = {ce_usize(e), ce_csize(e)};
    header_extra(e, values, zip64 ? 2 : 0, x.bytes);
    x.data = x.bytes.data();
    x.len = static_cast<uint16_t>(x.bytes.size());
}

// The central header's: a ZIP64 field holds each value that needs it (sizes, then offset).
void central_extra(const central_entry *e, header_extra_out &x, uint32_t *offset) {
    uint64_t values[3];
    int count = 0;
    x.usize = static_cast<uint32_t>(ce_usize(e));
    x.csize = static_cast<uint32_t>(ce_csize(e));
    *offset = static_cast<uint32_t>(ce_offset(e));
    if (usize_zip64(e)) values[count++] = ce_usize(e), x.usize = ZIP64_MARK32;
    if (csize_zip64(e)) values[count++] = ce_csize(e), x.csize = ZIP64_MARK32;
    if (offset_zip64(e)) values[count++] = ce_offset(e), *offset = ZIP64_MARK32;
    if (count == 0 && !has_zip64_block(ce_extra(e), ce_extra_len(e))) {
        x.data = ce_extra(e);
        x.len = ce_extra_len(e);
        return;
    }
    header_extra(e, values, count, x.bytes);
    x.data = x.bytes.data();
    x.len = static_cast<uint16_t>(x.bytes.size());
}

// The local header of an entry, field by field from its record, then its name and extra field.
// CRC and sizes are the entry's also when flag bit 3 says a descriptor follows.
void write_local_header(const central_entry *e) {
    header_extra_out x;
    local_extra(e, x);
    uint8_t lh[LH_SIZE];
    PUT32(lh + LH_SIGNATURE, LOCAL_SIG);
    put_shared_fields(lh + LH_VERSION_NEEDED, e, x.csize, x.usize, x.len);
    out_write(lh, LH_SIZE);
    out_write(ce_name(e), ce_name_len(e));
    out_write(x.data, x.len);
}

// Tries free names beside `base` for a temporary file: `base` with temp_ext, then with the
// extension varied, a bounded number of times. take(name) claims a name (the name in rec->name)
// and returns 0, or fails with errno; only EEXIST goes on to the next name. Returns 0 or -1.
template <class Take>
int take_name_beside(const std::string &base, file_rec *rec, Take take) {
    std::string name = base;
    name.resize(NAME_MAX_LEN - 8 > name.size() ? name.size() : NAME_MAX_LEN - 8);
    std::vector<char> buf(name.size() + 16);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::memcpy(buf.data(), name.c_str(), name.size() + 1);
        if (attempt == 0) {
            FORCE_EXT(buf.data(), temp_ext);
        } else {
            char ext[8];
            std::snprintf(ext, sizeof ext, ".t%02d", attempt);
            FORCE_EXT(buf.data(), ext);
        }
        std::snprintf(rec->name, sizeof rec->name, "%s", buf.data());
        if (take(rec->name) == 0) return 0;
        if (errno != EEXIST) break;
    }
    return -1;
}

// A temporary file beside `base` under a free name (created only if the name is free), with the
// permission bits `mode` less the umask, in rec. Returns 0 or -1.
int create_temp_beside(const std::string &base, file_rec *rec, mode_t mode) {
    return take_name_beside(base, rec, [&](const char *name) {
        int h;
        do {
            h = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        } while (h < 0 && errno == EINTR);
        if (h < 0) return -1;
        rec->handle = h;
        return 0;
    });
}

// The directory part of a path, "." when it has none.
std::string dir_of(const std::string &path) {
    const size_t len = static_cast<size_t>(name_part(path.c_str()) - path.c_str());
    const std::string dir = path.substr(0, len);
    return dir.empty() ? "." : dir;
}

// Gives the open file `handle`, which has no name, the name `name`; fails with EEXIST when the name
// is taken. Through /proc (any user), else by the descriptor itself (needs a privilege).
int link_unnamed(int handle, const char *name) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", handle);
    if (linkat(AT_FDCWD, proc, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno == EEXIST) return -1;
    return linkat(handle, "", AT_FDCWD, name, AT_EMPTY_PATH);
}

// Gives an unnamed temporary file a free name beside `base`; a named one keeps its own. 0 when
// it has a name.
int name_temp_beside(const std::string &base, file_rec *rec) {
    if (rec->name[0] != '\0') return 0;
    const int r = take_name_beside(
        base, rec, [&](const char *name) { return link_unnamed(rec->handle, name); });
    if (r != 0) rec->name[0] = '\0';
    return r;
}

// An unnamed file (O_TMPFILE) in the directory of `base`, with the permission bits `mode` less the
// umask: it gets a name only when it is complete, so no end of the process leaves it behind.
// Where the file system makes none, a file under a free name beside `base`. rec->name is empty
// for an unnamed file. Returns the handle or -1.
int create_temp_file(const std::string &base, file_rec *rec, mode_t mode) {
    rec->name[0] = '\0';
    int h;
    do {
        h = open(dir_of(base).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    } while (h < 0 && errno == EINTR);
    if (h >= 0) {
        rec->handle = h;
        return h;
    }
    return create_temp_beside(base, rec, mode) == 0 ? rec->handle : -1;
}

// Closes a temporary file and removes its name, if it has one.
void drop_temp(file_rec *rec) {
    if (rec->handle != -1 && rec->handle != 0) close(rec->handle);
    rec->handle = -1;
    if (rec->name[0] != '\0') unlink(rec->name);
    rec->name[0] = '\0';
}

// Where the temporary archive of an update is built: beside the archive, or in the -b directory.
std::string new_zip_base() {
    if (state.opt.temp_path_given) return std::string(state.opt.temp_path) + state.old.zip_own_name;
    return state.old.in.zip.name;
}

run_end create_new_zip() {
    if (run_end e = create_temp_archive(new_zip_base(), 0600)) return e;

    // An executable prefix (a self-extractor stub) stays in front of the first entry.
    // In an archive without entries, the bytes before the directory's stored offset.
    const uint64_t prefix = state.old.entry_count
                                ? ce_offset(entry_table[0])
                                : state.old.end_info.cd_start - state.old.end_info.shift;
    if (prefix == 0) return {};
    uint8_t sig[4] = {};
    DSEEK_ZIP(state.old.in, 0, 0);
    const uint32_t got = DREAD_ZIP(state.old.in, sig, prefix < 4 ? prefix : 4);
    const bool dos_exe = got >= 2 && sig[0] == 'M' && sig[1] == 'Z';
    const bool elf = got == 4 && sig[0] == 0x7F && sig[1] == 'E' && sig[2] == 'L' && sig[3] == 'F';
    if (!dos_exe && !elf) return {};
    out_write(sig, got);
    uint64_t left = prefix - got;
    while (left != 0 && !state.out.failure) {
        const uint32_t n = DREAD_ZIP(
            state.old.in, state.out.copy_buf,
            left < state.out.work_size ? static_cast<uint32_t>(left) : state.out.work_size);
        if (n == 0) break;
        out_write(state.out.copy_buf, n);
        left -= n;
    }
    return state.out.failure;
}

run_end copy_entry(central_entry *e) {
    DSEEK_ZIP(state.old.in, ce_offset(e), 0);
    if (SKIP_TO(state.old.in, local_sig_bytes) != 0)
        return fatal(exit_status::damaged, state.old.in.zip.name, msg::eiz);
    uint8_t lh[LH_SIZE - 4];
    if (DREAD_ZIP(state.old.in, lh, sizeof lh) != sizeof lh)
        return fatal(exit_status::damaged, state.old.in.zip.name, msg::eiz);
    const uint32_t local_extra_len = GET16(lh + (LH_EXTRA_LEN - 4));
    DSEEK_ZIP(state.old.in,
              static_cast<int64_t>(state.old.in.zip_pos) + GET16(lh + (LH_NAME_LEN - 4)), 0);
    // With a ZIP64 field in the local header, a data descriptor holds 8-byte sizes.
    bool zip64_descriptor = false;
    if (ce_flags(e) & FLAG_DESCRIPTOR) {
        std::vector<uint8_t> x(local_extra_len);
        if (DREAD_ZIP(state.old.in, x.data(), local_extra_len) != local_extra_len)
            return fatal(exit_status::damaged, state.old.in.zip.name, msg::eiz);
        zip64_descriptor = has_zip64_block(x.data(), local_extra_len);
    } else {
        DSEEK_ZIP(state.old.in, static_cast<int64_t>(state.old.in.zip_pos) + local_extra_len, 0);
    }

    ce_set_offset(e, out_tell());
    write_local_header(e);
    // The old archive ending inside the entry's data is damage: the run ends (the old archive stays
    // as it is) rather than write an entry shorter than its header says.
    uint64_t left = ce_csize(e);
    while (left != 0) {
        if (state.out.failure) return state.out.failure;
        const uint32_t n = DREAD_ZIP(
            state.old.in, state.out.copy_buf,
            left < state.out.work_size ? static_cast<uint32_t>(left) : state.out.work_size);
        if (n == 0) return fatal(exit_status::damaged, state.old.in.zip.name, msg::eiz);
        out_write(state.out.copy_buf, n);
        left -= n;
    }
    // An entry written with a data descriptor keeps it: 12 bytes (20 with 8-byte sizes), and 4
    // more with its signature.
    if (ce_flags(e) & FLAG_DESCRIPTOR) {
        uint8_t dd[24];
        const uint32_t plain = zip64_descriptor ? 20 : 12;
        uint32_t n = DREAD_ZIP(state.old.in, dd, plain);
        if (n == plain && GET32(dd) == DESCRIPTOR_SIG) n += DREAD_ZIP(state.old.in, dd + plain, 4);
        out_write(dd, n);
    }
    return state.out.failure;
}

// Prompts for an entry comment; *entry becomes a new block when the comment changes. erase (after
// an add): the prompt line is blanked and an empty answer leaves no comment; without it an empty
// answer keeps the comment and a single blank removes it.
run_end edit_comment(central_entry **entry, int erase) {
    central_entry *e = *entry;
    PR(msg_comment_prompt);
    PR("? ");
    char line[61];
    int len = KBD_STRING_IN(line, sizeof line);
    if (len < 0) {
        len = 0;
        line[0] = '\0';
    }
    if (erase) {
        ERASE(msg_comment_prompt, len + 2);
    } else {
        nl();
        if (len == 0) return {};
    }
    if (len == 1 && line[0] == ' ') len = 0;
    // An end record's signature in a comment would fool readers that search for the last one.
    if (HOLDS_END_SIG(reinterpret_cast<const uint8_t *>(line), static_cast<uint32_t>(len))) {
        WARNING(msg_comment_has_end);
        nl();
        return {};
    }
    const uint32_t n = ce_name_len(e), m = ce_extra_len(e);
    central_entry *c = static_cast<central_entry *>(std::malloc(CE_BLOCK_SIZE(n, m, len)));
    if (c == nullptr) return fatal(exit_status::mem_scan, msg::no_mem);
    std::memcpy(c, e, CE_BLOCK_SIZE(n, m, 0));
    std::memcpy(ce_extra(c) + m, line, len);
    ce_set16(c, CE_COMMENT_LEN, static_cast<uint16_t>(len));
    entry_moved(e, c);
    std::free(e);
    *entry = c;
    return {};
}

void show_comment(const central_entry *e) {
    PRINT_COMMENT(ce_comment(e), ce_comment_len(e));
    nl();
}

// The compression settings of this run.
PackOptions pack_options() {
    PackOptions o;
    o.implode_text = state.opt.implode_text;
    o.implode_binary = state.opt.implode_binary;
    o.shrink_ok = state.opt.shrink_ok;
    o.store_only = state.opt.store_only;
    o.deflate_level = state.opt.deflate_level;
    o.deflate_threads = state.opt.jobs != 0 ? state.opt.jobs : add_jobs_default();
    o.temp_dir = state.opt.temp_dir;
    return o;
}

// Progress line: the entry's name, blanks up to the name column, two blanks.
void print_name_column(const central_entry *e) {
    PRINT_NAME(e);
    const int width =
        ((state.opt.store_paths && state.opt.recurse) || state.opt.full_paths) ? 45 : 12;
    SPACES(width - static_cast<int>(SHOWN_WIDTH(ce_name(e), ce_name_len(e))));
    print_two_blanks();
}

// Progress line: the word of the method tried, nine blanks when none ran.
void print_method_word(int method) {
    if (method == PACK_SHRINK)
        PR(msg_shrinking);
    else if (method == PACK_IMPLODE)
        PR(msg_imploding);
    else if (method == PACK_DEFLATE)
        PR(msg_deflating);
    else
        SPACES(9);
}

}  // namespace

void show_name_early(AddJob &j, const central_entry *show) {
    print_name_column(show);
    j.name_shown = 1;
}

void compress_job(AddJob &j, PackEngines &eng, const central_entry *show) {
    // The open cannot wait (a FIFO put at the name after the scan opens at once); what is open is
    // read only when it is a regular file (a link's or directory's data in memory is one): a FIFO,
    // a device or a socket could block the run or never end, and is left out like a file that
    // cannot be opened.
    j.handle = open_for_adding(j.path.c_str());
    if (j.handle == -1) return;
    struct stat st;
    if (fstat(j.handle, &st) != 0 || !S_ISREG(st.st_mode)) {
        DCLOSE(j.handle);
        j.handle = -1;
        return;
    }
    j.opened = 1;
    // The size as it is now (the scan may be a while ago).
    j.size_at_open = static_cast<uint64_t>(st.st_size);
    if (show) {
        print_name_column(show);
        j.shown = 1;
    }
    const uint64_t u = j.size_at_open;
    j.method = pack_begin(j.pk, j.handle, u);
    if (show) {
        print_method_word(j.method);
        // On a terminal, a large file's line shows how much of it is read.
        PROGRESS_START(u);
        j.pk.on_read = PROGRESS_AT;
    }
    pack_run(j.pk, eng, j.method, u);
    j.pk.on_read = nullptr;  // the line goes on with the ratio: no percentage after it
    // The entry records what was read and checksummed: the file may have grown or shrunk while it
    // was being compressed (the encoders read to its end; with no encoder only the first block was
    // read). The file position tells how much that was.
    j.usize = u;
    const off_t read_end = lseek(j.handle, 0, SEEK_CUR);
    if (read_end >= 0 && static_cast<uint64_t>(read_end) != u) j.usize = static_cast<uint64_t>(read_end);
    // No encoder ran for an empty file: it is stored, whatever was read since.
    j.stored = pack_choose_stored(j.pk, j.method, j.usize);
}

namespace {

// AES entries this archiver writes: AES-256, vendor version 2 (AE-2: no CRC-32 is stored, the
// authentication code vouches for the data), readable by programs that know version 5.1.
constexpr uint32_t AES_WRITE_STRENGTH = 3;
constexpr uint16_t AES_WRITE_VERSION = 2;
constexpr uint16_t VERSION_NEEDED_AES = 51;

// The entry's AES step: the data area holds `left` more bytes; what comes beyond it (a file that
// grew since it was read) is neither encrypted nor written. With `check` the plaintext's CRC is
// taken as it goes, so that a stored file read again can be compared with its first reading.
struct aes_step {
    aes_cipher cipher;
    uint64_t left = 0;
    int check = 0;
    uint32_t crc = 0xFFFFFFFFu;
};

void aes_apply(void *state, uint8_t *block, uint32_t n) {
    aes_step &s = *static_cast<aes_step *>(state);
    if (n > s.left) n = static_cast<uint32_t>(s.left);
    if (s.check) s.crc = CALC_CRC(block, n, s.crc);
    aes_crypt(s.cipher, block, n, true);
    s.left -= n;
}

void traditional_apply(void *keys, uint8_t *block, uint32_t n) {
    encrypt_buffer(*static_cast<crypt_keys *>(keys), block, n);
}

// An AES entry's data: salt and verifier, the encrypted data (a file that shrank since it was
// read is made up with zeros, encrypted like the rest), the authentication code. No CRC-32 is
// stored, so a stored file whose bytes changed between its two readings gets a code that cannot
// match: readers then report the entry as damaged instead of giving the changed bytes as sound.
run_end write_aes_data(central_entry *e, AddJob &j) {
    const uint32_t salt_size = aes_salt_size(AES_WRITE_STRENGTH);
    uint8_t head[32 + AES_VERIFIER_SIZE];
    aes_step step;
    if (!aes_start_encrypt(step.cipher, AES_WRITE_STRENGTH, password, head, head + salt_size))
        return fatal(exit_status::cant_create, msg_no_salt);
    entry_write(head, salt_size + AES_VERIFIER_SIZE);
    step.left = ce_csize(e) - aes_overhead(AES_WRITE_STRENGTH);
    step.check = j.stored;
    const PackCipher cipher = {aes_apply, &step};
    pack_write_data(j.pk, j.handle, j.stored, &cipher, entry_write);
    uint8_t zeros[512];
    while (step.left != 0) {
        std::memset(zeros, 0, sizeof zeros);
        const uint32_t n = step.left < sizeof zeros ? static_cast<uint32_t>(step.left)
                                                    : static_cast<uint32_t>(sizeof zeros);
        aes_apply(&step, zeros, n);
        entry_write(zeros, n);
    }
    uint8_t code[AES_MAC_SIZE];
    aes_mac(step.cipher, code);
    if (step.check && step.crc != j.pk.result.crc)
        for (uint8_t &b : code) b = static_cast<uint8_t>(~b);
    entry_write(code, AES_MAC_SIZE);
    aes_wipe(step.cipher);
    return {};
}

run_end write_entry(central_entry *e, AddJob &j) {
    print_blank();
    PRCHAR('(');
    PRINT_RATIO(ce_csize(e), ce_usize(e));
    PRCHAR(')');
    ce_set_offset(e, out_tell());
    ce_set16(e, CE_DISK_START, 0);
    write_local_header(e);
    state.out.entry_left = ce_csize(e);
    if (state.opt.encrypt_mode && state.opt.aes_mode) {
        if (run_end end = write_aes_data(e, j)) return end;
    } else if (state.opt.encrypt_mode) {
        crypt_keys keys;
        uint8_t hdr[CRYPT_HEADER_SIZE];
        make_crypt_header(keys, password, ce_crc(e), ce_csize(e), hdr);
        entry_write(hdr, CRYPT_HEADER_SIZE);
        const PackCipher cipher = {traditional_apply, &keys};
        pack_write_data(j.pk, j.handle, j.stored, &cipher, entry_write);
    } else {
        pack_write_data(j.pk, j.handle, j.stored, nullptr, entry_write);
    }
    entry_pad();
    return {};
}

// The extra field of an entry this run writes: its own blocks without any AES block it was read
// with (an old AES entry replaced by a file), then, for an AES entry, the block that names the
// real method. The record is made anew when the field changes. 0 when there is no memory.
int set_aes_block(central_entry **entry, int aes, uint16_t method) {
    central_entry *e = *entry;
    const uint8_t *x = ce_extra(e);
    const uint32_t n = ce_extra_len(e);
    std::vector<uint8_t> out;
    uint32_t at = 0;
    bool dropped = false;
    while (n >= 4 && at <= n - 4) {
        const uint32_t len = 4 + GET16(x + at + 2);
        if (len > n - at) break;
        if (GET16(x + at) != AES_EXTRA_TAG)
            out.insert(out.end(), x + at, x + at + len);
        else
            dropped = true;
        at += len;
    }
    if (!dropped && !aes) return 1;
    out.insert(out.end(), x + at, x + n);
    if (aes) {
        uint8_t block[4 + 7];
        PUT16(block, AES_EXTRA_TAG);
        PUT16(block + 2, 7);
        PUT16(block + 4, AES_WRITE_VERSION);
        block[6] = 'A';
        block[7] = 'E';
        block[8] = static_cast<uint8_t>(AES_WRITE_STRENGTH);
        PUT16(block + 9, method);
        if (out.size() > 0xFFFF - sizeof block) out.clear();
        out.insert(out.end(), block, block + sizeof block);
    }
    const uint32_t name_len = ce_name_len(e), comment_len = ce_comment_len(e);
    const uint32_t m = static_cast<uint32_t>(out.size());
    central_entry *c =
        static_cast<central_entry *>(std::malloc(CE_BLOCK_SIZE(name_len, m, comment_len)));
    if (c == nullptr) return 0;
    std::memcpy(c, e, CE_BLOCK_SIZE(name_len, 0, 0));
    if (m != 0) std::memcpy(ce_extra(c), out.data(), m);
    std::memcpy(ce_extra(c) + m, ce_comment(e), comment_len);
    ce_set16(c, CE_EXTRA_LEN, static_cast<uint16_t>(m));
    entry_moved(e, c);
    std::free(e);
    *entry = c;
    return 1;
}

// Adds the file of entry e, compressed by job j; the progress line is completed and the entry
// written here, at its turn in archive order.
run_end add_file(central_entry **entry, int is_new, AddJob &j) {
    central_entry *e = *entry;
    if (!j.opened) {
        WARNING(msg::cant_open);
        PR_NAME(j.path.c_str());
        nl();
        state.out.add_failed = 1;
        state.scan.files_unread = 1;  // the run ends with exit code 18
        mark_set(e, MARK_REPLACE);
        return {};
    }
    if (!j.shown) {
        if (!j.name_shown) print_name_column(e);
        print_method_word(j.method);
    }
    if (j.pk.status == PACK_SPILL_NOT_CREATED)
        return fatal(exit_status::cant_create, msg::no_creat, j.pk.spill_name.c_str());
    if (j.pk.status == PACK_SPILL_SHORT_WRITE)
        return fatal(exit_status::disk_full, msg::disk_full_msg, j.pk.spill_name.c_str());
    const uint64_t u = j.usize;
    ce_set_usize(e, u);
    ce_set_crc(e, ~j.pk.result.crc);
    ce_set16(e, CE_INT_ATTR, j.pk.result.text);
    ce_set16(e, CE_VERSION_MADE, version_made_for(e));
    // Bits 0..3 are this entry's own (encryption, Implode options, no data descriptor).
    uint16_t flags = static_cast<uint16_t>(ce_flags(e) & ~0x000F);
    if (state.opt.encrypt_mode) flags |= FLAG_ENCRYPTED;
    const int aes = state.opt.encrypt_mode && state.opt.aes_mode;
    const uint32_t extra = aes                     ? aes_overhead(AES_WRITE_STRENGTH)
                           : state.opt.encrypt_mode ? CRYPT_HEADER_SIZE
                                                    : 0;
    if (!j.stored) {
        ce_set16(e, CE_VERSION_NEEDED, j.pk.result.version);
        flags |= j.pk.result.flags;
        ce_set16(e, CE_METHOD, j.pk.result.method);
        ce_set_csize(e, j.pk.result.size + extra);
    } else {
        ce_set16(e, CE_VERSION_NEEDED, VERSION_NEEDED);
        ce_set16(e, CE_METHOD, METHOD_STORED);
        ce_set_csize(e, u + extra);
        PR(msg_stored_a);
        PR(msg_stored_b);
    }
    ce_set16(e, CE_FLAGS, flags);
    if (!set_aes_block(entry, aes, ce_method(e))) return fatal(exit_status::mem_scan, msg::no_mem);
    e = *entry;
    if (aes) {
        // The headers say AES; the real method is in the extra field, and AE-2 stores no CRC.
        ce_set16(e, CE_METHOD, METHOD_AES);
        ce_set16(e, CE_VERSION_NEEDED, VERSION_NEEDED_AES);
        ce_set_crc(e, 0);
    }
    if (run_end end = write_entry(e, j)) return end;
    if (state.out.failure) return state.out.failure;
    PRLN(msg_done);
    state.out.add_failed = 0;
    if (state.opt.comment_mode && (!state.opt.comment_new_only || is_new))
        return edit_comment(entry, 1);
    return {};
}

// The central record of an entry, field by field from its record (marks cleared), then its name,
// extra field and comment; counted in the new directory's size and entries.
void write_central(const central_entry *e, uint16_t version_made) {
    header_extra_out x;
    uint32_t offset;
    central_extra(e, x, &offset);
    uint8_t h[CE_SIZE];
    PUT32(h + CE_SIGNATURE, CENTRAL_SIG);
    PUT16(h + CE_VERSION_MADE, version_made);
    put_shared_fields(h + CE_VERSION_NEEDED, e, x.csize, x.usize, x.len);
    PUT16(h + CE_COMMENT_LEN, ce_comment_len(e));
    PUT16(h + CE_DISK_START, ce_disk_start(e));
    PUT16(h + CE_INT_ATTR, ce_int_attr(e));
    PUT32(h + CE_EXT_ATTR, ce_ext_attr(e));
    PUT32(h + CE_OFFSET, offset);
    out_write(h, CE_SIZE);
    out_write(ce_name(e), ce_name_len(e));
    out_write(x.data, x.len);
    out_write(ce_comment(e), ce_comment_len(e));
    state.out.cd_size += CE_SIZE + ce_name_len(e) + x.len + ce_comment_len(e);
    ++state.out.entries;
    if (state.opt.newest_date && ce_datetime(e) > state.old.zip_stamp)
        state.old.zip_stamp = ce_datetime(e);
}

run_end alloc_buffers() {
    uint8_t *slots[2] = {};
    const uint32_t size = ALLOC_SEGMENTS(slots, 2, 0x1000);
    if (size == 0) return fatal(exit_status::mem_buffers, msg::no_mem);
    state.out.zip_buff = slots[0];
    state.out.copy_buf = slots[1];
    state.out.work_size = size;
    return {};
}

// The files to add, in the order their entries are written: replaced old entries in archive
// order, then the new files in the order found.
std::vector<AddSource> files_to_add() {
    std::vector<AddSource> files;
    if (!state.opt.delete_mode) {
        for (uint32_t i = 0; i < state.old.entry_count; ++i) {
            const central_entry *e = entry_table[i];
            if (mark_get(e) & MARK_REPLACE)
                files.push_back({entry_path(e), ce_usize(e)});
        }
    }
    for (const central_entry *r : state.plan.new_list)
        files.push_back({entry_path(r), ce_usize(r)});
    return files;
}

run_end add_next(central_entry **entry, int is_new) {
    AddJob &j = add_queue_next(*entry);
    run_end e = add_file(entry, is_new, j);
    add_queue_done(j);
    if (!e) PAUSE_POINT("added");
    return e;
}

void set_zip_date(int handle) {
    if (state.opt.keep_date || state.opt.newest_date)
        SYS_SETFILEINFO(handle, static_cast<uint16_t>(state.old.zip_stamp >> 16),
                        static_cast<uint16_t>(state.old.zip_stamp));
}

// The new archive gets the old one's owner (where allowed) and permission bits.
void keep_owner_and_mode(int handle) {
    if (fchown(handle, state.old.zip_uid, state.old.zip_gid) != 0) {
        // Not permitted: the archive then belongs to the user who changed it.
    }
    fchmod(handle, static_cast<mode_t>(state.old.zip_mode));
}

// The new archive could not be put in place: both files stay, the temporary one (given a name
// beside `base` when it has none) is named. When it cannot be given a name it is lost, and the
// old archive stays alone.
run_end keep_both(file_rec *rec, const std::string &base) {
    const int named = name_temp_beside(base, rec) == 0;
    std::string kept = std::string(msg_kept_temp ? msg_kept_temp : "") + rec->name;
    if (rec->handle != -1) close(rec->handle);
    rec->handle = -1;
    rec->name[0] = '\0';  // kept: the clean-up must not remove it
    if (rec == &state.out.new_zip) state.out.new_zip_open = 0;  // the only copy: never removed
    state.out.new_archive = 0;
    state.out.no_break = 0;
    return fatal(exit_status::disk_full, msg_cant_replace, state.old.in.zip.name,
                 named ? kept.c_str() : nullptr);
}

// Gives the complete temporary archive `rec`, in the archive's directory, the archive's name. A
// new archive is linked under its name, which it never takes from a file that appeared
// meanwhile; an update gets a name beside the archive and is renamed over it in one step. Breaks
// are held off from here on (no_break). A failure keeps both files (keep_both).
run_end put_in_place(file_rec *rec) {
    state.out.no_break = 1;
    PAUSE_POINT("complete");
    if (state.out.new_archive) {
        int linked;
        if (rec->name[0] == '\0') {
            linked = link_unnamed(rec->handle, state.old.in.zip.name) == 0;
        } else {
            // A file system without hard links still renames (a name taken meanwhile is lost).
            linked = link(rec->name, state.old.in.zip.name) == 0;
            if (linked)
                unlink(rec->name);
            else if (errno != EEXIST)
                linked = rename(rec->name, state.old.in.zip.name) == 0;
        }
        if (!linked) return keep_both(rec, state.old.in.zip.name);
    } else {
        if (name_temp_beside(state.old.in.zip.name, rec) != 0 ||
            rename(rec->name, state.old.in.zip.name) != 0)
            return keep_both(rec, state.old.in.zip.name);
    }
    close(rec->handle);
    rec->handle = -1;
    rec->name[0] = '\0';
    if (rec == &state.out.new_zip) state.out.new_zip_open = 0;
    state.out.new_archive = 0;
    state.out.no_break = 0;
    return {};
}

// -b: an update is built in the directory given and then copied beside the archive.
bool built_elsewhere() { return state.opt.temp_path_given && !state.out.new_archive; }

// The free bytes of the file system holding the archive's directory (0: not known).
uint64_t free_beside_archive() {
    const char *name = state.old.in.zip.name;
    const std::string dir(name, static_cast<size_t>(name_part(name) - name));
    return SYS_FREE_SPACE(dir.empty() ? "." : dir.c_str());
}

// -b: copies the finished temporary archive beside the archive, then renames it into place.
run_end copy_back(uint64_t out_size) {
    const uint64_t free_bytes = free_beside_archive();
    if (free_bytes != 0 && out_size > free_bytes) {
        drop_temp(&state.out.new_zip);
        state.out.new_zip_open = 0;
        return fatal(exit_status::disk_full, msg_no_room, state.old.in.zip.name);
    }
    state.out.no_break = 1;
    file_rec &copy = state.out.copy_zip;
    int made;
    {
        BreakHold hold;  // the copy and its record come into being together
        made = create_temp_file(state.old.in.zip.name, &copy, 0600) != -1;
    }
    if (!made) return keep_both(&state.out.new_zip, new_zip_base());
    PAUSE_POINT("copying");
    DSEEK(state.out.new_zip.handle, 0, 0);
    writeback_mark writeback = {copy.handle, 0};
    uint64_t copied = 0;
    for (;;) {
        const uint32_t n = DREAD(state.out.new_zip.handle, state.out.zip_buff, state.out.work_size);
        if (n == 0) break;
        if (DWRITE(copy.handle, state.out.zip_buff, n) != n) {
            drop_temp(&copy);
            return keep_both(&state.out.new_zip, new_zip_base());
        }
        copied += n;
        writeback_advance(writeback, copied);
    }
    set_zip_date(copy.handle);
    keep_owner_and_mode(copy.handle);
    if (fsync(copy.handle) != 0) {
        drop_temp(&copy);
        return keep_both(&state.out.new_zip, new_zip_base());
    }
    if (run_end e = put_in_place(&copy)) {
        // The copy is kept under its name beside the archive; the build in -b goes.
        drop_temp(&state.out.new_zip);
        state.out.new_zip_open = 0;
        return e;
    }
    drop_temp(&state.out.new_zip);
    state.out.new_zip_open = 0;
    return {};
}

// The new archive is written: its date, owner and permission bits are set, its data is on the
// disk, and it takes the archive's name.
run_end complete_new_zip() {
    set_zip_date(state.out.new_zip.handle);
    if (!state.out.new_archive) keep_owner_and_mode(state.out.new_zip.handle);
    if (fsync(state.out.new_zip.handle) != 0)
        return keep_both(&state.out.new_zip, state.old.in.zip.name);
    return put_in_place(&state.out.new_zip);
}

// An old archive comment holding an end record's signature is left out of the archive written
// now: readers that take the last signature in the file for the end record would see a wrong or
// empty archive. This program reads such an archive right; other programs may not.
void drop_comment_holding_end_sig() {
    std::vector<uint8_t> &er = state.old.end_rec;
    if (er.size() <= ER_SIZE ||
        !HOLDS_END_SIG(er.data() + ER_SIZE, static_cast<uint32_t>(er.size() - ER_SIZE)))
        return;
    WARNING(msg_old_comment_dropped);
    nl();
    er.resize(ER_SIZE);
    PUT16(er.data() + ER_COMMENT_LEN, 0);
}

// The ZIP64 end record and its locator, when the directory's position or size passes 32 bits or
// its entries 65535; the end record, field by field from the new directory's position, size and
// entry count (a value that does not fit as its marker), then the archive comment.
void write_end_record() {
    const uint64_t entries = state.out.entries, size = state.out.cd_size,
                   offset = state.out.cd_offset;
    const bool zip64 = entries > 0xFFFF || size >= ZIP64_MARK32 || offset >= ZIP64_MARK32;
    if (zip64) {
        uint8_t r[END64_SIZE + LOCATOR_SIZE];
        const uint64_t at = out_tell();
        PUT32(r + E64_SIGNATURE, END64_SIG);
        PUT64(r + E64_RECORD_SIZE, END64_SIZE - 12);
        PUT16(r + E64_VERSION_MADE, (VERSION_MADE & 0xFF00) | VERSION_NEEDED_ZIP64);
        PUT16(r + E64_VERSION_NEEDED, VERSION_NEEDED_ZIP64);
        PUT32(r + E64_DISK, 0);
        PUT32(r + E64_CD_DISK, 0);
        PUT64(r + E64_DISK_ENTRIES, entries);
        PUT64(r + E64_TOTAL_ENTRIES, entries);
        PUT64(r + E64_CD_SIZE, size);
        PUT64(r + E64_CD_OFFSET, offset);
        uint8_t *loc = r + END64_SIZE;
        PUT32(loc + LOC_SIGNATURE, LOCATOR_SIG);
        PUT32(loc + LOC_END64_DISK, 0);
        PUT64(loc + LOC_END64_OFFSET, at);
        PUT32(loc + LOC_TOTAL_DISKS, 1);
        out_write(r, sizeof r);
    }
    std::vector<uint8_t> &er = state.old.end_rec;
    const uint16_t count = entries > 0xFFFF ? ZIP64_MARK16 : static_cast<uint16_t>(entries);
    PUT32(er.data() + ER_SIGNATURE, END_SIG);
    PUT16(er.data() + ER_DISK, 0);
    PUT16(er.data() + ER_CD_DISK, 0);
    PUT16(er.data() + ER_DISK_ENTRIES, count);
    PUT16(er.data() + ER_TOTAL_ENTRIES, count);
    PUT32(er.data() + ER_CD_SIZE,
          size >= ZIP64_MARK32 ? ZIP64_MARK32 : static_cast<uint32_t>(size));
    PUT32(er.data() + ER_CD_OFFSET,
          offset >= ZIP64_MARK32 ? ZIP64_MARK32 : static_cast<uint32_t>(offset));
    PUT16(er.data() + ER_COMMENT_LEN, static_cast<uint16_t>(er.size() - ER_SIZE));
    out_write(er.data(), static_cast<uint32_t>(er.size()));
}

}  // namespace

run_end create_temp_archive(const std::string &base, unsigned mode) {
    int made;
    {
        BreakHold hold;  // the file, its record and its flag come into being together
        made = create_temp_file(base, &state.out.new_zip, static_cast<mode_t>(mode)) != -1;
        if (made) state.out.new_zip_open = 1;
    }
    if (!made)
        return fatal(exit_status::cant_create, msg::no_creat,
                     state.out.new_zip.name[0] ? state.out.new_zip.name : base.c_str());
    return {};
}

BreakHold::BreakHold() {
    sigset_t breaks;
    sigemptyset(&breaks);
    sigaddset(&breaks, SIGINT);
    sigaddset(&breaks, SIGTERM);
    sigaddset(&breaks, SIGHUP);
    sigprocmask(SIG_BLOCK, &breaks, &saved);
}

BreakHold::~BreakHold() { sigprocmask(SIG_SETMASK, &saved, nullptr); }

uint64_t out_tell() { return state.out.out_flushed + state.out.zip_fill; }

void out_write(const uint8_t *data, uint32_t count) {
    if (state.out.failure) return;
    while (count != 0 && !state.out.failure) {
        const uint32_t room = state.out.work_size - state.out.zip_fill;
        const uint32_t n = count < room ? count : room;
        std::memcpy(state.out.zip_buff + state.out.zip_fill, data, n);
        state.out.zip_fill += n;
        data += n;
        count -= n;
        if (state.out.zip_fill == state.out.work_size) flush_zip_buff();
    }
}

void cleanup(int sig) {
    if (state.out.no_break && sig != 0)
        return;  // acknowledged and ignored; the handler stays installed
    if (sig != 0) {
        signal(sig, SIG_IGN);
        CONSOLE_FLUSH();  // the lines printed so far, before the signal ends the process
    }
    if (state.out.new_zip_open) {
        drop_temp(&state.out.new_zip);
        state.out.new_zip_open = 0;
    }
    drop_temp(&state.out.copy_zip);
    if (sig != 0) {
        signal(sig, SIG_DFL);
        raise(sig);
    }
}

run_end write_archive() {
    SORT_DIR(entry_table, entry_table + state.old.entry_count, CMP_OFFSET);
    if (run_end e = alloc_buffers()) return e;

    // A new archive's temporary file exists since the archive was found missing.
    if (!state.out.new_archive) {
        if (run_end e = create_new_zip()) return e;
    }
    PAUSE_POINT("created");
    // The archive built in place is written back as it grows; one built elsewhere (-b) is not
    // kept: its copy is.
    if (!built_elsewhere()) state.out.writeback = {state.out.new_zip.handle, 0};
    add_queue_start(files_to_add(), pack_options(), state.out.work_size, state.opt.jobs);

    for (uint32_t i = 0; i < state.old.entry_count; ++i) {
        central_entry *e = entry_table[i];
        if (state.opt.delete_mode) {
            if (is_selected(e)) {
                mark_set(e, MARK_REPLACE);
                PR(msg_action_delete);
                PRINT_NAME(e);
                nl();
            } else {
                if (run_end end = copy_entry(e)) return end;
            }
        } else if (mark_get(e) & MARK_REPLACE) {
            PR(msg_action_update);
            if (run_end end = add_next(&e, 0)) return end;
            if (state.out.add_failed) {
                // The file could not be read: the old entry stays as it was.
                auto it = state.plan.saved_headers.find(e);
                if (it != state.plan.saved_headers.end()) {
                    std::memcpy(e->hdr, it->second.hdr, CE_SIZE);
                    ce_set_csize(e, ce_csize(&it->second));
                    ce_set_usize(e, ce_usize(&it->second));
                }
                mark_clear(e, MARK_POST | MARK_BITS);
                if (run_end end = copy_entry(e)) return end;
            }
            mark_clear(e, MARK_REPLACE);
        } else {
            if (run_end end = copy_entry(e)) return end;
            if (state.scan.comment_only &&
                (state.opt.file_list.head == nullptr || is_selected(e))) {
                PRINT_NAME(e);
                nl();
                PR(msg_comment_head);
                show_comment(e);
                PR(msg_comment_tail);
                if (run_end end = edit_comment(&e, 0)) return end;
            }
        }
        entry_table[i] = e;
    }

    for (central_entry *&r : state.plan.new_list) {
        PR(msg_action_add);
        if (run_end end = add_next(&r, 1)) return end;
    }

    state.out.cd_offset = out_tell();
    state.out.cd_size = 0;
    state.out.entries = 0;
    for (uint32_t i = 0; i < state.old.entry_count; ++i) {
        const central_entry *e = entry_table[i];
        if (!(mark_get(e) & MARK_REPLACE)) write_central(e, ce_version_made(e));
    }
    for (const central_entry *r : state.plan.new_list)
        if (!(mark_get(r) & MARK_REPLACE)) write_central(r, version_made_for(r));
    return state.out.failure;
}

run_end finish_archive() {
    drop_comment_holding_end_sig();
    write_end_record();
    flush_zip_buff();
    if (state.out.failure) return state.out.failure;
    const uint64_t out_size = out_tell();

    DCLOSE(state.old.in.zip.handle);
    state.old.in.zip.handle = -1;
    if (built_elsewhere()) return copy_back(out_size);
    return complete_new_zip();
}

// ---- the archive comment ---------------------------------------------------------------------------

void read_zip_comment() {
    PR(msg_zip_comment_prompt);
    std::vector<uint8_t> text(42432);
    uint32_t len = 0;
    if (isatty(0)) {
        // From the terminal: one line.
        char line[4096];
        const int n = KBD_STRING_IN(line, sizeof line);
        if (n > 0) {
            std::memcpy(text.data(), line, static_cast<size_t>(n));
            len = static_cast<uint32_t>(n);
        }
    } else {
        CONSOLE_FLUSH();
        len = DREAD(0, text.data(), static_cast<uint32_t>(text.size()));
        // One line end is dropped: "\n" or "\r\n".
        if (len >= 1 && text[len - 1] == '\n') {
            --len;
            if (len >= 1 && text[len - 1] == '\r') --len;
        }
    }
    // An end record's signature in the comment would fool readers that search for the last one:
    // the archive keeps its old comment.
    if (HOLDS_END_SIG(text.data(), len)) {
        WARNING(msg_comment_has_end);
        nl();
        return;
    }
    state.old.end_rec.resize(ER_SIZE);
    state.old.end_rec.insert(state.old.end_rec.end(), text.begin(), text.begin() + len);
    PUT16(state.old.end_rec.data() + ER_COMMENT_LEN, static_cast<uint16_t>(len));
}

run_end write_zip_comment() {
    const uint32_t old_len = GET16(state.old.end_rec.data() + ER_COMMENT_LEN);
    read_zip_comment();
    drop_comment_holding_end_sig();
    if (state.out.new_archive) {
        // The new archive is the end record alone.
        if (run_end e = write_all(static_cast<uint32_t>(state.old.end_rec.size()),
                                  state.old.end_rec.data(), &state.out.new_zip))
            return e;
        return complete_new_zip();
    }
    const uint32_t new_len = GET16(state.old.end_rec.data() + ER_COMMENT_LEN);
    if (new_len > old_len) {
        const uint64_t free_bytes = free_beside_archive();
        if (free_bytes != 0 && new_len - old_len > free_bytes)
            return fatal(exit_status::disk_full, msg_no_room_comment);
    }
    DSEEK(state.old.in.zip.handle, state.old.end_pos, 0);
    if (run_end e = write_all(static_cast<uint32_t>(state.old.end_rec.size()),
                              state.old.end_rec.data(), &state.old.in.zip))
        return e;
    if (ftruncate(state.old.in.zip.handle, static_cast<off_t>(state.old.end_pos) +
                                               static_cast<off_t>(state.old.end_rec.size())) != 0)
        return fatal(exit_status::disk_full, msg::disk_full_msg, state.old.in.zip.name);
    DCLOSE(state.old.in.zip.handle);
    state.old.in.zip.handle = -1;
    return {};
}

}  // namespace archiver
