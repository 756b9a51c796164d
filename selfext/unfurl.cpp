// The self-extractor's driver: start-up, finding its own file, reading the
// appended archive's directory, and the loop over the entries.
//
// Layout of a self-extracting file: the program, then the ZIP data; every
// offset stored in the ZIP records counts from the program's first byte. The
// end record is found by a backward search from the end of the file, so it is
// the appended archive's, even though the program itself comes first.
//
// Unlike the extractor, every fault of the archive's structure ends the run
// (there is no second archive to go on with), and the entries are taken in
// central directory order without sorting.
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "base/console.h"
#include "base/fileio.h"
#include "base/messages.h"
#include "base/names.h"
#include "base/sys.h"
#include "base/textcode.h"
#include "base/zipfmt.h"
#include "selfext/selfext.h"

uint8_t *ce_ptr = nullptr;
uint32_t total_entries = 0;
int error_count = 0;

// The program's own path as the system recorded it at start; kept for the run.
char *self_path = nullptr;

namespace {

// The end record's signature, kept inverted so that the program's own bytes never
// hold it: the backward search must find only the appended archive's record.
volatile uint32_t end_sig_inverted = ~END_SIG;

// Where the end record search reads its windows, and how far apart they are.
constexpr uint32_t END_WINDOW = 1024;
constexpr uint32_t END_WINDOW_STEP = END_WINDOW - ER_SIZE;   // consecutive windows overlap by 22

// A damaged archive ends the run: shorter than an end record (exit code 2).
[[noreturn]] void too_short() { ABORT2(zip.name, eiz, 2); }

// No end record anywhere in the file (exit code 3).
[[noreturn]] void no_end_record() { ABORT3(zip.name, eiz, recover, 3); }

// The file ended inside a record (exit code 51, as for a missing signature).
[[noreturn]] void ended_early() { ABORT2(zip.name, eiz, 51); }

// read_central_dir: loads every central directory entry into a block of its own,
// slot 0, 1, 2, ... in the order of the directory. The spare slot after the last
// one holds the sentinel record and is never used.
void read_central_dir() {
  uint32_t n = GET16(ce_ptr + ER_TOTAL_ENTRIES);
  entry_table = static_cast<central_entry **>(NEAR_ALLOC((n + 1) * sizeof(central_entry *), 5));
  entry_table[n] = sentinel_entry;
  total_entries = n;
  DSEEK_ZIP(GET32(ce_ptr + ER_CD_OFFSET), 0);
  for (uint32_t slot = 0; slot < n; ++slot) {
    SKIP_TO_FATAL(central_sig_bytes);
    uint8_t fixed[CE_SIZE];
    memcpy(fixed, central_sig_bytes, 4);
    if (DREAD_ZIP(fixed + 4, CE_SIZE - 4) != CE_SIZE - 4) ended_early();
    uint32_t var = static_cast<uint32_t>(GET16(fixed + CE_NAME_LEN)) + GET16(fixed + CE_EXTRA_LEN) +
                   GET16(fixed + CE_COMMENT_LEN);
    auto *e = static_cast<central_entry *>(FAR_ALLOC(CE_BLOCK_SIZE(var, 0, 0)));
    if (e == nullptr) ABORT1(no_mem, 6);
    e->status = 0;
    memcpy(e->hdr, fixed, CE_SIZE);
    if (var != 0 && DREAD_ZIP(ce_name(e), var) != var) ended_early();
    // A name in code page 437, or with a Unicode Path field, is used in UTF-8 (the pool block
    // is simply left behind).
    if (central_entry *u = ENTRY_NAME_UTF8(e)) e = u;
    entry_table[slot] = e;
  }
}

// READ_ZIP_DIR: finds the end record by reading the file backwards in windows
// of 1024 bytes (one read normally suffices), shows the archive comment and
// loads the directory. A damaged archive ends the run.
void READ_ZIP_DIR(uint32_t size) {
  uint32_t w = size < END_WINDOW ? size : END_WINDOW;
  if (w < ER_SIZE) too_short();   // the fatal report ends the open line first
  uint8_t sig[4];
  uint32_t v = ~end_sig_inverted;
  PUT32(sig, v);

  static uint8_t window[END_WINDOW];
  uint32_t start = size - w;
  uint32_t n = w - (ER_SIZE - 4);   // a hit within the first n bytes has its 22 bytes in the window
  const uint8_t *hit = nullptr;
  for (;;) {
    DSEEK_ZIP(start, 0);
    uint32_t got = DREAD_ZIP(window, n + ER_SIZE - 4);
    if (got != n + ER_SIZE - 4) ended_early();
    for (const uint8_t *p = window;; ) {
      const uint8_t *q = SEARCH_STRING(sig, 4, p, static_cast<uint32_t>(window + n - p));
      if (q == nullptr) break;
      hit = q - 4;
      p = q;
    }
    if (hit != nullptr) break;
    if (start == 0) no_end_record();
    if (start < END_WINDOW_STEP) {
      n -= END_WINDOW_STEP - start;
      start = 0;
    } else {
      start -= END_WINDOW_STEP;
    }
  }

  uint32_t record_pos = start + static_cast<uint32_t>(hit - window);
  uint32_t c = GET16(hit + ER_COMMENT_LEN);
  ce_ptr = static_cast<uint8_t *>(NEAR_ALLOC(ER_SIZE + c, 8));
  memcpy(ce_ptr, hit, ER_SIZE);
  if (c > 0) {
    // The comment comes from the file, not the window; a comment cut short by
    // the end of the file shows what is there.
    DSEEK_ZIP(record_pos + ER_SIZE, 0);
    uint32_t got = DREAD_ZIP(ce_ptr + ER_SIZE, c);
    PR(sds);
    PRINT_COMMENT(ce_ptr + ER_SIZE, got);
  }
  nl();
  read_central_dir();
}

// OPEN_ZIP: opens the program's own file as the archive and reads its
// directory. 0 when the file cannot be opened.
int OPEN_ZIP() {
  // The file actually started, even when it was renamed or moved since; the
  // name in `zip` is what the messages show.
  zip.handle = DOPEN("/proc/self/exe", rdonly);
  zip_pos = 0;
  if (zip.handle == -1) return 0;
  nl();
  PR(searching);
  PR(zip.name);
  uint32_t size = DSEEK_ZIP(0, 2);
  if (size == 0xFFFFFFFFu) too_short();
  READ_ZIP_DIR(size);
  return 1;
}

// find_exe: the program's own path becomes the archive name; the archive is
// opened and its directory read, or the run ends with exit code 3.
void find_exe(const char *path) {
  size_t len = strlen(path);
  if (len > NAME_MAX_LEN) len = NAME_MAX_LEN;
  memcpy(zip.name, path, len);
  zip.name[len] = '\0';
  if (!OPEN_ZIP()) ABORT2(cant_find, path, 3);
}

// extract_zip: every entry that a specification selects, in directory order,
// then the summary line when CRC errors occurred. The buffers stay allocated
// until the program ends.
void extract_zip() {
  allocate_buffers(BUFFERS_SELFEXT);
  error_count = 0;
  for (uint32_t slot = 0; slot < total_entries; ++slot) {
    central_entry *e = entry_table[slot];
    if (!MATCH_SPEC(e)) continue;
    if (ce_name_len(e) > NAME_MAX_LEN) {
      // Longer than any name this system can create: refused, never cut.
      WARNING(handle);
      PRINT_NAME(e);
      nl();
      continue;
    }
    EXTRACT_FILE(e);
  }
  if (error_count != 0) {
    nl();
    PR(zip.name);
    PRLN(err);
    nl();
  }
}

// process_zips: the one archive there is. A run in which nothing matched ends
// normally.
void process_zips() {
  extract_zip();
  DCLOSE(zip.handle);
  zip.handle = -1;
}

}  // namespace

