// The Deflate encoder: a complete stream made to go on (the joint between two chunks) at every bit
// position a stream can end on, damaged streams refused, and chunked files the same for every
// number of threads.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compress/deflate.h"
#include "compress/pack.h"
#include "support/raw_deflate.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Inflates a raw stream that must end with its final block exactly at its last byte; the output,
// or "damaged" with what zlib said.
std::string inflate_all(const Bytes &in) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return "no inflater";
    std::string out;
    z.next_in = const_cast<uint8_t *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int r = Z_OK;
    while (r == Z_OK) {
        uint8_t buf[4096];
        z.next_out = buf;
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<char *>(buf), sizeof buf - z.avail_out);
    }
    const bool whole = r == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? out : "damaged " + std::to_string(r);
}

std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }

// `first` made to go on, followed by a complete stream of `second`, inflates to both.
void expect_joined(const Bytes &first, const Bytes &first_stream, const Bytes &second,
                   const std::string &what) {
    Bytes joined = first_stream;
    joined.resize(first_stream.size() + 5);
    const size_t n = deflate_continue(joined.data(), first_stream.size());
    ASSERT_NE(n, 0u) << what;
    ASSERT_GE(n, first_stream.size()) << what;
    joined.resize(n);
    // It ends with an empty stored block on a byte boundary.
    EXPECT_EQ(joined[n - 4], 0x00) << what;
    EXPECT_EQ(joined[n - 3], 0x00) << what;
    EXPECT_EQ(joined[n - 2], 0xFF) << what;
    EXPECT_EQ(joined[n - 1], 0xFF) << what;
    // Alone it is no longer a finished stream.
    EXPECT_NE(inflate_all(joined).rfind("damaged", 0), std::string::npos) << what;
    const Bytes tail = testsupport::raw_deflate(second, 6);
    joined.insert(joined.end(), tail.begin(), tail.end());
    EXPECT_TRUE(inflate_all(joined) == str(first) + str(second)) << what;
}

// The bit position within its last byte at which a complete stream's final block ends, found by
// inflating it block by block.
unsigned end_bits(const Bytes &stream) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<uint8_t *>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    unsigned bits = 0;
    for (int r = Z_OK; r == Z_OK || r == Z_BUF_ERROR;) {
        uint8_t buf[4096];
        z.next_out = buf;
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_BLOCK);
        if ((z.data_type & (128 | 64)) == (128 | 64))
            bits = static_cast<unsigned>(z.total_in * 8 - (z.data_type & 63)) % 8;
        if (r == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    return bits;
}

// The compressed stream of `data` from a Packer of these settings.
Bytes deflate_with(PackEngines &eng, const Bytes &data, int level, int threads, DeflatePool *pool) {
    PackBuffers bufs;
    Packer pk;
    PackOptions opt;
    opt.deflate_level = level;
    opt.deflate_threads = threads;
    opt.deflate_pool = pool;
    pack_reset(pk, opt, bufs);
    pack_memory_input(pk, data.data(), static_cast<uint32_t>(data.size()));
    Bytes out;
    pk.capture = &out;
    deflate_file(pk, eng, level);
    EXPECT_EQ(pk.result.size, out.size());
    return out;
}

}  // namespace

// Streams of many sizes and kinds end at every one of the eight bit positions of their last byte
// (stored blocks, fixed codes, dynamic codes, several blocks); each is made to go on and another
// stream joined after it inflates to both inputs.
TEST(DeflateJoint, EveryEndingBitPositionGoesOn) {
    const Bytes second = testsupport::text_bytes(3000, 77);
    std::set<unsigned> seen;
    struct Kind {
        const char *label;
        int level, strategy;
        bool random;
    };
    const Kind kinds[] = {{"stored", 0, Z_DEFAULT_STRATEGY, false},
                          {"fixed", 6, Z_FIXED, false},
                          {"dynamic", 6, Z_DEFAULT_STRATEGY, false},
                          {"incompressible", 9, Z_DEFAULT_STRATEGY, true}};
    for (const Kind &k : kinds) {
        for (size_t size :
             {size_t(0), size_t(1), size_t(2), size_t(3), size_t(5), size_t(8), size_t(13),
              size_t(57), size_t(300), size_t(1001), size_t(4099), size_t(70000), size_t(200003)}) {
            const Bytes first = k.random
                                    ? testsupport::random_bytes(size, 5)
                                    : testsupport::text_bytes(size, static_cast<uint32_t>(size));
            const Bytes stream = testsupport::raw_deflate(first, k.level, k.strategy);
            seen.insert(end_bits(stream));
            expect_joined(first, stream, second, std::string(k.label) + " " + std::to_string(size));
        }
    }
    // Every ending position, byte boundary included, was met.
    EXPECT_EQ(seen.size(), 8u);
}

