// Shared pieces of the program-level fuzz targets that end through ABORT1..3 or a help screen
// (extractor, command lines, list files).
//
// The programs end on fatal errors and on help screens: ABORT1..3 run `fatal_hook` and then
// _exit, the help screens call _exit directly. A fuzz target must survive both and go on with the
// next input, so while a run is armed:
//   - fatal_hook throws fatal_end, which unwinds back into the target (destructors run, so nothing
//     on the way leaks);
//   - _exit is replaced for the whole executable by a version that throws fatal_end as well; outside
//     an armed run it ends the process as usual.
// Include this header in exactly one source file of an executable (it defines _exit). Targets of
// the archiver, whose routines return their fatal ends, need none of this: they include
// harness_base.h alone.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "base/console.h"
#include "fuzz/harness_base.h"

// Allocation hooks of the sanitizers, when they are linked in.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *))
    __attribute__((weak));

namespace harness {

// The block allocated last in an armed run and not freed since, and that block as it stood when a
// fatal end came. A program may allocate a block and end before storing its address anywhere (a
// directory entry whose bytes are cut short): the end of the process would free it. A target that
// knows such a block by its contents takes it with take_dropped_block, after it has released
// everything it knows of, and frees it when it recognises it.
inline const volatile void *last_block = nullptr;
inline size_t last_size = 0;
inline const volatile void *dropped_block = nullptr;
inline size_t dropped_size = 0;
inline int armed = 0;

inline void note_malloc(const volatile void *p, size_t size) {
  if (armed) {
    last_block = p;
    last_size = size;
  }
}
inline void note_free(const volatile void *p) {
  if (p == last_block) last_block = nullptr;
  if (p == dropped_block) dropped_block = nullptr;
}
inline void note_fatal() {
  dropped_block = last_block;
  dropped_size = last_size;
}
// The dropped block (null when there is none or it has been freed since) and its size.
inline void *take_dropped_block(size_t *size) {
  void *p = const_cast<void *>(dropped_block);
  *size = dropped_size;
  dropped_block = nullptr;
  return p;
}

// Thrown in place of ending the process. code is the exit code the program would have ended with
// (-1 for an abort caught by the hook, before its exit code is known).
struct fatal_end {
  int code;
};

inline void throw_fatal() {
  note_fatal();
  throw fatal_end{-1};
}

// Runs body() with fatal ends turned into a return. Returns the exit code of the fatal end, or
// -2 when the body returned normally.
template <class F>
int run_guarded(F &&body) {
  static const bool hooked =
      __sanitizer_install_malloc_and_free_hooks &&
      __sanitizer_install_malloc_and_free_hooks(note_malloc, note_free) != 0;
  (void)hooked;
  last_block = dropped_block = nullptr;
  armed = 1;
  fatal_hook = throw_fatal;
  int result = -2;
  try {
    body();
  } catch (const fatal_end &e) {
    result = e.code;
  }
  fatal_hook = nullptr;
  armed = 0;
  return result;
}

}  // namespace harness

// The process end used by ABORT3 and the help screens; inside an armed run it unwinds instead.
extern "C" void _exit(int status) {
  if (harness::armed) {
    harness::armed = 0;
    harness::note_fatal();
    throw harness::fatal_end{status};
  }
  ::syscall(SYS_exit_group, status);
  __builtin_unreachable();
}
