// Unreduce speed: output bytes per second for each factor, on text (many
// copies and follower hits) and on incompressible data (literals only).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tests/support/decode_memory.h"
#include "tests/decompress/helper_reducer.h"
#include "tests/support/support.h"

namespace {

void BM_Unreduce(benchmark::State &state, bool text) {
    const int factor = static_cast<int>(state.range(0));
    const size_t size = 4u << 20;
    std::vector<uint8_t> data =
        text ? testsupport::text_bytes(size, 1) : testsupport::random_bytes(size, 1);
    // Reduced once, before the loop, so that only decoding is timed.
    std::vector<uint8_t> stream = reducer::reduce(data, factor);
    testsupport::MemoryDecoder decoder;
    decoder.out.reserve(size);
    for (auto _ : state) {
        // ZIP numbers Reduce factors 1 to 4 as methods 2 to 5, so factor 4 decodes as method 5.
        decoder.run(factor + 1, 0, stream, size);
        benchmark::DoNotOptimize(decoder.out.data());
    }
    // Compared after the loop to keep the check out of the timing; it sees only the last
    // iteration's output.
    if (decoder.out != data) state.SkipWithError("round trip failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    // Compressed over original size: 1 MiB from 4 MiB gives 0.25.
    state.counters["ratio"] = static_cast<double>(stream.size()) / static_cast<double>(size);
}

void BM_UnreduceText(benchmark::State &state) { BM_Unreduce(state, true); }
void BM_UnreduceRandom(benchmark::State &state) { BM_Unreduce(state, false); }

}  // namespace

// DenseRange includes both ends: factors 1, 2, 3 and 4 each get a run, read through
// state.range(0).
BENCHMARK(BM_UnreduceText)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnreduceRandom)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);
