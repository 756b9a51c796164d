// Fuzz target: the extractor's command line.
//
// Input: the arguments, one per line; after a NUL byte, the contents of a list file. Every
// argument starting with '@' names that list file. PARSE_COMMANDS and PARSE_FILES run over the
// arguments as the program's start-up runs them; a bad option or a missing archive name ends in
// the help screen (exit code 10): the parse returns that end, and the target checks that it is the
// only one. Each argument is its own exact-size
// allocation, so a read past its end is caught.
//
// After a parse that returns, the results must be well formed: an archive specification that
// fits its buffer, file specifications (at least one unless a list file was read), each upper case with '/' separators, and an
// output directory that is empty or ends in '/' or ':'.
//
// The archiver's command line has its own target (fuzz_archiver_options).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/crypt.h"
#include "base/fileio.h"
#include "base/messages.h"
#include "extractor/loosenf.h"
#include "fuzz/harness_base.h"

namespace {

using namespace loosenf;

std::string saved_user_dev;

const std::string &setup() {
    static const std::string list = [] {
        install_extractor_messages();
        CONSOLE().warning_sets_exit = 1;
        harness::quiet_output();
        if (msg::user_dev) saved_user_dev = msg::user_dev;
        return harness::scratch_dir() + "/list";
    }();
    return list;
}

// Every option back to its start-up value (the printer options rewrite the port name in place).
void reset_state() {
    state = {};
    state.opt.prn_dev = msg::prn_str;
    CONSOLE().ansi_flag = 0;
    password = nullptr;
    if (msg::user_dev)
        std::memcpy(msg::user_dev, saved_user_dev.c_str(), saved_user_dev.size() + 1);
}

// The specifications and the password copy freed.
void release_state() {
    state = {};
    password = nullptr;
}

bool upper_with_slashes(const char *s) {
    for (; *s; ++s)
        if ((*s >= 'a' && *s <= 'z') || *s == '\\') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 16384) return 0;
    const harness::scratch_scope scratch;
    const std::string &list = setup();
    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    const size_t args_len = nul ? static_cast<size_t>(nul - data) : size;
    if (nul)
        harness::put_file(list, nul + 1, size - args_len - 1);
    else
        harness::put_file(list, nullptr, 0);

    std::vector<char *> argv;
    bool list_given = false;
    size_t start = 0;
    for (size_t i = 0; i <= args_len; ++i) {
        if (i < args_len && data[i] != '\n') continue;
        std::string arg(reinterpret_cast<const char *>(data) + start, i - start);
        if (!arg.empty() && arg[0] == '@') {
            arg = "@" + list;
            list_given = true;
        }
        char *a = static_cast<char *>(std::malloc(arg.size() + 1));
        std::memcpy(a, arg.c_str(), arg.size() + 1);
        argv.push_back(a);
        start = i + 1;
    }
    argv.push_back(nullptr);
    reset_state();
    run_end end = PARSE_COMMANDS(argv.data());
    if (!end) {
        if (state.opt.option != output_mode::console) state.opt.more = 0;
        end = PARSE_FILES(argv.data());
    }
    if (!end) {
        const size_t zl = strnlen(state.opt.zip_spec, sizeof state.opt.zip_spec);
        if (zl == 0 || zl > SPEC_MAX) std::abort();
        // Lines of a list file count even when they name the output directory, so a list file may
        // leave no specification; without one the default specification is added.
        if (state.opt.file_list.get() == nullptr && !list_given) std::abort();
        for (const spec_node *s = state.opt.file_list.get(); s; s = s->next)
            if (!upper_with_slashes(s->text)) std::abort();
        const size_t ol = strnlen(state.opt.output_path, sizeof state.opt.output_path);
        if (ol > SPEC_MAX) std::abort();
        if (ol > 0 && state.opt.output_path[ol - 1] != '/' && state.opt.output_path[ol - 1] != ':')
            std::abort();
    } else if (end.kind != end_kind::help || end.code != exit_status::help) {
        std::abort();  // only the help screen may end a parse here
    }
    release_state();
    for (char *a : argv) std::free(a);
    return 0;
}
