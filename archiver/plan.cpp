// The update plan: the old archive's directory in memory, the rule applied to every file found on
// disk, the selection of entries to delete, and the treatment of moved and incremental files once
// the new archive is in place.
//
// Marks live in the top bits of the flags word of an entry in memory (MARK_REPLACE, MARK_POST);
// the reader clears those bits and every header written has them clear.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archiver/archiver.h"
#include "base/console.h"
#include "base/dirload.h"
#include "base/messages.h"
#include "base/sys.h"
#include "base/textcode.h"
#include "base/zipread.h"

namespace archiver {

std::string entry_path(const central_entry *e) {
    // The status word holds the directory index as an unsigned 16-bit value, 0xFFFF standing for
    // "no directory part": indexes run past 32767 in trees of many directories.
    const int index = e->status == 0xFFFF ? -1 : static_cast<int>(e->status);
    std::string path = find_dir(index)->path;
    auto it = state.plan.disk_names.find(e);
    if (it != state.plan.disk_names.end()) return path + it->second;
    path.append(reinterpret_cast<const char *>(ce_name(e)), ce_name_len(e));
    return path;
}

void entry_moved(const central_entry *from, const central_entry *to) {
    auto h = state.plan.saved_headers.find(from);
    if (h != state.plan.saved_headers.end()) {
        auto bytes = std::move(h->second);
        state.plan.saved_headers.erase(h);
        state.plan.saved_headers[to] = std::move(bytes);
    }
    auto d = state.plan.disk_names.find(from);
    if (d != state.plan.disk_names.end()) {
        auto name = std::move(d->second);
        state.plan.disk_names.erase(d);
        state.plan.disk_names[to] = std::move(name);
    }
}

namespace {

// The slots [*first, *last) of entry_table (sorted by CMP_NAME) whose names equal `name` apart from
// case; an empty range when there is none.
void case_range(const char *name, uint32_t len, uint32_t *first, uint32_t *last) {
    *first = *last = 0;
    int64_t low = 0, high = static_cast<int64_t>(state.old.entry_count) - 1;
    while (low <= high) {
        const int64_t middle = (low + high) / 2;
        const int c = CMP_KEY(name, len, &entry_table[middle]);
        if (c == 0) {
            uint32_t a = static_cast<uint32_t>(middle), b = a + 1;
            while (a > 0 && CMP_KEY(name, len, &entry_table[a - 1]) == 0) --a;
            while (b < state.old.entry_count && CMP_KEY(name, len, &entry_table[b]) == 0) ++b;
            *first = a;
            *last = b;
            return;
        }
        if (c > 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
}

bool same_bytes(const central_entry *e, const char *name, uint32_t len) {
    return ce_name_len(e) == len && std::memcmp(ce_name(e), name, len) == 0;
}

// The old entry whose name is exactly `name`, or null.
central_entry *exact_entry(const char *name, uint32_t len) {
    uint32_t first, last;
    case_range(name, len, &first, &last);
    for (uint32_t i = first; i < last; ++i)
        if (same_bytes(entry_table[i], name, len)) return entry_table[i];
    return nullptr;
}

// The update rule of a found file f, known to be entry e: replace e (unless an update or freshen
// finds the file no newer) and mark it for the after-run treatment. 1 when e was marked.
int apply_to_entry(central_entry *e, uint16_t time, uint16_t date, uint32_t attr, uint64_t size,
                   int dir_index, const char *stored) {
    const uint32_t f_stamp = (static_cast<uint32_t>(date) << 16) | time;
    const uint32_t len = static_cast<uint32_t>(std::strlen(stored));
    int result = 0;
    if (!(state.opt.update_mode || state.opt.freshen_mode) || f_stamp > ce_datetime(e)) {
        if (!(mark_get(e) & MARK_REPLACE)) state.plan.saved_headers[e] = *e;
        mark_set(e, MARK_REPLACE);
        ce_set16(e, CE_TIME, time);
        ce_set16(e, CE_DATE, date);
        ce_set_ext_attr(e, attr);
        ce_set_usize(e, size);
        ++state.scan.replace_count;
        e->status = static_cast<uint16_t>(dir_index);
        result = 1;
    }
    if (state.opt.move_mode || state.opt.incremental_mode) {
        mark_set(e, MARK_POST);
        e->status = static_cast<uint16_t>(dir_index);
        result = 1;
    }
    if (result) {
        if (same_bytes(e, stored, len))
            state.plan.disk_names.erase(e);
        else
            state.plan.disk_names[e] = stored;
    }
    return result;
}

// A read of the old archive that must deliver every byte asked for; a short read means the archive
// ends inside a record.
run_end read_zip_exact(void *buf, uint32_t count) {
    if (DREAD_ZIP(state.old.in, buf, count) != count)
        return fatal(exit_status::damaged, state.old.in.zip.name, msg::eiz);
    return {};
}

// A line end, then what is done and the archive's name; the line is ended by the caller (after
// the archive comment, for an archive that is read).
void print_open_line(const char *what) {
    nl();
    PR(what);
    PR(msg_zip_label);
    PR(state.old.in.zip.name);
}

}  // namespace

run_end open_archive() {
    // Opened without waiting: a FIFO under the archive's name would block the open until a writer
    // comes. Only a regular file is an archive; anything else is refused like a directory.
    const int flags = (state.opt.view_mode ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK;
    int h = open(state.old.in.zip.name, flags);
    // Why an existing archive cannot be used: the system's reason, or not a regular file.
    const char *not_regular = nullptr;
    if (h < 0 && errno == ENXIO) not_regular = msg::not_regular;  // a FIFO opened for writing
    if (h >= 0) {
        struct stat st = {};
        if (fstat(h, &st) != 0 || !S_ISREG(st.st_mode)) {
            const bool dir = S_ISDIR(st.st_mode);
            close(h);
            h = -1;
            errno = EISDIR;
            if (!dir) not_regular = msg::not_regular;
        } else {
            fcntl(h, F_SETFL, fcntl(h, F_GETFL) & ~O_NONBLOCK);
        }
    }
    state.old.in.zip_pos = 0;
    if (h < 0) {
        if (not_regular != nullptr)
            return fatal(exit_status::in_use, msg::cant_open, state.old.in.zip.name, not_regular);
        if (errno == ETXTBSY)
            return fatal(exit_status::in_use, msg::cant_open, state.old.in.zip.name, msg_in_use);
        if (errno == EACCES || errno == EPERM || errno == EROFS || errno == EISDIR)
            return fatal(exit_status::in_use, msg::cant_open, state.old.in.zip.name,
                         (std::string(": ") + std::strerror(errno)).c_str());
        if (state.opt.delete_mode || state.opt.freshen_mode || state.opt.view_mode)
            return fatal(exit_status::not_found, msg::cant_find, state.old.in.zip.name);
        // The new archive is written without a name and takes the archive's name when complete.
        if (run_end e = create_temp_archive(state.old.in.zip.name, 0666)) return e;
        state.out.new_archive = 1;
        state.opt.keep_date = 0;
        state.old.end_rec.assign(ER_SIZE, 0);
        PUT32(state.old.end_rec.data(), END_SIG);
        print_open_line(msg_creating);
        nl();
    } else {
        ZIP_ATTACH(state.old.in, h);
        struct stat st;
        if (fstat(h, &st) == 0) {
            state.old.zip_mode = st.st_mode & 07777;
            state.old.zip_uid = st.st_uid;
            state.old.zip_gid = st.st_gid;
            state.old.zip_dev = st.st_dev;
            state.old.zip_ino = st.st_ino;
        }
        // An archive reached through a symbolic link is replaced where it really is, so that the
        // link keeps pointing at the updated archive.
        struct stat lst;
        if (!state.opt.view_mode && lstat(state.old.in.zip.name, &lst) == 0 &&
            S_ISLNK(lst.st_mode)) {
            if (char *real = realpath(state.old.in.zip.name, nullptr)) {
                if (std::strlen(real) < sizeof state.old.in.zip.name - 16)
                    std::strcpy(state.old.in.zip.name, real);
                std::free(real);
            }
        }
        SYS_QFILEMODE(state.old.in.zip.name, &state.old.zip_attr);
        uint16_t d = 0, t = 0;
        SYS_QFILEINFO(h, &d, &t);
        state.old.zip_file_stamp = (static_cast<uint32_t>(d) << 16) | t;
        if (state.opt.keep_date) state.old.zip_stamp = state.old.zip_file_stamp;
        print_open_line(state.opt.view_mode      ? msg_open_view
                        : state.opt.freshen_mode ? msg_open_freshen
                                                 : msg_open_update);
        if (run_end e = READ_ZIP_DIR()) return e;
    }
    if (state.out.new_archive) {
        struct stat st;
        if (fstat(state.out.new_zip.handle, &st) == 0) {
            state.old.zip_dev = st.st_dev;
            state.old.zip_ino = st.st_ino;
            state.old.zip_mode = st.st_mode & 07777;
        }
        uint16_t d = 0, t = 0;
        SYS_QFILEINFO(state.out.new_zip.handle, &d, &t);
        state.old.zip_file_stamp = (static_cast<uint32_t>(d) << 16) | t;
    }
    // The archive's name part as the directory shows it.
    const char *part = name_part(state.old.in.zip.name);
    std::snprintf(state.old.zip_own_name, sizeof state.old.zip_own_name, "%s", part);
    find_record *rec = static_cast<find_record *>(std::calloc(1, sizeof(find_record)));
    if (rec != nullptr) {
        if (FIND_FIRST(rec, state.old.in.zip.name, SEARCH_ALL_FILES | SEARCH_NO_ARCHIVE_BIT) == 0) {
            std::snprintf(state.old.zip_own_name, sizeof state.old.zip_own_name, "%s", rec->name);
            find_close(rec);
        }
        std::free(rec);
    }
    return {};
}

namespace {

// The old archive is damaged: named with its fault.
run_end damaged(zip_status why) {
    return fatal(exit_status::damaged, state.old.in.zip.name, msg::eiz, ZIP_FAULT_TEXT(why));
}

}  // namespace

run_end READ_ZIP_DIR() {
    uint64_t size = DSEEK_ZIP(state.old.in, 0, 2);
    if (size == ZIP_SEEK_ERROR) size = 0;
    state.old.zip_size = size;
    const zip_status found = FIND_END(state.old.in, size, &state.old.end_info);
    switch (found) {
    case ZIP_OK:
        break;
    case ZIP_TOO_SHORT:
        return fatal(exit_status::too_short, state.old.in.zip.name, msg::eiz);
    case ZIP_NO_END:
        return fatal(exit_status::no_end, state.old.in.zip.name, msg::eiz, msg::recover);
    case ZIP_NO_MEMORY:
        return fatal(exit_status::mem_end_record, msg::no_mem);
    default:
        return damaged(found);
    }
    state.old.end_pos = state.old.end_info.pos;
    state.old.end_rec.assign(state.old.end_info.record, state.old.end_info.record + ER_SIZE);
    const uint32_t c = state.old.end_info.comment_len;
    if (c != 0) {
        state.old.end_rec.resize(ER_SIZE + c);
        DSEEK_ZIP(state.old.in, state.old.end_pos + ER_SIZE, 0);
        if (run_end e = read_zip_exact(state.old.end_rec.data() + ER_SIZE, c)) return e;
        nl();
        PR(msg::sds);
        PRINT_COMMENT(state.old.end_rec.data() + ER_SIZE, c);
    }
    nl();
    return read_central_dir();
}

namespace {

// Each old entry before its name takes its UTF-8 form: a rewrite copies entries from their local
// headers, so each must stand where its entry says, with its stored name, its data ending before
// the next entry (nothing is found by skipping ahead to another signature). Nonzero, with the
// run's end in *context, to stop.
int check_old_entry(central_entry *e, void *context) {
    run_end *end = static_cast<run_end *>(context);
    mark_clear(e, MARK_BITS);
    uint64_t data = 0;
    const zip_status local = state.opt.view_mode ? ZIP_OK : CHECK_LOCAL(state.old.in, e, &data);
    if (local == ZIP_NO_MEMORY) *end = fatal(exit_status::mem_entry, msg::no_mem);
    else if (local != ZIP_OK) *end = damaged(local);
    return *end ? 1 : 0;
}

}  // namespace

run_end read_central_dir() {
    // Blocks from the heap; the slots are filled in a permuted order (every use sorts the table
    // first).
    run_end refused;
    const dir_rules rules = {1,       DIR_HEAP_ALLOC,  DIR_HEAP_RELEASE, FILL_SENTINEL(1, 0),
                             check_old_entry, &refused};
    dir_table table{};
    zip_status why = ZIP_OK;
    switch (LOAD_DIRECTORY(state.old.in, &state.old.end_info, &rules, &table, &why)) {
    case DIR_OK:
        break;
    case DIR_NO_TABLE:
        return fatal(exit_status::mem_table, msg::no_mem);
    case DIR_NO_ENTRY:
        return fatal(exit_status::mem_entry, msg::no_mem);
    case DIR_DAMAGED:
        return damaged(why);
    case DIR_REFUSED:
        return refused;
    }
    entry_table = table.slots;
    state.old.entry_count = table.count;
    return {};
}

central_entry *find_entry(const char *name) {
    const uint32_t len = static_cast<uint32_t>(std::strlen(name));
    int64_t low = 0, high = static_cast<int64_t>(state.old.entry_count) - 1;
    while (low <= high) {
        const int64_t middle = (low + high) / 2;
        const int c = CMP_KEY(name, len, &entry_table[middle]);
        if (c == 0) return entry_table[middle];
        if (c > 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return nullptr;
}

int claim_name(const char *stored) { return state.plan.found_names.insert(stored).second ? 0 : 1; }

int take_file(const find_record *f, const char *s) {
    const uint32_t f_stamp = (static_cast<uint32_t>(f->date) << 16) | f->time;
    // The archive itself, found in its own directory.
    if (SAME_NAME(f->name, state.old.zip_own_name) && f_stamp == state.old.zip_file_stamp) return 0;

    // DOS attributes in the low byte, the file's st_mode in the high 16 bits (unzip and the
    // extractors restore permission bits from there).
    const uint32_t attr = static_cast<uint32_t>((f->attrib | ATTR_ARCHIVE) & state.opt.attr_mask) |
                          (static_cast<uint32_t>(f->mode) << 16);
    const uint32_t len = static_cast<uint32_t>(std::strlen(s));
    // Identity: the entry of exactly this name; failing that, one equal apart from case, decided
    // in resolve_case_pairs once every file is known.
    if (central_entry *e = exact_entry(s, len))
        return apply_to_entry(e, f->time, f->date, attr, f->size64, state.scan.cur_dir, s);
    uint32_t first, last;
    case_range(s, len, &first, &last);
    const bool case_twin = first != last;
    if (state.opt.freshen_mode && !case_twin) return 0;

    central_entry *e = static_cast<central_entry *>(std::calloc(1, CE_BLOCK_SIZE(len, 0, 0)));
    if (e == nullptr) return -1;
    e->status = static_cast<uint16_t>(state.scan.cur_dir);
    PUT32(e->hdr, CENTRAL_SIG);
    ce_set16(e, CE_VERSION_MADE, VERSION_MADE);
    ce_set16(e, CE_VERSION_NEEDED, VERSION_NEEDED);
    ce_set16(e, CE_TIME, f->time);
    ce_set16(e, CE_DATE, f->date);
    ce_set_usize(e, f->size64);
    ce_set_ext_attr(e, attr);
    ce_set16(e, CE_NAME_LEN, static_cast<uint16_t>(len));
    // A name in UTF-8 beyond ASCII says so (flag bit 11); other names are stored as found.
    if (NAME_NEEDS_UTF8_FLAG(reinterpret_cast<const uint8_t *>(s), len))
        ce_set16(e, CE_FLAGS, FLAG_UTF8);
    std::memcpy(ce_name(e), s, len);
    const int as_new = !state.opt.freshen_mode;
    if (case_twin) state.plan.pending.push_back({e, as_new});
    if (as_new) {
        state.plan.new_list.push_back(e);
        ++state.scan.new_count;
    }
    return 1;
}

namespace {

// A file of exactly the entry's name stands beside the file of record r (in the directory r's
// stored name is relative to): that file is the entry's, and r is another one.
bool twin_on_disk(const central_entry *r, const std::string &entry_name) {
    const int index = r->status == 0xFFFF ? -1 : static_cast<int>(r->status);
    const std::string path = find_dir(index)->path + entry_name;
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

void resolve_case_pairs() {
    std::unordered_set<const central_entry *> became_entries;
    for (const case_pending &p : state.plan.pending) {
        central_entry *r = p.record;
        const char *name = reinterpret_cast<const char *>(ce_name(r));
        const uint32_t len = ce_name_len(r);
        const std::string stored(name, len);
        uint32_t first, last;
        case_range(stored.c_str(), len, &first, &last);
        central_entry *e = nullptr;
        for (uint32_t i = first; i < last && e == nullptr; ++i) {
            central_entry *c = entry_table[i];
            // An entry whose exact twin was found is that file's, and each entry pairs once.
            const std::string own(reinterpret_cast<const char *>(ce_name(c)), ce_name_len(c));
            if (state.plan.found_names.count(own) == 0 && state.plan.case_paired.count(c) == 0 &&
                !twin_on_disk(r, own))
                e = c;
        }
        if (e == nullptr) continue;  // a new file after all (or, with freshen_mode, nothing)
        state.plan.case_paired.insert(e);
        if (p.in_new_list) {
            became_entries.insert(r);
            --state.scan.new_count;
        }
        apply_to_entry(e, ce_time(r), ce_date(r), ce_ext_attr(r), ce_usize(r), r->status,
                       stored.c_str());
    }
    if (!became_entries.empty()) {
        std::vector<central_entry *> kept;
        for (central_entry *r : state.plan.new_list)
            if (became_entries.count(r) == 0) kept.push_back(r);
        state.plan.new_list.swap(kept);
    }
    for (const case_pending &p : state.plan.pending)
        if (!p.in_new_list || became_entries.count(p.record)) std::free(p.record);
    state.plan.pending.clear();
}

namespace {

// The part of a stored name a specification is matched against.
const char *spec_target(const spec_choice &c, const char *name) {
    return c.whole_path ? name : name_part(name);
}

// The specifications as selection uses them: each one learns whether some entry has exactly its
// name.
void prepare_specs() {
    if (state.plan.specs_ready) return;
    state.plan.specs_ready = 1;
    for (text_node *s = state.opt.file_list.head; s; s = s->next) {
        spec_choice c{s->text, s->text, std::strchr(s->text, '/') != nullptr, 0, 0};
        STR_UPPER(c.upper.data());
        state.plan.specs.push_back(std::move(c));
    }
    std::string name;
    for (uint32_t i = 0; i < state.old.entry_count; ++i) {
        const central_entry *e = entry_table[i];
        name.assign(ce_name_len(e) + 1u, '\0');
        COPY_NAME(e, name.data());
        name.resize(std::strlen(name.c_str()));
        for (spec_choice &c : state.plan.specs)
            if (!c.exact_only && c.text.find_first_of("*?") == std::string::npos &&
                c.text == spec_target(c, name.c_str()))
                c.exact_only = 1;
    }
}

// The entry's name as stored and upper-cased.
void names_of(const central_entry *e, std::string *name, std::string *upper) {
    name->assign(ce_name_len(e) + 1u, '\0');
    COPY_NAME(e, name->data());
    name->resize(std::strlen(name->c_str()));
    *upper = *name;
    STR_UPPER(upper->data());
}

int spec_selects(const spec_choice &c, const std::string &name, const std::string &upper) {
    if (c.exact_only) return c.text == spec_target(c, name.c_str()) ? 1 : 0;
    return match(c.upper.c_str(), spec_target(c, upper.c_str()));
}

}  // namespace

int is_selected(const central_entry *e) {
    prepare_specs();
    std::string name, upper;
    names_of(e, &name, &upper);
    if (is_excluded(upper.c_str())) return 0;
    for (const spec_choice &c : state.plan.specs)
        if (spec_selects(c, name, upper)) return 1;
    return 0;
}

uint32_t select_for_delete() {
    prepare_specs();
    uint32_t count = 0;
    std::string name, upper;
    for (uint32_t i = 0; i < state.old.entry_count; ++i) {
        names_of(entry_table[i], &name, &upper);
        int selected = 0;
        for (spec_choice &c : state.plan.specs)
            if (spec_selects(c, name, upper)) {
                ++c.selected;
                selected = 1;
            }
        if (selected && !is_excluded(upper.c_str())) ++count;
    }
    for (const spec_choice &c : state.plan.specs) {
        if (c.selected != 0) continue;
        WARNING(msg_no_entry_matches);
        PR_NAME(c.text.c_str());
        nl();
    }
    return count;
}

namespace {

void treat(const central_entry *e) {
    // A directory entry stands for the directory, not its files: it is neither removed nor marked.
    if (S_ISDIR(ce_ext_attr(e) >> 16)) return;
    const std::string path = entry_path(e);
    if (state.opt.move_mode) {
        if (std::remove(path.c_str()) != 0) {
            WARNING(msg_cant_delete);
            PR_NAME(path.c_str());
            nl();
        }
    } else {
        SYS_SETFILEMODE(path.c_str(), static_cast<uint16_t>(ce_ext_attr(e) & ~ATTR_ARCHIVE));
    }
}

}  // namespace

void post_process(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const central_entry *e = entry_table[i];
        if ((mark_get(e) & MARK_POST) && !(mark_get(e) & MARK_REPLACE)) treat(e);
    }
    for (const central_entry *e : state.plan.new_list)
        if (!(mark_get(e) & MARK_REPLACE)) treat(e);
}

}  // namespace archiver
