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

#include "base/args.h"
#include "base/console.h"
#include "base/dirload.h"
#include "base/extract.h"
#include "base/fileio.h"
#include "base/messages.h"
#include "base/names.h"
#include "base/refusal.h"
#include "base/sys.h"
#include "base/zipfmt.h"
#include "base/zipread.h"
#include "selfext/selfext.h"

namespace selfext {

sfx_state state;

run_end fatal(exit_status c, const char *s1, const char *s2, const char *s3) {
    return make_end<exit_status, const char *>(end_kind::fatal, c, s1, s2, s3);
}

run_end usage_end(const char *a, const char *b, const char *c) {
    return make_end<exit_status, const char *>(end_kind::help, exit_status::help, a, b, c);
}

namespace {

// A damaged archive ends the run: shorter than an end record.
run_end too_short() { return fatal(exit_status::too_short, state.in.zip.name, msg::eiz); }

// No end record anywhere in the file.
run_end no_end_record() {
    return fatal(exit_status::no_end, state.in.zip.name, msg::eiz, msg::recover);
}

// The directory contradicts itself or the file ends inside it: the archive named with its fault.
run_end damaged(zip_status why) {
    return fatal(exit_status::damaged, state.in.zip.name, msg::eiz, ZIP_FAULT_TEXT(why));
}

// A directory record from the far pool, aligned for its 64-bit fields (the pool hands out blocks
// at even addresses only).
void *entry_alloc(uint32_t size) {
    auto *p = static_cast<uint8_t *>(FAR_ALLOC(size + alignof(central_entry) - 2));
    if (p == nullptr) return nullptr;
    const uintptr_t misalign = reinterpret_cast<uintptr_t>(p) % alignof(central_entry);
    return misalign == 0 ? p : p + (alignof(central_entry) - misalign);
}

// read_central_dir: loads every central directory entry into a block of its own from the far
// pool, slot 0, 1, 2, ... in the order of the directory. The spare slot after the last one holds
// the sentinel record and is never used. A name's block replaced by its UTF-8 form is simply
// left behind.
run_end read_central_dir() {
    const dir_rules rules = {0, entry_alloc, nullptr, sentinel_entry, nullptr, nullptr};
    dir_table table{};
    zip_status why = ZIP_OK;
    switch (LOAD_DIRECTORY(state.in, &state.end_info, &rules, &table, &why)) {
    case DIR_OK:
        break;
    case DIR_NO_TABLE:
        return fatal(exit_status::mem_table, msg::no_mem);
    case DIR_NO_ENTRY:
        return fatal(exit_status::mem_dir_record, msg::no_mem);
    case DIR_DAMAGED:
    case DIR_REFUSED:  // no check is made here: never refused
        return damaged(why);
    }
    entry_table = table.slots;
    state.total_entries = table.count;
    return {};
}

// READ_ZIP_DIR: finds the end record (the shared reader searches backwards from
// the end of the file, so it is the appended archive's), shows the archive
// comment and loads the directory. A damaged archive ends the run.
run_end READ_ZIP_DIR(uint64_t size) {
    const zip_status found = FIND_END(state.in, size, &state.end_info);
    switch (found) {
    case ZIP_OK:
        break;
    case ZIP_TOO_SHORT:
        return too_short();  // the fatal report ends the open line first
    case ZIP_NO_END:
        return no_end_record();
    case ZIP_NO_MEMORY:
        return fatal(exit_status::mem_end_record, msg::no_mem);
    default:
        return damaged(found);
    }
    uint32_t c = state.end_info.comment_len;
    auto *ce_ptr = static_cast<uint8_t *>(NEAR_TRY_ALLOC(ER_SIZE + c));
    if (ce_ptr == nullptr) return fatal(exit_status::mem_end_record, msg::no_mem);
    state.ce_ptr.p = ce_ptr;
    memcpy(ce_ptr, state.end_info.record, ER_SIZE);
    if (c > 0) {
        // The comment comes from the file (the reader made sure it lies inside it).
        DSEEK_ZIP(state.in, static_cast<int64_t>(state.end_info.pos + ER_SIZE), 0);
        uint32_t got = DREAD_ZIP(state.in, ce_ptr + ER_SIZE, c);
        nl();  // the comment starts on a line of its own, not after the archive name
        PR(msg::sds);
        PRINT_COMMENT(ce_ptr + ER_SIZE, got);
    }
    nl();
    return read_central_dir();
}

// OPEN_ZIP: opens the program's own file as the archive and reads its
// directory; `path` names it when it cannot be opened (exit_status::no_end).
run_end OPEN_ZIP(const char *path) {
    // The file actually started, even when it was renamed or moved since; the
    // name in `zip` is what the messages show.
    ZIP_ATTACH(state.in, DOPEN("/proc/self/exe", rdonly));
    if (state.in.zip.handle == -1) return fatal(exit_status::no_end, msg::cant_find, path);
    nl();
    PR(msg::searching);
    PR(state.in.zip.name);
    uint64_t size = DSEEK_ZIP(state.in, 0, 2);
    if (size == ZIP_SEEK_ERROR) return too_short();
    return READ_ZIP_DIR(size);
}

// find_exe: the program's own path becomes the archive name; the archive is
// opened and its directory read.
run_end find_exe(const char *path) {
    size_t len = strlen(path);
    if (len > NAME_MAX_LEN) len = NAME_MAX_LEN;
    memcpy(state.in.zip.name, path, len);
    state.in.zip.name[len] = '\0';
    return OPEN_ZIP(path);
}

// extract_zip: every entry that a specification selects, in directory order,
// then a summary line when CRC errors occurred and ones counting the entries of
// another size than they declare, the entries not written because this run had
// written their file, and the existing files not overwritten. The buffers stay
// allocated until the program ends; the output names written are forgotten.
run_end extract_zip() {
    if (allocate_buffers(state.buffers, BUFFERS_SELFEXT) != 0)
        return fatal(exit_status::mem_buffers, msg::no_mem);
    state.counts = {};
    for (uint32_t slot = 0; slot < state.total_entries; ++slot) {
        central_entry *e = entry_table[slot];
        if (!MATCH_SPEC(e)) continue;
        if (ce_name_len(e) > NAME_MAX_LEN) {
            // Longer than any name this system can create: refused, never cut.
            WARNING(msg::handle);
            PRINT_NAME(e);
            nl();
            continue;
        }
        if (run_end end = EXTRACT_FILE(e)) {
            forget_written(state.out);
            return end;
        }
    }
    forget_written(state.out);
    if (state.counts.error != 0) {
        nl();
        PR(state.in.zip.name);
        PRLN(msg::err);
        nl();
    }
    SUMMARY_COUNT(state.in.zip.name, size_count, state.counts.size);
    SUMMARY_COUNT(state.in.zip.name, written_count, state.counts.written_before);
    SUMMARY_COUNT(state.in.zip.name, kept_count, state.counts.kept);
    return {};
}

// process_zips: the one archive there is. A run in which nothing matched ends
// normally.
run_end process_zips() {
    if (run_end end = extract_zip()) return end;
    DCLOSE(state.in.zip.handle);
    state.in.zip.handle = -1;
    return {};
}

// The run from the options on, in its fixed order.
run_end run(char **args) {
    if (run_end end = PARSE_COMMANDS(args)) return end;
    // Paging belongs to console output; a later -t or -p ends it. Console
    // output into a file or a pipe carries the entries' bytes only (the banner
    // and every other line go to standard error), and is never paged.
    if (state.option != output_mode::console) state.more = 0;
    if (state.option == output_mode::console) CONSOLE_TO_ERROR_UNLESS_TERMINAL();
    if (CONSOLE().text_to_error) state.more = 0;
    DECRYPT_PRINT(msg::banner.bytes, msg::banner.count, msg::banner.shift);
    if (run_end end = find_exe(state.self_path.p)) return end;
    if (run_end end = PARSE_FILES(args)) return end;
    return process_zips();
}

// The end of a run that stopped early: the usage line and the help screen, or the fatal
// message; then its code.
int end_run(const run_end &end) {
    if (end.kind == end_kind::help) {
        USAGE_ERROR(end.text[0], end.text[1], end.text[2]);
        SFX_HELP();
    } else {
        FATAL_MESSAGE(end.text[0], end.text[1], end.text[2]);
    }
    return code(end.code);
}

// The program's own path as the system recorded it at start, for messages; false when there is
// no memory for it.
bool record_self_path() {
    auto *self_path = static_cast<char *>(NEAR_TRY_ALLOC(NAME_MAX_LEN + 1));
    if (self_path == nullptr) return false;
    state.self_path.p = self_path;
    ssize_t got = readlink("/proc/self/exe", self_path, NAME_MAX_LEN);
    if (got <= 0 || got >= static_cast<ssize_t>(NAME_MAX_LEN))
        strcpy(self_path, "/proc/self/exe");
    else
        self_path[got] = '\0';
    return true;
}

// Start-up and the run; the exit code.
int sfx_main(int argc, char **argv) {
    // Before anything is opened: a closed standard descriptor must not be taken
    // by the archive or an extracted file.
    OPEN_STD_HANDLES();
    // A file-size limit must show as a short write (disk full: the partial file
    // is deleted, exit_status::disk_full), not end the program with a signal.
    signal(SIGXFSZ, SIG_IGN);
    init_alloc();
    if (!record_self_path()) return end_run(fatal(exit_status::mem_spec, msg::no_mem));
    const char *self_path = state.self_path.p;

    CONSOLE().warning_sets_exit = 1;
    INSTALL_SHARED_MESSAGES();
    SET_LONG_TEXTS();
    DESCRAMBLE_LONG(&msg::banner);
    int skip = QUIET_START(argc, argv, MODE_WRITE_DENY_NONE);
    INSTALL_OWN_MESSAGES();

    // The arguments after the program name and a quiet-start argument (argv
    // itself when the system passed not even a program name).
    char **args = argc > 0 ? argv + 1 + skip : argv;
    SET_PROGRAM_NAME(argc > 0 ? argv[0] : nullptr, self_path);
    state.invoked_as = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : self_path;
    if (ANSWER_LONG_QUESTION(args, SFX_HELP)) return code(exit_status::ok);
    if (run_end end = run(args)) return end_run(end);
    return CONSOLE().exit_code;  // 0, or 1 after a warning (exit_status::warning)
}

}  // namespace

}  // namespace selfext

int main(int argc, char **argv) { return CONSOLE_END(selfext::sfx_main(argc, argv)); }
