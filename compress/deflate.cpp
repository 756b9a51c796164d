// compress/deflate.cpp - Deflate (method 8) through the system's zlib.
#include "compress/deflate.h"

#include <zlib.h>

#include <cstdint>

namespace {

constexpr uint32_t STAGE = 1u << 16;  // bytes handed to zlib, and taken from it, at a time

}  // namespace

struct DeflateState {
    z_stream z{};
    int level = 0;  // the level z was made for; 0: not made yet
    uint8_t in[STAGE];
    uint8_t out[STAGE];
    ~DeflateState() {
        if (level != 0) deflateEnd(&z);
    }
};

void deflate_state_free(DeflateState *s) { delete s; }

uint16_t deflate_flags(int level) {
    if (level == 1) return 6;
    if (level == 2) return 4;
    if (level >= 8) return 2;
    return 0;
}

namespace {

// A stream for this level, made once per worker and level, reset for every file.
bool ready(DeflateState &s, int level) {
    if (s.level == level) return deflateReset(&s.z) == Z_OK;
    if (s.level != 0) deflateEnd(&s.z);
    s.level = 0;
    s.z = z_stream{};
    if (deflateInit2(&s.z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    s.level = level;
    return true;
}

// Runs deflate over what s.z holds with `flush`, sending every output byte on. The bytes sent,
// or -1 when the library fails.
int64_t pump(Packer &pk, DeflateState &s, int flush) {
    int64_t sent = 0;
    for (;;) {
        s.z.next_out = s.out;
        s.z.avail_out = STAGE;
        const int r = deflate(&s.z, flush);
        if (r == Z_STREAM_ERROR) return -1;
        const uint32_t n = STAGE - s.z.avail_out;
        if (n != 0) put_compressed(pk, s.out, n);
        sent += n;
        if (flush == Z_FINISH ? r == Z_STREAM_END : s.z.avail_out != 0) return sent;
    }
}

}  // namespace

void deflate_file(Packer &pk, PackEngines &eng, int level) {
    if (!eng.deflate) eng.deflate.reset(new DeflateState);
    DeflateState &s = *eng.deflate;
    pk.result.version = 20;
    pk.result.method = 8;
    pk.result.flags = deflate_flags(level);
    bool failed = !ready(s, level);
    uint64_t total = 0;
    for (;;) {
        const uint32_t n = read_input(pk, s.in, STAGE);
        if (failed) {
            if (n == 0) break;
            continue;  // the rest is read for its CRC only
        }
        s.z.next_in = s.in;
        s.z.avail_in = n;
        const int64_t sent = pump(pk, s, n == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (sent < 0) failed = true;
        else total += static_cast<uint64_t>(sent);
        if (n == 0) break;
    }
    // A stream that failed must never be chosen: the file is stored instead.
    pk.result.size = failed ? UINT64_MAX : pk.result.size + total;
}
