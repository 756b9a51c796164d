// The self-extractor's command line: options first (PARSE_COMMANDS, before the
// archive is read), then file specifications, list files and the output
// directory (PARSE_FILES). There is no archive argument: the archive is the
// program itself. Options begin with '-'; '/' begins an absolute path; "--"
// ends the options.
//
//   setup.sfx [options] [file specifications] [@list files] [output directory]
#include <cstring>

#include "base/listfile.h"
#include "base/args.h"
#include "base/console.h"
#include "base/extract.h"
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

int upper(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

run_end bad_letter(const char *arg, int letter) {
    state.bad_letter[0] = static_cast<char>(letter);
    return usage_end(arg, sfx_unknown_letter, state.bad_letter);
}

// The printer letters after P: A and B choose the sub-mode, C the serial port,
// 1 to 4 the numbered printer port.
run_end printer_letters(const char *arg, const char *p) {
    for (; *p; ++p) {
        char c = static_cast<char>(upper(*p));
        if (c == 'A') {
            state.prn_mode = 1;
        } else if (c == 'B') {
            state.prn_mode = 2;
        } else if (c == 'C') {
            strcpy(msg::user_dev, msg::com1);
            state.prn_dev = msg::user_dev;
        } else if (c >= '1' && c <= '4') {
            state.prn_dev = msg::user_dev;
            msg::user_dev[3] = c;
        } else {
            return bad_letter(arg, *p);
        }
    }
    return {};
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

void SFX_HELP() {
    PR(usage_head);
    PR(state.invoked_as);
    SHOW_HELP(nullptr);
}

run_end PARSE_COMMANDS(char **args) {
    state.prn_dev = msg::prn_str;
    arg_walk walk = {args, 0};
    int is_option = 0;
    while (char *a = NEXT_ARG(&walk, &is_option)) {
        if (!is_option) continue;
        // Every letter is case-insensitive; the argument itself is kept as typed for messages.
        switch (upper(a[1])) {
        case 'C':
            state.option = output_mode::console;
            if (upper(a[2]) == 'M') state.more = 1;
            break;
        case 'D':
            state.dir = 1;
            break;
        case 'N':
            state.newer = 1;
            break;
        case 'O':
            state.clobber = 1;
            break;
        case 'P':
            state.option = output_mode::printer;
            if (run_end end = printer_letters(a, a + 2)) return end;
            break;
        case 'Q':
            CONSOLE().ansi_flag = 1;
            break;
        case 'T':
            state.option = output_mode::test;
            break;
        case 'X':
            break;
        default:
            return usage_end(sfx_unknown_option, a, nullptr);
        }
    }
    return {};
}

run_end TEST_FOR_OUTPATH(char *text, int *is_dir) {
    *is_dir = 0;
    FIX_SLASH(text);
    size_t len = strlen(text);
    // ':' is an ordinary character of names here, not a drive separator.
    int dir_named = 0;
    if (len > 0 && (text[len - 1] == '/' || text[0] == '/')) {
        dir_named = 1;
    } else {
        uint16_t attr = 0;
        if (len > 0 && GET_FILE_ATTR(text, &attr) == 0 && (attr & ATTR_DIRECTORY) != 0)
            dir_named = 1;
    }
    if (!dir_named) return {};
    int ends = text[len - 1] == '/';
    // An output path that does not fit is refused rather than cut.
    if (!output_path_fits(len + (ends ? 0 : strlen(msg::slash))))
        return usage_end(sfx_too_long, text, nullptr);
    strcpy(state.output_path, text);
    if (!ends) strcat(state.output_path, msg::slash);
    *is_dir = 1;
    return {};
}

run_end ADD_SPEC(char *text, int *added) {
    *added = 0;
    int is_dir = 0;
    if (run_end end = TEST_FOR_OUTPATH(text, &is_dir)) return end;
    if (is_dir) return {};
    size_t len = strlen(text);
    const auto size = static_cast<uint32_t>(sizeof(spec_node) + len + 3);
    auto *node = static_cast<spec_node *>(NEAR_TRY_ALLOC(size));
    if (node == nullptr) return fatal(exit_status::mem_spec, msg::no_mem);
    memcpy(node->text, text, len + 1);
    STR_UPPER(node->text);
    node->next = state.file_list.head;
    state.file_list.head = node;
    *added = 1;
    return {};
}

run_end READ_LIST_FILE(const char *name, int *count) {
    // Each line is a specification; one that cannot be kept ends the reading with its end.
    auto take = [](char *line, void *context) {
        int added = 0;
        return (*static_cast<run_end *>(context) = ADD_SPEC(line, &added)) ? 1 : 0;
    };
    run_end end;
    uint32_t lines = 0;
    // The line is read into the state, so that a usage line may still name it.
    const list_status read =
        READ_LIST(name, state.list_line, sizeof state.list_line, take, &end, &lines);
    *count = static_cast<int>(lines);
    if (read == LIST_CANT_OPEN) return fatal(exit_status::list_file, msg::cant_open, name);
    return end;
}

run_end PARSE_FILES(char **args) {
    int count = 0;
    arg_walk walk = {args, 0};
    while (char *a = NEXT_NAME(&walk)) {
        int n = 0;
        run_end end = a[0] == '@' ? READ_LIST_FILE(a + 1, &n) : ADD_SPEC(a, &n);
        if (end) return end;
        count += n;
    }
    if (count == 0) {
        // The default specification must select every entry, names with an
        // extension included.
        static char every_entry[] = "*.*";
        char *spec = msg::wildcard;
        if (spec == nullptr || !match(spec, "X") || !match(spec, "X.X") || !match(spec, "D/X.X"))
            spec = every_entry;
        int added = 0;
        return ADD_SPEC(spec, &added);
    }
    return {};
}

}  // namespace selfext
