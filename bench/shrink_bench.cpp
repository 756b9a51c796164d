// Shrink and Unshrink speed: input bytes per second for the encoder and
// output bytes per second for the decoder (CRC included), on text, on
// incompressible data (capped table, frequent clears), on a long run of one
// byte (long strings) and on a mix of all three. Set CINCH_BENCH_FILE to a
// file to measure it as well.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "compress/pack.h"
#include "compress/shrink.h"
#include "tests/support/decode_memory.h"
#include "tests/support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum Kind { TEXT, RANDOM, RUN, MIXED, FILE_ENV };

Bytes corpus(Kind kind) {
    switch (kind) {
    case TEXT:
        return testsupport::text_bytes(4u << 20, 1);
    case RANDOM:
        return testsupport::random_bytes(1u << 20, 2);
    case RUN:
        return Bytes(4u << 20, 'x');
    case MIXED: {
        Bytes m = testsupport::text_bytes(2u << 20, 3);
        Bytes r = testsupport::random_bytes(1u << 20, 4);
        m.insert(m.end(), r.begin(), r.end());
        m.insert(m.end(), 1u << 20, 0);
        return m;
    }
    case FILE_ENV: {
        const char *path = std::getenv("CINCH_BENCH_FILE");
        if (!path) return {};
        std::ifstream f(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), {});
    }
    }
    return {};
}

// Text classing only matters for the cap; the mixed corpus is classed by its
// start, as the archiver would.
bool is_text_kind(Kind kind) { return kind == TEXT || kind == RUN || kind == MIXED; }

Bytes shrink_all(const Bytes &data, bool text) {
    static PackEngines engines;
    Bytes out;
    const uint32_t n = static_cast<uint32_t>(data.size());
    pack_memory(engines, PACK_SHRINK, data.data(), n, text, n, &out);
    return out;
}

void BM_Shrink(benchmark::State &state, Kind kind) {
    Bytes data = corpus(kind);
    if (data.empty()) {
        state.SkipWithError("no input (CINCH_BENCH_FILE not set)");
        return;
    }
    Bytes out;
    for (auto _ : state) {
        out = shrink_all(data, is_text_kind(kind));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(data.size()));
    state.counters["ratio"] = static_cast<double>(out.size()) / static_cast<double>(data.size());
}

void BM_Unshrink(benchmark::State &state, Kind kind) {
    Bytes data = corpus(kind);
    if (data.empty()) {
        state.SkipWithError("no input (CINCH_BENCH_FILE not set)");
        return;
    }
    Bytes stream = shrink_all(data, is_text_kind(kind));
    testsupport::MemoryDecoder decoder;
    decoder.out.reserve(data.size());
    for (auto _ : state) {
        decoder.run(1, 0, stream, data.size());
        benchmark::DoNotOptimize(decoder.out.data());
    }
    if (decoder.out != data) state.SkipWithError("round trip failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(data.size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_Shrink, text, TEXT)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Shrink, random, RANDOM)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Shrink, run, RUN)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Shrink, mixed, MIXED)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Shrink, file, FILE_ENV)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unshrink, text, TEXT)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unshrink, random, RANDOM)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unshrink, run, RUN)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unshrink, mixed, MIXED)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unshrink, file, FILE_ENV)->Unit(benchmark::kMillisecond);
