// compress/deflate.cpp - Deflate (method 8) through the system's libdeflate, in fixed-size chunks.
#include "compress/deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "base/workers.h"

namespace {

// What deflate_continue appends at most: a byte for the stored block's header bits, then its
// lengths 0000 FFFF.
constexpr size_t CONTINUE_ROOM = 5;

// One chunk of the file and its compressed form. The buffers are made once and kept for the
// worker's next files, and never filled with zeros first: they are written before they are read.
struct Chunk {
    std::unique_ptr<uint8_t[]> in{new uint8_t[DEFLATE_CHUNK_SIZE]};
    uint32_t n = 0;  // bytes of the file in it
    std::unique_ptr<uint8_t[]> out;
    size_t out_room = 0;  // bytes of out
    size_t out_size = 0;  // bytes of out in use
    bool ok = true;
};

// The chunks of one file compressed at once: the file's worker compresses the first and hands
// the others to the pool's threads, then takes back those no thread has started.
struct Batch {
    const std::unique_ptr<Chunk> *chunks;
    uint32_t count;
    int level;
    bool last_is_final;  // the last chunk ends the file's stream
    uint32_t next = 0;   // the first chunk nobody has started
    uint32_t left = 0;   // the chunks not finished
};

}  // namespace

// Compressors, each made for one library level, handed out to one chunk at a time; and the
// threads that compress the chunks of large files, started once for the whole run.
struct DeflatePool {
    std::mutex lock;
    std::condition_variable freed;                              // a compressor came back
    std::vector<std::pair<int, libdeflate_compressor *>> idle;  // level, compressor
    int limit = 1;
    int made = 0;  // in use and idle
    int peak = 0;

    std::mutex batch_lock;               // of everything below
    std::condition_variable work;        // a batch waits for threads (or they are to end)
    std::condition_variable batch_done;  // a batch's last chunk is finished
    std::deque<Batch *> waiting;         // batches with chunks nobody started, oldest first
    std::vector<pthread_t> helpers;      // started at the first batch of more than one chunk
    bool helpers_tried = false;
    bool quit = false;

    ~DeflatePool();
};

DeflatePool *deflate_pool_new(int size) {
    DeflatePool *p = new DeflatePool;
    p->limit = size > 1 ? size : 1;
    return p;
}

void deflate_pool_free(DeflatePool *p) { delete p; }

int deflate_pool_peak(const DeflatePool *p) { return p->peak; }

int deflate_pool_threads(const DeflatePool *p) { return static_cast<int>(p->helpers.size()); }

namespace {

// A compressor of `level` from the pool: an idle one of that level, a new one while the pool has
// room, else one made anew in place of an idle one of another level; else it waits. Null when
// the library has no memory for one.
libdeflate_compressor *pool_take(DeflatePool &p, int level) {
    std::unique_lock<std::mutex> hold(p.lock);
    for (;;) {
        for (size_t i = 0; i < p.idle.size(); ++i) {
            if (p.idle[i].first == level) {
                libdeflate_compressor *c = p.idle[i].second;
                p.idle.erase(p.idle.begin() + static_cast<long>(i));
                return c;
            }
        }
        if (p.made < p.limit) break;
        if (!p.idle.empty()) {
            libdeflate_free_compressor(p.idle.back().second);
            p.idle.pop_back();
            --p.made;
            break;
        }
        p.freed.wait(hold);
    }
    ++p.made;
    if (p.made > p.peak) p.peak = p.made;
    hold.unlock();
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    if (c == nullptr) {
        hold.lock();
        --p.made;
        p.freed.notify_one();
    }
    return c;
}

void pool_give(DeflatePool &p, int level, libdeflate_compressor *c) {
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.idle.emplace_back(level, c);
    }
    p.freed.notify_one();
}

}  // namespace

DeflatePool::~DeflatePool() {
    {
        std::lock_guard<std::mutex> hold(batch_lock);
        quit = true;
    }
    work.notify_all();
    for (pthread_t t : helpers) pthread_join(t, nullptr);
    for (auto &c : idle) libdeflate_free_compressor(c.second);
}

// A worker's chunks, made as a file needs them and kept for the next files, and its own pool of
// compressors for runs without a shared one.
struct DeflateState {
    std::vector<std::unique_ptr<Chunk>> chunks;
    DeflatePool own;
};

