// CALC_CRC throughput on a 64 KiB buffer (the size of the programs' I/O blocks), next to the
// small-table variant of the self-extractor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "base/crc32.h"

namespace {

// The fixed nonzero seed gives the same bytes on every run; from zero, the xorshift steps would
// yield only zeros.
std::vector<uint8_t> buffer(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 2463534242u;
    for (auto &b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return v;
}

void BM_CalcCrc(benchmark::State &state) {
    std::vector<uint8_t> data = buffer(static_cast<size_t>(state.range(0)));
    uint32_t reg = 0xFFFFFFFFu;
    for (auto _ : state) {
        // Each pass continues from the previous register, so no call's result can be reused for
        // the next.
        reg = CALC_CRC(data.data(), data.size(), reg);
        benchmark::DoNotOptimize(reg);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// The second size is 62,471 bytes, 7 more than a multiple of 8, so an uneven tail is timed too.
BENCHMARK(BM_CalcCrc)->Arg(65536)->Arg(61 * 1024 + 7);

void BM_CalcCrcNibble(benchmark::State &state) {
    std::vector<uint8_t> data = buffer(65536);
    uint32_t reg = 0xFFFFFFFFu;
    for (auto _ : state) {
        reg = CALC_CRC_NIBBLE(data.data(), data.size(), reg);
        benchmark::DoNotOptimize(reg);
    }
    // No Arg is registered here, so this literal must match the buffer size above.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_CalcCrcNibble);

}  // namespace
