// Unreduce speed: output bytes per second for each factor, on text (many
// copies and follower hits) and on incompressible data (literals only).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "decompress/io.h"
#include "decompress/unreduce.h"
#include "tests/decompress/helper_reducer.h"
#include "tests/support/support.h"

namespace {

void BM_Unreduce(benchmark::State &state, bool text) {
    const int factor = static_cast<int>(state.range(0));
    const size_t size = 4u << 20;
    std::vector<uint8_t> data = text ? testsupport::text_bytes(size, 1) : testsupport::random_bytes(size, 1);
    std::vector<uint8_t> stream = reducer::reduce(data, factor);
    std::vector<uint8_t> out;
    out.reserve(size);
    io_buffers_init();
    io_capture_output(&out);
    for (auto _ : state) {
        out.clear();
        io_memory_input(stream.data(), static_cast<uint32_t>(stream.size()));
        crc = 0xFFFFFFFFu;
        expand_file(factor, static_cast<uint32_t>(stream.size()), static_cast<uint32_t>(size));
        benchmark::DoNotOptimize(out.data());
    }
    io_capture_output(nullptr);
    io_memory_input(nullptr, 0);
    if (out != data) state.SkipWithError("round trip failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    state.counters["ratio"] = static_cast<double>(stream.size()) / static_cast<double>(size);
}

void BM_UnreduceText(benchmark::State &state) { BM_Unreduce(state, true); }
void BM_UnreduceRandom(benchmark::State &state) { BM_Unreduce(state, false); }

}  // namespace

BENCHMARK(BM_UnreduceText)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnreduceRandom)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);
