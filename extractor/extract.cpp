// Entry extraction: selection, the checks an entry must pass, the output in
// one of four modes (file, test through the null device, console, printer),
// the decoder of the entry's method, and the CRC check.
//
// Output names never leave the output directory: a leading '/' and drive
// prefixes ("C:") are dropped from stored names, a name with a ".."
// component is refused, and so is a stored path (with -d) that leads through
// a symbolic link below the output directory. A symbolic link standing at an
// output name is replaced by the new file (SYS_OPEN), never written through.

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/crc32.h"
#include "base/crypt.h"
#include "base/fileio.h"
#include "base/messages.h"
#include "base/names.h"
#include "base/refusal.h"
#include "base/sys.h"
#include "base/textcode.h"
#include "base/zipfmt.h"
#include "base/zipread.h"
#include "decompress/explode.h"
#include "decompress/io.h"
#include "decompress/unreduce.h"
#include "decompress/unshrink.h"
#include "extractor/loosenf.h"
#include "methods/later.h"

namespace {

// The methods the extractor decodes: those of the suite (0 to 6) and those of
// later programs that the system's libraries decode.
int extractor_decodes(uint16_t method) { return method <= METHOD_IMPLODED || LATER_METHOD(method); }

// The decoders' state; all zero until the first entry.
dec_state decoder;

// Entry data for the decoders: the archive, decrypted while `decrypting` is set.
uint32_t read_entry_data(void *, uint8_t *dst, uint32_t n) { return DREAD_SCRAMBLE(dst, n); }

// Runs the decoder of the entry's method with the progress word first;
// returns its status, with the counts and the CRC in io; *later gets the
// result of a method of later programs.
int decode_entry(dec_io &io, uint16_t method, uint16_t flags, uint64_t csize, uint64_t usize, int *later) {
    dec_io_for_program(io, read_entry_data, CALC_CRC);
    more_total = usize;
    switch (method) {
        case METHOD_STORED:
            PR_TYPE(extracting);
            return unstore(decoder, io, csize, usize);
        case METHOD_SHRUNK:
            PR_TYPE(unshrinking);
            return unsquish(decoder, io, csize, usize);
        case METHOD_IMPLODED:
            PR_TYPE(exploding);
            return explode_file(decoder, io, flags, csize, usize);
        case METHOD_REDUCED1:
        case METHOD_REDUCED1 + 1:
        case METHOD_REDUCED1 + 2:
        case METHOD_REDUCED1 + 3:
            PR_TYPE(expanding);
            return expand_file(decoder, io, method - 1, csize, usize);
        default:
            *later = decode_later(decoder, io, method, flags, csize, usize);
            return io.status;
    }
}

// The entry's name as a NUL-terminated string (cut at a NUL inside it).
std::vector<char> entry_name(const central_entry *e) {
    std::vector<char> name(ce_name_len(e) + 1u);
    COPY_NAME(e, name.data());
    return name;
}

// The part of a stored name that may be placed under the output directory:
// leading '/' and drive prefixes dropped. Null when a component is "..".
const char *safe_part(const char *name) {
    const char *p = name;
    for (;;) {
        if (*p == '/') {
            ++p;
        } else if (((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':') {
            p += 2;
        } else {
            break;
        }
    }
    for (const char *c = p; *c;) {
        const char *end = std::strchr(c, '/');
        size_t len = end ? static_cast<size_t>(end - c) : std::strlen(c);
        if (len == 2 && c[0] == '.' && c[1] == '.') return nullptr;
        if (!end) break;
        c = end + 1;
    }
    return p;
}

// 1 when a directory named in the stored path `part` is a symbolic link below
// the output directory: a file or directory made through it could land
// anywhere. Directories that do not exist yet are made by us, never links.
int leads_through_link(const char *part) {
    const std::string base(output_path);
    for (const char *p = part; *p; ++p) {
        if (*p != '/' || p == part) continue;
        struct stat st;
        if (::lstat((base + std::string(part, p)).c_str(), &st) != 0) return 0;
        if (S_ISLNK(st.st_mode)) return 1;
    }
    return 0;
}

// Creates every directory named by the text before each '/' of path.
void make_parents(const std::string &path) {
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '/' || i == 0) continue;
        ::mkdir(path.substr(0, i).c_str(), 0777);   // failures (it exists) are ignored
    }
}

// Device path of this system for a printer or serial port name: PRN and
// LPT1..4 are the parallel printers, COM1..4 the serial ports.
std::string device_path(const char *name) {
    std::string up;
    for (const char *p = name; *p; ++p) up.push_back(static_cast<char>((*p >= 'a' && *p <= 'z') ? *p - 32 : *p));
    if (up == "PRN") return "/dev/lp0";
    if (up.size() == 4 && up.compare(0, 3, "LPT") == 0 && up[3] >= '1' && up[3] <= '4')
        return std::string("/dev/lp") + static_cast<char>(up[3] - 1);
    if (up.size() == 4 && up.compare(0, 3, "COM") == 0 && up[3] >= '1' && up[3] <= '4')
        return std::string("/dev/ttyS") + static_cast<char>(up[3] - 1);
    return name;
}

void set_out_name(const char *text) {
    std::strncpy(out_file.name, text, NAME_MAX_LEN);
    out_file.name[NAME_MAX_LEN] = '\0';
}

// A device for test and printer output. 1 when out_file is open.
int open_device(const char *path) {
    out_file.handle = DOPEN(path, 0x41);
    if (out_file.handle == -1) {
        WARNING(cant_open);
        PRLN(path);
        return 0;
    }
    return 1;
}

// The overwrite question: 1 for y, 0 for n. Other keys are ignored; the end
// of the input answers n.
int ask_overwrite() {
    PR(uzips);
    PR(warn);
    PR(file);
    PR_NAME(out_file.name);
    PR(overwrite);
    for (;;) {
        KBD_FLUSH();
        int key = KBD_CHAR_IN();
        int c = key < 0 ? 'n' : (key | 0x20);
        if (c == 'n' || c == 'y') {
            PRCHAR(c);
            nl();
            return c == 'y';
        }
    }
}

}  // namespace

