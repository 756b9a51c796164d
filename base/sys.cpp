// System layer over POSIX: opening files by open flag, DOS attribute words, last-write times as DOS
// words, free space, the current time, the archive-bit emulation and the break handler.
#include "base/sys.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/zipfmt.h"

namespace {

constexpr const char kArchivedAttr[] = "user.cinch.archived";

// The modification time as the text kept in the archived attribute.
int mtime_text(const struct stat &st, char *buf, size_t size) {
    return snprintf(buf, size, "%lld.%09ld", static_cast<long long>(st.st_mtim.tv_sec),
                    static_cast<long>(st.st_mtim.tv_nsec));
}

int open_retry(const char *name, int flags, mode_t mode) {
    int fd;
    do {
        fd = open(name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

int SYS_OPEN(const char *name, int flag, int mode, uint16_t attr) {
    if (name == nullptr || *name == '\0') return -1;
    if (flag == OPEN_EXISTING) {
        int access = mode & 7;
        int flags = access == MODE_WRITE ? O_WRONLY : access == MODE_READ_WRITE ? O_RDWR : O_RDONLY;
        // Non-blocking open, so that a FIFO standing at the name (one that replaced a file after the
        // directory scan, say) cannot wait forever for a writer; reads then block normally again, and a
        // FIFO without a writer reads as empty.
        int fd = open_retry(name, flags | O_NONBLOCK, 0);
        if (fd < 0) return -1;
        struct stat st;
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            close(fd);
            return -1;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    if (flag == OPEN_NEW_ONLY) return open_retry(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (flag == OPEN_CREATE) {
        if (attr & (ATTR_DIRECTORY | ATTR_VOLUME)) return -1;
        mode_t perm = (attr & ATTR_READONLY) ? 0444 : 0666;
        // Non-blocking, so that a FIFO standing at the name fails at once instead of waiting.
        int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK;
        int fd = open_retry(name, flags, perm);
        if (fd < 0 && errno == ELOOP) {
            // A symbolic link stands at the name: replace the link, never write through it.
            struct stat st;
            if (lstat(name, &st) == 0 && S_ISLNK(st.st_mode) && unlink(name) == 0)
                fd = open_retry(name, flags, perm);
        }
        if (fd >= 0) {
            struct stat st;
            if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                close(fd);
                return -1;
            }
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        }
        return fd;
    }
    return -1;
}

int SYS_ARCHIVE_BIT(const char *name) {
    struct stat st;
    if (stat(name, &st) != 0) return 1;
    return SYS_ARCHIVE_BIT_OF(name, st);
}

int SYS_ARCHIVE_BIT_OF(const char *name, const struct stat &st) {
    char want[64], have[64];
    int n = mtime_text(st, want, sizeof want);
    ssize_t got = getxattr(name, kArchivedAttr, have, sizeof have);
    if (got != n || memcmp(want, have, static_cast<size_t>(n)) != 0) return 1;
    return 0;
}

int SYS_SET_ARCHIVE_BIT(const char *name, int on) {
    struct stat st;
    if (stat(name, &st) != 0) return 2;
    if (on && getxattr(name, kArchivedAttr, nullptr, 0) < 0) return 0;  // already set
    char want[64];
    int n = mtime_text(st, want, sizeof want);
    // User attributes need write permission: lend the owner's for the moment of the change.
    int lent = !(st.st_mode & S_IWUSR) && chmod(name, (st.st_mode & 07777) | S_IWUSR) == 0;
    int rc = on ? removexattr(name, kArchivedAttr)
                : setxattr(name, kArchivedAttr, want, static_cast<size_t>(n), 0);
    int saved_errno = errno;
    if (lent) chmod(name, st.st_mode & 07777);
    if (rc != 0) {
        // Without extended attributes the bit stays set; an incremental run then takes the file again.
        if (saved_errno == ENOTSUP || saved_errno == EPERM || saved_errno == ENODATA) return 0;
        return 1;
    }
    return 0;
}

int SYS_QFILEMODE(const char *name, uint16_t *attr) {
    struct stat st;
    if (name == nullptr || stat(name, &st) != 0) return 2;
    uint16_t a = 0;
    if (S_ISDIR(st.st_mode)) a |= ATTR_DIRECTORY;
    if (!(st.st_mode & S_IWUSR)) a |= ATTR_READONLY;
    const char *base = strrchr(name, '/');
    base = base ? base + 1 : name;
    if (base[0] == '.' && base[1] != '\0' && !(base[1] == '.' && base[2] == '\0')) a |= ATTR_HIDDEN;
    if (!S_ISDIR(st.st_mode) && SYS_ARCHIVE_BIT(name)) a |= ATTR_ARCHIVE;
    *attr = a;
    return 0;
}

int SYS_SETFILEMODE(const char *name, uint16_t attr) {
    struct stat st;
    if (name == nullptr || stat(name, &st) != 0) return 2;
    mode_t mode = st.st_mode & 07777;
    mode_t want = (attr & ATTR_READONLY) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
    if (want != mode && chmod(name, want) != 0) return 5;
    if (!S_ISDIR(st.st_mode)) {
        int archived_now = !SYS_ARCHIVE_BIT(name);
        int want_set = (attr & ATTR_ARCHIVE) != 0;
        if (want_set == archived_now) return SYS_SET_ARCHIVE_BIT(name, want_set);
    }
    return 0;
}

int SYS_QFILEINFO(int handle, uint16_t *date, uint16_t *time) {
    struct stat st;
    if (handle < 0 || fstat(handle, &st) != 0) return 6;
    uint32_t dt = DOS_DATETIME(st.st_mtim.tv_sec);
    *date = static_cast<uint16_t>(dt >> 16);
    *time = static_cast<uint16_t>(dt);
    return 0;
}

int SYS_SETFILEINFO(int handle, uint16_t date, uint16_t time) {
    if (handle < 0) return 6;
    if (date == 0 && time == 0) return 0;
    struct timespec ts[2];
    ts[0].tv_sec = DOS_TO_TIME(date, time);
    ts[0].tv_nsec = 0;
    ts[1] = ts[0];
    return futimens(handle, ts) == 0 ? 0 : 5;
}

uint64_t SYS_FREE_SPACE(const char *path) {
    struct statvfs sv;
    const char *p = (path == nullptr || *path == '\0') ? "." : path;
    if (statvfs(p, &sv) != 0) return 0;
    return static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
}

// ---- break ---------------------------------------------------------------------------------------

namespace {
struct sigaction saved_int;
int ignoring = 0;
}  // namespace

void SET_BREAK_HANDLER(void (*handler)(int)) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = handler ? handler : SIG_DFL;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

void IGNORE_BREAK(int on) {
    if (on && !ignoring) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sigemptyset(&sa.sa_mask);
        sa.sa_handler = SIG_IGN;
        if (sigaction(SIGINT, &sa, &saved_int) == 0) ignoring = 1;
    } else if (!on && ignoring) {
        sigaction(SIGINT, &saved_int, nullptr);
        ignoring = 0;
    }
}

void PAUSE_POINT(const char *point) {
    // Workers reach points too: the first thread there stops, the others pass.
    static std::atomic<int> done{0};
    const char *at = getenv("CINCH_PAUSE_AT");
    const char *fifo = getenv("CINCH_PAUSE_FIFO");
    if (at == nullptr || fifo == nullptr || std::strcmp(at, point) != 0 || done.exchange(1) != 0)
        return;
    int fd = open_retry(fifo, O_WRONLY | O_CLOEXEC, 0);
    if (fd < 0) return;
    char line[128];
    const int len = std::snprintf(line, sizeof line, "%.120s\n", point);
    if (write(fd, line, static_cast<size_t>(len)) != len) {
        // The test went away: nothing to tell.
    }
    close(fd);
    fd = open_retry(fifo, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return;
    char sink[64];
    for (;;) {
        const ssize_t n = read(fd, sink, sizeof sink);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
    }
    close(fd);
}
