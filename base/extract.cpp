// Output of extracted entries: name safety, output directories, the overwrite question, the file
// or device an entry goes to, and its close. Built with fixed buffers and C strings only, so the
// self-extractor stays small.
//
// An extracted file is written under a temporary name beside its output name (created with
// O_EXCL, mode 0600) and renamed over the output name once complete, so whatever stands at that
// name (a file, a hard link to a file elsewhere, a symbolic link) is replaced as a whole and
// never written through, and a failed extraction leaves it as it was. The temporary file is
// removed when the extraction fails, on a break, and by DISCARD_OUTPUT, which a program calls
// before it returns the fatal end of a full disk.
#include "base/extract.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/fileio.h"
#include "base/messages.h"
#include "base/names.h"
#include "base/sys.h"
#include "base/textcode.h"

namespace {

// A path being worked on: an output directory prefix and a part of a stored name.
using path_room = char[NAME_MAX_LEN + 1];

// The file being extracted (its temporary name, permission bits and link rules: output_file in
// extract.h); out_file holds its handle and output name. Process-wide like out_file, and the
// break handler removes its temporary file.
output_file cur;
// The break handlers are installed once per process: signal actions belong to the process.
int break_set = 0;

// The entries parked while workers write them (OUTPUT_PARK): a break removes their temporary
// files too. Only the main thread changes the table, and the break handler runs on it.
output_file *volatile parked[OUTPUT_PARKED_MAX];

// Removes a temporary file; safe in a signal handler.
void drop_temp(output_file &o) {
    if (o.temp_live) {
        o.temp_live = 0;
        unlink(o.temp_name);
    }
}
void drop_temp() { drop_temp(cur); }

// A break while a file is being extracted: the temporary files go, then the signal does what it
// would have done.
void on_break(int sig) {
    drop_temp();
    for (output_file *o : parked)
        if (o != nullptr) drop_temp(*o);
    CONSOLE_FLUSH();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Installs on_break for the break signals that still have their default action (once per run):
// an ignored break stays ignored, and a handler the program set stays in charge.
void catch_breaks() {
    if (break_set) return;
    break_set = 1;
    static const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int sig : signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sigemptyset(&sa.sa_mask);
        sa.sa_handler = on_break;
        sigaction(sig, &sa, nullptr);
    }
}

size_t name_hash(const char *s) {
    uint64_t h = 14695981039346656037u;
    for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 1099511628211u;
    return static_cast<size_t>(h ^ (h >> 32));
}

// The slot that holds `name` in `table` (offsets into `text`), or the free slot where it would go.
size_t find_slot(const char *text, const size_t *table, size_t slots, const char *name) {
    const size_t mask = slots - 1;
    for (size_t i = name_hash(name) & mask;; i = (i + 1) & mask)
        if (table[i] == 0 || strcmp(text + table[i] - 1, name) == 0) return i;
}

int written_before(const written_names &written, const char *name) {
    return written.slots != 0 &&
           written.slot[find_slot(written.text, written.slot, written.slots, name)] != 0;
}

// Makes room for one more name of len bytes and holds it for the entry at hand; 0 when memory
// runs out.
int room_for_name(written_names &written, size_t len) {
    const size_t need = written.used + written.held_bytes + len + 1;
    if (need > written.cap) {
        size_t cap = written.cap < 4096 ? 4096 : written.cap * 2;
        while (cap < need) cap *= 2;
        char *text = static_cast<char *>(realloc(written.text, cap));
        if (text == nullptr) return 0;
        written.text = text;
        written.cap = cap;
    }
    if ((written.count + written.held_names + 1) * 2 > written.slots) {
        const size_t slots = written.slots == 0 ? 64 : written.slots * 2;
        size_t *table = static_cast<size_t *>(calloc(slots, sizeof(size_t)));
        if (table == nullptr) return 0;
        for (size_t i = 0; i < written.slots; ++i)
            if (size_t at = written.slot[i])
                table[find_slot(written.text, table, slots, written.text + at - 1)] = at;
        free(written.slot);
        written.slot = table;
        written.slots = slots;
    }
    ++written.held_names;
    written.held_bytes += len + 1;
    cur.held = len + 1;
    return 1;
}

// The room held for an entry's name is given back when its output ends (its name is then
// remembered, or not).
void release_room(written_names &written, output_file &o) {
    if (o.held == 0) return;
    --written.held_names;
    written.held_bytes -= o.held;
    o.held = 0;
}

// Remembers a name that room_for_name made room for.
void remember_written(written_names &written, const char *name) {
    const size_t len = strlen(name);
    if (written.slots == 0 || written.used + len + 1 > written.cap) return;
    const size_t i = find_slot(written.text, written.slot, written.slots, name);
    if (written.slot[i] != 0) return;
    memcpy(written.text + written.used, name, len + 1);
    written.slot[i] = written.used + 1;
    written.used += len + 1;
    ++written.count;
}

// The process's file creation mask.
mode_t current_umask() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

// Creates the temporary file beside out_file.name; its handle, or -1.
int create_temp() {
    const char *slash = strrchr(out_file.name, '/');
    size_t dir_len = slash ? static_cast<size_t>(slash - out_file.name) + 1 : 0;
    static const char pattern[] = ".cinch-XXXXXX";
    if (dir_len + sizeof pattern > sizeof cur.temp_name) return -1;
    memcpy(cur.temp_name, out_file.name, dir_len);
    memcpy(cur.temp_name + dir_len, pattern, sizeof pattern);
    catch_breaks();
    int fd = mkostemp(cur.temp_name, O_CLOEXEC);
    if (fd >= 0) cur.temp_live = 1;
    return fd;
}

// What stands at the output name may be replaced: nothing, a symbolic link, or a regular file
// this user may write (an existing file that could not be opened for writing stays refused).
int replaceable(const char *name) {
    struct stat st;
    if (lstat(name, &st) != 0) return 1;
    if (S_ISLNK(st.st_mode)) return 1;
    return S_ISREG(st.st_mode) && access(name, W_OK) == 0;
}

// The Unix mode an entry carries in the high 16 bits of its external attributes, when it was made
// on a host that keeps one there (0, DOS, as this suite writes it; 3, Unix); otherwise 0.
uint32_t unix_mode(const central_entry *e) {
    uint32_t host = ce_version_made(e) >> 8;
    return host == 0 || host == 3 ? ce_ext_attr(e) >> 16 : 0;
}

// 1 when a symbolic link `depth` directories below the output directory may point at `target`:
// a relative path that stays inside the output directory. Leading ".." components climb from the
// link's directory, which is a real directory (stored paths through links are refused); after
// the first other component none may follow, so a link met on the way down cannot make a ".."
// climb out. Neither may a directory on the way down already be a symbolic link.
int link_target_inside(const char *target, int depth) {
    if (*target == '\0' || *target == '/') return 0;
    int descended = 0;
    for (const char *c = target; *c;) {
        const char *end = strchr(c, '/');
        size_t len = end ? static_cast<size_t>(end - c) : strlen(c);
        if (len == 2 && c[0] == '.' && c[1] == '.') {
            if (descended || --depth < 0) return 0;
        } else if (len > 0 && !(len == 1 && c[0] == '.')) {
            descended = 1;
            if (end != nullptr) {
                // The path so far, from the link's directory (the directory part of out_file.name).
                const char *slash = strrchr(out_file.name, '/');
                size_t dir_len = slash ? static_cast<size_t>(slash - out_file.name) + 1 : 0;
                size_t upto = static_cast<size_t>(end - target);
                if (dir_len + upto > NAME_MAX_LEN) return 0;
                path_room path;
                memcpy(path, out_file.name, dir_len);
                memcpy(path + dir_len, target, upto);
                path[dir_len + upto] = '\0';
                struct stat st;
                if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) return 0;
            }
        }
        if (end == nullptr) break;
        c = end + 1;
    }
    return 1;
}

