// The self-extractor's command line: options first (PARSE_COMMANDS, before the
// archive is read), then file specifications, list files and the output
// directory (PARSE_FILES). There is no archive argument: the archive is the
// program itself. Options begin with '-'; '/' begins an absolute path; "--"
// ends the options.
//
//   setup.sfx [options] [file specifications] [@list files] [output directory]
#include <cstring>

#include "base/args.h"
#include "base/console.h"
#include "base/fileio.h"
#include "base/messages.h"
#include "base/names.h"
#include "base/sys.h"
#include "selfext/selfext.h"

namespace selfext {

namespace {

void free_specs(spec_node *node) {
  while (node != nullptr) {
    spec_node *next = node->next;
    NEAR_FREE(node);
    node = next;
  }
}

[[noreturn]] void help() { SFX_HELP(exit_code::help); }

int upper(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Bad usage: one line on standard error names what is wrong, then the help.
[[noreturn]] void bad_usage(const char *a, const char *b, const char *c) {
  USAGE_ERROR(a, b, c);
  help();
}

[[noreturn]] void bad_letter(const char *arg, int letter) {
  const char text[2] = {static_cast<char>(letter), '\0'};
  bad_usage(arg, sfx_unknown_letter, text);
}

// The printer letters after P: A and B choose the sub-mode, C the serial port,
// 1 to 4 the numbered printer port.
void printer_letters(const char *arg, const char *p) {
  for (; *p; ++p) {
    char c = static_cast<char>(upper(*p));
    if (c == 'A') {
      state.prn_mode = 1;
    } else if (c == 'B') {
      state.prn_mode = 2;
    } else if (c == 'C') {
      strcpy(user_dev, com1);
      state.prn_dev = user_dev;
    } else if (c >= '1' && c <= '4') {
      state.prn_dev = user_dev;
      user_dev[3] = c;
    } else {
      bad_letter(arg, *p);
    }
  }
}

}  // namespace

spec_list &spec_list::operator=(spec_list &&other) {
  if (this != &other) {
    free_specs(head);
    head = other.head;
    other.head = nullptr;
  }
  return *this;
}

spec_list::~spec_list() { free_specs(head); }

void SFX_HELP(exit_code c) {
  PR(usage_head);
  PR(state.invoked_as);
  print_help(code(c), nullptr);
}

void PARSE_COMMANDS(char **args) {
  state.prn_dev = prn_str;
  arg_walk walk = {args, 0};
  int is_option = 0;
  while (char *a = NEXT_ARG(&walk, &is_option)) {
    if (!is_option) continue;
    // Every letter is case-insensitive; the argument itself is kept as typed for messages.
    switch (upper(a[1])) {
      case 'C':
        option = 2;
        if (upper(a[2]) == 'M') more = 1;
        break;
      case 'D': dir = 1; break;
      case 'N': state.newer = 1; break;
      case 'O': state.clobber = 1; break;
      case 'P':
        option = 3;
        printer_letters(a, a + 2);
        break;
      case 'Q': ansi_flag = 1; break;
      case 'T': option = 1; break;
      case 'X': break;
      default: bad_usage(sfx_unknown_option, a, nullptr);
    }
  }
}

int TEST_FOR_OUTPATH(char *text) {
  FIX_SLASH(text);
  size_t len = strlen(text);
  // ':' is an ordinary character of names here, not a drive separator.
  int is_dir = 0;
  if (len > 0 && (text[len - 1] == '/' || text[0] == '/')) {
    is_dir = 1;
  } else {
    uint16_t attr = 0;
    if (len > 0 && GET_FILE_ATTR(text, &attr) == 0 && (attr & ATTR_DIRECTORY) != 0) is_dir = 1;
  }
  if (!is_dir) return 0;
  int ends = text[len - 1] == '/';
  // An output path that does not fit is refused rather than cut.
  if (len + (ends ? 0 : strlen(slash)) >= NAME_MAX_LEN) bad_usage(sfx_too_long, text, nullptr);
  strcpy(state.output_path, text);
  if (!ends) strcat(state.output_path, slash);
  return 1;
}

int ADD_SPEC(char *text) {
  if (TEST_FOR_OUTPATH(text)) return 0;
  size_t len = strlen(text);
  const auto size = static_cast<uint32_t>(sizeof(spec_node) + len + 3);
  auto *node = static_cast<spec_node *>(NEAR_ALLOC(size, code(exit_code::mem_spec)));
  memcpy(node->text, text, len + 1);
  STR_UPPER(node->text);
  node->next = state.file_list.head;
  state.file_list.head = node;
  return 1;
}

int READ_LIST_FILE(const char *name) {
  int h = DOPEN(name, rdonly);
  if (h == -1) ABORT2(cant_open, name, code(exit_code::list_file));
  char line[LINE_BUF_SIZE];
  int count = 0;
  while (READ_LINE(h, line, sizeof line)) {
    ADD_SPEC(line);
    ++count;
  }
  DCLOSE(h);
  return count;
}

void PARSE_FILES(char **args) {
  int count = 0;
  arg_walk walk = {args, 0};
  int is_option = 0;
  while (char *a = NEXT_ARG(&walk, &is_option)) {
    if (is_option) continue;
    FIX_SLASH(a);
    if (a[0] == '@')
      count += READ_LIST_FILE(a + 1);
    else
      count += ADD_SPEC(a);
  }
  if (count == 0) {
    // The default specification must select every entry, names with an
    // extension included.
    static char every_entry[] = "*.*";
    char *spec = wildcard;
    if (spec == nullptr || !match(spec, "X") || !match(spec, "X.X") || !match(spec, "D/X.X"))
      spec = every_entry;
    ADD_SPEC(spec);
  }
}

}  // namespace selfext
