// The extractor's command line: options, the archive specification, file
// specifications, list files and the output directory.
//
// Two passes run over the same arguments: PARSE_COMMANDS looks only at
// options, PARSE_FILES only at the rest, so options and names may be mixed
// in any order. Options begin with '-'; '/' begins an absolute path; "--"
// ends the options.

#include <cstdlib>
#include <cstring>

#include "base/listfile.h"
#include "base/args.h"
#include "base/console.h"
#include "base/crypt.h"
#include "base/extract.h"
#include "base/fileio.h"
#include "base/messages.h"
#include "base/names.h"
#include "base/sys.h"
#include "extractor/loosenf.h"

namespace loosenf {

extractor_state state;

void spec_chain_free::operator()(spec_node *head) const {
    while (spec_node *s = head) {
        head = s->next;
        std::free(s);
    }
}

namespace {

// An option letter (or a letter after it) that is not known.
run_end bad_letter(const char *arg, int letter) {
    const char text[2] = {static_cast<char>(letter), '\0'};
    return usage_end(arg, msg_unknown_letter, text);
}

// An argument that does not fit its buffer is refused: the help follows.
run_end refuse_long(const char *text) { return usage_end(msg_too_long, text, nullptr); }

// A copy of the text in a block from malloc, or null when there is no memory.
char *copy_text(const char *text, size_t len) {
    char *copy = static_cast<char *>(std::malloc(len + 1));
    if (copy) std::memcpy(copy, text, len + 1);
    return copy;
}

int upper(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// -J / -j: the letters H, R and S pick attribute bits; others are skipped.
void attribute_option(const char *arg) {
    uint16_t bits = 0;
    for (const char *p = arg + 2; *p; ++p) {
        switch (upper(static_cast<unsigned char>(*p))) {
        case 'H':
            bits |= ATTR_HIDDEN;
            break;
        case 'R':
            bits |= ATTR_READONLY;
            break;
        case 'S':
            bits |= ATTR_SYSTEM;
            break;
        default:
            break;
        }
    }
    if (arg[1] == 'J')
        state.opt.attr_mask = static_cast<uint16_t>(state.opt.attr_mask | bits);
    else
        state.opt.attr_mask = static_cast<uint16_t>(state.opt.attr_mask & ~bits);
}

run_end printer_option(const char *arg) {
    state.opt.option = output_mode::printer;
    for (const char *p = arg + 2; *p; ++p) {
        int c = upper(static_cast<unsigned char>(*p));
        if (c == 'A') {
            state.opt.prn_mode = 1;
        } else if (c == 'B') {
            state.opt.prn_mode = 2;
        } else if (c == 'C') {
            if (msg::user_dev && msg::com1) std::strcpy(msg::user_dev, msg::com1);
            state.opt.prn_dev = msg::user_dev;
        } else if (c >= '1' && c <= '4') {
            state.opt.prn_dev = msg::user_dev;
            if (msg::user_dev && std::strlen(msg::user_dev) >= 4)
                msg::user_dev[3] = static_cast<char>(c);
        } else {
            return bad_letter(arg, *p);
        }
    }
    return {};
}

run_end view_option(const char *arg) {
    state.opt.view = 1;
    for (const char *p = arg + 2; *p; ++p) {
        switch (upper(static_cast<unsigned char>(*p))) {
        case 'B':
            state.opt.brief = 1;
            break;
        case 'C':
            state.opt.sort_key = 6;
            break;
        case 'D':
            state.opt.sort_key = 2;
            break;
        case 'E':
            state.opt.sort_key = 5;
            break;
        case 'N':
            state.opt.sort_key = 1;
            break;
        case 'P':
            state.opt.sort_key = 4;
            break;
        case 'R':
            state.opt.reverse = 1;
            break;
        case 'S':
            state.opt.sort_key = 3;
            break;
        default:
            return bad_letter(arg, *p);
        }
    }
    return {};
}

// The default specification. It must select every entry, so it has to match
// names with an extension as well as names without one.
const char *every_entry() {
    if (msg::wildcard && match(msg::wildcard, "X") && match(msg::wildcard, "X.X") &&
        match(msg::wildcard, "D/X.X"))
        return msg::wildcard;
    return "*.*";
}

}  // namespace

run_end fatal(exit_status c, const char *s1, const char *s2, const char *s3) {
    return make_end(end_kind::fatal, c, s1, s2, s3);
}
run_end help_end() { return make_end(end_kind::help, exit_status::help, nullptr, nullptr, nullptr); }
run_end usage_end(const char *a, const char *b, const char *c) {
    return make_end(end_kind::help, exit_status::help, a, b, c);
}

run_end PARSE_COMMANDS(char **argv) {
    arg_walk walk = {argv, 0};
    int is_option = 0;
    while (char *arg = NEXT_ARG(&walk, &is_option)) {
        if (!is_option) continue;
        switch (arg[1] == 'J' ? 'J' : upper(static_cast<unsigned char>(arg[1]))) {
        case 'C':
            state.opt.option = output_mode::console;
            if (upper(static_cast<unsigned char>(arg[2])) == 'M') state.opt.more = 1;
            break;
        case 'D':
            state.opt.dir = 1;
            break;
        case 'J':
            attribute_option(arg);
            break;
        case 'N':
            state.opt.newer = 1;
            break;
        case 'O':
            state.opt.clobber = 1;
            break;
        case 'P':
            if (run_end e = printer_option(arg)) return e;
            break;
        case 'Q':
            CONSOLE().ansi_flag = arg[2] == '-' ? 0 : 1;
            break;
        case 'S': {
            if (arg[2] == '\0') return usage_end(arg, msg_needs_text, nullptr);
            // Keep a copy and blank the argument, so that the password does
            // not stay readable in the process's command line.
            size_t len = std::strlen(arg + 2);
            char *copy = copy_text(arg + 2, len);
            if (copy == nullptr) return fatal(exit_status::mem_spec, msg::no_mem);
            std::memset(arg + 2, 0, len);
            state.opt.password_copy.reset(copy);
            password = copy;
            break;
        }
        case 'T':
            state.opt.option = output_mode::test;
            break;
        case 'V':
            if (run_end e = view_option(arg)) return e;
            break;
        case 'X':
            break;
        default:
            return usage_end(msg_unknown_option, arg, nullptr);
        }
    }
    return {};
}

run_end TEST_FOR_OUTPATH(const char *text, int *is_dir) {
    *is_dir = 0;
    size_t len = std::strlen(text);
    char fixed[SPEC_MAX + 2];
    if (len > SPEC_MAX) {
        // Too long for a path of this system: neither a directory nor a
        // specification that could match a stored name.
        return refuse_long(text);
    }
    std::memcpy(fixed, text, len + 1);
    FIX_SLASH(fixed);
    // ':' is an ordinary character of names here, not a drive separator.
    int found = 0;
    if (len > 0 && (fixed[len - 1] == '/' || fixed[0] == '/')) {
        found = 1;
    } else {
        uint16_t attr = 0;
        if (len > 0 && GET_FILE_ATTR(fixed, &attr) == 0 && (attr & ATTR_DIRECTORY)) found = 1;
    }
    if (!found) return {};
    int needs_slash = fixed[len - 1] != '/';
    if (!output_path_fits(len + (needs_slash ? 1 : 0))) return refuse_long(text);
    std::memcpy(state.opt.output_path, fixed, len + 1);
    if (needs_slash) std::strcat(state.opt.output_path, msg::slash ? msg::slash : "/");
    *is_dir = 1;
    return {};
}

run_end ADD_SPEC(const char *text, int *added) {
    *added = 0;
    int is_dir = 0;
    if (run_end e = TEST_FOR_OUTPATH(text, &is_dir)) return e;
    if (is_dir) return {};
    size_t len = std::strlen(text);
    spec_node *node = static_cast<spec_node *>(std::malloc(sizeof(spec_node) + 2 * len + 2));
    if (node == nullptr) return fatal(exit_status::mem_spec, msg::no_mem);
    node->exact_only = 0;
    std::memcpy(node->text, text, len + 1);
    FIX_SLASH(node->text);
    std::memcpy(node->text + len + 1, node->text, len + 1);  // the text as typed
    STR_UPPER(node->text);
    node->next = state.opt.file_list.release();
    state.opt.file_list.reset(node);
    *added = 1;
    return {};
}

run_end READ_LIST_FILE(const char *name, uint32_t *count) {
    // Each line is a specification; one that cannot be kept ends the reading with its end.
    auto take = [](char *line, void *context) {
        int added = 0;
        return (*static_cast<run_end *>(context) = ADD_SPEC(line, &added)) ? 1 : 0;
    };
    run_end end;
    char line[LINE_BUF_SIZE];
    if (READ_LIST(name, line, sizeof line, take, &end, count) == LIST_CANT_OPEN)
        return fatal(exit_status::not_found, msg::cant_open, name);
    return end;
}

run_end PARSE_FILES(char **argv) {
    int have_archive = 0;
    uint32_t count = 0;
    arg_walk walk = {argv, 0};
    while (char *arg = NEXT_NAME(&walk)) {
        if (arg[0] == '@') {
            uint32_t lines = 0;
            if (run_end e = READ_LIST_FILE(arg + 1, &lines)) return e;
            count += lines;
        } else if (!have_archive) {
            have_archive = 1;
            size_t len = std::strlen(arg);
            const int add_ext = EXT_OF(arg) == nullptr;
            size_t ext_len = add_ext && msg::ext ? std::strlen(msg::ext) : 0;
            if (len + ext_len > SPEC_MAX) return refuse_long(arg);
            std::memcpy(state.opt.zip_spec, arg, len + 1);
            if (ext_len) std::strcat(state.opt.zip_spec, msg::ext);
            state.opt.ext_added = ext_len;
        } else {
            int added = 0;
            if (run_end e = ADD_SPEC(arg, &added)) return e;
            count += static_cast<uint32_t>(added);
        }
    }
    if (!have_archive) {
        if (argv[0] == nullptr) return help_end();  // no arguments at all: nothing is wrong
        return usage_end(msg_no_archive, nullptr, nullptr);
    }
    int added = 0;
    if (count == 0) return ADD_SPEC(every_entry(), &added);
    return {};
}

}  // namespace loosenf