// A complete symbolic-link entry: its data, read back from the temporary file, is the target.
// When the target stays inside, the temporary file becomes the link (then renamed over the
// output name). 1 when the link stands at cur.temp_name, 0 when the entry stays a regular file.
int make_link() {
    path_room target;
    ssize_t n = pread(out_file.handle, target, NAME_MAX_LEN + 1, 0);
    if (n >= 0 && n <= static_cast<ssize_t>(NAME_MAX_LEN)) {
        target[n] = '\0';
        if (strlen(target) == static_cast<size_t>(n) && link_target_inside(target, cur.link_depth)) {
            DCLOSE(out_file.handle);
            out_file.handle = -1;
            unlink(cur.temp_name);
            if (symlink(target, cur.temp_name) == 0) return 1;
            cur.temp_live = 0;  // the name is gone and could not be made again
            return -1;
        }
    }
    WARNING(cur.link_msg);
    PR_NAME(out_file.name);
    nl();
    return 0;
}

// Copies output_path + part into `to`; 0 when it does not fit.
int join_path(path_room &to, const char *output_path, const char *part) {
    size_t out_len = strlen(output_path);
    size_t len = strlen(part);
    if (out_len + len > NAME_MAX_LEN) return 0;
    memcpy(to, output_path, out_len);
    memcpy(to + out_len, part, len + 1);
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
    out_file.handle = DOPEN(path, MODE_WRITE_DENY_NONE);
    if (out_file.handle == -1) {
        WARNING(msg::cant_open);
        PRLN(path);
        return 0;
    }
    return 1;
}

