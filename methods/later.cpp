// methods/later.cpp - glue between the suite's I/O paths and the decoding libraries.
//
// How it works. Every library here decodes a stream piece by piece: it takes
// some input, writes some output and keeps its window and bit position in its
// own context between calls. decode_later runs one loop for all of them:
//
//   input   the rest of in_buff that get_more left there, or a refill of
//           in_buff through get_more (which never reads past the entry's
//           compressed size and decrypts when the entry is encrypted)
//   output  straight into out_buff from out_buff_ptr, cut so that the total
//           never passes the uncompressed size; a full out_buff goes through
//           flush_out (CRC and output mode) and starts again
//   probe   once the uncompressed size is reached, the stream is asked for
//           more into a small scratch area that is never output: any byte
//           there means the stream is longer than the entry says
//
// Each library sits behind one record of three routines (begin, step, end);
// a step reports how much it consumed and produced and whether the stream
// ended or is damaged.
//
// Traps.
//  - A library may hold decoded bytes back after taking the last input byte
//    (zlib's pending output, ISA-L's copy buffer, bzip2's last block), so the
//    end of the input is not the end of the stream: the loop keeps calling
//    until the library reports the end, or a call neither consumes nor
//    produces anything, which with no input left means the data ends early.
//  - LZMA in ZIP is not an .lzma file: 2 bytes of version, 2 bytes of
//    properties size, then the properties, then the raw stream. The end
//    marker is optional whatever flag bit 1 says; liblzma's extended LZMA1
//    filter accepts both once it knows the uncompressed size.
//  - An LZMA dictionary larger than the entry is never needed, so it is cut to
//    the entry's size: a 4 GiB dictionary in the properties of a small entry
//    does not make the extractor ask for 4 GiB.
#include "methods/later.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#if CINCH_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/fileio.h"
#include "decompress/io.h"

char *inflating = nullptr;
char *decoding = nullptr;

