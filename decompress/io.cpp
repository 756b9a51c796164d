// decompress/io.cpp - shared input and output paths of the decoders, stored entries.
//
// Input: entry data is read into io.in_buff in blocks of at most
// io.in_buff_size bytes and never more than the entry has left (fin_count);
// get_more hands it on to vbuff_in in pieces of at most 2046 bytes, which the
// engines consume byte by byte.
//
// Output: engines FLUSH into io.out_buff; every full buffer, and the rest at
// the end of the entry (flush_out), passes DWRITE_TEST, which adds it to the
// CRC and the count before it goes anywhere, so both cover exactly what was
// output, in every mode.
#include "decompress/io.h"

#include <cstring>

void dec_frame(dec_state &s, dec_io &io, uint64_t csize, uint64_t usize) {
    s.io = &io;
    s.fin_count = csize;
    s.fout_count = usize;
    s.in_count = 0;
    s.vcount = 0;
    s.vinptr = s.vbuff_in;
    s.scgr_count = 0;
    s.out_buff_ptr = io.out_buff;
}

// ---------------------------------------------------------------------------
// Stored entries
// ---------------------------------------------------------------------------

int unstore(dec_state &s, dec_io &io, uint64_t csize, uint64_t usize) {
    s.io = &io;
    s.fout_count = usize;
    uint64_t remaining = csize;
    // The compressed size decides how much is output, the output path stops
    // it at the declared size; the caller's CRC and size checks judge the rest.
    while (remaining != 0) {
        uint32_t n = io.in_buff_size;
        if (remaining < n) n = static_cast<uint32_t>(remaining);
        uint32_t got = io.read(io.read_ctx, io.in_buff, n);
        if (got == 0) return io.status != DEC_OK ? io.status : DEC_TRUNCATED;
        remaining -= got;
        if (DWRITE_TEST(io, io.in_buff, got) != DEC_OK) break;
    }
    return io.status;
}

int unstore_entry(dec_state &s, dec_io &io, const dec_entry &entry) {
    return unstore(s, io, entry.csize, entry.usize);
}

// ---------------------------------------------------------------------------
// Input path
// ---------------------------------------------------------------------------

uint32_t get_more(dec_state &s) {
    dec_io &io = *s.io;
    if (s.in_count == 0) {
        if (s.fin_count == 0) return 0;
        uint32_t n = io.in_buff_size;
        if (s.fin_count < n) n = static_cast<uint32_t>(s.fin_count);
        s.in_buff_ptr = io.in_buff;
        s.in_count = io.read(io.read_ctx, io.in_buff, n);
        if (s.in_count == 0) return 0;
        s.fin_count -= s.in_count;
    }
    uint32_t n = s.in_count < VBUFF_IN_SIZE ? s.in_count : VBUFF_IN_SIZE;
    std::memcpy(s.vbuff_in, s.in_buff_ptr, n);
    s.vinptr = s.vbuff_in;
    s.in_count -= n;
    s.in_buff_ptr += n;
    return n;
}

int get_byte(dec_state &s) {
    if (--s.vcount < 0) {
        s.vcount = static_cast<int32_t>(get_more(s)) - 1;
        if (s.vcount < 0) {
            // Stay at "empty" so that every further call also ends at once.
            s.vcount = 0;
            return -1;
        }
    }
    return *s.vinptr++;
}

// ---------------------------------------------------------------------------
// Output path
// ---------------------------------------------------------------------------

int FLUSH(dec_state &s, const uint8_t *src, uint32_t count) {
    dec_io &io = *s.io;
    uint8_t *const end = io.out_buff + io.out_buff_size;
    while (count != 0) {
        uint32_t room = static_cast<uint32_t>(end - s.out_buff_ptr);
        uint32_t n = room < count ? room : count;
        std::memcpy(s.out_buff_ptr, src, n);
        s.out_buff_ptr += n;
        src += n;
        count -= n;
        if (s.out_buff_ptr == end) {
            flush_out(s);
            s.out_buff_ptr = io.out_buff;
        }
    }
    return io.status;
}

int flush_out(dec_state &s) {
    dec_io &io = *s.io;
    return DWRITE_TEST(io, io.out_buff, static_cast<uint32_t>(s.out_buff_ptr - io.out_buff));
}

int FLUSH_SCGR_BUFF1(dec_state &s, uint32_t count) {
    uint64_t left = s.fout_count - s.scgr_count;
    if (left < count) count = static_cast<uint32_t>(left);
    s.scgr_count += count;
    return FLUSH(s, s.buffer, count);
}

int flush_scgr_buff(dec_state &s) {
    int status = FLUSH_SCGR_BUFF1(s, s.bufsize);
    // Keep the last pbufsize bytes as history and whatever the engine wrote
    // past the flushed part; source and destination may overlap.
    std::memmove(window_of(s), window_of(s) + s.bufsize, s.pbufsize + WINDOW_MARGIN);
    return status;
}

int DWRITE_TEST(dec_io &io, const uint8_t *buf, uint32_t count) {
    if (count == 0 || io.status != DEC_OK) return io.status;
    // out_count never passes limit, so room cannot wrap
    const uint64_t room = io.limit - io.out_count;
    const bool over = count > room;
    if (over) count = static_cast<uint32_t>(room);
    if (count != 0) {
        io.crc = io.crc_fn(buf, count, io.crc);
        io.out_count += count;
        if (io.write(io.write_ctx, buf, count) != 0) io.status = DEC_WRITE_FAILED;
    }
    if (over && io.status == DEC_OK) io.status = DEC_OVER_SIZE;
    return io.status;
}
