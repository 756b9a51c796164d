// Fuzz target for the Deflate64 decoder. Bytes 0..2 are the entry's uncompressed size
// (little-endian, 24 bits), the rest is the entry's data. The decoder must never touch memory
// outside its tables, window and buffers, never hang, never output more than the uncompressed
// size (a stream longer than that outputs exactly that size), answer with one of its results,
// and decode the same input the same way twice.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/support/decode_memory.h"

namespace {

// One decoder for every run, as in a program; the smallest buffers make for more refills.
testsupport::MemoryDecoder decoder(0x800);

struct outcome {
    std::vector<uint8_t> bytes;
    int status;
};

outcome run(const uint8_t *data, uint32_t size, uint32_t usize) {
    const int status = decoder.run(9, 0, data, size, usize);
    return {decoder.out, status};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || size > (1u << 20)) return 0;
    const uint32_t usize = data[0] | (data[1] << 8) | (data[2] << 16);
    const uint32_t n = static_cast<uint32_t>(size - 3);

    const outcome a = run(data + 3, n, usize);
    if (a.bytes.size() > usize) std::abort();
    if (a.status == DEC_OVER_SIZE && a.bytes.size() != usize) std::abort();
    if (a.status != DEC_OK && a.status != DEC_DAMAGED && a.status != DEC_TRUNCATED &&
        a.status != DEC_OVER_SIZE)
        std::abort();
    const outcome b = run(data + 3, n, usize);
    if (a.bytes != b.bytes || a.status != b.status) std::abort();
    return 0;
}