namespace {

// ---------------------------------------------------------------------------
// One step of a library decoder
// ---------------------------------------------------------------------------

enum step_result { STEP_MORE, STEP_END, STEP_ERROR };

// A step takes in[0..*in_len) and out[0..*out_len) and leaves in *in_len and
// *out_len what it consumed and produced. `last` is set when no input follows
// the bytes given.
struct engine {
    int (*begin)(uint16_t flags, uint64_t usize);  // a later_status
    step_result (*step)(const uint8_t *in, size_t *in_len, uint8_t *out, size_t *out_len,
                        bool last);
};

// ---------------------------------------------------------------------------
// Deflate: zlib
// ---------------------------------------------------------------------------

// The context lives for the whole run and is reset for every entry; inflateEnd
// runs at exit.
struct zlib_context {
    z_stream s{};
    bool ready = false;
    ~zlib_context() {
        if (ready) inflateEnd(&s);
    }
} zlib_ctx;

int zlib_begin(uint16_t, uint64_t) {
    if (!zlib_ctx.ready) {
        // windowBits -15: a raw Deflate stream with a 32K window
        if (inflateInit2(&zlib_ctx.s, -15) != Z_OK) return LATER_NO_MEMORY;
        zlib_ctx.ready = true;
        return LATER_OK;
    }
    return inflateReset(&zlib_ctx.s) == Z_OK ? LATER_OK : LATER_NO_MEMORY;
}

step_result zlib_step(const uint8_t *in, size_t *in_len, uint8_t *out, size_t *out_len, bool) {
    z_stream &s = zlib_ctx.s;
    s.next_in = const_cast<Bytef *>(in);
    s.avail_in = static_cast<uInt>(*in_len);
    s.next_out = out;
    s.avail_out = static_cast<uInt>(*out_len);
    int r = inflate(&s, Z_NO_FLUSH);
    *in_len -= s.avail_in;
    *out_len -= s.avail_out;
    if (r == Z_STREAM_END) return STEP_END;
    // Z_BUF_ERROR only says that no progress was possible; the loop judges it.
    if (r == Z_OK || r == Z_BUF_ERROR) return STEP_MORE;
    return STEP_ERROR;  // Z_DATA_ERROR, Z_MEM_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
}

constexpr engine zlib_engine = {zlib_begin, zlib_step};

// ---------------------------------------------------------------------------
// Deflate: ISA-L
// ---------------------------------------------------------------------------

#if CINCH_HAVE_ISAL
// The state holds two 32K history buffers and the decoding tables, about
// 100K: allocated once, on the first Deflate entry.
struct isal_context {
    inflate_state *s = nullptr;
    ~isal_context() { std::free(s); }
} isal_ctx;

int isal_begin(uint16_t, uint64_t) {
    if (!isal_ctx.s) {
        isal_ctx.s = static_cast<inflate_state *>(std::malloc(sizeof(inflate_state)));
        if (!isal_ctx.s) return LATER_NO_MEMORY;
    }
    isal_inflate_init(isal_ctx.s);
    isal_ctx.s->crc_flag = ISAL_DEFLATE;  // raw Deflate; the CRC is the output path's
    isal_ctx.s->hist_bits = 0;            // the full 32K window
    return LATER_OK;
}

step_result isal_step(const uint8_t *in, size_t *in_len, uint8_t *out, size_t *out_len, bool) {
    inflate_state &s = *isal_ctx.s;
    s.next_in = const_cast<uint8_t *>(in);
    s.avail_in = static_cast<uint32_t>(*in_len);
    s.next_out = out;
    s.avail_out = static_cast<uint32_t>(*out_len);
    int r = isal_inflate(&s);
    *out_len -= s.avail_out;
    // Invalid block, symbol or distance. The input count may be left meaningless then (seen
    // wrapped below zero after a distance reaching before the start): none of it counts as used.
    if (r < 0) {
        *in_len = 0;
        return STEP_ERROR;
    }
    *in_len -= s.avail_in;
    // ISAL_BLOCK_FINISH: the last block is decoded and all of it written out.
    return s.block_state == ISAL_BLOCK_FINISH ? STEP_END : STEP_MORE;
}

constexpr engine isal_engine = {isal_begin, isal_step};
int deflate_choice = DEFLATE_ISAL;
#else
int deflate_choice = DEFLATE_ZLIB;
#endif

// ---------------------------------------------------------------------------
// BZip2
// ---------------------------------------------------------------------------

// libbz2 has no reset: a context per entry, ended by the next begin or at exit.
struct bzip2_context {
    bz_stream s{};
    bool ready = false;
    void end() {
        if (ready) BZ2_bzDecompressEnd(&s);
        ready = false;
    }
    ~bzip2_context() { end(); }
} bzip2_ctx;

int bzip2_begin(uint16_t, uint64_t) {
    bzip2_ctx.end();
    bzip2_ctx.s = bz_stream{};
    // verbosity 0, small 0: the fast decoder (at most about 3.6 MB for 900K blocks)
    if (BZ2_bzDecompressInit(&bzip2_ctx.s, 0, 0) != BZ_OK) return LATER_NO_MEMORY;
    bzip2_ctx.ready = true;
    return LATER_OK;
}

step_result bzip2_step(const uint8_t *in, size_t *in_len, uint8_t *out, size_t *out_len, bool) {
    bz_stream &s = bzip2_ctx.s;
    s.next_in = reinterpret_cast<char *>(const_cast<uint8_t *>(in));
    s.avail_in = static_cast<unsigned>(*in_len);
    s.next_out = reinterpret_cast<char *>(out);
    s.avail_out = static_cast<unsigned>(*out_len);
    int r = BZ2_bzDecompress(&s);
    *in_len -= s.avail_in;
    *out_len -= s.avail_out;
    if (r == BZ_STREAM_END) return STEP_END;
    return r == BZ_OK ? STEP_MORE : STEP_ERROR;
}

constexpr engine bzip2_engine = {bzip2_begin, bzip2_step};

// ---------------------------------------------------------------------------
// LZMA and XZ (liblzma)
// ---------------------------------------------------------------------------

// One lzma_stream for both methods: liblzma re-initialises it in place and
// keeps what it can of the previous allocation.
struct lzma_context {
    lzma_stream s = LZMA_STREAM_INIT;
    // Method 14: the 4-byte header and the properties collected before the
    // raw decoder can start.
    uint8_t head[9];
    uint32_t head_have;
    uint64_t usize;
    ~lzma_context() { lzma_end(&s); }
} lzma_ctx;

constexpr uint32_t LZMA_HEAD_SIZE = 4;   // version (2), properties size (2)
constexpr uint32_t LZMA_PROPS_SIZE = 5;  // lc/lp/pb byte, dictionary size (4)

step_result lzma_result(lzma_ret r) {
    if (r == LZMA_STREAM_END) return STEP_END;
    return r == LZMA_OK ? STEP_MORE : STEP_ERROR;
}

// Starts the raw LZMA1 decoder from the collected properties. A later_status.
int lzma_start_raw() {
    const uint8_t *head = lzma_ctx.head;
    // properties size
    if ((head[2] | (head[3] << 8)) != LZMA_PROPS_SIZE) return LATER_DAMAGED;
    // lc/lp/pb: one byte, (pb * 5 + lp) * 9 + lc
    const uint32_t d = head[4];
    if (d >= 9 * 5 * 5) return LATER_DAMAGED;
    lzma_options_lzma opt;
    std::memset(&opt, 0, sizeof opt);
    opt.lc = d % 9;
    opt.lp = (d / 9) % 5;
    opt.pb = d / 45;
    // dictionary size, cut to the entry: a larger one is never reached
    uint64_t dict = static_cast<uint64_t>(head[5]) | (static_cast<uint64_t>(head[6]) << 8) |
                    (static_cast<uint64_t>(head[7]) << 16) | (static_cast<uint64_t>(head[8]) << 24);
    if (dict > lzma_ctx.usize) dict = lzma_ctx.usize;
    if (dict < LZMA_DICT_SIZE_MIN) dict = LZMA_DICT_SIZE_MIN;
    if (dict > LATER_MEMORY_LIMIT) return LATER_NO_MEMORY;
    opt.dict_size = static_cast<uint32_t>(dict);
    // end marker optional: detected after exactly usize bytes
    opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(opt, lzma_ctx.usize);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_ret r = lzma_raw_decoder(&lzma_ctx.s, filters);
    if (r == LZMA_MEM_ERROR) return LATER_NO_MEMORY;
    return r == LZMA_OK ? LATER_OK : LATER_DAMAGED;
}

// One lzma_code call on the given buffers.
step_result lzma_run(const uint8_t *in, size_t *in_len, uint8_t *out, size_t *out_len, bool last) {
    lzma_stream &s = lzma_ctx.s;
    s.next_in = in;
    s.avail_in = *in_len;
    s.next_out = out;
    s.avail_out = *out_len;
    lzma_ret r = lzma_code(&s, last ? LZMA_FINISH : LZMA_RUN);
    *in_len -= s.avail_in;
    *out_len -= s.avail_out;
    return lzma_result(r);
}

int lzma_begin(uint16_t, uint64_t usize) {
    lzma_ctx.head_have = 0;
    lzma_ctx.usize = usize;
    return LATER_OK;
}

step_result lzma_step(const uint8_t *in, size_t *in_len, uint8_t *out, size_t *out_len, bool last) {
    const uint32_t need = LZMA_HEAD_SIZE + LZMA_PROPS_SIZE;
    if (lzma_ctx.head_have < need) {
        // version and properties first, however the input is cut
        size_t take = need - lzma_ctx.head_have;
        if (take > *in_len) take = *in_len;
        std::memcpy(lzma_ctx.head + lzma_ctx.head_have, in, take);
        lzma_ctx.head_have += static_cast<uint32_t>(take);
        *in_len = take;
        *out_len = 0;
        if (lzma_ctx.head_have < need) return STEP_MORE;
        // The properties are read here, so a bad header is damage (or a
        // window we refuse) and is reported as such.
        int status = lzma_start_raw();
        if (status != LATER_OK) return STEP_ERROR;
        return STEP_MORE;
    }
    return lzma_run(in, in_len, out, out_len, last);
}

constexpr engine lzma_engine = {lzma_begin, lzma_step};

int xz_begin(uint16_t, uint64_t) {
    // Concatenated streams and stream padding are allowed, as in .xz files;
    // the integrity check of each block is verified.
    lzma_ret r = lzma_stream_decoder(&lzma_ctx.s, LATER_MEMORY_LIMIT, LZMA_CONCATENATED);
    if (r == LZMA_MEM_ERROR) return LATER_NO_MEMORY;
    return r == LZMA_OK ? LATER_OK : LATER_DAMAGED;
}

constexpr engine xz_engine = {xz_begin, lzma_run};

// ---------------------------------------------------------------------------
// Zstandard
// ---------------------------------------------------------------------------

struct zstd_context {
    ZSTD_DCtx *d = nullptr;
    ~zstd_context() { ZSTD_freeDCtx(d); }
} zstd_ctx;

// log2 of LATER_MEMORY_LIMIT: the largest window a frame may ask for.
constexpr int ZSTD_WINDOW_LOG_LIMIT = 29;
static_assert((1ull << ZSTD_WINDOW_LOG_LIMIT) == LATER_MEMORY_LIMIT);

int zstd_begin(uint16_t, uint64_t) {
    if (!zstd_ctx.d) {
        zstd_ctx.d = ZSTD_createDCtx();
        if (!zstd_ctx.d) return LATER_NO_MEMORY;
        ZSTD_DCtx_setParameter(zstd_ctx.d, ZSTD_d_windowLogMax, ZSTD_WINDOW_LOG_LIMIT);
    }
    ZSTD_DCtx_reset(zstd_ctx.d, ZSTD_reset_session_only);
    return LATER_OK;
}

step_result zstd_step(const uint8_t *in, size_t *in_len, uint8_t *out, size_t *out_len, bool last) {
    ZSTD_inBuffer ib = {in, *in_len, 0};
    ZSTD_outBuffer ob = {out, *out_len, 0};
    size_t r = ZSTD_decompressStream(zstd_ctx.d, &ob, &ib);
    *in_len = ib.pos;
    *out_len = ob.pos;
    if (ZSTD_isError(r)) return STEP_ERROR;
    // 0: a frame is complete and flushed. More frames may follow in the
    // input; the stream ends with the last one.
    if (r == 0 && last && ib.pos == ib.size) return STEP_END;
    return STEP_MORE;
}

constexpr engine zstd_engine = {zstd_begin, zstd_step};

// ---------------------------------------------------------------------------
// The loop
// ---------------------------------------------------------------------------

const engine *engine_for(uint16_t method) {
    switch (method) {
    case METHOD_DEFLATE:
#if CINCH_HAVE_ISAL
        if (deflate_choice == DEFLATE_ISAL) return &isal_engine;
#endif
        return &zlib_engine;
    case METHOD_BZIP2:
        return &bzip2_engine;
    case METHOD_LZMA:
        return &lzma_engine;
    case METHOD_ZSTD:
        return &zstd_engine;
    case METHOD_XZ:
        return &xz_engine;
    default:
        return nullptr;
    }
}

// The next piece of the entry's compressed data: what get_more left in
// in_buff, else a refill (its first part lands in vbuff_in). 0 at the end.
uint32_t next_input(dec_state &s, const uint8_t **piece) {
    if (s.in_count != 0) {
        uint32_t n = s.in_count;
        *piece = s.in_buff_ptr;
        s.in_buff_ptr += n;
        s.in_count = 0;
        return n;
    }
    uint32_t n = get_more(s);
    *piece = s.vbuff_in;
    return n;
}

// Bytes the stream may still decode to without passing usize.
inline size_t room_for(const dec_state &s, uint64_t produced, uint64_t usize) {
    const size_t room = static_cast<size_t>(s.io->out_buff + s.io->out_buff_size - s.out_buff_ptr);
    const uint64_t left = usize - produced;
    return left < room ? static_cast<size_t>(left) : room;
}

int run(dec_state &s, const engine &e, uint64_t usize) {
    uint8_t *const out_buff = s.io->out_buff;
    const uint32_t out_buff_size = s.io->out_buff_size;
    const uint8_t *in = nullptr;
    size_t in_left = 0;
    bool last = false;  // no input follows in_left
    uint64_t produced = 0;
    uint8_t probe[64];
    for (;;) {
        if (in_left == 0 && !last) {
            in_left = next_input(s, &in);
            last = in_left == 0 || (s.fin_count == 0 && s.in_count == 0);
        }
        const bool probing = produced == usize;
        uint8_t *out = probing ? probe : s.out_buff_ptr;
        size_t out_len = probing ? sizeof probe : room_for(s, produced, usize);
        size_t used = in_left;
        const step_result r = e.step(in, &used, out, &out_len, last);
        in += used;
        in_left -= used;
        if (probing) {
            if (out_len != 0) return LATER_DAMAGED;  // longer than the entry says
        } else {
            s.out_buff_ptr += out_len;
            produced += out_len;
            if (s.out_buff_ptr == out_buff + out_buff_size) {
                if (flush_out(s) != DEC_OK) return LATER_DAMAGED;  // the caller sees io.status
                s.out_buff_ptr = out_buff;
            }
        }
        if (r == STEP_ERROR) return LATER_DAMAGED;
        if (r == STEP_END) return produced == usize ? LATER_OK : LATER_DAMAGED;
        // Nothing moved: with input left the library is stuck, without it the
        // data ended before the stream did.
        if (used == 0 && out_len == 0 && (last || in_left != 0)) return LATER_DAMAGED;
    }
}

}  // namespace

int LATER_METHOD(uint16_t method) { return engine_for(method) != nullptr; }

int decode_later(dec_state &s, dec_io &io, uint16_t method, uint16_t flags, uint64_t csize,
                 uint64_t usize) {
    // method routine frame
    PR_TYPE(method == METHOD_DEFLATE ? inflating : decoding);
    dec_frame(s, io, csize, usize);

    const engine *e = engine_for(method);
    if (!e) return LATER_DAMAGED;
    int status = e->begin(flags, usize);
    if (status == LATER_OK) status = run(s, *e, usize);
    flush_out(s);
    return status;
}

int deflate_engine_available(int engine) {
#if CINCH_HAVE_ISAL
    if (engine == DEFLATE_ISAL) return 1;
#endif
    return engine == DEFLATE_ZLIB;
}

int set_deflate_engine(int engine) {
    if (!deflate_engine_available(engine)) return 0;
    deflate_choice = engine;
    return 1;
}

int deflate_engine() { return deflate_choice; }
