// Fuzz target for the Reduced decoder. The first byte picks the factor
// (low 2 bits) and the entry size (the other bits times 4096, plus 1); the
// rest is the entry's data. The decoder must never touch memory outside its
// tables and window, never output more than the entry size, and decode the
// same input the same way twice.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/support/decode_memory.h"

namespace {

// One decoder for every run, as in a program.
testsupport::MemoryDecoder decoder;

std::vector<uint8_t> run(int factor, const uint8_t *data, uint32_t size, uint32_t usize) {
    decoder.run(factor + 1, 0, data, size, usize);
    return decoder.out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const int factor = 1 + (data[0] & 3);
    const uint32_t usize = (static_cast<uint32_t>(data[0] >> 2) * 4096u) + 1;
    const uint8_t *body = data + 1;
    const uint32_t n = static_cast<uint32_t>(size - 1);

    std::vector<uint8_t> a = run(factor, body, n, usize);
    if (a.size() > usize) std::abort();
    std::vector<uint8_t> b = run(factor, body, n, usize);
    if (a != b) std::abort();
    return 0;
}
