// Deflate engines: output bytes per second of ISA-L's isal_inflate and zlib's
// inflate behind the same glue (decode_later over memory: input path, output
// path and CRC included, no file system), on the streams `zip -6` and `zip -1`
// write for text and for partly repetitive binary data. The faster engine is
// the default (bench/README.md). The streams are taken out of archives that
// the `zip` command makes in a scratch directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/zipfmt.h"
#include "decompress/io.h"
#include "methods/later.h"
#include "support/decode_memory.h"
#include "support/support.h"

namespace {

struct Stream {
    std::vector<uint8_t> data;  // the raw Deflate stream
    uint32_t usize = 0;
};

// Partly repetitive binary data: runs of random records repeated with changes.
std::vector<uint8_t> binary_data(size_t n) {
    std::vector<uint8_t> base = testsupport::random_bytes(4096, 3);
    std::vector<uint8_t> noise = testsupport::random_bytes(n, 9);
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (noise[i] & 7) == 0 ? noise[i] : base[(i * 7) % base.size()];
    return v;
}

// The first entry's data of an archive that `zip` makes of the bytes.
Stream zip_stream(const std::vector<uint8_t> &bytes, const char *level) {
    Stream s;
    testsupport::TempDir t;
    testsupport::write_file(t / "data", bytes);
    testsupport::run_program({"/usr/bin/env", "zip", "-q", level, "a.zip", "data"}, "", t.path());
    const std::string zip = testsupport::read_file(t / "a.zip");
    if (zip.size() < LH_SIZE) return s;
    const uint8_t *lh = reinterpret_cast<const uint8_t *>(zip.data());
    if (GET16(lh + LH_METHOD) != METHOD_DEFLATE) return s;
    const size_t start = LH_SIZE + GET16(lh + LH_NAME_LEN) + GET16(lh + LH_EXTRA_LEN);
    const size_t csize = GET32(lh + LH_CSIZE);
    if (start + csize > zip.size()) return s;
    s.data.assign(zip.begin() + static_cast<long>(start),
                  zip.begin() + static_cast<long>(start + csize));
    s.usize = static_cast<uint32_t>(bytes.size());
    return s;
}

const Stream &stream(int kind) {
    static const Stream streams[] = {
        zip_stream(testsupport::text_bytes(16u << 20, 1), "-6"),
        zip_stream(testsupport::text_bytes(16u << 20, 1), "-1"),
        zip_stream(binary_data(16u << 20), "-6"),
    };
    return streams[kind];
}

void BM_Inflate(benchmark::State &state) {
    const int engine = static_cast<int>(state.range(0));
    const Stream &s = stream(static_cast<int>(state.range(1)));
    if (!deflate_engine_available(engine)) {
        state.SkipWithError("engine not in this build");
        return;
    }
    if (s.data.empty()) {
        state.SkipWithError("zip is not installed or made no Deflate entry");
        return;
    }
    static const bool ready = [] {
        CONSOLE().output_handle = open("/dev/null", O_WRONLY);
        return true;
    }();
    (void)ready;
    set_deflate_engine(engine);
    testsupport::MemoryDecoder decoder;
    decoder.out.reserve(s.usize);
    for (auto _ : state) {
        decoder.start(s.data.data(), s.data.size(), s.usize);
        if (decode_later(decoder.state(), decoder.io(), METHOD_DEFLATE, 0, s.data.size(),
                         s.usize) != DEC_OK)
            state.SkipWithError("damaged");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.usize);
}

// engine (0 zlib, 1 ISA-L) x stream (0 text zip -6, 1 text zip -1, 2 binary zip -6)
BENCHMARK(BM_Inflate)
    ->ArgNames({"isal", "stream"})
    ->ArgsProduct({{DEFLATE_ZLIB, DEFLATE_ISAL}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