// Something other than a directory stands at the name: a file, or a symbolic link of any kind
// (to a directory, or dangling), which is not followed. Asks the system directly, since '*' and
// '?' are ordinary characters of a name here and an existing file of such a name counts too.
int something_at(const char *name, struct stat *st) {
    return lstat(name, st) == 0 && !S_ISDIR(st->st_mode);
}

// The keys that answer the overwrite question, in either case.
int yes_or_no(int key) { return (key | 0x20) == 'y' || (key | 0x20) == 'n'; }

// Hands the output path to the program's settle routine, with a copy of its own to keep.
void settle(const extract_rules &r, const char *path, int what) {
    char copy[NAME_MAX_LEN + 1];
    strcpy(copy, path);
    r.settle(r.settle_ctx, copy, what);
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

void normal_name(char *name) {
    const size_t full = strlen(name);
    const int dir_name = full > 0 && name[full - 1] == '/';
    char *to = name;
    for (const char *c = name; *c;) {
        const char *end = strchr(c, '/');
        const size_t len = end ? static_cast<size_t>(end - c) : strlen(c);
        if (len > 0 && !(len == 1 && c[0] == '.')) {
            memmove(to, c, len);
            to += len;
            if (end != nullptr) *to++ = '/';
        }
        if (end == nullptr) break;
        c = end + 1;
    }
    // A slash after the last component left stays only when the name ended in one.
    if (to > name && to[-1] == '/' && !dir_name) --to;
    *to = '\0';
}

void forget_written(output_run &run) {
    free(run.written.text);
    free(run.written.slot);
    run.written = written_names();
    cur.held = 0;
}

int leads_through_link(const char *output_path, const char *part) {
    path_room path;
    if (!join_path(path, output_path, part)) return 0;  // refused later as too long
    for (char *p = path + strlen(output_path) + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        struct stat st;
        int found = lstat(path, &st) == 0;
        *p = '/';
        if (!found) return 0;
        if (S_ISLNK(st.st_mode)) return 1;
    }
    return 0;
}

void CREAT_DIR(const char *output_path, const char *name) {
    path_room path;
    if (!join_path(path, output_path, name)) return;
    char *last = strrchr(path, '/');
    if (last == nullptr) return;
    last[1] = '\0';
    for (char *p = path + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        mkdir(path, 0777);
        *p = '/';
    }
}

const char *device_path(const char *name, char (&path)[DEVICE_PATH_ROOM]) {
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
        WARNING(msg::file);
    } else {
        PR(msg::uzips);
        PR(msg::warn);
        PR(msg::file);
    }
    PR_NAME(name);
    PR(msg::overwrite);
    int c = KBD_CHOICE(yes_or_no, 'n') | 0x20;
    PRCHAR(c);
    nl();
    return c == 'y';
}

