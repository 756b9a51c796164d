// Fuzz target: the extractor's whole road on an archive given as bytes.
//
// The input is written to a scratch file and handed to process_zips twice: once to extract
// (to files, to the null device in test mode, or to the console, paged or not, chosen by the
// input's size),
// then to list it with a sort order, direction and form also chosen by the size. Every method
// decoder, the directory reader, the local header check, decryption (the password is set) and
// the listing are reached.
//
// Besides the sanitizers' checks the target asserts that extraction never creates anything
// outside the output directory nor writes through a hard link standing at an output name, that
// process_zips ends only in a fatal end (never the help screen), and that the program state it
// depends on is released after every archive (a fatal end included).
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/crypt.h"
#include "base/fileio.h"
#include "base/messages.h"
#include "base/names.h"
#include "base/sys.h"
#include "extractor/loosenf.h"
#include "fuzz/harness_base.h"

namespace {

using namespace loosenf;

struct paths {
    std::string root;     // scratch directory
    std::string archive;  // root/a.zip
    std::string out;      // root/out/ (the output directory)
};

const paths &setup() {
    static const paths p = [] {
        paths q;
        q.root = harness::scratch_dir();
        q.archive = q.root + "/a.zip";
        q.out = q.root + "/out/";
        install_extractor_messages();
        CONSOLE().warning_sets_exit = 1;
        // Warnings too: the file-size cap below holds for standard error as well, and a log of the
        // run filled with warnings would end at 4 MiB.
        harness::quiet_output();
        CONSOLE().error_handle = CONSOLE().output_handle;
        harness::limit_file_size(4u << 20);
        password = "fuzz";
        // Questions (overwrite, pager) read the null device: the end of the input answers them.
        SET_KBD_HANDLE(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        state.opt.prn_dev = msg::prn_str;
        ZIP_ATTACH(state.arc.in, -1);
        // One specification selecting every entry, kept for the whole run.
        int added = 0;
        if (ADD_SPEC("*.*", &added) || !added) std::abort();
        return q;
    }();
    return p;
}

// What an entry's fatal end (disk full) may leave open.
void release_state() {
    if (state.arc.in.zip.handle != -1) {
        DCLOSE(state.arc.in.zip.handle);
        state.arc.in.zip.handle = -1;
    }
    if (out_file.handle != -1 && out_file.handle != CONSOLE().output_handle && out_file.handle != 0) {
        DCLOSE(out_file.handle);
    }
    out_file.handle = -1;
    free_dir();
    free_buffers(state.arc.buffers);
    state.opt.more = 0;
}

void run_once(const paths &p) {
    std::strcpy(state.opt.zip_spec, p.archive.c_str());
    CONSOLE().exit_code = 0;
    state.arc.matched_any = 0;
    state.arc.counts = {};
    // The run's end (nothing matched, disk full, ...) is main's to print; here only what it leaves
    // behind counts.
    const run_end end = process_zips();
    if (end && end.kind != end_kind::fatal) std::abort();
    // Every archive is closed and its directory freed, whatever the end.
    if (state.arc.in.zip.handle != -1 || entry_table != nullptr || state.arc.ce_ptr != nullptr)
        std::abort();
    release_state();
    // The state every archive starts from: no directory, no open archive.
    if (entry_table != nullptr || state.arc.entry_count != 0 || state.arc.ce_ptr != nullptr)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    const harness::scratch_scope scratch;
    const paths &p = setup();
    harness::put_file(p.archive, data, size);

    // Extraction: 0 to files (stored paths kept or not), 1 test, 2 console.
    state.opt.view = 0;
    state.opt.option = static_cast<output_mode>(size % 3);
    state.opt.dir = static_cast<int>((size / 3) & 1);
    // Existing files: overwritten, or (with the answer no) kept; console output paged or not.
    state.opt.clobber = static_cast<int>((size / 6) & 1);
    state.opt.newer = 0;
    state.opt.more = state.opt.option == output_mode::console ? static_cast<int>((size / 6) & 1) : 0;
    if (state.opt.option == output_mode::extract) {
        std::strcpy(state.opt.output_path, p.out.c_str());
        ::mkdir(p.out.c_str(), 0700);
        harness::plant_links(p.root, p.out, {"text.txt", "r.txt", "s.txt", "rand.bin"});
    } else {
        state.opt.output_path[0] = '\0';
    }
    run_once(p);
    if (state.opt.option == output_mode::extract) {
        harness::check_only(p.root, {"a.zip", "out", "linked"});
        harness::check_links(p.root);
        harness::remove_tree(p.out.c_str());
    }

    // Listing.
    state.opt.view = 1;
    state.opt.option = output_mode::extract;
    state.opt.sort_key = static_cast<int>((size / 7) % 7);
    state.opt.reverse = static_cast<int>((size / 49) & 1);
    state.opt.brief = static_cast<int>((size / 98) & 1);
    run_once(p);
    return 0;
}
