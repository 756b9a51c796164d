// methods/later.cpp - glue between the suite's I/O paths and the decoding libraries.
//
// How it works. Every library here decodes a stream piece by piece: it takes
// some input, writes some output and keeps its window and bit position in its
// own context between calls. decode_later runs one loop for all of them:
//
//   input   the rest of in_buff that get_more left there, or a refill of
//           in_buff through get_more (which never reads past the entry's
//           compressed size and decrypts when the entry is encrypted)
//   output  straight into out_buff from out_buff_ptr; a full out_buff, and
//           any output past the uncompressed size, goes through flush_out
//           (CRC and output mode), whose DWRITE_TEST outputs nothing past
//           the declared size and stops the entry with DEC_OVER_SIZE there:
//           a stream longer than the entry says is found by its first byte
//           too many
//
// Each library sits behind one record of three routines (begin, step, end);
// a step reports how much it consumed and produced and whether the stream
// ended, is damaged, ran out of input or needs too much memory. `end` frees
// the library's state after every entry, so one entry's window is never held
// while the next one allocates its own: the run needs the largest window of
// any one entry, never the sum. The contexts themselves belong to the decoder
// state (a later_context behind dec_state::library), never to this file, so
// two decoder states decode two entries at once.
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
#include <zstd_errors.h>
#if CINCH_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <cstdlib>
#include <cstring>
#include <new>

#include "decompress/io.h"

char *inflating = nullptr;
char *decoding = nullptr;

