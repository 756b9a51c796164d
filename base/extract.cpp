// Output of extracted entries: name safety, output directories, the overwrite question, the file
// or device an entry goes to, and its close. Built with fixed buffers and C strings only, so the
// self-extractor stays small.
#include "base/extract.h"

#include <sys/stat.h>

#include <cstring>

#include "base/console.h"
#include "base/fileio.h"
#include "base/messages.h"
#include "base/names.h"
#include "base/sys.h"
#include "base/textcode.h"

namespace {

// The entry's stored name (any length a name field can hold) and a path being worked on.
char name_buf[0xFFFF + 1];
char path_buf[NAME_MAX_LEN + 1];

// Copies output_path + part into path_buf; 0 when it does not fit.
int join_path(const char *output_path, const char *part) {
  size_t out_len = strlen(output_path);
  size_t len = strlen(part);
  if (out_len + len > NAME_MAX_LEN) return 0;
  memcpy(path_buf, output_path, out_len);
  memcpy(path_buf + out_len, part, len + 1);
  return 1;
}

// out_file's name for the modes that write no file: the stored name, cut to fit.
void set_out_name(const char *text) {
  size_t len = strlen(text);
  if (len > NAME_MAX_LEN) len = NAME_MAX_LEN;
  memcpy(out_file.name, text, len);
  out_file.name[len] = '\0';
}

// Opens a device for test or printer output. 1 when out_file is open.
int open_device(const char *path) {
  out_file.handle = DOPEN(path, 0x41);
  if (out_file.handle == -1) {
    WARNING(cant_open);
    PRLN(path);
    return 0;
  }
  return 1;
}

// A name that exists and is not a directory: asks the system directly, since '*' and '?' are
// ordinary characters of a name here and an existing file of such a name is asked about too.
int existing_file(const char *name, struct stat *st) {
  uint16_t attr = 0;
  return SYS_QFILEMODE(name, &attr) == 0 && !(attr & ATTR_DIRECTORY) && stat(name, st) == 0;
}

}  // namespace

const char *safe_part(const char *name) {
  const char *p = name;
  for (;;) {
    if (*p == '/')
      ++p;
    else if (((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':')
      p += 2;
    else
      break;
  }
  for (const char *c = p;;) {
    const char *end = strchr(c, '/');
    size_t len = end ? static_cast<size_t>(end - c) : strlen(c);
    if (len == 2 && c[0] == '.' && c[1] == '.') return nullptr;
    if (end == nullptr) break;
    c = end + 1;
  }
  return p;
}

int leads_through_link(const char *output_path, const char *part) {
  if (!join_path(output_path, part)) return 0;   // refused later as too long
  for (char *p = path_buf + strlen(output_path) + 1; *p; ++p) {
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

void CREAT_DIR(const char *output_path, const char *name) {
  if (!join_path(output_path, name)) return;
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

const char *device_path(const char *name) {
  static char path[16];
  char up[5] = {};
  size_t len = strlen(name);
  if (len > 4) return name;
  for (size_t i = 0; i < len; ++i)
    up[i] = static_cast<char>((name[i] >= 'a' && name[i] <= 'z') ? name[i] - 32 : name[i]);
  if (strcmp(up, "PRN") == 0) return "/dev/lp0";
  if (len != 4 || up[3] < '1' || up[3] > '4') return name;
  if (memcmp(up, "LPT", 3) == 0)
    strcpy(path, "/dev/lp0");
  else if (memcmp(up, "COM", 3) == 0)
    strcpy(path, "/dev/ttyS0");
  else
    return name;
  path[strlen(path) - 1] = static_cast<char>(up[3] - 1);
  return path;
}

int ask_overwrite(const char *name, int as_warning) {
  if (as_warning) {
    WARNING(file);
  } else {
    PR(uzips);
    PR(warn);
    PR(file);
  }
  PR_NAME(name);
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

int OPEN_OUTPUT(const central_entry *e, const extract_rules &r) {
  COPY_NAME(e, name_buf);
  switch (option) {
    case 1:
      set_out_name(name_buf);
      return open_device(nul_dev);
    case 2:
      set_out_name(name_buf);
      out_file.handle = output_handle;
      more_reset();
      return 1;
    case 3:
      set_out_name(name_buf);
      return open_device(device_path(r.printer ? r.printer : prn_str));
    default:
      break;
  }

  size_t stored_len = strlen(name_buf);
  int dir_entry = stored_len > 0 && name_buf[stored_len - 1] == '/';
  const char *part = safe_part(name_buf);
  if (part == nullptr || (*part == '\0' && !dir_entry) ||
      (dir && leads_through_link(r.output_path, part))) {
    WARNING(r.unsafe_msg);
    PRINT_NAME(e);
    nl();
    return 0;
  }
  if (dir_entry) {
    // A stored directory: made with -d, otherwise nothing to write.
    if (dir) CREAT_DIR(r.output_path, part);
    return 0;
  }
  const char *name = part;
  if (!dir) {
    const char *last = strrchr(part, '/');
    if (last != nullptr) name = last + 1;
  }
  if (!join_path(r.output_path, name)) {
    WARNING(r.creat_msg);
    PR_NAME(r.output_path);
    PR_NAME(name);
    nl();
    return 0;
  }
  strcpy(out_file.name, path_buf);

  struct stat st;
  if ((r.newer || !r.clobber) && existing_file(out_file.name, &st)) {
    if (r.newer) {
      if (ce_datetime(e) <= DOS_DATETIME(st.st_mtime)) return 0;
    } else if (!ask_overwrite(out_file.name, r.question_warns)) {
      return 0;
    }
  }

  // Entries made on other systems get the archive attribute alone.
  uint16_t attr = ce_version_made(e) >= 0x100
                      ? ATTR_ARCHIVE
                      : static_cast<uint16_t>(ce_ext_attr(e) & 0xFFFF & r.attr_mask);
  for (int attempt = 0; attempt < 2; ++attempt) {
    out_file.handle = SYS_OPEN(out_file.name, OPEN_CREATE, 0x12, attr);
    if (out_file.handle == -1 && dir) {
      CREAT_DIR(r.output_path, name);
      out_file.handle = SYS_OPEN(out_file.name, OPEN_CREATE, 0x12, attr);
    }
    if (out_file.handle != -1) return 1;
    // The second attempt without the directory and volume bits.
    attr &= ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;
  }
  WARNING(r.creat_msg);
  PR_NAME(out_file.name);
  nl();
  return 0;
}

void CLOSE_OUTPUT(const central_entry *e) {
  // Only extracted files get the entry's date: a device's own times stay.
  if (option == 0) SYS_SETFILEINFO(out_file.handle, ce_date(e), ce_time(e));
  if (option != 2) {
    DCLOSE(out_file.handle);
    out_file.handle = -1;
  }
}
