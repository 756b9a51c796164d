// Extraction of one entry: selection, the method check, the local header, the
// output (a file, the null device in test mode, the console or a printer), the
// decoder, the CRC check, the date and the close.
//
// Compared with the extractor: only methods 0, 1 and 6 are decoded; the others
// (2 to 5, there is no Unreduce here, and every method of later programs) are
// refused, by the same rule and with the same warning as in the extractor; the encryption flag is not examined, so an
// encrypted entry is decoded as it stands and fails its CRC check; the
// attribute of a created file is the entry's attribute unmasked; a file that
// cannot be created is reported with `cant_open`; and the overwrite question is
// a warning, so answering it ends the run with exit code 1.
//
// Output names never leave the output directory: leading '/' and drive
// prefixes "X:" are dropped from stored names, an entry with a ".." component
// is refused, so is a stored path (with -d) that leads through a symbolic link
// below the output directory, and a symbolic link standing at an output name is
// replaced by the new file (its target is never written).
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/crc32.h"
#include "base/fileio.h"
#include "base/messages.h"
#include "base/names.h"
#include "base/refusal.h"
#include "base/sys.h"
#include "base/textcode.h"
#include "base/zipfmt.h"
#include "base/zipread.h"
#include "decompress/io.h"
#include "selfext/selfext.h"

#if __has_include("decompress/unshrink.h")
#include "decompress/unshrink.h"
#define SFX_HAVE_UNSHRINK 1
#else
#define SFX_HAVE_UNSHRINK 0
#endif
#if __has_include("decompress/explode.h")
#include "decompress/explode.h"
#define SFX_HAVE_EXPLODE 1
#else
#define SFX_HAVE_EXPLODE 0
#endif