int MATCH_SPEC(const central_entry *entry) {
    std::vector<char> name = entry_name(entry);
    STR_UPPER(name.data());
    for (const spec_node *s = file_list; s; s = s->next)
        if (match(s->text, name.data())) return 1;
    return 0;
}

void CREAT_DIR(const central_entry *entry) {
    std::vector<char> name = entry_name(entry);
    const char *part = safe_part(name.data());
    if (!part) return;
    std::string path = std::string(output_path) + part;
    size_t cut = path.rfind('/');
    if (cut == std::string::npos) return;
    make_parents(path.substr(0, cut + 1));
}

int skip_local(const central_entry *entry) {
    uint64_t data = 0;
    const zip_status st = CHECK_LOCAL(entry, &data);
    return st == ZIP_OK ? 0 : st == ZIP_NAME_DIFFERS ? 1 : 2;
}

int OPEN_FILE(const central_entry *entry) {
    std::vector<char> name = entry_name(entry);
    switch (option) {
        case 1:
            set_out_name(name.data());
            return open_device(nul_dev);
        case 2:
            set_out_name(name.data());
            out_file.handle = output_handle;
            more_reset();
            return 1;
        case 3:
            set_out_name(name.data());
            return open_device(device_path(prn_dev ? prn_dev : "PRN").c_str());
        default:
            break;
    }

    const char *part = safe_part(name.data());
    if (!part || (dir && leads_through_link(part))) {
        WARNING(msg_unsafe_name);
        PRINT_NAME(entry);
        nl();
        return 0;
    }
    // A stored directory: made with -d, otherwise nothing to write.
    size_t len = std::strlen(part);
    if (len > 0 && part[len - 1] == '/') {
        if (dir) make_parents(std::string(output_path) + part);
        return 0;
    }
    if (!dir) {
        const char *last = std::strrchr(part, '/');
        if (last) part = last + 1;
    }
    if (std::strlen(output_path) + std::strlen(part) > NAME_MAX_LEN) {
        WARNING(no_creat);
        PR(output_path);
        PRLN(part);
        return 0;
    }
    std::strcpy(out_file.name, output_path);
    std::strcat(out_file.name, part);

    if (newer || !clobber) {
        // Asked of the system directly: names holding '*' or '?' are ordinary
        // names here, and an existing file of such a name is asked about too.
        uint16_t attr = 0;
        struct stat st;
        if (SYS_QFILEMODE(out_file.name, &attr) == 0 && !(attr & ATTR_DIRECTORY) &&
            ::stat(out_file.name, &st) == 0) {
            if (newer) {
                if (ce_datetime(entry) <= DOS_DATETIME(st.st_mtime)) return 0;
            } else if (!ask_overwrite()) {
                return 0;
            }
        }
    }

    uint16_t attr = ce_version_made(entry) >= 0x100
                        ? ATTR_ARCHIVE
                        : static_cast<uint16_t>(ce_ext_attr(entry) & 0xFFFF & attr_mask);
    for (int attempt = 0; attempt < 2; ++attempt) {
        out_file.handle = SYS_OPEN(out_file.name, OPEN_CREATE, 0x12, attr);
        if (out_file.handle == -1 && dir) {
            CREAT_DIR(entry);
            out_file.handle = SYS_OPEN(out_file.name, OPEN_CREATE, 0x12, attr);
        }
        if (out_file.handle != -1) return 1;
        attr &= 0x27;
    }
    WARNING(no_creat);
    PR_NAME(out_file.name);
    nl();
    return 0;
}

