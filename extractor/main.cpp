// loosenf: lists, tests and extracts the entries of ZIP archives.
//
// Start-up: messages, quiet start, banner; then the command line and the
// archives. The exit code is 0, or 1 after any warning; fatal ends carry
// their own codes (loosenf::exit_status, see docs/loosenf.1). The routines
// return their ends; only main prints the help screen or the fatal message.

#include <csignal>
#include <string>

#include "base/args.h"
#include "base/console.h"
#include "base/messages.h"
#include "base/sys.h"
#include "base/workers.h"
#include "extractor/loosenf.h"

namespace {

// The end of a run that stopped early: the usage line and the help screen, or
// the fatal message; then its code.
int end_run(const loosenf::run_end &e) {
    PRINT_END(e, nullptr);
    return loosenf::code(e.code);
}

// Start-up and the run; the exit code.
int loosenf_run(int argc, char **argv) {
    using namespace loosenf;
    // Before anything is opened: a closed standard descriptor must not be
    // taken by an archive or an extracted file.
    OPEN_STD_HANDLES();
    // A file-size limit must show as a short write (disk full), not kill us.
    std::signal(SIGXFSZ, SIG_IGN);

    install_extractor_messages();
    CONSOLE().warning_sets_exit = 1;
    state.opt.prn_dev = msg::prn_str;
    const int quiet = QUIET_START(argc, argv, MODE_WRITE_DENY_NONE);

    SET_PROGRAM_NAME(argc > 0 ? argv[0] : nullptr, "loosenf");
    char **args = argc > 0 ? argv + 1 + quiet : argv;
    if (ANSWER_LONG_QUESTION(args, [] { SHOW_HELP(nullptr); })) return code(exit_status::ok);
    if (TAKE_JOBS_OPTION(args, &state.opt.jobs) != JOBS_OK) return end_run(help_end());
    if (run_end e = PARSE_COMMANDS(args)) return end_run(e);
    PAUSE_POINT("parsed");
    // Paging belongs to console output; a later -t or -p ends it. Console
    // output into a file or a pipe carries the entries' bytes only (the
    // banner and every other line go to standard error), and is never paged.
    if (state.opt.option != output_mode::console) state.opt.more = 0;
    if (state.opt.option == output_mode::console) CONSOLE_TO_ERROR_UNLESS_TERMINAL();
    if (CONSOLE().text_to_error) state.opt.more = 0;
    SHOW_LONG_TEXT(&msg::banner);
    if (run_end e = PARSE_FILES(args)) return end_run(e);
    if (run_end e = process_zips()) return end_run(e);
    return CONSOLE().exit_code;
}

}  // namespace

int main(int argc, char **argv) { return CONSOLE_END(loosenf_run(argc, argv)); }
