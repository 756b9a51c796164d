// Fuzz target: the shrink encoder, checked by the decoder.
//
// Input: byte 0 selects the text class (bit 0) and whether the directory
// size is reported as 0x6000 or more (bit 1, so that the first checkpoint's
// cap can be switched off for small inputs); the rest is the file. The
// encoder must give the same bytes twice (no state carried over from the run
// before), and the decoder must restore the file exactly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compress/pack.h"
#include "compress/shrink.h"
#include "tests/support/decode_memory.h"

namespace {

std::vector<uint8_t> shrink(const uint8_t *data, uint32_t size, int text, uint32_t u) {
    // One encoder state for every run: nothing may carry over from the file before.
    static PackEngines engines;
    std::vector<uint8_t> out;
    const PackResult r = pack_memory(engines, PACK_SHRINK, data, size, text, u, &out,
                                     4096);  // small blocks: more refills
    if (r.size != out.size() || r.method != 1) std::abort();
    return out;
}

std::vector<uint8_t> unshrink(const std::vector<uint8_t> &packed, uint32_t usize) {
    static testsupport::MemoryDecoder decoder(0x800);
    decoder.run(1, 0, packed, usize);
    return decoder.out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    const int text = data[0] & 1;
    const uint32_t n = static_cast<uint32_t>(size - 1);
    const uint32_t u = (data[0] & 2) ? n + 0x6000 : n;
    std::vector<uint8_t> a = shrink(data + 1, n, text, u);
    std::vector<uint8_t> b = shrink(data + 1, n, text, u);
    if (a != b) std::abort();
    std::vector<uint8_t> back = unshrink(a, n);
    if (back.size() != n || (n && std::memcmp(back.data(), data + 1, n) != 0)) std::abort();
    return 0;
}
