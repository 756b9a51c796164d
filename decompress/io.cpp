// decompress/io.cpp - shared input and output paths of the decoders, stored entries.
//
// Input: the archive is read into in_buff in blocks of at most in_buff_size
// bytes and never more than the entry has left (fin_count); get_more hands it
// on to vbuff_in in pieces of at most 2046 bytes, which the engines consume
// byte by byte.
//
// Output: engines FLUSH into out_buff; every full out_buff, and the rest at
// the end of the entry (flush_out), passes DWRITE_TEST, which adds it to the
// CRC before it goes anywhere, so the CRC covers exactly what was output, in
// every mode.
#include "decompress/io.h"

#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/crc32.h"
#include "base/crypt.h"
#include "base/fileio.h"
#include "base/messages.h"

alignas(64) uint8_t work_area[WORK_AREA_SIZE];

uint32_t fin_count;
uint8_t *in_buff_ptr;
uint32_t in_count;
uint8_t vbuff_in[VBUFF_IN_SIZE];
uint8_t *vinptr = vbuff_in;
int32_t vcount;

uint32_t fout_count;
uint8_t *out_buff_ptr;
uint8_t *voutptr = vout_buff;
uint32_t scgr_count;

uint32_t bufsize = 0x2000;
uint32_t pbufsize = 0x1000;
uint8_t *buffer = work_area + 0x1000;

uint32_t crc = 0xFFFFFFFFu;

namespace {

// Memory modes.
const uint8_t *mem_data;      // non-null: entry input comes from here
uint32_t mem_left;
std::vector<uint8_t> *capture_sink;

// Reads up to n bytes of entry data into dst: from memory in memory mode,
// otherwise from the archive (decrypted when the entry is encrypted).
// Returns the count read, 0 at the end.
inline uint32_t read_entry(uint8_t *dst, uint32_t n) {
    if (mem_data) {
        if (n > mem_left) n = mem_left;
        std::memcpy(dst, mem_data, n);
        mem_data += n;
        mem_left -= n;
        return n;
    }
    return DREAD_SCRAMBLE(dst, n);
}

}  // namespace

void io_memory_input(const uint8_t *data, uint32_t size) {
    static const uint8_t empty = 0;
    if (data == nullptr && size == 0) {
        mem_data = nullptr;
        mem_left = 0;
        return;
    }
    mem_data = data ? data : &empty;
    mem_left = data ? size : 0;
}

void io_capture_output(std::vector<uint8_t> *sink) { capture_sink = sink; }

void io_buffers_init(uint32_t size) {
    if (in_buff && out_buff) return;
    if (size < 0x800) size = 0x800;
    if (size > IO_DEFAULT_BUFF_SIZE) size = IO_DEFAULT_BUFF_SIZE;
    in_buff = static_cast<uint8_t *>(SEG_ALLOC(size));
    out_buff = static_cast<uint8_t *>(SEG_ALLOC(size));
    if (!in_buff || !out_buff) std::abort();
    in_buff_size = size;
    out_buff_size = size;
}

// ---------------------------------------------------------------------------
// Stored entries
// ---------------------------------------------------------------------------

void unstore(uint32_t csize, uint32_t usize) {
    PR_TYPE(extracting);
    fout_count = usize;
    uint32_t remaining = csize;
    uint32_t n = in_buff_size;
    // The compressed size decides how much is output; the CRC check of the
    // caller judges whether it was the right amount.
    while (remaining != 0) {
        if (remaining < n) n = remaining;
        uint32_t got = read_entry(in_buff, n);
        if (got == 0) break;
        remaining -= got;
        DWRITE_TEST(in_buff, got);
    }
}

// ---------------------------------------------------------------------------
// Input path
// ---------------------------------------------------------------------------

uint32_t get_more() {
    if (in_count == 0) {
        if (fin_count == 0) return 0;
        uint32_t n = in_buff_size;
        if (fin_count < n) n = fin_count;
        in_buff_ptr = in_buff;
        in_count = read_entry(in_buff, n);
        if (in_count == 0) return 0;
        fin_count -= in_count;
    }
    uint32_t n = in_count < VBUFF_IN_SIZE ? in_count : VBUFF_IN_SIZE;
    std::memcpy(vbuff_in, in_buff_ptr, n);
    vinptr = vbuff_in;
    in_count -= n;
    in_buff_ptr += n;
    return n;
}

int get_byte() {
    if (--vcount < 0) {
        vcount = static_cast<int32_t>(get_more()) - 1;
        if (vcount < 0) {
            // Stay at "empty" so that every further call also ends at once.
            vcount = 0;
            return -1;
        }
    }
    return *vinptr++;
}

// ---------------------------------------------------------------------------
// Output path
// ---------------------------------------------------------------------------

void FLUSH(const uint8_t *src, uint32_t count) {
    uint8_t *const end = out_buff + out_buff_size;
    while (count != 0) {
        uint32_t room = static_cast<uint32_t>(end - out_buff_ptr);
        uint32_t n = room < count ? room : count;
        std::memcpy(out_buff_ptr, src, n);
        out_buff_ptr += n;
        src += n;
        count -= n;
        if (out_buff_ptr == end) {
            flush_out();
            out_buff_ptr = out_buff;
        }
    }
}

void flush_out() {
    DWRITE_TEST(out_buff, static_cast<uint32_t>(out_buff_ptr - out_buff));
}

void flush_vout() {
    FLUSH(vout_buff, static_cast<uint32_t>(voutptr - vout_buff));
    voutptr = vout_buff;
}

void FLUSH_SCGR_BUFF1(uint32_t count) {
    uint32_t left = fout_count - scgr_count;
    if (left < count) count = left;
    scgr_count += count;
    FLUSH(buffer, count);
}

void flush_scgr_buff() {
    FLUSH_SCGR_BUFF1(bufsize);
    // Keep the last pbufsize bytes as history and whatever the engine wrote
    // past the flushed part; source and destination may overlap.
    std::memmove(etab, etab + bufsize, pbufsize + WINDOW_MARGIN);
}

void DWRITE_TEST(const uint8_t *buf, uint32_t count) {
    if (count == 0) return;
    crc = CALC_CRC(buf, count, crc);
    if (capture_sink) {
        capture_sink->insert(capture_sink->end(), buf, buf + count);
        return;
    }
    if (more) {
        more_output(buf, count);
        return;
    }
    uint32_t written = DWRITE(out_file.handle, buf, count);
    // Only a file being extracted counts a short write as a full disk; the
    // null device, the console and the printer are allowed to drop output.
    if (written != count && option == 0) disk_full();
}

void disk_full() {
    CLOSE_DELETE(&out_file);
    ABORT2(disk_full_msg, out_file.name, 50);
}
