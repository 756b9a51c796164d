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

#include "base/crc32.h"
#include "base/fileio.h"
#include "base/sys.h"
#include "compress/deflate.h"
#include "compress/implode.h"
#include "compress/shrink.h"

namespace {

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
uint32_t read_block(Packer &pk, uint8_t *dst, uint32_t n) {
    if (pk.mem_start) {
        if (n > pk.mem_left) n = pk.mem_left;
        std::memcpy(dst, pk.mem_data, n);
        pk.mem_data += n;
        pk.mem_left -= n;
        return n;
    }
    n = DREAD(pk.handle, dst, n);
    pk.bytes_read += n;
    if (pk.read_count != nullptr) pk.read_count->store(pk.bytes_read, std::memory_order_relaxed);
    if (pk.on_read != nullptr) pk.on_read(pk.bytes_read);
    return n;
}

// Starts the file's input again from its first byte.
void rewind_input(Packer &pk) {
    if (pk.mem_start) {
        pk.mem_data = pk.mem_start;
        pk.mem_left = pk.mem_size;
        return;
    }
    DSEEK(pk.handle, 0, 0);
    pk.bytes_read = 0;
}

// Creates the spill file in the temporary directory, already without a name,
// so that no end of the program (even kill -9) can leave it behind: an
// unnamed file of that directory where the file system offers one, else a
// file under a name made from the clock (hours, minutes, seconds, hundredths
// plus the attempt number), taken only if free (100 attempts) and unlinked
// at once. 1 when created; otherwise spill_name names what was tried.
int create_spill(Packer &pk) {
    std::string dir = pk.opt.temp_dir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    int fd = open(dir.empty() ? "." : dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0) {
        pk.spill = fd;
        pk.spill_name = dir;
        return 1;
    }
    std::string name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm lt{};
        localtime_r(&ts.tv_sec, &lt);
        const uint8_t parts[4] = {static_cast<uint8_t>(lt.tm_hour), static_cast<uint8_t>(lt.tm_min),
                                  static_cast<uint8_t>(lt.tm_sec),
                                  static_cast<uint8_t>(ts.tv_nsec / 10000000 + attempt)};
        name = dir;
        for (uint8_t v : parts) {
            name += static_cast<char>('0' + v / 10);
            name += static_cast<char>('0' + v % 10);
        }
        if (name.size() > NAME_MAX_LEN) break;
        // A break between the creation and the unlink would leave the file behind: the break
        // signals wait until it is gone.
        sigset_t breaks, saved;
        sigemptyset(&breaks);
        sigaddset(&breaks, SIGINT);
        sigaddset(&breaks, SIGTERM);
        sigaddset(&breaks, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &breaks, &saved);
        fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const int open_error = errno;
        if (fd >= 0) unlink(name.c_str());
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        if (fd >= 0) {
            pk.spill = fd;
            pk.spill_name = name;
            return 1;
        }
        if (open_error != EEXIST) break;
    }
    pk.spill_name = name;
    return 0;
}

void write_spill(Packer &pk, const uint8_t *bytes, uint32_t count) {
    if (pk.status != PACK_OK) return;
    if (pk.spill == -1) {
        if (!create_spill(pk)) {
            pk.status = PACK_SPILL_NOT_CREATED;
            return;
        }
        PAUSE_POINT("spilled");
    }
    if (DWRITE(pk.spill, bytes, count) != count) pk.status = PACK_SPILL_SHORT_WRITE;
}

// Encrypts when asked, then hands the block on.
inline void emit(uint8_t *block, uint32_t n, const PackCipher *encrypt,
                 void (*write)(const uint8_t *, uint32_t)) {
    if (encrypt) encrypt->apply(encrypt->state, block, n);
    write(block, n);
}

}  // namespace

PackEngines::PackEngines()
    : shrink(nullptr, shrink_state_free),
      implode(nullptr, implode_state_free),
      deflate(nullptr, deflate_state_free) {}
PackEngines::~PackEngines() = default;

PackBuffers::PackBuffers(uint32_t n) : size(n), in(new uint8_t[n]), pack(new uint8_t[n]) {}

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

