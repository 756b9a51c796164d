// compress/pack.cpp - the archiver's compression step: input path, text test,
// method choice, pack buffer with its spill file, and the entry's data.
#include "compress/pack.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/console.h"
#include "base/crc32.h"
#include "base/crypt.h"
#include "base/messages.h"
#include "compress/implode.h"
#include "compress/shrink.h"

PackResult pack_result;

uint32_t work_size = WORK_SIZE_DEFAULT;
uint8_t *in_buf;
uint8_t *in_next;
uint32_t in_left;
uint8_t *pack_buf;
uint8_t *pack_ptr;
file_rec spill_file = {-1, {}};

int implode_text = 1;
int implode_binary = 1;
int shrink_ok = 1;
int encrypt_mode = 0;
char temp_dir[4096];

void (*pack_fatal_cleanup)() = nullptr;
void (*pack_engine_hook)(int method, uint32_t u) = nullptr;

namespace {

int pack_handle = -1;                // the file being compressed

// Memory modes.
const uint8_t *mem_start;            // non-null: input comes from memory
const uint8_t *mem_data;
uint32_t mem_size;
uint32_t mem_left;
std::vector<uint8_t> *capture_sink;

// Weights of the text test: 0 for bytes of plain text (including NUL), 1 for
// most control characters, 2 for the rarer high bytes, 10 for Ctrl-Z.
constexpr std::array<uint8_t, 256> make_text_weights() {
    std::array<uint8_t, 256> w{};
    for (int c = 0x01; c <= 0x1F; ++c) w[c] = 1;
    w[0x09] = 0;
    w[0x0A] = 0;
    w[0x0D] = 0;
    w[0x1A] = 10;
    w[0x7F] = 1;
    w[0x8F] = 1;
    w[0x9F] = 1;
    w[0xAF] = 1;
    for (int c = 0x80; c <= 0x88; ++c) w[c] = 2;
    w[0x8B] = 2;
    w[0x8C] = 2;
    w[0x8E] = 2;
    for (int c = 0x90; c <= 0x9E; ++c) w[c] = 2;
    for (int c = 0xA1; c <= 0xAE; ++c) w[c] = 2;
    for (int c = 0xFB; c <= 0xFF; ++c) w[c] = 2;
    return w;
}
constexpr std::array<uint8_t, 256> text_weights = make_text_weights();
static_assert(text_weights[0x00] == 0 && text_weights[0x20] == 0 && text_weights[0x7E] == 0);
static_assert(text_weights[0x89] == 0 && text_weights[0x8A] == 0 && text_weights[0x8D] == 0);
static_assert(text_weights[0xA0] == 0 && text_weights[0xB0] == 0 && text_weights[0xFA] == 0);
static_assert(text_weights[0x1B] == 1 && text_weights[0x19] == 1 && text_weights[0x1A] == 10);

// One block of the file being compressed (or of the memory input).
uint32_t read_block(uint8_t *dst, uint32_t n) {
    if (mem_start) {
        if (n > mem_left) n = mem_left;
        std::memcpy(dst, mem_data, n);
        mem_data += n;
        mem_left -= n;
        return n;
    }
    return DREAD(pack_handle, dst, n);
}

// Starts the file's input again from its first byte.
void rewind_input(int handle) {
    if (mem_start) {
        mem_data = mem_start;
        mem_left = mem_size;
        return;
    }
    DSEEK(handle, 0, 0);
}

[[noreturn]] void pack_fatal(const char *msg, const char *name, int code) {
    // Copy the name first: the clean-up may clear the record it lives in.
    std::string saved = name;
    if (pack_fatal_cleanup) pack_fatal_cleanup();
    pack_close_spill();
    ABORT2(msg, saved.c_str(), code);
}

// Creates the spill file in temp_dir under a name made from the clock
// (hours, minutes, seconds, hundredths plus the attempt number), only if
// that name is free; 100 attempts.
void create_spill() {
    std::string prefix = temp_dir;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    std::string name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm lt{};
        localtime_r(&ts.tv_sec, &lt);
        const uint8_t parts[4] = {static_cast<uint8_t>(lt.tm_hour), static_cast<uint8_t>(lt.tm_min),
                                  static_cast<uint8_t>(lt.tm_sec),
                                  static_cast<uint8_t>(ts.tv_nsec / 10000000 + attempt)};
        name = prefix;
        for (uint8_t v : parts) {
            name += static_cast<char>('0' + v / 10);
            name += static_cast<char>('0' + v % 10);
        }
        if (name.size() >= sizeof spill_file.name) break;   // could not be deleted by name
        // A break between the creation and the record would leave the file behind: the break
        // signals wait until the record names it.
        sigset_t breaks, saved;
        sigemptyset(&breaks);
        sigaddset(&breaks, SIGINT);
        sigaddset(&breaks, SIGTERM);
        sigaddset(&breaks, SIGHUP);
        sigprocmask(SIG_BLOCK, &breaks, &saved);
        int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const int open_error = errno;
        if (fd >= 0) {
            spill_file.handle = fd;
            std::snprintf(spill_file.name, sizeof spill_file.name, "%s", name.c_str());
        }
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        if (fd >= 0) return;
        if (open_error != EEXIST) break;
    }
    pack_fatal(no_creat, name.c_str(), 1);
}

void write_spill(const uint8_t *bytes, uint32_t count) {
    if (spill_file.handle == -1) create_spill();
    if (DWRITE(spill_file.handle, bytes, count) != count) pack_fatal(disk_full_msg, spill_file.name, 14);
}