int main(int argc, char **argv) {
  // A file-size limit must show as a short write (disk full: the partial file
  // is deleted, exit code 50), not end the program with a signal.
  signal(SIGXFSZ, SIG_IGN);
  init_alloc();

  // The program's own path as the system recorded it at start, for messages.
  self_path = static_cast<char *>(NEAR_ALLOC(NAME_MAX_LEN + 1, 4));
  ssize_t got = readlink("/proc/self/exe", self_path, NAME_MAX_LEN);
  if (got <= 0 || got >= static_cast<ssize_t>(NAME_MAX_LEN))
    strcpy(self_path, "/proc/self/exe");
  else
    self_path[got] = '\0';

  warning_sets_exit = 1;
  INSTALL_SHARED_MESSAGES();
  SET_LONG_TEXTS();
  DESCRAMBLE_LONG(&banner);
  int skip = QUIET_START(argc, argv, 0x41);
  DECRYPT_PRINT(banner.bytes, banner.count, banner.shift);
  INSTALL_OWN_MESSAGES();

  // The arguments after the program name and a quiet-start argument (argv
  // itself when the system passed not even a program name).
  char **args = argc > 0 ? argv + 1 + skip : argv;
  PARSE_COMMANDS(args);
  // Paging belongs to console output; a later -t or -p ends it.
  if (option != 2) more = 0;
  find_exe(self_path);
  PARSE_FILES(args);
  process_zips();
  return exit_code;
}
