// Console output: unbuffered writes to output_handle, the progress line, comments, warnings and
// the fatal ends.
#include "base/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fileio.h"
#include "base/messages.h"
#include "base/names.h"
#include "base/textcode.h"

int output_handle = 1;
int ansi_flag = 0;
int exit_code = 0;
int warning_sets_exit = 1;
int option = 0;
int dir = 0;
void (*fatal_hook)() = nullptr;

namespace {

int write_all(const void *text, uint32_t length) {
  const char *p = static_cast<const char *>(text);
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = write(output_handle, p + done, length - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;   // console failures are ignored
  }
  return static_cast<int>(done);
}

constexpr char kBlanks[] = "                                                                ";

void repeat(const char *run, int n) {
  while (n > 0) {
    int k = n < 64 ? n : 64;
    write_all(run, static_cast<uint32_t>(k));
    n -= k;
  }
}

}  // namespace

int PR(const char *text) {
  if (text == nullptr || *text == '\0') return 0;
  return write_all(text, static_cast<uint32_t>(strlen(text)));
}

int PRN(const void *text, uint32_t length) {
  if (text == nullptr || length == 0) return 0;
  return write_all(text, length);
}

void PRCHAR(int c) {
  char b = static_cast<char>(c);
  write_all(&b, 1);
}

void PRLN(const char *text) {
  PR(text);
  PR(newline);
}

void PR_PRLN(const char *a, const char *b) {
  PR(a);
  PRLN(b);
}

void nl() { PRLN(null_str); }
void print_blank() { PRCHAR(' '); }
void SPACES(int n) { repeat(kBlanks, n); }

void PRINT_NAME(const central_entry *entry) { PRINT_SHOWN(ce_name(entry), ce_name_len(entry)); }

void PRINT_RATIO(uint64_t part, uint64_t whole) {
  int ratio = 0;
  if (whole != 0) {
    // 128 bits: part * 100 cannot wrap for any 64-bit size.
    const unsigned __int128 q = static_cast<unsigned __int128>(part) * 100u / whole;
    ratio = q >= 100 ? 0 : 100 - static_cast<int>(q);
  }
  if (ratio == 100) {
    write_all("100%", 4);
    return;
  }
  char out[3];
  out[0] = ratio / 10 ? static_cast<char>('0' + ratio / 10) : ' ';
  out[1] = static_cast<char>('0' + ratio % 10);
  out[2] = '%';
  write_all(out, 3);
}

void PRINT_COMMENT(const void *text, uint32_t length) {
  // Printed byte by byte in the original design; runs of bytes between escapes give the same output.
  const uint8_t *p = static_cast<const uint8_t *>(text);
  uint32_t start = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (p[i] == 27 && !ansi_flag) {
      PRN(p + start, i - start);
      start = i + 1;
    }
  }
  PRN(p + start, length - start);
}

void PR_TYPE(const char *word) {
  PR(option == 1 ? testing : word);
  PR_NAME(out_file.name);
  print_blank();
  print_blank();
  switch (option) {
    case 1:
      SPACES((dir ? 40 : 12) - static_cast<int>(strlen(out_file.name)));
      break;
    case 2:
      PRLN(console);
      nl();
      break;
    case 3:
      PR(printer);
      break;
    default:
      break;
  }
}

void ERASE(const char *text, int extra) {
  PRCHAR('\r');
  SPACES(static_cast<int>(text ? strlen(text) : 0) + extra);
  PRCHAR('\r');
}

void WARNING(const char *text) {
  PR(uzips);
  PR(warn);
  PR(text);
  if (warning_sets_exit) exit_code = 1;
}

void ABORT3(const char *s1, const char *s2, const char *s3, int code) {
  void (*hook)() = fatal_hook;
  fatal_hook = nullptr;
  if (hook) hook();
  nl();
  PR(uzips);
  PR(s1);
  PR(s2);
  PRLN(s3);
  _exit(code);
}

void ABORT2(const char *s1, const char *s2, int code) { ABORT3(s1, s2, null_str, code); }
void ABORT1(const char *s1, int code) { ABORT2(s1, null_str, code); }
