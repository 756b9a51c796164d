// Directory search with DOS wildcard rules, matched case-insensitively, one entry per call.
//
// The search state (the open directory, its path and the upper-cased name pattern) lives in a heap
// block hung on the caller's find_record, so searches nest freely: each level keeps its own record
// and hands it to its next find_next.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "base/names.h"
#include "base/sys.h"

namespace {

constexpr int kNoMoreFiles = 18;
constexpr int kPathNotFound = 3;

struct search_state {
    DIR *dir;  // null for a single exact hit already delivered
    uint16_t mask;
    size_t dir_len;                   // length of the directory part in path (with its '/')
    char pattern[FIND_NAME_MAX + 1];  // upper-cased name pattern
    char path[4096 + FIND_NAME_MAX + 2];
};

void close_state(find_record *rec) {
    search_state *s = static_cast<search_state *>(rec->search);
    if (s == nullptr) return;
    if (s->dir) closedir(s->dir);
    free(s);
    rec->search = nullptr;
}

// Fills the record from the entry `name` in the search's directory when it qualifies. `type` is
// the kind the directory entry shows (DT_UNKNOWN when it shows none).
bool take(search_state *s, const char *name, unsigned char type, find_record *rec) {
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return false;
    const bool only_dirs = (s->mask & SEARCH_ONLY_DIRECTORIES) != 0;
    if (only_dirs && type != DT_UNKNOWN && type != DT_DIR) return false;  // links are not followed
    size_t len = strlen(name);
    if (len > FIND_NAME_MAX) return false;
    char upper[FIND_NAME_MAX + 1];
    memcpy(upper, name, len + 1);
    STR_UPPER(upper);
    if (!match(s->pattern, upper)) return false;

    memcpy(s->path + s->dir_len, name, len + 1);
    struct stat lst, st;
    if (lstat(s->path, &lst) != 0) return false;
    if (S_ISLNK(lst.st_mode) && (s->mask & SEARCH_LINKS)) {
        if (only_dirs) return false;
        st = lst;
    } else if (S_ISLNK(lst.st_mode)) {
        if (stat(s->path, &st) != 0) {
            // A broken link: found as itself only when asked for (and never as a directory).
            if (!(s->mask & SEARCH_BROKEN_LINKS) || only_dirs) return false;
            st = lst;
        } else if (S_ISDIR(st.st_mode)) {
            return false;  // links to directories are not followed
        }
    } else {
        st = lst;
    }
    // Devices, FIFOs and sockets are never found.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
    if (only_dirs && !S_ISDIR(st.st_mode)) return false;

    uint8_t attr = 0;
    if (S_ISDIR(st.st_mode)) attr |= ATTR_DIRECTORY;
    if (name[0] == '.') attr |= ATTR_HIDDEN;
    if (!(st.st_mode & S_IWUSR)) attr |= ATTR_READONLY;
    if ((attr & ATTR_DIRECTORY) && !(s->mask & ATTR_DIRECTORY)) return false;
    if ((attr & ATTR_HIDDEN) && !(s->mask & ATTR_HIDDEN)) return false;
    if (!(attr & ATTR_DIRECTORY) &&
        ((s->mask & SEARCH_NO_ARCHIVE_BIT) || SYS_ARCHIVE_BIT_OF(s->path, st)))
        attr |= ATTR_ARCHIVE;

    uint32_t dt = DOS_DATETIME(st.st_mtim.tv_sec);
    rec->attrib = attr;
    rec->mode = static_cast<uint16_t>(st.st_mode);
    rec->date = static_cast<uint16_t>(dt >> 16);
    rec->time = static_cast<uint16_t>(dt);
    rec->size64 = static_cast<uint64_t>(st.st_size);
    rec->size = static_cast<uint32_t>(st.st_size);
    rec->dev = static_cast<uint64_t>(st.st_dev);
    rec->ino = static_cast<uint64_t>(st.st_ino);
    memcpy(rec->name, name, len + 1);
    return true;
}

int next_in(find_record *rec) {
    search_state *s = static_cast<search_state *>(rec->search);
    if (s == nullptr) return kNoMoreFiles;
    if (s->dir != nullptr) {
        while (struct dirent *d = readdir(s->dir)) {
            if (take(s, d->d_name, d->d_type, rec)) return 0;
        }
    }
    close_state(rec);
    return kNoMoreFiles;
}

bool has_wildcards(const char *s) { return strpbrk(s, "*?") != nullptr; }

}  // namespace

int FIND_FIRST(find_record *rec, const char *pattern, uint16_t mask) {
    if (rec == nullptr || pattern == nullptr) return kPathNotFound;
    rec->search = nullptr;
    const char *slash_at = strrchr(pattern, '/');
    size_t dir_len = slash_at ? static_cast<size_t>(slash_at - pattern) + 1 : 0;
    const char *name_pat = pattern + dir_len;
    size_t pat_len = strlen(name_pat);
    if (dir_len > 4096 || pat_len > FIND_NAME_MAX || pat_len == 0) return kPathNotFound;

    search_state *s = static_cast<search_state *>(malloc(sizeof(search_state)));
    if (s == nullptr) return 8;
    s->dir = nullptr;
    s->mask = mask;
    s->dir_len = dir_len;
    memcpy(s->pattern, name_pat, pat_len + 1);
    STR_UPPER(s->pattern);
    memcpy(s->path, pattern, dir_len);
    s->path[dir_len] = '\0';
    rec->search = s;

    // A name without wildcards is looked up directly first; only a miss needs the full scan, which
    // finds the name in another case.
    if (!has_wildcards(name_pat)) {
        find_record probe;
        probe.search = nullptr;
        if (take(s, name_pat, DT_UNKNOWN, &probe)) {
            probe.search = s;
            *rec = probe;
            return 0;
        }
    }
    s->path[dir_len] = '\0';  // take() wrote the name after the directory part
    s->dir = opendir(dir_len ? s->path : ".");
    if (s->dir == nullptr) {
        close_state(rec);
        return kPathNotFound;
    }
    return next_in(rec);
}

int find_next(find_record *rec) {
    if (rec == nullptr) return kNoMoreFiles;
    return next_in(rec);
}

void find_close(find_record *rec) {
    if (rec != nullptr) close_state(rec);
}

int GET_FILE_ATTR(const char *path, uint16_t *attr) {
    if (strpbrk(path, "*?") != nullptr) return 1;
    return SYS_QFILEMODE(path, attr);
}
