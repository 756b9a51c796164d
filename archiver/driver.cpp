// The archiver's main routine: start-up, then the phases in their fixed order.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archiver/addqueue.h"
#include "archiver/archiver.h"
#include "base/args.h"
#include "base/console.h"
#include "base/messages.h"
#include "base/sys.h"
#include "compress/pack.h"

namespace archiver {

namespace {

// temp_dir: the directory named by the environment (backslashes turned into slashes, '/' appended), else the
// default one.
void set_temp_dir() {
    std::string dir;
    if (const char *env = std::getenv(temp_env ? temp_env : "")) dir = env;
    for (char &c : dir)
        if (c == '\\') c = '/';
    if (!dir.empty() && dir.back() != '/') dir += '/';
    if (dir.empty() || dir.size() >= sizeof state.opt.temp_dir - 16)
        dir = temp_default ? temp_default : "";
    std::memcpy(state.opt.temp_dir, dir.c_str(), dir.size() + 1);
}

// The end of a run that stopped before its last phase: what its kind asks for, then its code.
int end_run(const run_end &e) {
    switch (e.kind) {
    case end_kind::help:
        PRINT_END(e, msg_help_key);
        break;
    case end_kind::fatal:
        cleanup(0);
        PRINT_END(e, msg_help_key);
        // Workers still compressing end with the job they have under way.
        add_queue_stop();
        break;
    case end_kind::finished:
        if (e.code == exit_status::ok) return run_exit_code();
        break;
    case end_kind::go_on:
        break;
    }
    return code(e.code);
}

// The phases in their fixed order, from the command line on.
run_end run(char **args) {
    if (run_end e = take_jobs_option(args)) return e;
    if (run_end e = read_config()) return e;
    if (run_end e = parse_options(1, args)) return e;
    if (run_end e = check_conflicts()) return e;
    if (run_end e = gather(args)) return e;
    PAUSE_POINT("scanned");
    if (run_end e = write_archive()) return e;
    if (run_end e = finish_archive()) return e;
    if (state.opt.move_mode || state.opt.incremental_mode) post_process(state.old.entry_count);
    return {};
}

}  // namespace

archiver_state state;

run_end fatal(exit_status c, const char *s1, const char *s2, const char *s3) {
    return make_end(end_kind::fatal, c, s1, s2, s3);
}
run_end finished(exit_status c) { return make_end(end_kind::finished, c, nullptr, nullptr, nullptr); }
run_end help_end() { return make_end(end_kind::help, exit_status::help, nullptr, nullptr, nullptr); }
run_end usage_end(const char *a, const char *b, const char *c) {
    return make_end(end_kind::help, exit_status::help, a, b, c);
}

int run_exit_code() {
    print_scan_summary();
    if (state.scan.files_unread) WARNING(msg_some_unread);
    if (!state.scan.files_unread && state.scan.same_name_count == 0) return code(exit_status::ok);
    return code(exit_status::some_unread);
}

namespace {

// Start-up and the run; the exit code.
int start_and_run(int argc, char **argv) {
    // Before anything is opened: a closed standard descriptor must not be taken by the archive, the
    // temporary archive or a file being read.
    OPEN_STD_HANDLES();
    install_archiver_messages();
    INSTALL_SHARED_MESSAGES();
    CONSOLE().warning_sets_exit = 0;  // the archiver's warnings leave the exit code at 0
    SET_BREAK_HANDLER(cleanup);
    // A write beyond the file-size limit fails like a write to a full disk (exit 14 after the
    // clean-up) instead of ending the process by a signal that skips the clean-up.
    signal(SIGXFSZ, SIG_IGN);
    // Output that can no longer be written (the reader of a pipe went away) ends the run like a
    // break: the temporary archive is removed first.
    struct sigaction pipe_action = {};
    pipe_action.sa_handler = cleanup;
    sigemptyset(&pipe_action.sa_mask);
    sigaction(SIGPIPE, &pipe_action, nullptr);

    SET_PROGRAM_NAME(argc > 0 ? argv[0] : nullptr, "cinch2");
    char **args = argc > 0 ? argv + 1 : argv;
    if (argc > 1 && QUIET_START(argc, argv, MODE_WRITE)) ++args;
    if (ANSWER_LONG_QUESTION(args, [] { SHOW_HELP(msg_help_key); })) return code(exit_status::ok);
    SHOW_LONG_TEXT(&msg::banner);
    set_temp_dir();

    if (run_end e = run(args)) return end_run(e);
    return run_exit_code();
}

}  // namespace

}  // namespace archiver

int cinch2_main(int argc, char **argv) { return CONSOLE_END(archiver::start_and_run(argc, argv)); }
