// Shared pieces of the fuzz targets: scratch files, quiet output, a cap on file sizes and the checks
// that nothing was written outside the output directory. The programs' routines return their
// fatal ends, so a target reads the returned end and goes on with the next input.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "base/console.h"

namespace harness {

// Program output goes to the null device: the messages are exercised, the terminal stays quiet.
inline void quiet_output() {
    static const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    CONSOLE().output_handle = null_fd;
}

// Removes the directory and everything under it (links are removed, never followed).
inline void remove_tree(const char *path) {
    auto remove_one = [](const char *p, const struct stat *, int, struct FTW *) {
        ::remove(p);
        return 0;
    };
    ::nftw(path, remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

// The scratch directory of this process: under /dev/shm when it exists (no disk I/O). It exists
// from the call to the next scratch_clear, so that a run that ends without running the exit
// handlers (the fuzzing engine's own fast exits, a crash) leaves at most one input behind.
inline const std::string &scratch_dir() {
    static const std::string dir = [] {
        std::string d = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        d += "/cinch-fuzz-XXXXXX";
        if (::mkdtemp(d.data()) == nullptr) std::abort();
        return d;
    }();
    ::mkdir(dir.c_str(), 0700);  // again after a clear; it exists otherwise
    return dir;
}

// Removes the scratch directory with everything in it.
inline void scratch_clear() { remove_tree(scratch_dir().c_str()); }

// The scratch directory for the time of one input.
struct scratch_scope {
    scratch_scope() { scratch_dir(); }
    ~scratch_scope() { scratch_clear(); }
    scratch_scope(const scratch_scope &) = delete;
    scratch_scope &operator=(const scratch_scope &) = delete;
};

// Replaces the file's contents by the bytes given.
inline void put_file(const std::string &path, const uint8_t *data, size_t size) {
    int h = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (h < 0) std::abort();
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(h, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    ::close(h);
}

// Caps the size of files this process writes, so that an entry that decodes to gigabytes ends as
// a full disk instead of filling one. The signal is ignored: a short write reports it.
inline void limit_file_size(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit r;
    if (::getrlimit(RLIMIT_FSIZE, &r) == 0 && (r.rlim_cur == RLIM_INFINITY || r.rlim_cur > bytes)) {
        r.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
}

// Aborts unless the directory holds nothing but the names given (the archive and the output
// directory of an extraction): anything else was written outside the output directory.
inline void check_only(const std::string &dir, std::initializer_list<const char *> names) {
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) std::abort();
    while (const dirent *e = ::readdir(d)) {
        bool known = !std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..");
        for (const char *n : names) known = known || !std::strcmp(e->d_name, n);
        if (!known) std::abort();
    }
    ::closedir(d);
}

// A file outside the output directory with hard links to it inside, at names that entries of
// the seeds extract to. Extraction replaces what stands at a name and never writes through it, so
// check_links finds the file as it was (and aborts otherwise).
inline constexpr char linked_bytes[] = "linked, never written\n";
inline void plant_links(const std::string &root, const std::string &out,
                        std::initializer_list<const char *> names) {
    const std::string target = root + "/linked";
    put_file(target, reinterpret_cast<const uint8_t *>(linked_bytes), sizeof linked_bytes - 1);
    for (const char *n : names) ::link(target.c_str(), (out + n).c_str());
}
inline void check_links(const std::string &root) {
    char buf[sizeof linked_bytes];
    const int h = ::open((root + "/linked").c_str(), O_RDONLY | O_CLOEXEC);
    if (h < 0) std::abort();
    const ssize_t n = ::read(h, buf, sizeof buf);
    ::close(h);
    if (n != static_cast<ssize_t>(sizeof linked_bytes - 1) ||
        std::memcmp(buf, linked_bytes, sizeof linked_bytes - 1))
        std::abort();
}

}  // namespace harness