void pack_reset(Packer &pk, const PackOptions &opt, PackBuffers &bufs) {
    pack_close_spill(pk);
    pk = {};
    pk.opt = opt;
    pk.work_size = bufs.size;
    pk.in_buf = pk.in_next = bufs.in.get();
    pk.pack_buf = pk.pack_ptr = bufs.pack.get();
}

uint32_t read_input(Packer &pk, uint8_t *dst, uint32_t requested) {
    if (pk.in_left == 0) {
        if (pk.status != PACK_OK) return 0;
        pk.in_next = pk.in_buf;
        pk.in_left = read_block(pk, pk.in_buf, pk.work_size);
        if (pk.in_left == 0) {
            pk.in_ended = 1;
            return 0;
        }
        ++pk.blocks_read;
        // The whole block counts at once, before any of it is handed on.
        pk.result.crc = CALC_CRC(pk.in_buf, pk.in_left, pk.result.crc);
    }
    const uint32_t n = requested < pk.in_left ? requested : pk.in_left;
    std::memcpy(dst, pk.in_next, n);
    pk.in_next += n;
    pk.in_left -= n;
    return n;
}

void put_compressed(Packer &pk, const uint8_t *bytes, uint32_t count) {
    if (pk.capture) {
        pk.capture->insert(pk.capture->end(), bytes, bytes + count);
        return;
    }
    uint8_t *const end = pk.pack_buf + pk.work_size;
    while (count != 0) {
        uint32_t room = static_cast<uint32_t>(end - pk.pack_ptr);
        uint32_t n = room < count ? room : count;
        std::memcpy(pk.pack_ptr, bytes, n);
        pk.pack_ptr += n;
        bytes += n;
        count -= n;
        if (pk.pack_ptr == end) {
            write_spill(pk, pk.pack_buf, pk.work_size);
            pk.pack_ptr = pk.pack_buf;
        }
    }
}

// ---------------------------------------------------------------------------
// The per-file step
// ---------------------------------------------------------------------------

int pack_begin(Packer &pk, int handle, uint64_t u) {
    pk.handle = handle;
    pack_close_spill(pk);
    pk.pack_ptr = pk.pack_buf;

    pk.in_left = read_block(pk, pk.in_buf, pk.work_size);
    pk.in_next = pk.in_buf;
    pk.in_first = pk.in_left;
    pk.blocks_read = pk.in_left != 0;
    pk.in_ended = pk.in_left == 0;

    pk.result = {};
    pk.result.text = static_cast<uint16_t>(is_text(pk.in_buf, pk.in_left));
    pk.result.crc = CALC_CRC(pk.in_buf, pk.in_left, 0xFFFFFFFFu);

    if (u == 0 || pk.opt.store_only) return PACK_NONE;
    if (pk.opt.deflate_level != 0) return PACK_DEFLATE;
    const int class_flag = pk.result.text ? pk.opt.implode_text : pk.opt.implode_binary;
    return ((u > IMPLODE_MIN_SIZE && class_flag) || !pk.opt.shrink_ok) ? PACK_IMPLODE : PACK_SHRINK;
}

void pack_run(Packer &pk, PackEngines &eng, int method, uint64_t u) {
    if (method == PACK_NONE) {
        if (u == 0) return;
        // Stored without trying: the rest of the file is read for its CRC only.
        pk.in_left = 0;
        while (!pk.in_ended) {
            const uint32_t n = read_block(pk, pk.in_buf, pk.work_size);
            if (n == 0) {
                pk.in_ended = 1;
                break;
            }
            ++pk.blocks_read;
            pk.result.crc = CALC_CRC(pk.in_buf, n, pk.result.crc);
        }
        return;
    }
    if (pk.engine_hook) {
        pk.engine_hook(pk, method, u);
    } else if (method == PACK_IMPLODE) {
        implode_file(pk, eng, u);
    } else if (method == PACK_DEFLATE) {
        deflate_file(pk, eng, pk.opt.deflate_level);
    } else {
        shrink_file(pk, eng, u);
    }
}