namespace {

// ---------------------------------------------------------------------------
// One step of a library decoder
// ---------------------------------------------------------------------------

enum step_result { STEP_MORE, STEP_END, STEP_ERROR, STEP_TRUNCATED, STEP_NO_MEMORY };


// ---------------------------------------------------------------------------
// The libraries' contexts
// ---------------------------------------------------------------------------

// The context of one entry: made by begin, ended by end.
struct zlib_context {
    z_stream s{};
    bool ready = false;
    void end() {
        if (ready) inflateEnd(&s);
        ready = false;
    }
    ~zlib_context() { end(); }
};

#if CINCH_HAVE_ISAL
// The state holds two 32K history buffers and the decoding tables, about
// 100K: allocated by begin, freed by end.
struct isal_context {
    inflate_state *s = nullptr;
    void end() {
        std::free(s);
        s = nullptr;
    }
    ~isal_context() { end(); }
};
#endif

// libbz2 has no reset: a context per entry, ended by end.
struct bzip2_context {
    bz_stream s{};
    bool ready = false;
    void end() {
        if (ready) BZ2_bzDecompressEnd(&s);
        ready = false;
    }
    ~bzip2_context() { end(); }
};

// One lzma_stream for both methods, ended after every entry (lzma_end leaves
// it ready for the next initialisation).
struct lzma_context {
    lzma_stream s = LZMA_STREAM_INIT;
    // Method 14: the 4-byte header and the properties collected before the
    // raw decoder can start.
    uint8_t head[9];
    uint32_t head_have;
    uint64_t usize;
    ~lzma_context() { lzma_end(&s); }
};

struct zstd_context {
    ZSTD_DCtx *d = nullptr;
    void end() {
        ZSTD_freeDCtx(d);
        d = nullptr;
    }
    ~zstd_context() { end(); }
};

// Every library's context, one record per decoder state (dec_state::library): made on the
// first entry of a later method, freed with the decoder state. Each library's own state inside
// it is ended after every entry.
struct later_context {
    zlib_context zlib;
#if CINCH_HAVE_ISAL
    isal_context isal;
#endif
    bzip2_context bzip2;
    lzma_context lzma;
    zstd_context zstd;
};

// A step takes in[0..*in_len) and out[0..*out_len) and leaves in *in_len and
// *out_len what it consumed and produced. `last` is set when no input follows
// the bytes given.
struct engine {
    // DEC_OK, DEC_DAMAGED or DEC_NO_MEMORY
    int (*begin)(later_context &c, uint16_t flags, uint64_t usize);
    step_result (*step)(later_context &c, const uint8_t *in, size_t *in_len, uint8_t *out,
                        size_t *out_len, bool last);
    void (*end)(later_context &c);  // frees the library's state (nothing when none is held)
};

// ---------------------------------------------------------------------------
// Deflate: zlib
// ---------------------------------------------------------------------------


int zlib_begin(later_context &c, uint16_t, uint64_t) {
    c.zlib.end();
    c.zlib.s = z_stream{};
    // windowBits -15: a raw Deflate stream with a 32K window
    if (inflateInit2(&c.zlib.s, -15) != Z_OK) return DEC_NO_MEMORY;
    c.zlib.ready = true;
    return DEC_OK;
}

void zlib_end(later_context &c) { c.zlib.end(); }

step_result zlib_step(later_context &c, const uint8_t *in, size_t *in_len, uint8_t *out, size_t *out_len, bool) {
    z_stream &s = c.zlib.s;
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
    if (r == Z_MEM_ERROR) return STEP_NO_MEMORY;
    return STEP_ERROR;  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
}

constexpr engine zlib_engine = {zlib_begin, zlib_step, zlib_end};

// ---------------------------------------------------------------------------
// Deflate: ISA-L
// ---------------------------------------------------------------------------

#if CINCH_HAVE_ISAL

int isal_begin(later_context &c, uint16_t, uint64_t) {
    if (!c.isal.s) {
        c.isal.s = static_cast<inflate_state *>(std::malloc(sizeof(inflate_state)));
        if (!c.isal.s) return DEC_NO_MEMORY;
    }
    isal_inflate_init(c.isal.s);
    c.isal.s->crc_flag = ISAL_DEFLATE;  // raw Deflate; the CRC is the output path's
    c.isal.s->hist_bits = 0;            // the full 32K window
    return DEC_OK;
}

void isal_end(later_context &c) { c.isal.end(); }

step_result isal_step(later_context &c, const uint8_t *in, size_t *in_len, uint8_t *out, size_t *out_len, bool) {
    inflate_state &s = *c.isal.s;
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

constexpr engine isal_engine = {isal_begin, isal_step, isal_end};
int deflate_choice = DEFLATE_ISAL;
#else
int deflate_choice = DEFLATE_ZLIB;
#endif

// ---------------------------------------------------------------------------
// BZip2
// ---------------------------------------------------------------------------


int bzip2_begin(later_context &c, uint16_t, uint64_t) {
    c.bzip2.end();
    c.bzip2.s = bz_stream{};
    // verbosity 0, small 0: the fast decoder (at most about 3.6 MB for 900K blocks)
    if (BZ2_bzDecompressInit(&c.bzip2.s, 0, 0) != BZ_OK) return DEC_NO_MEMORY;
    c.bzip2.ready = true;
    return DEC_OK;
}

void bzip2_end(later_context &c) { c.bzip2.end(); }

step_result bzip2_step(later_context &c, const uint8_t *in, size_t *in_len, uint8_t *out, size_t *out_len, bool) {
    bz_stream &s = c.bzip2.s;
    s.next_in = reinterpret_cast<char *>(const_cast<uint8_t *>(in));
    s.avail_in = static_cast<unsigned>(*in_len);
    s.next_out = reinterpret_cast<char *>(out);
    s.avail_out = static_cast<unsigned>(*out_len);
    int r = BZ2_bzDecompress(&s);
    *in_len -= s.avail_in;
    *out_len -= s.avail_out;
    if (r == BZ_STREAM_END) return STEP_END;
    if (r == BZ_MEM_ERROR) return STEP_NO_MEMORY;
    return r == BZ_OK ? STEP_MORE : STEP_ERROR;
}

constexpr engine bzip2_engine = {bzip2_begin, bzip2_step, bzip2_end};

// ---------------------------------------------------------------------------
// LZMA and XZ (liblzma)
// ---------------------------------------------------------------------------


void lzma_end_entry(later_context &c) { lzma_end(&c.lzma.s); }

constexpr uint32_t LZMA_HEAD_SIZE = 4;   // version (2), properties size (2)
constexpr uint32_t LZMA_PROPS_SIZE = 5;  // lc/lp/pb byte, dictionary size (4)

step_result lzma_result(lzma_ret r) {
    switch (r) {
    case LZMA_STREAM_END:
        return STEP_END;
    case LZMA_OK:
        return STEP_MORE;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
        return STEP_NO_MEMORY;
    case LZMA_BUF_ERROR:  // no progress possible: the input ended inside the stream
        return STEP_TRUNCATED;
    default:
        return STEP_ERROR;  // LZMA_DATA_ERROR, LZMA_FORMAT_ERROR, LZMA_OPTIONS_ERROR, ...
    }
}

int lzma_status(lzma_ret r) {
    if (r == LZMA_OK) return DEC_OK;
    return r == LZMA_MEM_ERROR || r == LZMA_MEMLIMIT_ERROR ? DEC_NO_MEMORY : DEC_DAMAGED;
}

// Starts the raw LZMA1 decoder from the collected properties. A dec_status.
int lzma_start_raw(later_context &c) {
    const uint8_t *head = c.lzma.head;
    // properties size
    if ((head[2] | (head[3] << 8)) != LZMA_PROPS_SIZE) return DEC_DAMAGED;
    // lc/lp/pb: one byte, (pb * 5 + lp) * 9 + lc
    const uint32_t d = head[4];
    if (d >= 9 * 5 * 5) return DEC_DAMAGED;
    lzma_options_lzma opt;
    std::memset(&opt, 0, sizeof opt);
    opt.lc = d % 9;
    opt.lp = (d / 9) % 5;
    opt.pb = d / 45;
    // dictionary size, cut to the entry: a larger one is never reached
    uint64_t dict = static_cast<uint64_t>(head[5]) | (static_cast<uint64_t>(head[6]) << 8) |
                    (static_cast<uint64_t>(head[7]) << 16) | (static_cast<uint64_t>(head[8]) << 24);
    if (dict > c.lzma.usize) dict = c.lzma.usize;
    if (dict < LZMA_DICT_SIZE_MIN) dict = LZMA_DICT_SIZE_MIN;
    if (dict > LATER_MEMORY_LIMIT) return DEC_NO_MEMORY;
    opt.dict_size = static_cast<uint32_t>(dict);
    // end marker optional: detected after exactly usize bytes
    opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(opt, c.lzma.usize);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    return lzma_status(lzma_raw_decoder(&c.lzma.s, filters));
}

// One lzma_code call on the given buffers.
step_result lzma_run(later_context &c, const uint8_t *in, size_t *in_len, uint8_t *out, size_t *out_len, bool last) {
    lzma_stream &s = c.lzma.s;
    s.next_in = in;
    s.avail_in = *in_len;
    s.next_out = out;
    s.avail_out = *out_len;
    lzma_ret r = lzma_code(&s, last ? LZMA_FINISH : LZMA_RUN);
    *in_len -= s.avail_in;
    *out_len -= s.avail_out;
    return lzma_result(r);
}

int lzma_begin(later_context &c, uint16_t, uint64_t usize) {
    c.lzma.head_have = 0;
    c.lzma.usize = usize;
    return DEC_OK;
}

step_result lzma_step(later_context &c, const uint8_t *in, size_t *in_len, uint8_t *out, size_t *out_len, bool last) {
    const uint32_t need = LZMA_HEAD_SIZE + LZMA_PROPS_SIZE;
    if (c.lzma.head_have < need) {
        // version and properties first, however the input is cut
        size_t take = need - c.lzma.head_have;
        if (take > *in_len) take = *in_len;
        std::memcpy(c.lzma.head + c.lzma.head_have, in, take);
        c.lzma.head_have += static_cast<uint32_t>(take);
        *in_len = take;
        *out_len = 0;
        if (c.lzma.head_have < need) return STEP_MORE;
        // The properties are read here, so a bad header is damage and a
        // dictionary beyond the budget is said to need too much memory.
        const int status = lzma_start_raw(c);
        if (status == DEC_NO_MEMORY) return STEP_NO_MEMORY;
        return status == DEC_OK ? STEP_MORE : STEP_ERROR;
    }
    return lzma_run(c, in, in_len, out, out_len, last);
}

constexpr engine lzma_engine = {lzma_begin, lzma_step, lzma_end_entry};

int xz_begin(later_context &c, uint16_t, uint64_t) {
    // Concatenated streams and stream padding are allowed, as in .xz files;
    // the integrity check of each block is verified. A block whose
    // dictionary passes the budget ends lzma_code with LZMA_MEMLIMIT_ERROR.
    return lzma_status(lzma_stream_decoder(&c.lzma.s, LATER_MEMORY_LIMIT, LZMA_CONCATENATED));
}

constexpr engine xz_engine = {xz_begin, lzma_run, lzma_end_entry};

// ---------------------------------------------------------------------------
// Zstandard
// ---------------------------------------------------------------------------


// log2 of LATER_MEMORY_LIMIT: the largest window a frame may ask for.
constexpr int ZSTD_WINDOW_LOG_LIMIT = 29;
static_assert((1ull << ZSTD_WINDOW_LOG_LIMIT) == LATER_MEMORY_LIMIT);

int zstd_begin(later_context &c, uint16_t, uint64_t) {
    c.zstd.end();
    c.zstd.d = ZSTD_createDCtx();
    if (!c.zstd.d) return DEC_NO_MEMORY;
    ZSTD_DCtx_setParameter(c.zstd.d, ZSTD_d_windowLogMax, ZSTD_WINDOW_LOG_LIMIT);
    return DEC_OK;
}

void zstd_end(later_context &c) { c.zstd.end(); }

step_result zstd_step(later_context &c, const uint8_t *in, size_t *in_len, uint8_t *out, size_t *out_len, bool last) {
    ZSTD_inBuffer ib = {in, *in_len, 0};
    ZSTD_outBuffer ob = {out, *out_len, 0};
    size_t r = ZSTD_decompressStream(c.zstd.d, &ob, &ib);
    *in_len = ib.pos;
    *out_len = ob.pos;
    if (ZSTD_isError(r)) {
        const ZSTD_ErrorCode code = ZSTD_getErrorCode(r);
        if (code == ZSTD_error_frameParameter_windowTooLarge || code == ZSTD_error_memory_allocation)
            return STEP_NO_MEMORY;
        return STEP_ERROR;
    }
    // 0: a frame is complete and flushed. More frames may follow in the
    // input; the stream ends with the last one.
    if (r == 0 && last && ib.pos == ib.size) return STEP_END;
    return STEP_MORE;
}

constexpr engine zstd_engine = {zstd_begin, zstd_step, zstd_end};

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

// Decodes the stream into out_buff. Returns a dec_status: DEC_OK when the
// stream ended (the caller's size check judges where), or what stopped it.
int run(dec_state &s, later_context &c, const engine &e, uint64_t usize) {
    dec_io &io = *s.io;
    uint8_t *const out_buff = io.out_buff;
    uint8_t *const out_end = out_buff + io.out_buff_size;
    const uint8_t *in = nullptr;
    size_t in_left = 0;
    bool last = false;  // no input follows in_left
    uint64_t produced = 0;
    for (;;) {
        if (in_left == 0 && !last) {
            in_left = next_input(s, &in);
            last = in_left == 0 || (s.fin_count == 0 && s.in_count == 0);
        }
        size_t out_len = static_cast<size_t>(out_end - s.out_buff_ptr);
        size_t used = in_left;
        const step_result r = e.step(c, in, &used, s.out_buff_ptr, &out_len, last);
        in += used;
        in_left -= used;
        s.out_buff_ptr += out_len;
        produced += out_len;
        // A full buffer is written out; so is output past the declared size,
        // which the output path cuts and ends with DEC_OVER_SIZE.
        if (s.out_buff_ptr == out_end || produced > usize) {
            if (flush_out(s) != DEC_OK) return io.status;
            s.out_buff_ptr = out_buff;
        }
        switch (r) {
        case STEP_END:
            return DEC_OK;
        case STEP_ERROR:
            return DEC_DAMAGED;
        case STEP_TRUNCATED:
            return DEC_TRUNCATED;
        case STEP_NO_MEMORY:
            return DEC_NO_MEMORY;
        case STEP_MORE:
            break;
        }
        // Nothing moved: without input the data ended before the stream did,
        // with input left the library is stuck on it.
        if (used == 0 && out_len == 0) {
            if (last) return DEC_TRUNCATED;
            if (in_left != 0) return DEC_DAMAGED;
        }
    }
}

// The decoder state's library context, made on first use; null when there is no memory for it.
later_context *context_of(dec_state &s) {
    if (s.library.p == nullptr) {
        auto *c = new (std::nothrow) later_context;
        if (c == nullptr) return nullptr;
        s.library.p = c;
        s.library.free = [](void *p) { delete static_cast<later_context *>(p); };
    }
    return static_cast<later_context *>(s.library.p);
}

}  // namespace

int LATER_METHOD(uint16_t method) { return engine_for(method) != nullptr; }

int decode_later(dec_state &s, dec_io &io, uint16_t method, uint16_t flags, uint64_t csize,
                 uint64_t usize) {
    // method routine frame
    dec_frame(s, io, csize, usize);

    const engine *e = engine_for(method);
    if (!e) return DEC_DAMAGED;
    later_context *c = context_of(s);
    if (!c) return DEC_NO_MEMORY;
    int status = e->begin(*c, flags, usize);
    if (status == DEC_OK) status = run(s, *c, *e, usize);
    e->end(*c);
    if (flush_out(s) != DEC_OK && status == DEC_OK) status = io.status;
    return status;
}

int later_entry(dec_state &s, dec_io &io, const dec_entry &entry) {
    return decode_later(s, io, entry.method, entry.flags, entry.csize, entry.usize);
}

int later_state_held(const dec_state &s) {
    if (s.library.p == nullptr) return 0;
    const later_context &c = *static_cast<const later_context *>(s.library.p);
    int held = c.zlib.ready + c.bzip2.ready + (c.zstd.d != nullptr) +
               (c.lzma.s.internal != nullptr);
#if CINCH_HAVE_ISAL
    held += c.isal.s != nullptr;
#endif
    return held;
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
