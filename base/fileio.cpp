// Unbuffered file calls, the archive read through a read-ahead window at its tracked position, the signature scan and the
// list-file line reader.
#include "base/fileio.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/console.h"
#include "base/messages.h"
#include "base/sys.h"

// Both records start closed. Their handles are set before main runs instead of initialised, so
// the records (names of 4 KiB) take no room in a program's file: the self-extractor stays small.
file_rec zip;
file_rec out_file;
namespace {
[[gnu::constructor]] void start_closed() {
    zip.handle = -1;
    out_file.handle = -1;
}
}  // namespace
uint64_t zip_pos = 0;
int rdonly = MODE_READ_DENY_WRITE;
uint32_t dseek_calls = 0;

int DOPEN(const char *name, int mode) { return SYS_OPEN(name, OPEN_EXISTING, mode, 0); }

namespace {
void forget_window(int handle);
}  // namespace

void DCLOSE(int handle) {
    if (handle != 0 && handle != -1) close(handle);
    forget_window(handle);
}

void CLOSE_DELETE(file_rec *rec) {
    if (rec->handle == 0 || rec->handle == -1) return;
    close(rec->handle);
    unlink(rec->name);
    rec->handle = -1;
}

namespace {
// Repeats a transfer until count bytes are done, the system gives 0 (the end) or fails with
// anything but an interruption: io(done) moves bytes from offset done on and returns the
// system's result. Returns the count done.
template <class Io>
uint32_t repeat_transfer(uint32_t count, Io io) {
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n = io(done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    return done;
}
}  // namespace

uint32_t DREAD(int handle, void *buf, uint32_t count) {
    uint8_t *p = static_cast<uint8_t *>(buf);
    return repeat_transfer(count, [&](uint32_t done) { return read(handle, p + done, count - done); });
}

int READ_CHAR(int handle) {
    uint8_t c;
    return DREAD(handle, &c, 1) == 1 ? c : -1;
}

uint32_t DWRITE(int handle, const void *buf, uint32_t count) {
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    return repeat_transfer(count, [&](uint32_t done) { return write(handle, p + done, count - done); });
}

uint32_t DSEEK(int handle, int64_t distance, int origin) {
    ++dseek_calls;
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    off_t pos = lseek(handle, static_cast<off_t>(distance), whence);
    if (pos < 0 || pos > static_cast<off_t>(0xFFFFFFFEu)) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(pos);
}

// The archive is read through a read-ahead window: the bytes from ra_start to ra_start + ra_len
// as they were read from ra_handle. Small reads (local headers, names, the data of small entries)
// are served from it, so walking an archive of many small entries costs one system call per
// window instead of several per entry. Reads are positioned (pread), so the handle's own file
// pointer plays no part and a seek is only a change of zip_pos. The window lives in static
// storage: it takes no room in a program's file.
namespace {
constexpr uint32_t RA_SIZE = 64 * 1024;
uint8_t ra_buf[RA_SIZE];
std::atomic<int> ra_handle{-1};
uint64_t ra_start = 0;
uint32_t ra_len = 0;

// Reads up to count bytes at pos, repeating short reads; the count read (0 at the end or on an
// error).
uint32_t read_at(int handle, uint8_t *dst, uint32_t count, uint64_t pos) {
    return repeat_transfer(count, [&](uint32_t done) {
        return pread(handle, dst + done, count - done, static_cast<off_t>(pos + done));
    });
}

// A closed handle's number may come back for another file: what the window holds of it goes.
// Worker threads close files of their own (never the archive), so the handle is compared
// atomically.
void forget_window(int handle) {
    if (handle == ra_handle.load(std::memory_order_relaxed))
        ra_handle.store(-1, std::memory_order_relaxed);
}
}  // namespace

uint32_t DREAD_AT(int handle, void *buf, uint32_t count, uint64_t pos) {
    return read_at(handle, static_cast<uint8_t *>(buf), count, pos);
}

void ZIP_ATTACH(int handle) {
    zip.handle = handle;
    zip_pos = 0;
    ra_handle.store(-1, std::memory_order_relaxed);
    ra_len = 0;
}

uint64_t DSEEK_ZIP(int64_t offset, int origin) {
    if (origin == 2) {
        ++dseek_calls;
        const off_t pos = lseek(zip.handle, static_cast<off_t>(offset), SEEK_END);
        zip_pos = pos < 0 ? ZIP_SEEK_ERROR : static_cast<uint64_t>(pos);
        return zip_pos;
    }
    // From the start or from the current position: only zip_pos moves. A position before the
    // start of the file is an error, as the system would say.
    if (origin == 1 && zip_pos == ZIP_SEEK_ERROR) return zip_pos;
    const int64_t base = origin == 1 ? static_cast<int64_t>(zip_pos) : 0;
    if (offset < 0 && -offset > base) {
        zip_pos = ZIP_SEEK_ERROR;
        return zip_pos;
    }
    zip_pos = static_cast<uint64_t>(base + offset);
    return zip_pos;
}

uint32_t DREAD_ZIP(void *buf, uint32_t count) {
    if (zip.handle < 0 || zip_pos == ZIP_SEEK_ERROR || count == 0) return 0;
    uint8_t *dst = static_cast<uint8_t *>(buf);
    uint32_t done = 0;
    if (ra_handle.load(std::memory_order_relaxed) != zip.handle) ra_len = 0;
    while (done < count) {
        const uint64_t pos = zip_pos + done;
        if (pos >= ra_start && pos < ra_start + ra_len) {
            // what the window holds
            const uint32_t at = static_cast<uint32_t>(pos - ra_start);
            const uint32_t n = std::min(count - done, ra_len - at);
            std::memcpy(dst + done, ra_buf + at, n);
            done += n;
            continue;
        }
        if (count - done >= RA_SIZE / 2) {
            // a large read goes straight into the caller's buffer
            const uint32_t n = read_at(zip.handle, dst + done, count - done, pos);
            done += n;
            break;
        }
        ra_handle.store(zip.handle, std::memory_order_relaxed);
        ra_start = pos;
        ra_len = read_at(zip.handle, ra_buf, RA_SIZE, pos);
        if (ra_len == 0) break;
    }
    zip_pos += done;
    return done;
}

int OPEN_ZIP_FILE(int mode) {
    ZIP_ATTACH(DOPEN(zip.name, mode));
    return zip.handle;
}

int SKIP_TO(const uint8_t *signature) {
    // The signature normally stands right at the stored offset: try that with one small read.
    uint8_t head[4];
    uint32_t got = DREAD_ZIP(head, 4);
    if (got == 4 && memcmp(head, signature, 4) == 0) return 0;

    // Otherwise scan on in blocks, counting matched signature bytes across block borders.
    uint32_t matched = 0;
    uint64_t start = zip_pos - got;  // file position of head[0]
    auto feed = [&](uint8_t c) {
        if (c == signature[matched]) {
            ++matched;
        } else {
            // The byte that broke a partial match may begin the signature itself.
            matched = (c == signature[0]) ? 1 : 0;
        }
    };
    for (uint32_t i = 0; i < got; ++i) {
        feed(head[i]);
        if (matched == 4)
            return DSEEK_ZIP(static_cast<int64_t>(start + i + 1), 0) == start + i + 1 ? 0 : 1;
    }
    uint8_t block[4096];
    for (;;) {
        uint64_t pos = zip_pos;
        uint32_t n = DREAD_ZIP(block, sizeof block);
        if (n == 0) return 1;
        for (uint32_t i = 0; i < n; ++i) {
            feed(block[i]);
            if (matched == 4) {
                uint64_t after = pos + i + 1;
                return DSEEK_ZIP(static_cast<int64_t>(after), 0) == after ? 0 : 1;
            }
        }
    }
}

int READ_LINE(int handle, char *buf, uint32_t size) {
    if (size < 2) return 0;  // no room for a character and the NUL
    int c;
    // Leading white space; the end of the file, a Ctrl-Z or a byte 0xFF ends the list.
    for (;;) {
        c = READ_CHAR(handle);
        if (c < 0 || c == 0xFF || c == 26) return 0;
        if (c != '\t' && c != '\n' && c != '\r' && c != ' ') break;
    }
    uint32_t len = 0;
    uint32_t limit = size - 1;
    for (;;) {
        if (c < 0 || c == 0xFF || c == 26 || c == '\r' || c == '\n') break;
        buf[len++] = static_cast<char>(c);
        if (len == limit) {
            READ_CHAR(handle);  // one more byte is dropped; the rest of the line comes next
            break;
        }
        c = READ_CHAR(handle);
    }
    while (len > 0 && (buf[len - 1] == ' ' || buf[len - 1] == '\t')) --len;
    buf[len] = '\0';
    return 1;
}
