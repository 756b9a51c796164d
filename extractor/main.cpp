// loosenf: lists, tests and extracts the entries of ZIP archives.
//
// Start-up: messages, quiet start, banner; then the command line and the
// archives. The exit code is 0, or 1 after any warning; fatal ends carry
// their own codes (see docs/loosenf.1).

#include <csignal>

#include "base/console.h"
#include "base/messages.h"
#include "base/sys.h"
#include "extractor/loosenf.h"

int main(int argc, char **argv) {
    // A file-size limit must show as a short write (disk full), not kill us.
    std::signal(SIGXFSZ, SIG_IGN);

    install_extractor_messages();
    warning_sets_exit = 1;
    prn_dev = prn_str;
    const int quiet = QUIET_START(argc, argv, 0x41);
    SHOW_LONG_TEXT(&banner);

    char **args = argv + 1 + quiet;
    PARSE_COMMANDS(args);
    // Paging belongs to console output; a later -t or -p ends it.
    if (option != 2) more = 0;
    PARSE_FILES(args);
    process_zips();
    return exit_code;
}
