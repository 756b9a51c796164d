// Deflate (method 8) in the self-extractor, through zlib.
//
// zlib is the system's shared library (libz.so.1), so the stub carries only this glue. The entry's
// data is read into in_buff, never past its compressed size; zlib inflates it into out_buff, and
// every part of out_buff it fills passes DWRITE_TEST, as the output of every method does: the CRC,
// the count and the output mode are the output path's, and the first byte past the declared size
// ends the entry (DEC_OVER_SIZE), so no stream can make the stub write more than the entry says.
#include <zlib.h>

#include "decompress/io.h"
#include "selfext/selfext.h"

namespace selfext {

int inflate_entry(dec_state &, dec_io &io, const dec_entry &entry) {
    z_stream z{};  // null allocators: zlib's own
    // window bits -15: raw Deflate (no zlib or gzip wrapper) with a window of 32 KiB
    if (inflateInit2(&z, -15) != Z_OK) return DEC_NO_MEMORY;
    uint64_t unread = entry.csize;
    int status = DEC_OK;
    for (;;) {
        if (z.avail_in == 0 && unread != 0) {
            const uint32_t want = unread < io.in_buff_size ? static_cast<uint32_t>(unread)
                                                           : io.in_buff_size;
            const uint32_t got = io.read(io.read_ctx, io.in_buff, want);
            unread = got == 0 ? 0 : unread - got;  // a failed read ends the data
            z.next_in = io.in_buff;
            z.avail_in = got;
        }
        z.next_out = io.out_buff;
        z.avail_out = io.out_buff_size;
        const int r = inflate(&z, Z_NO_FLUSH);
        const uint32_t made = io.out_buff_size - z.avail_out;
        if (DWRITE_TEST(io, io.out_buff, made) != DEC_OK) {
            status = io.status;
            break;
        }
        if (r == Z_STREAM_END) break;
        if (r == Z_MEM_ERROR) {
            status = DEC_NO_MEMORY;
            break;
        }
        // Z_BUF_ERROR only says that nothing could move: judged below
        if (r != Z_OK && r != Z_BUF_ERROR) {
            status = DEC_DAMAGED;  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
            break;
        }
        if (made == 0 && z.avail_in == 0 && unread == 0) {
            status = DEC_TRUNCATED;  // the data ended before the stream did
            break;
        }
    }
    inflateEnd(&z);
    return status;
}

}  // namespace selfext