int pack_file(Packer &pk, PackEngines &eng, int handle, uint64_t u) {
    const int method = pack_begin(pk, handle, u);
    pack_run(pk, eng, method, u);
    return method;
}

int pack_choose_stored(Packer &pk, int method, uint64_t u) {
    if (method != PACK_NONE && u > pk.result.size) return 0;
    pack_close_spill(pk);
    return 1;
}

namespace {

// The entry's data when all of it is in memory: a file to be stored that was read whole in its
// first block (in_buf), or a compressed form that never reached the spill file (pack_buf).
// False when it has to be read back from the file or from the spill file.
bool data_in_memory(const Packer &pk, int stored, uint8_t **data, uint32_t *n) {
    if (stored) {
        if (!pk.in_ended || pk.blocks_read > 1) return false;
        *data = pk.in_buf;
        *n = pk.blocks_read == 1 ? pk.in_first : 0;
        return true;
    }
    if (pk.spill != -1) return false;
    *data = pk.pack_buf;
    *n = static_cast<uint32_t>(pk.pack_ptr - pk.pack_buf);
    return true;
}

}  // namespace

int pack_hold(Packer &pk, int stored) {
    uint8_t *data;
    uint32_t n;
    if (pk.status != PACK_OK || pk.capture || !data_in_memory(pk, stored, &data, &n)) return 0;
    pk.held.assign(data, data + n);
    pk.holding = 1;
    pk.in_buf = pk.in_next = nullptr;
    pk.pack_buf = pk.pack_ptr = nullptr;
    pk.handle = -1;
    return 1;
}

void pack_write_data(Packer &pk, int handle, int stored, const PackCipher *encrypt,
                     void (*write)(const uint8_t *, uint32_t)) {
    if (pk.holding) {
        if (!pk.held.empty())
            emit(pk.held.data(), static_cast<uint32_t>(pk.held.size()), encrypt, write);
        return;
    }
    uint8_t *data;
    uint32_t n;
    if (data_in_memory(pk, stored, &data, &n)) {
        if (n != 0) emit(data, n, encrypt, write);
        return;
    }
    if (stored) {
        // The file again from its start; its CRC was taken on the first read.
        pk.handle = handle;
        rewind_input(pk);
        while ((n = read_block(pk, pk.in_buf, pk.work_size)) != 0)
            emit(pk.in_buf, n, encrypt, write);
        return;
    }
    // The spill file, then the rest in the pack buffer.
    DSEEK(pk.spill, 0, 0);
    while ((n = DREAD(pk.spill, pk.in_buf, pk.work_size)) != 0) emit(pk.in_buf, n, encrypt, write);
    const uint32_t rest = static_cast<uint32_t>(pk.pack_ptr - pk.pack_buf);
    if (rest != 0) emit(pk.pack_buf, rest, encrypt, write);
}

void pack_close_spill(Packer &pk) {
    if (pk.spill != -1) close(pk.spill);
    pk.spill = -1;
}

void pack_memory_input(Packer &pk, const uint8_t *data, uint32_t size) {
    static const uint8_t empty = 0;
    pk.mem_start = pk.mem_data = data ? data : &empty;
    pk.mem_size = pk.mem_left = data ? size : 0;
    pk.in_left = 0;
    pk.in_next = pk.in_buf;
    pk.pack_ptr = pk.pack_buf;
    pk.result.crc = 0xFFFFFFFFu;
    pk.result.size = 0;
}

PackResult pack_memory(PackEngines &eng, int method, const uint8_t *data, uint32_t size, int text,
                       uint64_t u, std::vector<uint8_t> *out, uint32_t work_size) {
    PackBuffers bufs(work_size);
    Packer pk;
    pack_reset(pk, PackOptions{}, bufs);
    pack_memory_input(pk, data, size);
    pk.capture = out;
    pk.result.text = static_cast<uint16_t>(text != 0);
    if (method == PACK_IMPLODE)
        implode_file(pk, eng, u);
    else if (method == PACK_DEFLATE)
        deflate_file(pk, eng, 6);
    else
        shrink_file(pk, eng, u);
    return pk.result;
}
