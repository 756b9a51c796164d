// The archiver's settings: option parsing, the conflict check and the config file.
//
// Options are applied in the order they appear; a later option overrides an earlier one that sets
// the same variable. The config file is read first and is translated, keyword by keyword, into
// option texts, so the command line overrides it (the listing toggles B, C, R and T excepted:
// given in both places they cancel out).
#include <cstdlib>
#include <cstring>
#include <string>

#include "archiver/archiver.h"
#include "base/args.h"
#include "base/console.h"
#include "base/crypt.h"
#include "base/messages.h"
#include "base/sys.h"
#include "base/workers.h"
#include "compress/pack.h"

namespace archiver {

namespace {

// Conflict masks over the command bits, in the order a d f i m u v z c.
constexpr uint16_t conflict_masks[9] = {0x06E, 0x1FD, 0x06B, 0x067, 0x04A,
                                        0x04F, 0x1BF, 0x042, 0x042};

inline int upper(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// The letters after j, J, w or W: R, H and S (either case) collected into attribute bits. Returns
// the bits and leaves *p on the first other character.
uint16_t collect_attr_bits(const char *&p, int allow_r) {
    uint16_t bits = 0;
    for (;;) {
        int c = upper(static_cast<unsigned char>(*p));
        if (c == 'R' && allow_r)
            bits |= 0x01;
        else if (c == 'H')
            bits |= 0x02;
        else if (c == 'S')
            bits |= 0x04;
        else
            return bits;
        ++p;
    }
}

// A '-' right after g, k, l, o, p, q or r turns the setting off; it is used up.
int minus_follows(const char *&p) {
    if (*p == '-') {
        ++p;
        return 1;
    }
    return 0;
}

// An option letter, or a letter after one, that is not known: the argument and the letter are
// named.
run_end bad_letter(const char *arg, int letter) {
    const char text[2] = {static_cast<char>(letter), '\0'};
    return usage_end(arg, msg_unknown_letter, text);
}

run_end view_letters(const char *arg, const char *p) {
    for (; *p; ++p) {
        switch (upper(static_cast<unsigned char>(*p))) {
        case 'B':
            state.opt.brief ^= 1;
            break;
        case 'C':
            state.opt.show_comments ^= 1;
            break;
        case 'R':
            state.opt.reverse ^= 1;
            break;
        case 'T':
            state.opt.technical ^= 1;
            break;
        case 'O':
            state.opt.sort_key = 0;
            break;
        case 'N':
            state.opt.sort_key = 1;
            break;
        case 'D':
            state.opt.sort_key = 2;
            break;
        case 'S':
            state.opt.sort_key = 3;
            break;
        case 'P':
            state.opt.sort_key = 4;
            break;
        case 'E':
            state.opt.sort_key = 5;
            break;
        default:
            return bad_letter(arg, *p);
        }
    }
    return {};
}

// A long option (two dashes): --aes asks for AES-256 encryption of the entries -s encrypts,
// --aes- for traditional encryption again (a trailing '-' turns a setting off, as after r or l).
// --jobs is taken out before the options are parsed.
run_end parse_long(int view_allowed, const char *arg) {
    if (std::strcmp(arg, "--aes") == 0) {
        state.opt.aes_mode = 1;
        if (view_allowed) state.opt.aes_typed = 1;
        return {};
    }
    if (std::strcmp(arg, "--aes-") == 0) {
        state.opt.aes_mode = 0;
        if (view_allowed) state.opt.aes_typed = 0;
        return {};
    }
    return bad_letter(arg, '-');
}

// One option argument, from its second character on.
run_end parse_one(int view_allowed, char *arg) {
    if (arg[1] == '-') return parse_long(view_allowed, arg);
    const char *p = arg + 1;
    while (*p) {
        const int letter = static_cast<unsigned char>(*p++);
        switch (upper(letter)) {
        case 'A':
            state.opt.commands |= CMD_ADD;
            break;
        case 'B': {
            state.opt.temp_path_given = 1;
            std::string t = p;
            for (char &c : t)
                if (c == '\\') c = '/';
            if (t.size() > NAME_MAX_LEN - 64) return usage_end(msg_arg_too_long, arg, nullptr);
            std::memcpy(state.opt.temp_path, t.c_str(), t.size() + 1);
            return {};  // the rest of the argument is used up
        }
        case 'C':
            state.opt.comment_mode = 1;
            state.opt.commands |= CMD_COMMENT;
            if (letter == 'C') state.opt.comment_new_only = 1;
            break;
        case 'D':
            state.opt.delete_mode = 1;
            state.opt.commands |= CMD_DELETE;
            break;
        case 'E': {
            const int sub = upper(static_cast<unsigned char>(*p));
            if (sub == 'D') {
                // Deflate, at the level of a digit after it (default 6).
                ++p;
                state.opt.deflate_level = 6;
                if (*p >= '1' && *p <= '9') state.opt.deflate_level = *p++ - '0';
                break;
            }
            // Any other choice is of the built-in methods.
            if (sub == 'A' || sub == 'B' || sub == 'S' || sub == 'X') state.opt.deflate_level = 0;
            if (sub == 'A') {
                if (state.opt.implode_text && state.opt.implode_binary)
                    state.opt.implode_binary = 0;
                else
                    state.opt.implode_text = 1;
                ++p;
            } else if (sub == 'B') {
                if (state.opt.implode_text && state.opt.implode_binary)
                    state.opt.implode_text = 0;
                else
                    state.opt.implode_binary = 1;
                ++p;
            } else if (sub == 'S') {
                state.opt.implode_text = state.opt.implode_binary = 0;
                ++p;
            } else if (sub == 'X') {
                state.opt.implode_text = state.opt.implode_binary = 1;
                ++p;
            } else if (sub == '0') {
                state.opt.store_only = 1;  // every file stored, no encoder tried
                ++p;
            }
            if (*p >= '1' && *p <= '4') ++p;  // a level digit: accepted, no effect
            break;
        }
        case 'F':
            state.opt.freshen_mode = 1;
            state.opt.commands |= CMD_FRESHEN;
            break;
        case 'G':
            state.opt.dir_entries = minus_follows(p) ? 0 : 1;
            break;
        case 'I':
            state.opt.incremental_mode = 1;
            state.opt.commands |= CMD_INCREMENTAL;
            break;
        case 'J': {
            const uint16_t bits = collect_attr_bits(p, 1);
            if (letter == 'J')
                state.opt.attr_mask |= bits;
            else
                state.opt.attr_mask &= static_cast<uint16_t>(~bits);
            break;
        }
        case 'K':
            if (minus_follows(p)) {
                state.opt.keep_date = 0;
            } else {
                state.opt.keep_date = 1;
                state.opt.newest_date = 0;
            }
            break;
        case 'L':
            state.opt.store_links = minus_follows(p) ? 0 : 1;
            break;
        case 'M':
            state.opt.move_mode = 1;
            state.opt.commands |= CMD_MOVE;
            break;
        case 'O':
            if (minus_follows(p)) {
                state.opt.newest_date = 0;
            } else {
                state.opt.newest_date = 1;
                state.opt.keep_date = 0;
            }
            break;
        case 'P':
            if (minus_follows(p)) {
                state.opt.store_paths = state.opt.full_paths = 0;
            } else {
                state.opt.store_paths = 1;
                state.opt.full_paths = letter == 'P' ? 1 : 0;
            }
            break;
        case 'Q':
            CONSOLE().ansi_flag = minus_follows(p) ? 0 : 1;
            break;
        case 'R':
            state.opt.recurse = minus_follows(p) ? 0 : 1;
            break;
        case 'S': {
            if (*p == '\0') return usage_end(arg, msg_needs_text, nullptr);
            state.opt.password_copy = p;
            password = state.opt.password_copy.c_str();
            state.opt.encrypt_mode = 1;
            // Wipe the text where it came from, so the password does not stay readable in the
            // process's argument list.
            std::memset(const_cast<char *>(p), 'x', std::strlen(p));
            return {};
        }
        case 'U':
            state.opt.update_mode = 1;
            state.opt.commands |= CMD_UPDATE;
            break;
        case 'V':
            if (view_allowed) {
                state.opt.view_mode = 1;
                state.opt.commands |= CMD_VIEW;
            }
            return view_letters(arg, p);
        case 'W': {
            const uint16_t bits = collect_attr_bits(p, 0);
            if (letter == 'w')
                state.opt.search_attr |= bits;
            else
                state.opt.search_attr &= static_cast<uint16_t>(~bits);
            break;
        }
        case 'X': {
            if (*p == '\0') return usage_end(arg, msg_needs_text, nullptr);
            std::string t = p;
            for (char &c : t) {
                if (c == '\\') c = '/';
                c = static_cast<char>(upper(static_cast<unsigned char>(c)));
            }
            return add_text(&state.opt.exclude_list, t.c_str());
        }
        case 'Z':
            state.opt.zip_comment_mode = 1;
            state.opt.commands |= CMD_ZIP_COMMENT;
            break;
        default:
            return bad_letter(arg, letter);  // H, N, T, Y, other letters and non-letters
        }
    }
    return {};
}

}  // namespace

run_end parse_options(int view_allowed, char **argv) {
    arg_walk walk = {argv, 0};
    int is_option = 0;
    while (char *arg = NEXT_ARG(&walk, &is_option))
        if (is_option)
            if (run_end e = parse_one(view_allowed, arg)) return e;
    return {};
}

run_end take_jobs_option(char **argv) {
    return TAKE_JOBS_OPTION(argv, &state.opt.jobs) == JOBS_OK ? run_end{} : help_end();
}

run_end check_conflicts() {
    // Asked for on the command line, AES without a password would leave every entry readable.
    if (state.opt.aes_typed && state.opt.aes_mode && !state.opt.encrypt_mode)
        return usage_end("--aes", msg_needs_password, nullptr);
    for (int i = 0; i < 9; ++i) {
        const uint16_t bit = static_cast<uint16_t>(1u << i);
        if (!(state.opt.commands & bit) || !(state.opt.commands & conflict_masks[i])) continue;
        // Name the commands given that cannot go together.
        constexpr char letters[] = "adfimuvzc";
        char given[10] = {};
        int n = 0;
        for (int j = 0; j < 9; ++j)
            if ((state.opt.commands & (1u << j)) && (j == i || (conflict_masks[i] & (1u << j))))
                given[n++] = letters[j];
        return usage_end(msg_conflict, given, nullptr);
    }
    return {};
}

run_end read_config() {
    std::string path = config_name ? config_name : "";
    if (path.empty()) return {};
    int h = DOPEN(path.c_str(), rdonly);
    if (h == -1) {
        // The variable named like the file cannot be set from most shells: the second name can.
        const char *env = std::getenv(config_name);
        if (env == nullptr && config_env != nullptr) env = std::getenv(config_env);
        if (env == nullptr) return {};
        path = env;
        for (char &c : path)
            if (c == '\\') c = '/';
        if (path.empty() || path.back() != '/') path += '/';
        path += config_name;
        h = DOPEN(path.c_str(), rdonly);
        if (h == -1) {
            nl();
            WARNING(msg::cant_open);
            PRLN(path.c_str());
            return {};
        }
    }
    char line[LINE_BUF_SIZE];
    while (READ_LINE(h, line, sizeof line)) {
        STR_UPPER(line);
        const uint32_t len = static_cast<uint32_t>(std::strlen(line));
        for (int row = CONFIG_ROWS - 1; row >= 0; --row) {
            const char *const *r = config_table[row];
            if (r[0] == nullptr) continue;
            if (!SEARCH_STRING(r[0], static_cast<uint32_t>(std::strlen(r[0])), line, len)) continue;
            for (int v = 2; v >= 1; --v) {
                if (!SEARCH_STRING(r[v], static_cast<uint32_t>(std::strlen(r[v])), line, len))
                    continue;
                // parse_options may write into its argument (a password or path is wiped or cut): give
                // it a copy of the table's text.
                std::string opt = r[v + 2];
                char *args[2] = {opt.data(), nullptr};
                if (run_end e = parse_options(0, args)) {
                    DCLOSE(h);
                    return e;
                }
            }
        }
    }
    DCLOSE(h);
    return {};
}

}  // namespace archiver