void EXTRACT_FILE(central_entry *entry) {
    const uint16_t method = ce_method(entry);
    const uint16_t flags = ce_flags(entry);
    // method, flags and version
    if (int reason = ENTRY_REFUSAL(entry, extractor_decodes)) {
        REPORT_REFUSAL(entry, reason);
        ++skipped_count;
        return;
    }
    // password present for an encrypted entry
    const int encrypted = flags & FLAG_ENCRYPTED;
    if (encrypted && (password == nullptr || *password == '\0')) {
        WARNING(msg_encrypted);
        PRINT_NAME(entry);
        nl();
        return;
    }
    // local header
    const int local = skip_local(entry);
    if (local != 0) {
        WARNING(incon);
        PRINT_NAME(entry);
        nl();
        // No local header where the entry says, or its data runs into the next entry: skipped.
        if (local == 2) return;
    }
    // encryption header
    uint32_t csize = ce_csize(entry);
    decrypting = 0;
    if (encrypted) {
        uint8_t head[CRYPT_HEADER_SIZE] = {};
        DREAD_ZIP(head, CRYPT_HEADER_SIZE);
        decrypt_header(head);
        if (!CRYPT_CHECK_OK(head, ce_crc(entry), flags & FLAG_DESCRIPTOR, ce_time(entry))) {
            WARNING(msg_bad_password);
            PRINT_NAME(entry);
            nl();
            return;
        }
        decrypting = 1;
        csize = csize >= CRYPT_HEADER_SIZE ? csize - CRYPT_HEADER_SIZE : 0;
    }

    if (!OPEN_FILE(entry)) {
        decrypting = 0;
        return;
    }

    dec_io io;
    int later = LATER_OK;
    const int status = decode_entry(io, method, flags, csize, ce_usize(entry), &later);
    decrypting = 0;
    if (status == DEC_WRITE_FAILED) {
        // disk full: the partial file goes
        CLOSE_DELETE(&out_file);
        ABORT2(disk_full_msg, out_file.name, 50);
    }
    if (status == DEC_BAD_TABLE) {
        if (method != METHOD_IMPLODED) nl();
        WARNING(bad_table_msg);
        nl();
    }

    if (more) more_end_of_entry();

    // A stream the library could not decode to the entry's size is damaged
    // like one whose CRC-32 differs; a window too large to allocate is said so.
    if (later == LATER_NO_MEMORY) {
        ++error_count;
        WARNING(no_mem);
    } else if (later != LATER_OK || ~io.crc != ce_crc(entry)) {
        ++error_count;
        WARNING(badcrc);
    } else if (option == 1) {
        PR(ok);
    }
    nl();

    if (option == 3 && prn_mode < 2 && ff) DWRITE(out_file.handle, ff, 2);
    if (option == 0) SYS_SETFILEINFO(out_file.handle, ce_date(entry), ce_time(entry));
    if (option != 2) {
        DCLOSE(out_file.handle);
        out_file.handle = -1;
    }
}
