// The archiver's main routine: start-up, then the phases in their fixed order.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archiver/archiver.h"
#include "base/args.h"
#include "base/console.h"
#include "base/messages.h"
#include "base/sys.h"
#include "compress/pack.h"

namespace archiver {

namespace {

void fatal_cleanup() { cleanup(0); }

// temp_dir: the directory named by the environment (backslashes turned into slashes, '/' appended), else the
// default one.
void set_temp_dir() {
  std::string dir;
  if (const char *env = std::getenv(temp_env ? temp_env : "")) dir = env;
  for (char &c : dir)
    if (c == '\\') c = '/';
  if (!dir.empty() && dir.back() != '/') dir += '/';
  if (dir.empty() || dir.size() >= sizeof state.opt.temp_dir - 16) dir = temp_default ? temp_default : "";
  std::memcpy(state.opt.temp_dir, dir.c_str(), dir.size() + 1);
}

}  // namespace

archiver_state state;

int run_exit_code() {
  if (!state.scan.files_unread) return code(exit_code::ok);
  WARNING(msg_some_unread);
  return code(exit_code::some_unread);
}

void finish_run() { std::exit(run_exit_code()); }

}  // namespace archiver

int cinch2_main(int argc, char **argv) {
  using namespace archiver;
  // Before anything is opened: a closed standard descriptor must not be taken by the archive, the
  // temporary archive or a file being read.
  OPEN_STD_HANDLES();
  install_archiver_messages();
  INSTALL_SHARED_MESSAGES();
  warning_sets_exit = 0;   // the archiver's warnings leave the exit code at 0
  fatal_hook = fatal_cleanup;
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
  switch (LONG_QUESTION(args)) {
    case ASK_HELP: print_help(0, msg_help_key);
    case ASK_VERSION: SHOW_LONG_TEXT(&banner); return 0;
    default: break;
  }
  SHOW_LONG_TEXT(&banner);
  set_temp_dir();

  take_jobs_option(args);
  read_config();
  parse_options(1, args);
  check_conflicts();

  gather(args);
  const uint32_t old_count = write_archive();
  finish_archive();
  if (state.opt.move_mode || state.opt.incremental_mode) post_process(old_count);
  return run_exit_code();
}