int OPEN_OUTPUT(const central_entry *e, const extract_rules &r) {
    output_run &run = *r.run;
    // The entry's stored name: any length a name field can hold.
    char name_buf[0xFFFF + 1];
    COPY_NAME(e, name_buf);
    switch (r.option) {
    case output_mode::test:
        set_out_name(name_buf);
        if (!run.null_open) {
            if (!open_device(msg::nul_dev)) return OUTPUT_SKIPPED;
            run.null_handle = out_file.handle;
            run.null_open = 1;
        }
        out_file.handle = run.null_handle;
        return OUTPUT_READY;
    case output_mode::console:
        set_out_name(name_buf);
        out_file.handle = CONSOLE().output_handle;
        return OUTPUT_READY;
    case output_mode::printer: {
        set_out_name(name_buf);
        char device[DEVICE_PATH_ROOM];
        return open_device(device_path(r.printer ? r.printer : msg::prn_str, device));
    }
    case output_mode::extract:
        break;
    }

    size_t stored_len = strlen(name_buf);
    int dir_entry = stored_len > 0 && name_buf[stored_len - 1] == '/';
    const char *safe = safe_part(name_buf);
    // The name as deep as it really lands: "a/./b" and "a//b" are "a/b", one directory down.
    char *part = safe ? name_buf + (safe - name_buf) : nullptr;
    if (part) normal_name(part);
    if (part == nullptr || (*part == '\0' && !dir_entry) ||
        (r.dir && leads_through_link(r.output_path, part))) {
        WARNING(r.unsafe_msg);
        PRINT_NAME(e);
        nl();
        return OUTPUT_SKIPPED;
    }
    if (dir_entry) {
        // A stored directory: made with -d, otherwise nothing to write.
        if (r.dir) {
            path_room path;
            if (r.settle && join_path(path, r.output_path, part)) settle(r, path, OUTPUT_SETTLE_PATH);
            CREAT_DIR(r.output_path, part);
        }
        return OUTPUT_SKIPPED;
    }
    const char *name = part;
    if (!r.dir) {
        const char *last = strrchr(part, '/');
        if (last != nullptr) name = last + 1;
    }
    // The output name in a buffer of its own: what the program does to settle it may use out_file
    // for the entries it finishes.
    path_room path;
    if (!join_path(path, r.output_path, name)) {
        WARNING(r.creat_msg);
        PR_NAME(r.output_path);
        PR_NAME(name);
        nl();
        return OUTPUT_SKIPPED;
    }
    if (r.settle) settle(r, path, OUTPUT_SETTLE_PATH);

    // A later entry of the same output name never replaces what this run wrote there.
    if (written_before(run.written, path)) {
        WARNING(r.own_msg);
        PRINT_NAME(e);
        nl();
        return OUTPUT_WRITTEN_BEFORE;
    }
    struct stat st;
    if ((r.newer || !r.clobber) && something_at(path, &st)) {
        if (r.newer) {
            if (ce_datetime(e) <= DOS_DATETIME(st.st_mtime)) return OUTPUT_SKIPPED;
        } else {
            if (r.settle) settle(r, path, OUTPUT_SETTLE_QUESTION);
            if (!ask_overwrite(path, r.question_warns)) return OUTPUT_KEPT;
        }
    }
    strcpy(out_file.name, path);
    if (!room_for_name(run.written, strlen(out_file.name))) {
        WARNING(msg::no_mem);
        PRINT_NAME(e);
        nl();
        return OUTPUT_SKIPPED;
    }

    // Entries made on other systems get the archive attribute alone.
    uint16_t attr = ce_version_made(e) >= 0x100
                        ? ATTR_ARCHIVE
                        : static_cast<uint16_t>(ce_ext_attr(e) & 0xFFFF & r.attr_mask);
    // Permission bits travel with entries whose mode is a regular file's; others get the default.
    // The read-only attribute means no write bits when the mask keeps it; when the mask drops
    // it, a mode without the owner's write bit (read-only on its own system) gets that bit.
    const uint32_t mode = unix_mode(e);
    cur.final_mode = S_ISREG(mode) ? (mode & 0777) : (0666 & ~current_umask());
    if (S_ISREG(mode) && !(r.attr_mask & ATTR_READONLY)) cur.final_mode |= S_IWUSR;
    if (attr & ATTR_READONLY) cur.final_mode &= ~static_cast<mode_t>(0222);
    cur.creat_msg = r.creat_msg;
    cur.link_msg = r.link_msg;
    cur.link_entry = S_ISLNK(mode) && (ce_version_made(e) >> 8) == 3;
    cur.link_depth = 0;
    for (const char *p = name; *p; ++p) cur.link_depth += *p == '/';
    out_file.handle = -1;
    if (replaceable(out_file.name)) {
        out_file.handle = create_temp();
        // A missing output directory is made (with its parents), and with -d the entry's own.
        if (out_file.handle == -1 && (r.dir || *r.output_path)) {
            CREAT_DIR(r.output_path, name);
            out_file.handle = create_temp();
        }
    }
    if (out_file.handle == -1) {
        release_room(run.written, cur);
        WARNING(r.creat_msg);
        PR_NAME(out_file.name);
        nl();
        return OUTPUT_SKIPPED;
    }
    return OUTPUT_READY;
}