// What is not one complete stream is refused, and nothing is changed or read past its end.
TEST(DeflateJoint, DamagedStreamsAreRefused) {
    const Bytes whole = testsupport::raw_deflate(testsupport::text_bytes(5000, 9), 6);
    Bytes unfinished;  // blocks that never reach a final one (a sync flush, no finish)
    {
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        const Bytes data = testsupport::text_bytes(5000, 9);
        unfinished.resize(deflateBound(&z, data.size()) + 16);
        z.next_in = const_cast<uint8_t *>(data.data());
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = unfinished.data();
        z.avail_out = static_cast<uInt>(unfinished.size());
        deflate(&z, Z_SYNC_FLUSH);
        unfinished.resize(z.total_out);
        deflateEnd(&z);
    }
    Bytes trailing = whole;  // a byte after the final block
    trailing.push_back(0);
    Bytes bad_type = whole;  // block type 3, which does not exist
    bad_type[0] = 0x07;
    struct Case {
        const char *label;
        Bytes stream;
    };
    const Case cases[] = {{"empty", {}},
                          {"cut short", Bytes(whole.begin(), whole.end() - 3)},
                          {"never final", unfinished},
                          {"a byte after the end", trailing},
                          {"bad block type", bad_type}};
    for (const Case &c : cases) {
        Bytes buf = c.stream;
        buf.resize(c.stream.size() + 5, 0xAA);
        EXPECT_EQ(deflate_continue(buf.data(), c.stream.size()), 0u) << c.label;
        EXPECT_TRUE(Bytes(buf.begin(), buf.begin() + static_cast<long>(c.stream.size())) ==
                    c.stream)
            << c.label;
    }
}

// A file of several chunks is one stream whatever the number of threads that compress its chunks,
// at each level, and inflates to the file.
TEST(DeflateChunks, SameStreamForEveryThreadCount) {
    const Bytes data = testsupport::text_bytes(2 * DEFLATE_CHUNK_SIZE + 4321, 41);
    for (int level : {1, 6, 9}) {
        Bytes first;
        for (int threads : {1, 2, 4}) {
            PackEngines eng;
            const Bytes out = deflate_with(eng, data, level, threads, nullptr);
            if (first.empty()) {
                first = out;
                EXPECT_TRUE(inflate_all(out) == str(data)) << "level " << level;
            }
            EXPECT_TRUE(out == first) << "level " << level << ", " << threads << " threads";
        }
    }
}

// Workers deflating large files at once share one pool: never more compressors than the pool's
// size, whatever the workers and threads ask for, compressors of another level made in place of
// idle ones, and every stream is the one a lone worker makes.
TEST(DeflatePool, WorkersShareBoundedCompressors) {
    const Bytes a = testsupport::text_bytes(3 * DEFLATE_CHUNK_SIZE + 99, 7);
    const Bytes b = testsupport::random_bytes(DEFLATE_CHUNK_SIZE + 5, 8);
    struct Case {
        int pool_size, threads;
        int levels[3];  // the level of each worker's files
    };
    const Case cases[] = {{1, 4, {6, 6, 6}}, {3, 4, {1, 6, 1}}, {2, 8, {1, 9, 6}}};
    for (const Case &c : cases) {
        DeflatePool *pool = deflate_pool_new(c.pool_size);
        std::vector<std::thread> workers;
        std::vector<Bytes> got(3 * 2);
        for (int w = 0; w < 3; ++w) {
            workers.emplace_back([&, w] {
                PackEngines eng;
                got[2 * w] = deflate_with(eng, a, c.levels[w], c.threads, pool);
                got[2 * w + 1] = deflate_with(eng, b, c.levels[w], c.threads, pool);
            });
        }
        for (std::thread &t : workers) t.join();
        EXPECT_LE(deflate_pool_peak(pool), c.pool_size);
        deflate_pool_free(pool);
        for (int w = 0; w < 3; ++w) {
            PackEngines lone;
            EXPECT_TRUE(got[2 * w] == deflate_with(lone, a, c.levels[w], 1, nullptr))
                << "pool " << c.pool_size << ", worker " << w;
            EXPECT_TRUE(got[2 * w + 1] == deflate_with(lone, b, c.levels[w], 1, nullptr))
                << "pool " << c.pool_size << ", worker " << w;
        }
    }
}

// Files of more chunks than the pool has threads: their chunks run on threads the pool starts
// once, never more than one fewer than its compressors however many chunks and files come, and
// every stream is the one a lone worker makes.
TEST(DeflatePool, ChunksRunOnThreadsStartedOnce) {
    struct Case {
        int pool_size, threads;
        uint32_t chunks;  // of each file, the last one short
    };
    const Case cases[] = {{2, 2, 9}, {3, 4, 13}, {4, 4, 5}, {1, 3, 4}};
    for (const Case &c : cases) {
        DeflatePool *pool = deflate_pool_new(c.pool_size);
        PackEngines eng;
        for (uint32_t seed : {51u, 52u, 53u}) {
            const Bytes data =
                testsupport::text_bytes((c.chunks - 1) * DEFLATE_CHUNK_SIZE + 777, seed);
            const Bytes got = deflate_with(eng, data, 6, c.threads, pool);
            PackEngines lone;
            EXPECT_TRUE(got == deflate_with(lone, data, 6, 1, nullptr))
                << "pool " << c.pool_size << ", seed " << seed;
        }
        EXPECT_EQ(deflate_pool_threads(pool), c.pool_size - 1) << "pool " << c.pool_size;
        EXPECT_LE(deflate_pool_peak(pool), c.pool_size);
        deflate_pool_free(pool);
    }
}
