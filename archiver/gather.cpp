// File gathering: the archive name, the file specifications (from the command line and list
// files), and the directory scans that hand every file found to take_file.
//
// Names keep the case they were typed with wherever they reach the file system; every comparison
// (exclusions, selection) is made on upper-cased copies.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archiver/archiver.h"
#include "archiver/readahead.h"
#include "base/listfile.h"
#include "base/args.h"
#include "base/console.h"
#include "base/messages.h"
#include "base/sys.h"
#include "base/textcode.h"

namespace archiver {

namespace {

// Every file, whatever its extension (under the matcher's rules "*" alone means "no extension").
constexpr const char *all_files = "*.*";

void reverse_list(text_list *list) {
    text_node *prev = nullptr;
    text_node *n = list->head;
    while (n) {
        text_node *next = n->next;
        n->next = prev;
        prev = n;
        n = next;
    }
    list->head = prev;
}

// A specification that names a directory ("docs" or "docs/") stands for every file in it, as
// "docs/*.*" would; one with wildcards never names a directory.
std::string every_file_if_directory(const std::string &spec) {
    if (spec.empty() || spec.find_first_of("*?") != std::string::npos) return spec;
    struct stat st;
    if (spec.back() == '/') return spec + all_files;
    if (stat(spec.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return spec + "/" + all_files;
    return spec;
}

// A directory that exists but cannot be listed (the search found nothing in it).
bool unreadable_dir(const std::string &dir) {
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (d != nullptr) {
        closedir(d);
        return false;
    }
    return errno != ENOENT && errno != ENOTDIR;
}

void note_unread(const char *message, const char *name) {
    WARNING(message);
    PRLN(name);
    state.scan.files_unread = 1;
}

std::string upper_copy(const std::string &s) {
    std::string u = s;
    STR_UPPER(u.data());
    return u;
}

// With -g: the directory being scanned (path, ending in '/') becomes an entry named by its stored
// path; take_file's result. A directory met again by another specification is taken once.
int take_directory(const std::string &path, const char *stored) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    if (is_excluded(upper_copy(path.substr(0, path.size() - 1)).c_str())) return 0;
    if (claim_name(stored)) return 0;
    find_record f = {};
    // A directory has no archive bit: the incremental mode takes it while the archive has no
    // entry of its name.
    if (state.opt.incremental_mode && find_entry(stored) != nullptr) return 0;
    f.attrib = ATTR_DIRECTORY | ATTR_ARCHIVE;
    f.mode = static_cast<uint16_t>(st.st_mode);
    const uint32_t dt = DOS_DATETIME(st.st_mtim.tv_sec);
    f.date = static_cast<uint16_t>(dt >> 16);
    f.time = static_cast<uint16_t>(dt);
    return take_file(&f, stored);
}

}  // namespace

uint16_t version_made_for(const central_entry *e) {
    const uint32_t mode = ce_ext_attr(e) >> 16;
    if (S_ISLNK(mode) || S_ISDIR(mode))
        return static_cast<uint16_t>(0x0300 | (VERSION_MADE & 0xFF));
    return VERSION_MADE;
}

int open_for_adding(const char *path) {
    // A directory entry's path ends in '/'; a file that became a directory after the scan does not
    // and is refused like any file that cannot be opened.
    const size_t len = std::strlen(path);
    const bool dir_entry = len != 0 && path[len - 1] == '/';
    struct stat st;
    const int special = lstat(path, &st) == 0 && ((S_ISLNK(st.st_mode) && state.opt.store_links) ||
                                                  (S_ISDIR(st.st_mode) && dir_entry));
    if (!special) return DOPEN(path, rdonly);
    // The data is made in memory: the link's target, or nothing for a directory.
    const int h = memfd_create("cinch2-entry", MFD_CLOEXEC);
    if (h < 0 || S_ISDIR(st.st_mode)) return h;
    char target[4096];
    const ssize_t n = readlink(path, target, sizeof target);
    if (n < 0 || static_cast<size_t>(n) >= sizeof target || write(h, target, n) != n ||
        lseek(h, 0, SEEK_SET) != 0) {
        close(h);
        return -1;
    }
    return h;
}

text_list::~text_list() {
    while (text_node *n = head) {
        head = n->next;
        std::free(n->text);
        std::free(n);
    }
}

run_end add_text(text_list *list, const char *text) {
    text_node *n = static_cast<text_node *>(std::malloc(sizeof(text_node)));
    char *t = strdup(text);
    if (n == nullptr || t == nullptr) {
        std::free(n);
        std::free(t);
        return fatal(exit_status::mem_spec, msg::no_mem);
    }
    n->text = t;
    n->next = list->head;
    list->head = n;
    return {};
}

const char *name_part(const char *path) {
    // ':' is an ordinary character of names here, not a drive separator.
    const char *r = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\') r = p + 1;
    return r;
}

uint32_t strip_length(const char *dir) {
    const size_t len = std::strlen(dir);
    // The rightmost "./": a leading "../" or "./", and everything up to it, is not stored.
    for (size_t i = len >= 2 ? len - 2 : 0; len >= 2; --i) {
        if (dir[i] == '.' && dir[i + 1] == '/') return static_cast<uint32_t>(i + 2);
        if (i == 0) break;
    }
    if (std::strchr(dir, '/') == nullptr) return state.scan.path_cut;
    // Otherwise the root is not stored (there are no drives: ':' is an ordinary character).
    return dir[0] == '/' ? 1u : 0u;
}

int is_excluded(const char *path) {
    for (text_node *x = state.opt.exclude_list.head; x; x = x->next) {
        const char *target = std::strchr(x->text, '/') ? path : name_part(path);
        if (match(x->text, target)) return 1;
    }
    return 0;
}

dir_rec *find_dir(int index) {
    if (index == -1) return &state.scan.no_dir;
    for (dir_rec *d = state.scan.dir_hash[index & 15]; d; d = d->next)
        if (d->index == index) return d;
    return &state.scan.no_dir;
}

run_end READ_LIST_FILE(const char *name, uint32_t *count) {
    // Each line names files to add; a failure to keep it ends the reading with its end.
    auto take = [](char *line, void *context) {
        FIX_SLASH(line);
        run_end &end = *static_cast<run_end *>(context);
        end = add_text(&state.opt.file_list, line);
        return end ? 1 : 0;
    };
    run_end end;
    char line[LINE_BUF_SIZE];
    if (READ_LIST(name, line, sizeof line, take, &end, count) == LIST_CANT_OPEN)
        return fatal(exit_status::not_found, msg::cant_open, name);
    return end;
}

namespace {

// What the scan of the current specification searches for.
walk_plan scan_plan() {
    walk_plan p;
    p.spec_name = state.scan.spec_name;
    // Only the incremental mode looks at the archive bit; every entry records it as set. Hidden
    // files and broken links are found so that they can be counted or named.
    p.file_mask = static_cast<uint16_t>(state.opt.search_attr | ATTR_HIDDEN | SEARCH_BROKEN_LINKS |
                                        (state.opt.store_links ? SEARCH_LINKS : 0) |
                                        (state.opt.incremental_mode ? 0 : SEARCH_NO_ARCHIVE_BIT));
    p.recurse = state.opt.recurse;
    return p;
}

// One of scan_dir's searches, into the level's find record: taken from the read-ahead when one
// runs, else made here.
struct scan_search {
    find_record *rec;
    walk_search ahead = {};
    size_t at = 0;
    bool from_ahead = false;