// Closes out_file's handle, unless it is the run's null device, which stays open.
void close_output(const output_run &run) {
    if (out_file.handle != -1 && !(run.null_open && out_file.handle == run.null_handle))
        DCLOSE(out_file.handle);
    out_file.handle = -1;
}

void DISCARD_OUTPUT(const extract_rules &r) {
    // A file being extracted is always written under its temporary name: only that name goes,
    // never the output name, which may be another file or a device.
    close_output(*r.run);
    drop_temp();
    release_room(r.run->written, cur);
}

int CLOSE_OUTPUT(const central_entry *e, int complete, const extract_rules &r) {
    if (r.option == output_mode::console) return 1;
    release_room(r.run->written, cur);
    if (r.option != output_mode::extract || !cur.temp_live) {
        close_output(*r.run);
        return 1;
    }
    // Only extracted files get the entry's date: a device's own times stay.
    SYS_SETFILEINFO(out_file.handle, ce_date(e), ce_time(e));
    fchmod(out_file.handle, cur.final_mode);
    // A damaged entry replaces nothing; where nothing stood it is kept, as a new file always was.
    struct stat st;
    if (!complete && lstat(out_file.name, &st) == 0) {
        DCLOSE(out_file.handle);
        out_file.handle = -1;
        drop_temp();
        return 0;
    }
    if (complete && cur.link_entry && make_link() < 0) {
        WARNING(cur.creat_msg);
        PR_NAME(out_file.name);
        nl();
        return 0;
    }
    DCLOSE(out_file.handle);
    out_file.handle = -1;
    if (rename(cur.temp_name, out_file.name) != 0) {
        drop_temp();
        WARNING(cur.creat_msg);
        PR_NAME(out_file.name);
        nl();
        return 0;
    }
    cur.temp_live = 0;
    remember_written(r.run->written, out_file.name);
    return 1;
}

namespace {

// Moves the output being written from one record to another, field by field (the flag a break
// handler reads is volatile).
void move_output(output_file &to, output_file &from) {
    to.file.handle = from.file.handle;
    memcpy(to.file.name, from.file.name, sizeof to.file.name);
    memcpy(to.temp_name, from.temp_name, sizeof to.temp_name);
    to.final_mode = from.final_mode;
    to.creat_msg = from.creat_msg;
    to.link_msg = from.link_msg;
    to.link_entry = from.link_entry;
    to.link_depth = from.link_depth;
    to.held = from.held;
    from.held = 0;
    to.temp_live = from.temp_live;  // last: a break sees the name complete
    from.temp_live = 0;
    from.file.handle = -1;
}

}  // namespace

int OUTPUT_PARK(output_file &o) {
    for (output_file *volatile &slot : parked) {
        if (slot != nullptr) continue;
        slot = &o;
        cur.file.handle = out_file.handle;
        memcpy(cur.file.name, out_file.name, sizeof out_file.name);
        move_output(o, cur);
        out_file.handle = -1;
        return 1;
    }
    return 0;
}

void OUTPUT_RESUME(output_file &o) {
    move_output(cur, o);
    out_file.handle = cur.file.handle;
    memcpy(out_file.name, cur.file.name, sizeof out_file.name);
    for (output_file *volatile &slot : parked)
        if (slot == &o) slot = nullptr;
}
