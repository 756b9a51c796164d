// Unbuffered file calls, the archive read through a read-ahead window at its tracked position, the signature scan and the
// list-file line reader.
#include "base/fileio.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/console.h"
#include "base/messages.h"
#include "base/sys.h"

// The output record starts closed. Its handle is set before main runs instead of initialised, so
// the record (a name of 4 KiB) takes no room in a program's file: the self-extractor stays small.
file_rec out_file;
namespace {
[[gnu::constructor]] void start_closed() { out_file.handle = -1; }
}  // namespace

int DOPEN(const char *name, int mode) { return SYS_OPEN(name, OPEN_EXISTING, mode, 0); }

void DCLOSE(int handle) {
    if (handle != 0 && handle != -1) close(handle);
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
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    off_t pos = lseek(handle, static_cast<off_t>(distance), whence);
    if (pos < 0 || pos > static_cast<off_t>(0xFFFFFFFEu)) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(pos);
}

// An archive is read through its record's read-ahead window: the bytes from window_start to
// window_start + window_len as they were read from window_handle. Small reads (local headers,
// names, the data of small entries) are served from it, so walking an archive of many small
// entries costs one system call per window instead of several per entry. Reads are positioned
// (pread), so the handle's own file pointer plays no part and a seek is only a change of zip_pos.
// The window is filled only for the handle the record holds: a handle that another attach
// replaced never serves its bytes again.
namespace {
// Reads up to count bytes at pos, repeating short reads; the count read (0 at the end or on an
// error).
uint32_t read_at(int handle, uint8_t *dst, uint32_t count, uint64_t pos) {
    return repeat_transfer(count, [&](uint32_t done) {
        return pread(handle, dst + done, count - done, static_cast<off_t>(pos + done));
    });
}
}  // namespace

uint32_t DREAD_AT(int handle, void *buf, uint32_t count, uint64_t pos) {
    return read_at(handle, static_cast<uint8_t *>(buf), count, pos);
}

void ZIP_ATTACH(archive_in &in, int handle) {
    in.zip.handle = handle;
    in.zip_pos = 0;
    in.window_handle = -1;
    in.window_len = 0;
}

uint64_t DSEEK_ZIP(archive_in &in, int64_t offset, int origin) {
    if (origin == 2) {
        ++in.seeks;
        const off_t pos = lseek(in.zip.handle, static_cast<off_t>(offset), SEEK_END);
        in.zip_pos = pos < 0 ? ZIP_SEEK_ERROR : static_cast<uint64_t>(pos);
        return in.zip_pos;
    }
    // From the start or from the current position: only zip_pos moves. A position before the
    // start of the file is an error, as the system would say.
    if (origin == 1 && in.zip_pos == ZIP_SEEK_ERROR) return in.zip_pos;
    const int64_t base = origin == 1 ? static_cast<int64_t>(in.zip_pos) : 0;
    if (offset < 0 && -offset > base) {
        in.zip_pos = ZIP_SEEK_ERROR;
        return in.zip_pos;
    }
    in.zip_pos = static_cast<uint64_t>(base + offset);
    return in.zip_pos;
}

uint32_t DREAD_ZIP(archive_in &in, void *buf, uint32_t count) {
    const int handle = in.zip.handle;
    if (handle < 0 || in.zip_pos == ZIP_SEEK_ERROR || count == 0) return 0;
    uint8_t *dst = static_cast<uint8_t *>(buf);
    uint32_t done = 0;
    if (in.window_handle != handle) in.window_len = 0;
    while (done < count) {
        const uint64_t pos = in.zip_pos + done;
        if (pos >= in.window_start && pos < in.window_start + in.window_len) {
            // what the window holds
            const uint32_t at = static_cast<uint32_t>(pos - in.window_start);
            const uint32_t n = std::min(count - done, in.window_len - at);
            std::memcpy(dst + done, in.window + at, n);
            done += n;
            continue;
        }
        if (count - done >= ZIP_WINDOW_SIZE / 2) {
            // a large read goes straight into the caller's buffer
            const uint32_t n = read_at(handle, dst + done, count - done, pos);
            done += n;
            break;
        }
        in.window_handle = handle;
        in.window_start = pos;
        in.window_len = read_at(handle, in.window, ZIP_WINDOW_SIZE, pos);
        if (in.window_len == 0) break;
    }
    in.zip_pos += done;
    return done;
}

int OPEN_ZIP_FILE(archive_in &in, int mode) {
    ZIP_ATTACH(in, DOPEN(in.zip.name, mode));
    return in.zip.handle;
}

int SKIP_TO(archive_in &in, const uint8_t *signature) {
    // The signature normally stands right at the stored offset: try that with one small read.
    uint8_t head[4];
    uint32_t got = DREAD_ZIP(in, head, 4);
    if (got == 4 && memcmp(head, signature, 4) == 0) return 0;

    // Otherwise scan on in blocks, counting matched signature bytes across block borders.
    uint32_t matched = 0;
    uint64_t start = in.zip_pos - got;  // file position of head[0]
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
            return DSEEK_ZIP(in, static_cast<int64_t>(start + i + 1), 0) == start + i + 1 ? 0 : 1;
    }
    uint8_t block[4096];
    for (;;) {
        uint64_t pos = in.zip_pos;
        uint32_t n = DREAD_ZIP(in, block, sizeof block);
        if (n == 0) return 1;
        for (uint32_t i = 0; i < n; ++i) {
            feed(block[i]);
            if (matched == 4) {
                uint64_t after = pos + i + 1;
                return DSEEK_ZIP(in, static_cast<int64_t>(after), 0) == after ? 0 : 1;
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
