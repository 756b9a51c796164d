// Fuzz target: the archiver's settings: the configuration file and the command line.
//
// Input: the arguments, one per line; after a NUL byte, the contents of the configuration file.
// As at the archiver's start-up, the configuration file is read first (its keywords become
// options), then the options of the command line are applied and checked for conflicting
// commands. Bad options and conflicts end in the help screen (exit code 16): the parse returns
// that end, and the target checks that it is the only one. Each argument is its own exact-size allocation, so a read past its end is caught.
//
// After a parse that returns: the temporary path fits its buffer with room for the file name, and
// the exclusions are upper case with '/' separators.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archiver/archiver.h"
#include "base/crypt.h"
#include "base/messages.h"
#include "compress/pack.h"
#include "fuzz/harness_base.h"

namespace {

using namespace archiver;

// Every setting back to its default, the lists emptied.
void reset_options() {
    state.opt = {};
    CONSOLE().ansi_flag = 0;
    password = nullptr;
}

const std::string &setup() {
    static const std::string config = [] {
        install_archiver_messages();
        INSTALL_SHARED_MESSAGES();
        CONSOLE().warning_sets_exit = 0;
        harness::quiet_output();
        return harness::scratch_dir() + "/config";
    }();
    return config;
}

bool upper_with_slashes(const char *s) {
    for (; *s; ++s)
        if ((*s >= 'a' && *s <= 'z') || *s == '\\') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace archiver;
    if (size > 16384) return 0;
    const harness::scratch_scope scratch;
    const std::string &config = setup();
    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    const size_t args_len = nul ? static_cast<size_t>(nul - data) : size;
    if (nul)
        harness::put_file(config, nul + 1, size - args_len - 1);
    else
        harness::put_file(config, nullptr, 0);
    config_name = const_cast<char *>(config.c_str());

    std::vector<char *> argv;
    size_t start = 0;
    for (size_t i = 0; i <= args_len; ++i) {
        if (i < args_len && data[i] != '\n') continue;
        char *a = static_cast<char *>(std::malloc(i - start + 1));
        std::memcpy(a, data + start, i - start);
        a[i - start] = '\0';
        argv.push_back(a);
        start = i + 1;
    }
    argv.push_back(nullptr);

    reset_options();
    run_end end = read_config();
    if (!end) end = parse_options(1, argv.data());
    if (!end) end = check_conflicts();
    if (!end) {
        if (strnlen(state.opt.temp_path, sizeof state.opt.temp_path) > NAME_MAX_LEN - 64)
            std::abort();
        for (const text_node *x = state.opt.exclude_list.head; x; x = x->next)
            if (!upper_with_slashes(x->text)) std::abort();
    } else if (end.kind != end_kind::help || end.code != exit_status::help) {
        std::abort();  // only the help screen may end a parse here
    }
    reset_options();
    for (char *a : argv) std::free(a);
    return 0;
}