void deflate_state_free(DeflateState *s) { delete s; }

uint16_t deflate_flags(int level) {
    if (level == 1) return 6;
    if (level == 2) return 4;
    if (level >= 8) return 2;
    return 0;
}

int deflate_library_level(int level) {
    // Level 6, the default, runs one step up so that its archives are no larger than those of
    // the smallest zlib level while it still takes well under half zlib's time at level 6
    // (measured on a copy of /usr/include, /usr/share/doc and /usr/lib/gcc: bench/README.md).
    // Level 9 takes the library's first near-optimal level, about 2 % smaller again.
    static constexpr int kLevels[10] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10};
    if (level < 1) level = 1;
    if (level > 9) level = 9;
    return kLevels[level];
}

size_t deflate_continue(uint8_t *buf, size_t size) {
    // zlib's inflater walks the stream block by block (Z_BLOCK stops it at each block boundary)
    // to find where the final block's header begins and where the final block ends.
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return 0;
    z.next_in = buf;
    z.avail_in = static_cast<uInt>(size);
    uint8_t scratch[1u << 15];
    uint64_t final_header = UINT64_MAX;  // bit position of the final block's header
    uint64_t end = UINT64_MAX;           // bit position just past the final block
    uint64_t boundary = 0;               // the last block boundary passed
    for (;;) {
        z.next_out = scratch;
        z.avail_out = sizeof scratch;
        const int r = inflate(&z, Z_BLOCK);
        if (r == Z_STREAM_END) break;
        if (r != Z_OK && !(r == Z_BUF_ERROR && z.avail_in != 0)) break;
        if (z.data_type & 128) {
            // Between two blocks: the bits not yet used of the bytes taken are the next header's.
            const uint64_t at = static_cast<uint64_t>(z.total_in) * 8 - (z.data_type & 63);
            if (z.data_type & 64) {
                if (final_header == UINT64_MAX) final_header = boundary;
                end = at;
            } else {
                boundary = at;
            }
        }
    }
    const bool whole = end != UINT64_MAX && z.total_in == size;
    inflateEnd(&z);
    if (!whole || final_header >= end) return 0;
    // Not final any more: its first header bit cleared.
    buf[final_header / 8] &= static_cast<uint8_t>(~(1u << (final_header % 8)));
    // An empty stored block from `end`: three header bits of 0, zero bits to the byte boundary,
    // then the lengths 0000 FFFF.
    size_t at = static_cast<size_t>(end / 8);
    const unsigned used = static_cast<unsigned>(end % 8);
    if (used != 0) {
        buf[at] &= static_cast<uint8_t>((1u << used) - 1);
        ++at;
        if (used > 5) buf[at++] = 0;  // the three header bits do not fit in this byte
    } else {
        buf[at++] = 0;
    }
    buf[at++] = 0x00;
    buf[at++] = 0x00;
    buf[at++] = 0xFF;
    buf[at++] = 0xFF;
    return at;
}

