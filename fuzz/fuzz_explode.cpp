// Fuzz target: the explode engine on arbitrary imploded entries.
//
// Input: byte 0 = general-purpose flags (bits 1 and 2 are used), bytes 1..2 =
// uncompressed size (little-endian, times 16 so that many window parts are
// reached), the rest = the entry's data. The engine must never read or write
// outside its buffers, never output more than the uncompressed size, and
// decode the same entry twice to the same bytes (no state leaks from one
// entry into the next).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/support/decode_memory.h"

namespace {

// One decoder for every run, as in a program; the smallest input buffer
// makes for more refills.
testsupport::MemoryDecoder decoder(0x800);

std::vector<uint8_t> run(uint16_t flags, const uint8_t *data, uint32_t size, uint32_t usize,
                         uint32_t *crc_out) {
    decoder.run(6, flags, data, size, usize);
    *crc_out = decoder.crc();
    return decoder.out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || size > (1u << 20)) return 0;
    uint16_t flags = data[0];
    uint32_t usize = (data[1] | (data[2] << 8)) * 16u;
    uint32_t crc1, crc2;
    std::vector<uint8_t> a = run(flags, data + 3, static_cast<uint32_t>(size - 3), usize, &crc1);
    if (a.size() > usize) std::abort();
    std::vector<uint8_t> b = run(flags, data + 3, static_cast<uint32_t>(size - 3), usize, &crc2);
    if (a != b || crc1 != crc2) std::abort();
    return 0;
}
