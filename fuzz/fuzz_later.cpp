// Fuzz target: the glue of the methods of later programs (Deflate through
// both engines, BZip2, LZMA in its ZIP form, Zstd, XZ) on arbitrary streams.
//
// Input: byte 0 selects the method (and for Deflate the engine), bytes 1..3
// the uncompressed size (little-endian, 24 bits), the rest is the entry's
// data. The glue must never crash, hang or output more than the uncompressed
// size; a stream longer than that size outputs exactly that size; no library
// state is left held after an entry; and the same
// entry decoded twice gives the same bytes and result (no state of one entry
// leaks into the next).
#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/console.h"
#include "methods/later.h"
#include "tests/support/decode_memory.h"

namespace {

struct outcome {
    std::vector<uint8_t> bytes;
    int status;
    uint32_t crc;
};

// One decoder for every run, as in a program; the smallest buffers make for
// more refills.
testsupport::MemoryDecoder decoder(0x800);

outcome run(uint16_t method, const uint8_t *data, uint32_t size, uint32_t usize) {
    outcome o;
    decoder.start(data, size, usize);
    o.status = decode_later(decoder.state(), decoder.io(), method, 0, size, usize);
    o.bytes = decoder.out;
    o.crc = decoder.crc();
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 || size > (1u << 20)) return 0;
    static const bool ready = [] {
        CONSOLE().output_handle = open("/dev/null", O_WRONLY);  // progress words
        return true;
    }();
    (void)ready;
    static const uint16_t methods[] = {METHOD_DEFLATE, METHOD_DEFLATE, METHOD_BZIP2,
                                       METHOD_LZMA,    METHOD_ZSTD,    METHOD_XZ};
    const uint32_t pick = data[0] % (sizeof methods / sizeof methods[0]);
    // choice 0 is Deflate through zlib, choice 1 through the default engine
    set_deflate_engine(pick == 0 ? DEFLATE_ZLIB : DEFLATE_ISAL);
    const uint16_t method = methods[pick];
    const uint32_t usize = data[1] | (data[2] << 8) | (data[3] << 16);
    const uint32_t n = static_cast<uint32_t>(size - 4);

    outcome a = run(method, data + 4, n, usize);
    if (a.bytes.size() > usize) std::abort();
    if (a.status == DEC_OVER_SIZE && a.bytes.size() != usize) std::abort();
    if (later_state_held(decoder.state()) != 0) std::abort();
    outcome b = run(method, data + 4, n, usize);
    if (a.bytes != b.bytes || a.status != b.status || a.crc != b.crc) std::abort();
    return 0;
}