namespace {

// The decoders' state; all zero until the first entry.
dec_state decoder;

// Entry data for the decoders: the archive as it stands (no decryption here).
uint32_t read_entry_data(void *, uint8_t *dst, uint32_t n) { return DREAD_ZIP(dst, n); }

// Runs the decoder of the entry's method with the progress word first;
// returns its status, with the counts and the CRC in io. The small CRC-32
// routine keeps the large tables out of the stub.
int decode_entry(dec_io &io, const central_entry *e) {
  dec_io_for_program(io, read_entry_data, CALC_CRC_NIBBLE);
  more_total = ce_usize(e);
  switch (ce_method(e)) {
    case METHOD_STORED:
      PR_TYPE(extracting);
      return unstore(decoder, io, ce_csize(e), ce_usize(e));
#if SFX_HAVE_UNSHRINK
    case METHOD_SHRUNK:
      PR_TYPE(unshrinking);
      return unsquish(decoder, io, ce_csize(e), ce_usize(e));
#endif
#if SFX_HAVE_EXPLODE
    case METHOD_IMPLODED:
      PR_TYPE(exploding);
      return explode_file(decoder, io, ce_flags(e), ce_csize(e), ce_usize(e));
#endif
    default:
      return DEC_OK;
  }
}

// Work buffer for entry names (selection, output names): room for any stored
// name, so that every entry can be matched; names longer than NAME_MAX_LEN are
// refused after selection (extract_zip).
char name_buf[0xFFFF + 1];
char path_buf[NAME_MAX_LEN + 1];

int method_supported(uint16_t method) {
  return method == METHOD_STORED || (method == METHOD_SHRUNK && SFX_HAVE_UNSHRINK) ||
         (method == METHOD_IMPLODED && SFX_HAVE_EXPLODE);
}

// skip_local: checks the entry's local header and leaves the archive at the
// first byte of the entry's data. Returns non-zero when the local name differs
// from the central one; no local header at the entry's offset, or data that
// would run into the next entry, ends the run (the archive is damaged).
int skip_local(const central_entry *e) {
  uint64_t data = 0;
  zip_status st = CHECK_LOCAL(e, &data);
  if (st != ZIP_OK && st != ZIP_NAME_DIFFERS) ABORT2(zip.name, eiz, 51);
  return st == ZIP_NAME_DIFFERS;
}

// The system name of a printer or serial device: PRN and LPT1 to LPT4 are the
// parallel printers, COM1 to COM4 the serial ports.
const char *device_path(const char *dev) {
  static char path[16];
  char digit = dev[3];
  if (digit < '1' || digit > '4') digit = '1';
  if (dev[0] == 'C')
    strcpy(path, "/dev/ttyS0");
  else
    strcpy(path, "/dev/lp0");
  path[strlen(path) - 1] = static_cast<char>(digit - 1);
  return path;
}

// safe_part: the part of a stored name that may be used under the output
// directory (leading '/' and drive prefixes dropped), or null when a path
// component is "..".
char *safe_part(char *name) {
  char *p = name;
  for (;;) {
    if (*p == '/')
      ++p;
    else if (((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':')
      p += 2;
    else
      break;
  }
  for (char *c = p;;) {
    char *end = strchr(c, '/');
    size_t len = end ? static_cast<size_t>(end - c) : strlen(c);
    if (len == 2 && c[0] == '.' && c[1] == '.') return nullptr;
    if (end == nullptr) break;
    c = end + 1;
  }
  return p;
}

// leads_through_link: 1 when a directory named in the stored path `part` is a
// symbolic link below the output directory; a file or directory made through
// it could land anywhere. Directories that do not exist yet are made by us.
int leads_through_link(const char *part) {
  size_t out_len = strlen(output_path);
  size_t len = strlen(part);
  if (out_len + len > NAME_MAX_LEN) return 0;   // refused later as too long
  memcpy(path_buf, output_path, out_len);
  memcpy(path_buf + out_len, part, len + 1);
  for (char *p = path_buf + out_len + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    struct stat st;
    int found = lstat(path_buf, &st) == 0;
    *p = '/';
    if (!found) return 0;
    if (S_ISLNK(st.st_mode)) return 1;
  }
  return 0;
}

// CREAT_DIR: creates every directory of output_path + name up to the name's
// last '/'. Failures (directories that exist already) are ignored.
void CREAT_DIR(const char *name) {
  size_t out_len = strlen(output_path);
  size_t len = strlen(name);
  if (out_len + len > NAME_MAX_LEN) return;
  memcpy(path_buf, output_path, out_len);
  memcpy(path_buf + out_len, name, len + 1);
  char *last = strrchr(path_buf, '/');
  if (last == nullptr) return;
  last[1] = '\0';
  for (char *p = path_buf + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    mkdir(path_buf, 0777);
    *p = '/';
  }
}

// ask_overwrite: the warning head, the output name and the question; keys
// other than y and n are ignored. The end of the input answers n.
int ask_overwrite() {
  WARNING(file);
  PR_NAME(out_file.name);
  PR(overwrite);
  for (;;) {
    KBD_FLUSH();
    int key = KBD_CHAR_IN();
    if (key < 0) key = 'n';
    key |= 0x20;
    if (key == 'n') {
      PRLN("n");
      return 0;
    }
    if (key == 'y') {
      PRLN("y");
      return 1;
    }
  }
}

// OPEN_FILE: makes out_file ready for the entry's output. 0 when the entry is
// to be skipped (already reported where that is due).
int OPEN_FILE(const central_entry *e) {
  COPY_NAME(e, name_buf);
  if (option != 0) {
    strcpy(out_file.name, name_buf);
    if (option == 2) {
      out_file.handle = output_handle;
      more_reset();
      return 1;
    }
    const char *dev = option == 1 ? nul_dev : device_path(prn_dev);
    out_file.handle = DOPEN(dev, 0x41);
    if (out_file.handle == -1) {
      WARNING(cant_open);
      PR(option == 1 ? nul_dev : prn_dev);
      nl();
      return 0;
    }
    return 1;
  }

  size_t stored_len = strlen(name_buf);
  int is_dir_entry = stored_len > 0 && name_buf[stored_len - 1] == '/';
  char *safe = safe_part(name_buf);
  if (safe == nullptr || (*safe == '\0' && !is_dir_entry) || (dir && leads_through_link(safe))) {
    WARNING(unsafe_name);
    PRINT_NAME(e);
    nl();
    return 0;
  }
  if (is_dir_entry) {
    // A stored directory: created with -d, otherwise nothing to do.
    if (dir) CREAT_DIR(safe);
    return 0;
  }
  const char *name = safe;
  if (!dir) {
    const char *last = strrchr(safe, '/');
    if (last != nullptr) name = last + 1;
  }
  size_t out_len = strlen(output_path);
  size_t name_len = strlen(name);
  if (out_len + name_len > NAME_MAX_LEN) {
    WARNING(cant_open);
    PR_NAME(output_path);
    PR_NAME(name);
    nl();
    return 0;
  }
  memcpy(out_file.name, output_path, out_len);
  memcpy(out_file.name + out_len, name, name_len + 1);

  if (newer || !clobber) {
    // Asked of the system directly: '*' and '?' are ordinary characters of a
    // name here, and an existing file of such a name must not be replaced
    // without the question.
    uint16_t attr = 0;
    struct stat st;
    if (SYS_QFILEMODE(out_file.name, &attr) == 0 && (attr & ATTR_DIRECTORY) == 0 &&
        stat(out_file.name, &st) == 0) {
      if (newer) {
        if (ce_datetime(e) <= DOS_DATETIME(st.st_mtime)) return 0;
      } else if (!ask_overwrite()) {
        return 0;
      }
    }
  }

  uint16_t attr = ce_version_made(e) >= 0x100 ? ATTR_ARCHIVE : static_cast<uint16_t>(ce_ext_attr(e));
  for (int attempt = 0; attempt < 2; ++attempt) {
    int h = SYS_OPEN(out_file.name, OPEN_CREATE, 0x12, attr);
    if (h == -1 && dir) {
      CREAT_DIR(name);
      h = SYS_OPEN(out_file.name, OPEN_CREATE, 0x12, attr);
    }
    if (h != -1) {
      out_file.handle = h;
      return 1;
    }
    attr &= ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;
  }
  WARNING(cant_open);
  PR_NAME(out_file.name);
  nl();
  return 0;
}

}  // namespace

int MATCH_SPEC(const central_entry *entry) {
  COPY_NAME(entry, name_buf);
  STR_UPPER(name_buf);
  for (const spec_node *s = file_list; s != nullptr; s = s->next)
    if (match(s->text, name_buf)) return 1;
  return 0;
}

void EXTRACT_FILE(central_entry *e) {
  if (int reason = ENTRY_REFUSAL(e, method_supported)) {
    REPORT_REFUSAL(e, reason);
    return;
  }
  if (skip_local(e)) {
    WARNING(incon);
    PRINT_NAME(e);
    nl();
  }
  if (!OPEN_FILE(e)) return;

  dec_io io;
  const int status = decode_entry(io, e);
  if (status == DEC_WRITE_FAILED) {
    // disk full: the partial file goes
    CLOSE_DELETE(&out_file);
    ABORT2(disk_full_msg, out_file.name, 50);
  }
  if (status == DEC_BAD_TABLE) {
    WARNING(bad_table_msg);
    nl();
  }
  more_end_of_entry();
  if (~io.crc != ce_crc(e)) {
    ++error_count;
    WARNING(badcrc);
  } else if (option == 1) {
    PR(ok);
  }
  nl();
  if (option == 3 && prn_mode < 2) DWRITE(out_file.handle, ff, 2);
  // Only extracted files get the entry's date: a device's own times stay.
  if (option == 0) SYS_SETFILEINFO(out_file.handle, ce_date(e), ce_time(e));
  if (option != 2) {
    DCLOSE(out_file.handle);
    out_file.handle = -1;
  }
}