// Encrypts when asked, then hands the block on.
inline void emit(uint8_t *block, uint32_t n, void (*write)(const uint8_t *, uint32_t)) {
    if (encrypt_mode) encrypt_buffer(block, n);
    write(block, n);
}

}  // namespace

// ---------------------------------------------------------------------------
// Text test
// ---------------------------------------------------------------------------

int is_text(const uint8_t *buf, uint32_t count) {
    const uint32_t w = count / 2;
    if (w == 0) return 1;
    const uint8_t *p = buf;
    uint32_t n = 2 * w;
    if (w >= 1024) {
        n = 2048;
        if (w >= 6144) p = buf + 10240;
    }
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        sum += text_weights[p[i]];
        if (sum > 255) return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Input path and pack buffer
// ---------------------------------------------------------------------------

uint32_t read_input(uint8_t *dst, uint32_t requested) {
    if (in_left == 0) {
        in_next = in_buf;
        in_left = read_block(in_buf, work_size);
        if (in_left == 0) return 0;
        // The whole block counts at once, before any of it is handed on.
        pack_result.crc = CALC_CRC(in_buf, in_left, pack_result.crc);
    }
    const uint32_t n = requested < in_left ? requested : in_left;
    std::memcpy(dst, in_next, n);
    in_next += n;
    in_left -= n;
    return n;
}

void put_compressed(const uint8_t *bytes, uint32_t count) {
    if (capture_sink) {
        capture_sink->insert(capture_sink->end(), bytes, bytes + count);
        return;
    }
    uint8_t *const end = pack_buf + work_size;
    while (count != 0) {
        uint32_t room = static_cast<uint32_t>(end - pack_ptr);
        uint32_t n = room < count ? room : count;
        std::memcpy(pack_ptr, bytes, n);
        pack_ptr += n;
        bytes += n;
        count -= n;
        if (pack_ptr == end) {
            write_spill(pack_buf, work_size);
            pack_ptr = pack_buf;
        }
    }
}

// ---------------------------------------------------------------------------
// The per-file step
// ---------------------------------------------------------------------------

void pack_file(int handle, uint32_t u) {
    pack_handle = handle;
    if (spill_file.handle != -1) pack_close_spill();
    spill_file.handle = -1;
    pack_ptr = pack_buf;

    in_left = read_block(in_buf, work_size);
    in_next = in_buf;

    pack_result.version = 10;
    pack_result.flags = 0;
    pack_result.method = 0;
    pack_result.text = static_cast<uint16_t>(is_text(in_buf, in_left));
    pack_result.size = 0;
    pack_result.crc = CALC_CRC(in_buf, in_left, 0xFFFFFFFFu);

    if (u == 0) {
        SPACES(9);
        return;
    }
    const int class_flag = pack_result.text ? implode_text : implode_binary;
    const int method = ((u > IMPLODE_MIN_SIZE && class_flag) || !shrink_ok) ? 6 : 1;
    if (pack_engine_hook) {
        pack_engine_hook(method, u);
    } else if (method == 6) {
        implode_file(u);
    } else {
        shrink_file(u);
    }
}

int pack_choose_stored(uint32_t u) {
    if (u > pack_result.size) return 0;
    pack_close_spill();
    return 1;
}

void pack_write_data(int handle, int stored, void (*write)(const uint8_t *, uint32_t)) {
    if (stored) {
        // The file again from its start; its CRC was taken on the first read.
        pack_handle = handle;
        rewind_input(handle);
        for (;;) {
            uint32_t n = read_block(in_buf, work_size);
            if (n == 0) break;
            emit(in_buf, n, write);
        }
        return;
    }
    if (spill_file.handle != -1) {
        DSEEK(spill_file.handle, 0, 0);
        for (;;) {
            uint32_t n = DREAD(spill_file.handle, in_buf, work_size);
            if (n == 0) break;
            emit(in_buf, n, write);
        }
    }
    const uint32_t rest = static_cast<uint32_t>(pack_ptr - pack_buf);
    if (rest != 0) emit(pack_buf, rest, write);
}

void pack_close_spill() {
    if (spill_file.handle != -1) CLOSE_DELETE(&spill_file);
    spill_file.handle = -1;
}

// ---------------------------------------------------------------------------
// Memory modes
// ---------------------------------------------------------------------------

void pack_buffers_init(uint32_t size) {
    if (in_buf && pack_buf) return;
    work_size = size;
    in_buf = static_cast<uint8_t *>(std::malloc(size));
    pack_buf = static_cast<uint8_t *>(std::malloc(size));
    if (!in_buf || !pack_buf) std::abort();
    pack_ptr = pack_buf;
    in_next = in_buf;
}

void pack_memory_input(const uint8_t *data, uint32_t size) {
    static const uint8_t empty = 0;
    if (data == nullptr && size == 0) {
        mem_start = mem_data = nullptr;
        mem_size = mem_left = 0;
        return;
    }
    pack_buffers_init(work_size);
    mem_start = mem_data = data ? data : &empty;
    mem_size = mem_left = data ? size : 0;
    in_left = 0;
    in_next = in_buf;
    pack_ptr = pack_buf;
    pack_result.crc = 0xFFFFFFFFu;
    pack_result.size = 0;
}

void pack_capture_output(std::vector<uint8_t> *sink) { capture_sink = sink; }
