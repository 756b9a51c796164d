// Fuzz target: the self-extractor on a self-extracting file given as bytes.
//
// The input stands for the whole file, the stub's bytes and the archive appended to them; the
// archive's offsets count from the first byte, as in a real self-extracting file. The
// self-extractor's driver is compiled into this target (its routines are private to that file)
// with its main renamed, and the input, written to a scratch file, is opened in place of the
// program's own file. From there on the program's own code runs: the end record, the comment, the
// directory, and every entry (selected by "*.*") extracted to files with stored paths kept or
// not, tested, or written to the console, paged or not, chosen by the input's size. Stored,
// Shrunk and Imploded entries are decoded; the others are refused.
//
// Besides the sanitizers' checks the target asserts that extraction never creates anything
// outside the output directory nor writes through a hard link standing at an output name, and that
// the directory and the pools are released after every input (a fatal end included).
#define main unfurl_main
#include "selfext/unfurl.cpp"
#undef main

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>

#include "fuzz/harness_base.h"

using namespace selfext;

namespace {

struct paths {
    std::string root;     // scratch directory
    std::string archive;  // root/a.sfx
    std::string out;      // root/out/ (the output directory)
};

// The far pool's blocks and the I/O buffers come from SEG_ALLOC and live until the program ends;
// here they are counted so that everything left of one input can be given back before the next.
std::map<uint8_t *, uint32_t> &seg_blocks() {
    static std::map<uint8_t *, uint32_t> blocks;
    return blocks;
}
void *tracked_alloc(uint32_t size) {
    auto *p = static_cast<uint8_t *>(std::malloc(size));
    if (p != nullptr) seg_blocks()[p] = size;
    return p;
}
void tracked_free(void *p) {
    seg_blocks().erase(static_cast<uint8_t *>(p));
    std::free(p);
}
// Whether the pointer lies inside a block of the far pool (a directory record) rather than in a
// block of its own (a name converted to UTF-8).
bool in_seg_block(const void *p) {
    const auto *q = static_cast<const uint8_t *>(p);
    auto it = seg_blocks().upper_bound(const_cast<uint8_t *>(q));
    if (it == seg_blocks().begin()) return false;
    --it;
    return q < it->first + it->second;
}

const paths &setup() {
    static const paths p = [] {
        paths q;
        q.root = harness::scratch_dir();
        q.archive = q.root + "/a.sfx";
        q.out = q.root + "/out/";
        SET_SEG_HOOKS({tracked_alloc, tracked_free});
        init_alloc();
        state.self_path.p = static_cast<char *>(NEAR_TRY_ALLOC(sizeof "a.sfx"));
        if (state.self_path.p == nullptr) std::abort();  // no run can start without it
        std::strcpy(state.self_path.p, "a.sfx");
        INSTALL_SHARED_MESSAGES();
        SET_LONG_TEXTS();
        DESCRAMBLE_LONG(&msg::banner);
        INSTALL_OWN_MESSAGES();
        SET_PROGRAM_NAME("unfurl2", state.self_path.p);
        CONSOLE().warning_sets_exit = 1;
        state.prn_dev = msg::prn_str;
        // Messages and questions go to and come from the null device; the end of the input answers
        // every question (overwrite: no; pager: go on).
        harness::quiet_output();
        CONSOLE().error_handle = CONSOLE().output_handle;
        SET_KBD_HANDLE(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        harness::limit_file_size(4u << 20);
        // "*.*" selects every entry, for the whole run.
        static char every_entry[] = "*.*";
        int added = 0;
        if (ADD_SPEC(every_entry, &added)) std::abort();
        return q;
    }();
    return p;
}

// What the program keeps to its end, and what a fatal end may leave open.
void release_state() {
    if (state.in.zip.handle != -1) {
        DCLOSE(state.in.zip.handle);
        state.in.zip.handle = -1;
    }
    if (out_file.handle != -1 && out_file.handle != CONSOLE().output_handle) DCLOSE(out_file.handle);
    out_file.handle = -1;
    if (entry_table != nullptr) {
        for (uint32_t slot = 0; slot < state.total_entries; ++slot)
            if (entry_table[slot] != nullptr && !in_seg_block(entry_table[slot]))
                std::free(entry_table[slot]);
        NEAR_FREE(entry_table);
        entry_table = nullptr;
    }
    state.total_entries = 0;
    NEAR_FREE(state.ce_ptr.p);
    state.ce_ptr.p = nullptr;
    free_buffers(state.buffers);
    while (!seg_blocks().empty()) tracked_free(seg_blocks().begin()->first);
    init_alloc();
    state.more = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    const harness::scratch_scope scratch;
    const paths &p = setup();
    harness::put_file(p.archive, data, size);

    // 0 to files (stored paths kept or not), 1 test, 2 console.
    state.option = static_cast<output_mode>(size % 3);
    state.dir = static_cast<int>((size / 3) & 1);
    // Existing files: overwritten, or (with the answer no) kept; only newer entries; console output
    // paged or not.
    state.clobber = static_cast<int>((size / 6) & 1);
    state.newer = static_cast<int>((size / 12) % 3 == 2);
    state.more = state.option == output_mode::console ? static_cast<int>((size / 6) & 1) : 0;
    if (state.option == output_mode::extract) {
        std::strcpy(state.output_path, p.out.c_str());
        ::mkdir(p.out.c_str(), 0700);
        harness::plant_links(p.root, p.out, {"text.txt", "small.txt", "noise.bin", "bin.dat"});
    } else {
        state.output_path[0] = '\0';
    }

    CONSOLE().exit_code = 0;
    std::strcpy(state.in.zip.name, p.archive.c_str());
    ZIP_ATTACH(state.in, DOPEN(p.archive.c_str(), rdonly));
    if (state.in.zip.handle == -1) std::abort();
    const uint64_t file_size = DSEEK_ZIP(state.in, 0, 2);
    // A fatal end comes back as a run_end; its message is printed as the program's main would.
    run_end end = file_size == ZIP_SEEK_ERROR ? too_short() : READ_ZIP_DIR(file_size);
    if (!end) end = process_zips();
    if (end) end_run(end);
    release_state();
    harness::check_only(p.root, {"a.sfx", "out", "linked"});
    if (state.option == output_mode::extract) harness::check_links(p.root);
    return 0;
}
