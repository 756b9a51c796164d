// Fuzz target for the Reduced decoder. The first byte picks the factor
// (low 2 bits) and the entry size (the other bits times 4096, plus 1); the
// rest is the entry's data. The decoder must never touch memory outside its
// tables and window, never output more than the entry size, and decode the
// same input the same way twice.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "decompress/io.h"
#include "decompress/unreduce.h"

namespace {

std::vector<uint8_t> run(int factor, const uint8_t *data, uint32_t size, uint32_t usize) {
    std::vector<uint8_t> out;
    static const uint8_t none = 0;
    io_memory_input(size ? data : &none, size);
    io_capture_output(&out);
    crc = 0xFFFFFFFFu;
    expand_file(factor, size, usize);
    io_capture_output(nullptr);
    io_memory_input(nullptr, 0);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    io_buffers_init();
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
