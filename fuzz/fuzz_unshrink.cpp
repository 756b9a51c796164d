// Fuzz target: the unshrink decoder on arbitrary shrunk entries.
//
// The whole input is the entry's data. Decoding must never read or write
// outside its tables, must end (at most one string per 9-bit code, each no
// longer than the table allows), and must decode the same entry twice to the
// same bytes, so that nothing of one entry leaks into the next.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/support/decode_memory.h"

namespace {

// One decoder for every run, as in a program; the smallest input buffer
// makes for more refills.
testsupport::MemoryDecoder decoder(0x800);

std::vector<uint8_t> run(const uint8_t *data, uint32_t size, uint32_t *crc_out) {
    decoder.run(1, 0, data, size, 0);
    *crc_out = decoder.crc();
    return decoder.out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > (1u << 18)) return 0;
    uint32_t crc1, crc2;
    std::vector<uint8_t> a = run(data, static_cast<uint32_t>(size), &crc1);
    if (a.size() > (size * 8 / 9 + 1) * 7938) std::abort();
    std::vector<uint8_t> b = run(data, static_cast<uint32_t>(size), &crc2);
    if (a != b || crc1 != crc2) std::abort();
    return 0;
}
