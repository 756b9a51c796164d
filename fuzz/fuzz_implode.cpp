// Implode encoder fuzz target: the first byte chooses the class (bit 0: text,
// so 8K mode from 5632 bytes on), the rest is the file. Checks that two runs
// give the same bytes, that the plain and the fast search agree, and that the
// project's decoder gives the file back with its CRC.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/crc32.h"
#include "compress/implode.h"
#include "compress/pack.h"
#include "tests/support/decode_memory.h"

namespace {

std::vector<uint8_t> implode(const uint8_t *data, uint32_t size, bool text, int fast,
                             uint16_t *flags) {
    // One encoder state for every run: nothing may carry over from the file before.
    static PackEngines engines;
    std::vector<uint8_t> out;
    engines.implode_fast_search = fast;
    const PackResult r = pack_memory(engines, PACK_IMPLODE, data, size, text, size, &out);
    *flags = r.flags;
    if (r.size != out.size()) std::abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    const bool text = data[0] & 1;
    const uint8_t *file = data + 1;
    const uint32_t n = static_cast<uint32_t>(size - 1);

    uint16_t flags = 0, flags2 = 0, flags3 = 0;
    const std::vector<uint8_t> a = implode(file, n, text, 1, &flags);
    const std::vector<uint8_t> b = implode(file, n, text, 1, &flags2);
    const std::vector<uint8_t> c = implode(file, n, text, 0, &flags3);
    if (a != b || a != c || flags != flags2 || flags != flags3) std::abort();

    static testsupport::MemoryDecoder decoder;
    decoder.run(6, flags, a, n);
    const std::vector<uint8_t> &back = decoder.out;
    if (back.size() != n || (n && std::memcmp(back.data(), file, n) != 0)) std::abort();
    if (~decoder.crc() != ~CALC_CRC(file, n, 0xFFFFFFFFu)) std::abort();
    return 0;
}
