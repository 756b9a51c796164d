// Explode speed: output bytes per second on streams of the archiver's three
// tree sets (8K text, 4K text, 4K binary) and on a stream whose trees need the
// wide tables. Streams come from the implode encoder over memory; the decode
// runs over memory too, so the figure is the engine, the shared I/O paths and
// the CRC, without the file system.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdint>
#include <vector>

#include "base/console.h"
#include "compress/implode.h"
#include "compress/pack.h"
#include "tests/support/decode_memory.h"

namespace {

// Deterministic data: xorshift bytes, and text made of words and line ends.
uint32_t next_random(uint32_t &x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}
std::vector<uint8_t> random_data(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (uint8_t &b : v) b = static_cast<uint8_t>(next_random(seed) >> 7);
    return v;
}
std::vector<uint8_t> text_data(size_t n, uint32_t seed) {
    static const char *const words[] = {
        "the ",       "of ",   "archive ", "entry ",      "and ",    "file ",
        "directory ", "to ",   "a ",       "compressed ", "size ",   "is ",
        "header ",    "in ",   "name ",    "data ",       "offset ", "for ",
        "version ",   "with ", "\n",       "method ",     "crc ",    "window "};
    std::vector<uint8_t> v;
    v.reserve(n);
    while (v.size() < n)
        for (const char *c = words[next_random(seed) % (sizeof words / sizeof words[0])];
             *c && v.size() < n; c++)
            v.push_back(static_cast<uint8_t>(*c));
    return v;
}

// LSB-first bit writer for the hand-built stream.
struct Bits {
    std::vector<uint8_t> bytes;
    uint32_t used = 8;  // bits used in the last byte
    void put(uint32_t value, uint32_t count) {
        for (uint32_t i = 0; i < count; i++) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() = static_cast<uint8_t>(bytes.back() | (((value >> i) & 1u) << used));
            used++;
        }
    }
    void put_byte(uint8_t b) { put(b, 8); }
};

struct Imploded {
    std::vector<uint8_t> data;
    uint16_t flags;
};

Imploded implode_memory(const std::vector<uint8_t> &in, int text) {
    Imploded z;
    PackEngines engines;
    const uint32_t n = static_cast<uint32_t>(in.size());
    z.flags = pack_memory(engines, PACK_IMPLODE, in.data(), n, text, n, &z.data).flags;
    return z;
}

void decode_loop(benchmark::State &state, const Imploded &z, const std::vector<uint8_t> &want) {
    testsupport::MemoryDecoder decoder;
    decoder.out.reserve(want.size());
    for (auto _ : state) {
        decoder.run(6, z.flags, z.data, want.size());
        benchmark::DoNotOptimize(decoder.out.data());
    }
    if (decoder.out != want) state.SkipWithError("round trip failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(want.size()));
    state.counters["ratio"] = static_cast<double>(z.data.size()) / static_cast<double>(want.size());
}

constexpr size_t kSize = 4u << 20;

// 8K dictionary, literal tree (text of 5632 bytes or more)
void BM_ExplodeText8K(benchmark::State &state) {
    std::vector<uint8_t> data = text_data(kSize, 1);
    decode_loop(state, implode_memory(data, 1), data);
}

// 4K dictionary, binary trees, on data that is partly repetitive
void BM_ExplodeBinary4K(benchmark::State &state) {
    std::vector<uint8_t> data = random_data(kSize, 2);
    for (size_t i = 0; i < data.size(); i++)
        if ((i / 4096) % 2 == 0) data[i] = static_cast<uint8_t>(data[i] % 5);
    decode_loop(state, implode_memory(data, 0), data);
}

// Incompressible data: nearly all literals
void BM_ExplodeRandom(benchmark::State &state) {
    std::vector<uint8_t> data = random_data(kSize, 3);
    decode_loop(state, implode_memory(data, 0), data);
}

// The same text stream with its literal tree replaced by one of 8-bit codes
// (literals 0x80 and up get short codes), so the entry takes the wide tables.
// Built by hand: literal tree of 256 x 8 bits, the 8K length and distance
// trees, then literals only.
void BM_ExplodeWideTables(benchmark::State &state) {
    std::vector<uint8_t> data = text_data(kSize, 4);
    Bits w;
    w.put_byte(15);
    for (int i = 0; i < 16; i++) w.put_byte(0xF7);
    const uint8_t len_tree[] = {12,   0x01, 0x22, 0x23, 0x14, 0x15, 0x36,
                                0x37, 0x68, 0x89, 0x9A, 0xDB, 0x3C, 0x05};
    const uint8_t dist_tree[] = {6, 0x12, 0x23, 0x14, 0xE5, 0xF6, 0x96, 0xF7};
    for (uint8_t b : len_tree) w.put_byte(b);
    for (uint8_t b : dist_tree) w.put_byte(b);
    for (uint8_t c : data) {
        // 256 codes of 8 bits: symbol s has code 255 - s, first bit = top bit
        uint32_t code = 255u - c, rev = 0;
        for (int k = 0; k < 8; k++) rev |= ((code >> k) & 1u) << (7 - k);
        w.put(1, 1);
        w.put(rev, 8);
    }
    Imploded z{w.bytes, 6};
    decode_loop(state, z, data);
}

}  // namespace

BENCHMARK(BM_ExplodeText8K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExplodeBinary4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExplodeRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExplodeWideTables)->Unit(benchmark::kMillisecond);