namespace {

// Compresses c.in[0..n) as one whole buffer into c.out, with a compressor of the pool; unless
// `last`, the stream is made to go on (deflate_continue). c.ok tells whether it worked.
void compress_chunk(Chunk &c, DeflatePool &pool, int level, bool last) {
    c.ok = false;
    libdeflate_compressor *comp = pool_take(pool, level);
    if (comp == nullptr) return;
    const size_t room = libdeflate_deflate_compress_bound(comp, c.n) + CONTINUE_ROOM;
    if (c.out_room < room) {
        c.out.reset(new (std::nothrow) uint8_t[room]);
        c.out_room = c.out ? room : 0;
    }
    c.out_size =
        c.out ? libdeflate_deflate_compress(comp, c.in.get(), c.n, c.out.get(), c.out_room) : 0;
    pool_give(pool, level, comp);
    if (c.out_size != 0 && !last) c.out_size = deflate_continue(c.out.get(), c.out_size);
    c.ok = c.out_size != 0;
}

// Starts the next chunk of `b` nobody has started (the batch lock held on entry and on return),
// and takes the batch off the waiting line when it was the last.
void run_next_chunk(DeflatePool &p, Batch &b, std::unique_lock<std::mutex> &hold) {
    const uint32_t i = b.next++;
    if (b.next == b.count) p.waiting.erase(std::find(p.waiting.begin(), p.waiting.end(), &b));
    hold.unlock();
    compress_chunk(*b.chunks[i], p, b.level, b.last_is_final && i + 1 == b.count);
    hold.lock();
    if (--b.left == 0) p.batch_done.notify_all();
}

// A thread of the pool: the oldest batch's next chunk, until the pool ends.
void *helper_main(void *arg) {
    DeflatePool &p = *static_cast<DeflatePool *>(arg);
    std::unique_lock<std::mutex> hold(p.batch_lock);
    for (;;) {
        p.work.wait(hold, [&p] { return p.quit || !p.waiting.empty(); });
        if (p.quit) return nullptr;
        run_next_chunk(p, *p.waiting.front(), hold);
    }
}

// Fills a chunk from the input path; the bytes read.
uint32_t fill(Packer &pk, Chunk &c) {
    c.n = 0;
    while (c.n < DEFLATE_CHUNK_SIZE) {
        const uint32_t got = read_input(pk, c.in.get() + c.n, DEFLATE_CHUNK_SIZE - c.n);
        if (got == 0) break;
        c.n += got;
    }
    return c.n;
}

// Compresses chunks[0..count) at once: the first here, the others on the pool's threads (started
// at the first such batch, one fewer than the pool's compressors, and kept for the run) or here
// when no thread has started them by then.
void compress_batch(DeflateState &s, DeflatePool &pool, uint32_t count, int level,
                    bool last_is_final) {
    if (count == 1) {
        compress_chunk(*s.chunks[0], pool, level, last_is_final);
        return;
    }
    Batch b{s.chunks.data(), count, level, last_is_final};
    b.left = count;
    std::unique_lock<std::mutex> hold(pool.batch_lock);
    if (!pool.helpers_tried) {
        pool.helpers_tried = true;
        pool.helpers.resize(static_cast<size_t>(pool.limit - 1));
        pool.helpers.resize(static_cast<size_t>(
            START_THREADS(pool.helpers.data(), pool.limit - 1, helper_main, &pool)));
    }
    pool.waiting.push_back(&b);
    pool.work.notify_all();
    while (b.next < b.count) run_next_chunk(pool, b, hold);
    pool.batch_done.wait(hold, [&b] { return b.left == 0; });
}

}  // namespace

void deflate_file(Packer &pk, PackEngines &eng, int level) {
    if (!eng.deflate) eng.deflate.reset(new DeflateState);
    DeflateState &s = *eng.deflate;
    pk.result.version = 20;
    pk.result.method = 8;
    pk.result.flags = deflate_flags(level);
    const int lib_level = deflate_library_level(level);
    const uint32_t batch =
        pk.opt.deflate_threads > 1 ? static_cast<uint32_t>(pk.opt.deflate_threads) : 1;
    DeflatePool *pool = pk.opt.deflate_pool;
    if (pool == nullptr) {
        pool = &s.own;
        if (pool->limit < static_cast<int>(batch)) pool->limit = static_cast<int>(batch);
    }
    // One chunk more than a batch is read ahead, to know whether the batch holds the last one.
    // Chunks are made as the file needs them: a small file makes one.
    if (s.chunks.empty()) s.chunks.push_back(std::make_unique<Chunk>());
    bool failed = false;
    uint64_t total = 0;
    fill(pk, *s.chunks[0]);
    uint32_t have = 1;
    bool ended = false;
    while (!ended) {
        while (have < batch + 1) {
            if (s.chunks.size() == have) s.chunks.push_back(std::make_unique<Chunk>());
            if (fill(pk, *s.chunks[have]) == 0) {
                ended = true;
                break;
            }
            ++have;
        }
        const uint32_t count = ended ? have : batch;
        if (!failed) compress_batch(s, *pool, count, lib_level, ended);
        for (uint32_t i = 0; i < count && !failed; ++i) {
            const Chunk &c = *s.chunks[i];
            if (!c.ok) {
                failed = true;
                break;
            }
            put_compressed(pk, c.out.get(), static_cast<uint32_t>(c.out_size));
            total += c.out_size;
        }
        // The chunk read ahead becomes the first of the next batch.
        if (!ended) {
            std::swap(s.chunks[0], s.chunks[batch]);
            have = 1;
        }
    }
    // A stream that failed must never be chosen: the file is stored instead.
    pk.result.size = failed ? UINT64_MAX : pk.result.size + total;
}
