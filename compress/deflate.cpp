// compress/deflate.cpp - Deflate (method 8) through the system's zlib, in fixed-size chunks.
#include "compress/deflate.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t DICT = 1u << 15;  // the window a chunk is primed with

// One chunk of the file and its compressed form, with the stream that makes it.
struct Chunk {
    std::vector<uint8_t> in;  // CHUNK_SIZE bytes of room
    uint32_t n = 0;           // bytes of the file in it
    std::vector<uint8_t> out;
    z_stream z{};
    int level = 0;  // the level z was made for; 0: not made yet
    bool ok = true;
    Chunk() : in(DEFLATE_CHUNK_SIZE) {}
    ~Chunk() {
        if (level != 0) deflateEnd(&z);
    }
    Chunk(const Chunk &) = delete;
    Chunk &operator=(const Chunk &) = delete;
};

}  // namespace

// A worker's chunks, made as a file needs them and kept for the next files, and the primer of
// the next chunk (the last bytes of the one before).
struct DeflateState {
    std::vector<std::unique_ptr<Chunk>> chunks;
    uint8_t dict[DICT];
    uint32_t dict_len = 0;
};

void deflate_state_free(DeflateState *s) { delete s; }

uint16_t deflate_flags(int level) {
    if (level == 1) return 6;
    if (level == 2) return 4;
    if (level >= 8) return 2;
    return 0;
}

namespace {

// Compresses c.in[0..n) primed with dict, ending on a byte boundary with a sync flush (a non-final
// empty stored block), or with the final block when `last`. c.ok tells whether it worked.
void compress_chunk(Chunk &c, int level, const uint8_t *dict, uint32_t dict_len, bool last) {
    c.ok = false;
    if (c.level != level) {
        if (c.level != 0) deflateEnd(&c.z);
        c.level = 0;
        c.z = z_stream{};
        if (deflateInit2(&c.z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
        c.level = level;
    } else if (deflateReset(&c.z) != Z_OK) {
        return;
    }
    if (dict_len != 0 && deflateSetDictionary(&c.z, dict, dict_len) != Z_OK) return;
    c.out.resize(deflateBound(&c.z, c.n) + 64);
    c.z.next_in = c.in.data();
    c.z.avail_in = c.n;
    size_t done = 0;
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        c.z.next_out = c.out.data() + done;
        c.z.avail_out = static_cast<uInt>(c.out.size() - done);
        const int r = deflate(&c.z, flush);
        if (r == Z_STREAM_ERROR) return;
        done = c.out.size() - c.z.avail_out;
        if (last ? r == Z_STREAM_END : (c.z.avail_in == 0 && c.z.avail_out != 0)) break;
        c.out.resize(c.out.size() + (1u << 16));
    }
    c.out.resize(done);
    c.ok = true;
}

// Fills a chunk from the input path; the bytes read.
uint32_t fill(Packer &pk, Chunk &c) {
    c.n = 0;
    while (c.n < DEFLATE_CHUNK_SIZE) {
        const uint32_t got = read_input(pk, c.in.data() + c.n, DEFLATE_CHUNK_SIZE - c.n);
        if (got == 0) break;
        c.n += got;
    }
    return c.n;
}

// Compresses chunks[0..count) at once, each primed with the end of the one before (the first with
// the primer kept from the last batch): on threads of their own, or here when the system refuses
// a thread.
void compress_batch(DeflateState &s, uint32_t count, int level, bool last_is_final) {
    std::vector<std::thread> threads;
    threads.reserve(count);
    auto run = [&s, count, level, last_is_final](uint32_t i) {
        const Chunk *prev = i == 0 ? nullptr : s.chunks[i - 1].get();
        const uint8_t *dict = s.dict;
        uint32_t dict_len = s.dict_len;
        if (prev) {
            dict_len = prev->n < DICT ? prev->n : DICT;
            dict = prev->in.data() + prev->n - dict_len;
        }
        compress_chunk(*s.chunks[i], level, dict, dict_len, last_is_final && i + 1 == count);
    };
    for (uint32_t i = 1; i < count; ++i) {
        try {
            threads.emplace_back(run, i);
        } catch (const std::system_error &) {
            run(i);
        }
    }
    run(0);
    for (std::thread &t : threads) t.join();
}

}  // namespace

void deflate_file(Packer &pk, PackEngines &eng, int level) {
    if (!eng.deflate) eng.deflate.reset(new DeflateState);
    DeflateState &s = *eng.deflate;
    pk.result.version = 20;
    pk.result.method = 8;
    pk.result.flags = deflate_flags(level);
    const uint32_t batch = pk.opt.deflate_threads > 1 ? static_cast<uint32_t>(pk.opt.deflate_threads) : 1;
    // One chunk more than a batch is read ahead, to know whether the batch holds the last one.
    while (s.chunks.size() < batch + 1) s.chunks.push_back(std::make_unique<Chunk>());
    s.dict_len = 0;
    bool failed = false;
    uint64_t total = 0;
    fill(pk, *s.chunks[0]);
    uint32_t have = 1;
    bool ended = false;
    while (!ended) {
        while (have < batch + 1) {
            if (fill(pk, *s.chunks[have]) == 0) {
                ended = true;
                break;
            }
            ++have;
        }
        const uint32_t count = ended ? have : batch;
        if (!failed) compress_batch(s, count, level, ended);
        for (uint32_t i = 0; i < count && !failed; ++i) {
            const Chunk &c = *s.chunks[i];
            if (!c.ok) {
                failed = true;
                break;
            }
            if (!c.out.empty()) put_compressed(pk, c.out.data(), static_cast<uint32_t>(c.out.size()));
            total += c.out.size();
        }
        // The primer of the next batch: the end of this batch's last chunk.
        const Chunk &tail = *s.chunks[count - 1];
        s.dict_len = tail.n < DICT ? tail.n : DICT;
        std::memcpy(s.dict, tail.in.data() + tail.n - s.dict_len, s.dict_len);
        // The chunk read ahead becomes the first of the next batch.
        if (!ended) {
            std::swap(s.chunks[0], s.chunks[batch]);
            have = 1;
        }
    }
    // A stream that failed must never be chosen: the file is stored instead.
    pk.result.size = failed ? UINT64_MAX : pk.result.size + total;
}