    // FIND_FIRST's result; 0 with the first record in *rec.
    int first(const std::string &pattern, uint16_t mask) {
        from_ahead = state.scan.ahead != nullptr && walk_ahead_next(state.scan.ahead, &ahead);
        if (!from_ahead) {
            // No read-ahead, or it has ended: the directory search is this thread's alone.
            return FIND_FIRST(rec, pattern.c_str(), mask);
        }
        if (ahead.result != 0) return ahead.result;
        at = 0;
        *rec = ahead.found[0];
        return 0;
    }
    // find_next's result; 0 with the next record in *rec.
    int next() {
        if (!from_ahead) return find_next(rec);
        if (++at >= ahead.found.size()) return 1;
        *rec = ahead.found[at];
        return 0;
    }
};

// The find record of one level of scan_dir: its search is closed and the record freed however
// the level ends.
struct scan_level {
    find_record *rec = static_cast<find_record *>(std::calloc(1, sizeof(find_record)));
    ~scan_level() {
        if (rec == nullptr) return;
        if (rec->search != nullptr) find_close(rec);
        std::free(rec);
    }
    scan_level() = default;
    scan_level(const scan_level &) = delete;
    scan_level &operator=(const scan_level &) = delete;
};

}  // namespace

run_end scan_dir(const char *dir, int hidden) {
    const scan_level level;
    find_record *rec = level.rec;
    if (rec == nullptr) return fatal(exit_status::mem_scan, msg::no_mem);
    const std::string base = dir;
    const uint32_t deciding =
        state.opt.store_paths ? state.scan.path_cut : static_cast<uint32_t>(base.size());
    state.scan.cur_dir = deciding == 0 ? -1 : state.scan.dir_count;
    const int this_dir = state.scan.cur_dir;
    uint32_t taken_here = 0;

    if (state.opt.dir_entries && state.opt.store_paths && base.size() > deciding &&
        (!hidden || (state.opt.search_attr & ATTR_HIDDEN))) {
        const int taken = take_directory(base, base.c_str() + deciding);
        if (taken < 0) return fatal(exit_status::mem_new_file, msg::no_mem);
        if (taken) {
            ++taken_here;
            ++state.scan.taken_count;
        }
    }

    const walk_plan plan = scan_plan();
    const std::string files = walk_file_search(base, plan);
    scan_search search{rec};
    if (files.empty()) {
        // too long for a path of this system: nothing can be found there
    } else if (search.first(files, plan.file_mask) != 0) {
        if (unreadable_dir(base)) note_unread(msg::cant_open, base.empty() ? "." : base.c_str());
    } else {
        do {
            if (rec->attrib & ATTR_DIRECTORY) continue;
            ++state.scan.files_found;
            const std::string full = base + rec->name;
            if (full.size() > NAME_MAX_LEN) continue;
            if (is_excluded(upper_copy(full).c_str())) continue;
            // Hidden: the name or a directory below the starting one begins with '.'.
            if ((hidden || (rec->attrib & ATTR_HIDDEN)) && !(state.opt.search_attr & ATTR_HIDDEN)) {
                ++state.scan.hidden_count;
                continue;
            }
            if (S_ISLNK(rec->mode) && !state.opt.store_links) {
                // A link to nothing: named; a name typed without wildcards that is one was not
                // added as asked (exit code 18).
                WARNING(msg_dangling);
                PR_NAME(full.c_str());
                nl();
                if (state.scan.spec_name.find_first_of("*?") == std::string::npos)
                    state.scan.files_unread = 1;
                continue;
            }
            if (state.opt.incremental_mode && !(rec->attrib & ATTR_ARCHIVE)) continue;
            // The archive itself (under whatever name it is reached) is never added.
            if (state.old.zip_ino != 0 && rec->dev == static_cast<uint64_t>(state.old.zip_dev) &&
                rec->ino == static_cast<uint64_t>(state.old.zip_ino))
                continue;
            const char *stored =
                state.opt.store_paths
                    ? full.c_str() + (state.scan.path_cut <= full.size() ? state.scan.path_cut : 0)
                    : rec->name;
            if (*stored == '\0') continue;
            // Files reaching one stored name: the first found is taken, the others are named.
            if (claim_name(stored)) {
                WARNING(msg_same_name);
                PR_NAME(full.c_str());
                nl();
                ++state.scan.same_name_count;
                continue;
            }
            state.scan.cur_dir = this_dir;
            const int taken = take_file(rec, stored);
            if (taken < 0) return fatal(exit_status::mem_new_file, msg::no_mem);
            if (taken) {
                ++taken_here;
                ++state.scan.taken_count;
            }
        } while (search.next() == 0);
    }

    if (taken_here != 0 && this_dir != -1) {
        dir_rec *d = static_cast<dir_rec *>(std::malloc(sizeof(dir_rec)));
        char *p = strndup(dir, deciding);
        if (d == nullptr || p == nullptr) {
            std::free(d);
            std::free(p);
            return fatal(exit_status::mem_dir_record, msg::no_mem);
        }
        d->index = state.scan.dir_count++;
        d->path = p;
        d->next = state.scan.dir_hash[d->index & 15];
        state.scan.dir_hash[d->index & 15] = d;
    }

    // Hidden directories (names beginning with a dot) are entered too: without -wh their files
    // are counted, not taken.
    const std::string dirs = walk_dir_search(base, plan);
    scan_search subs{rec};
    if (!dirs.empty() && subs.first(dirs, SEARCH_DIRECTORIES) == 0) {
        do {
            const std::string sub = walk_subdir(base, *rec);
            if (sub.empty()) continue;
            const int sub_hidden = hidden || rec->name[0] == '.';
            if (run_end e = scan_dir(sub.c_str(), sub_hidden)) return e;
        } while (subs.next() == 0);
    }
    return {};
}

void print_scan_summary() {
    if (state.scan.summary_shown) return;
    state.scan.summary_shown = 1;
    if (state.scan.same_name_count != 0) {
        WARNING(msg_same_name_count);
        PR(std::to_string(state.scan.same_name_count).c_str());
        nl();
    }
    if (state.scan.hidden_count != 0) {
        WARNING(msg_hidden_count);
        PR(std::to_string(state.scan.hidden_count).c_str());
        nl();
    }
}

run_end gather(char **argv) {
    int named = 0;
    uint32_t specs = 0;
    arg_walk walk = {argv, 0};
    while (char *arg = NEXT_NAME(&walk)) {
        if (arg[0] == '@') {
            uint32_t lines = 0;
            if (run_end e = READ_LIST_FILE(arg + 1, &lines)) return e;
            specs += lines;
        } else if (!named) {
            std::string name = arg;
            if (EXT_OF(name.c_str()) == nullptr) name += msg::default_ext;
            if (name.size() > NAME_MAX_LEN - 16)
                return fatal(exit_status::not_found, msg::cant_open, arg);
            std::memcpy(state.old.in.zip.name, name.c_str(), name.size() + 1);
            named = 1;
            if (run_end e = open_archive()) return e;
        } else {
            if (run_end e = add_text(&state.opt.file_list, arg)) return e;
            ++specs;
        }
    }
    if (!named) {
        if (argv[0] == nullptr) return help_end();  // no arguments at all: nothing is wrong
        return usage_end(msg_no_archive, nullptr, nullptr);
    }

    const uint16_t content_cmds = CMD_ADD | CMD_FRESHEN | CMD_INCREMENTAL | CMD_MOVE | CMD_UPDATE;
    if (specs == 0) {
        if (state.opt.delete_mode) return fatal(exit_status::nothing_to_do, msg_nothing_to_delete);
        if (!((state.opt.zip_comment_mode || state.opt.comment_mode) &&
              !(state.opt.commands & (content_cmds | CMD_VIEW))))
            if (run_end e = add_text(&state.opt.file_list, all_files)) return e;
    }

    if (state.opt.view_mode) return list_archive();

    // A delete that selects nothing changes nothing: the archive is left as it is.
    if (state.opt.delete_mode && select_for_delete() == 0)
        return fatal(exit_status::nothing_to_do, msg_nothing_to_do);

    if (!state.opt.delete_mode) {
        SORT_DIR(entry_table, entry_table + state.old.entry_count, CMP_NAME);
        reverse_list(&state.opt.file_list);

        if (!(state.opt.comment_mode && !(state.opt.commands & content_cmds))) {
            for (text_node *s = state.opt.file_list.head; s; s = s->next) {
                const std::string spec = every_file_if_directory(s->text);
                const uint32_t found_before = state.scan.files_found;
                const size_t prefix = static_cast<size_t>(name_part(spec.c_str()) - spec.c_str());
                state.scan.spec_name = spec.substr(prefix);
                const std::string dir = spec.substr(0, prefix);
                state.scan.path_cut = static_cast<uint32_t>(prefix);
                if (state.opt.full_paths) state.scan.path_cut = strip_length(dir.c_str());
                // A tree's directories are searched ahead of the scan, on a thread of their
                // own, when the run may use more than one.
                walk_ahead *ahead = state.opt.recurse && state.opt.jobs != 1
                                        ? walk_ahead_start(dir, scan_plan())
                                        : nullptr;
                state.scan.ahead = ahead;
                run_end scanned = scan_dir(dir.c_str());
                state.scan.ahead = nullptr;
                walk_ahead_stop(ahead);
                if (scanned) return scanned;
                // A name typed without wildcards that found nothing is a mistake worth a word.
                if (state.scan.files_found == found_before && spec == s->text &&
                    spec.find_first_of("*?") == std::string::npos)
                    note_unread(msg::cant_find, s->text);
            }
            resolve_case_pairs();
        }

        if (state.scan.replace_count == 0 && state.scan.new_count == 0) {
            if (state.opt.move_mode && !state.opt.comment_mode) {
                if (state.opt.zip_comment_mode) {
                    if (run_end e = write_zip_comment()) return e;
                } else {
                    cleanup(0);
                }
                post_process(state.old.entry_count);
                return finished(exit_status::ok);
            }
            if (state.opt.zip_comment_mode && !state.opt.comment_mode) {
                if (run_end e = write_zip_comment()) return e;
                return finished(exit_status::ok);
            }
            if (!state.opt.comment_mode || state.opt.comment_new_only) {
                print_scan_summary();
                return fatal(exit_status::nothing_to_do, msg_nothing_to_do);
            }
            state.scan.comment_only = 1;
        } else if (static_cast<uint64_t>(state.old.entry_count) + state.scan.new_count >
                   MAX_ENTRIES) {
            return fatal(exit_status::too_many, msg_too_many);
        }
    }

    if (state.opt.zip_comment_mode) read_zip_comment();
    return {};
}

}  // namespace archiver
