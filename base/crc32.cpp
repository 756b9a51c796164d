// CRC-32: table-driven, sixteen bytes per step, and carry-less folding for long buffers.
//
// The byte-at-a-time form is reg = (reg >> 8) ^ T[(reg ^ b) & 0xFF]. Slicing extends it: with
// tables T_k[n] = the CRC of byte n followed by k zero bytes, sixteen input bytes fold into the
// register with sixteen independent lookups XORed together, which keeps the loop free of the serial
// dependency of the byte form. Tables are computed at compile time; the first is the standard ZIP
// table that the encryption key update also uses.
//
// On processors with carry-less multiplication, long buffers go through folding instead: the
// message is a polynomial over GF(2), and a 128-bit block A followed by L more bits contributes
// A * x^L mod P. Folding replaces A by its two 64-bit halves multiplied by the constants
// x^(L+64) mod P and x^L mod P (precomputed for a distance of 512 bits, four blocks in flight,
// and of 128 bits), XORed into the block at that distance. What remains is one 128-bit value with
// the same CRC as everything folded into it, finished with the table.
#include "base/crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define CINCH_CRC_CLMUL 1
#endif

namespace {

using slice_tables = std::array<std::array<uint32_t, 256>, 16>;

constexpr slice_tables make_tables() {
    slice_tables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (int k = 1; k < 16; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}

constexpr slice_tables tables = make_tables();
static_assert(tables[0][1] == 0x77073096u && tables[0][255] == 0x2D02EF8Du, "CRC table");

inline uint32_t load32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// Exposed as a plain array for CRC_STEP (and the key update of the encryption).
const uint32_t crc_table[256] = {
#define R(i) tables[0][i]
#define R4(i) R(i), R(i + 1), R(i + 2), R(i + 3)
#define R16(i) R4(i), R4(i + 4), R4(i + 8), R4(i + 12)
#define R64(i) R16(i), R16(i + 16), R16(i + 32), R16(i + 48)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R16
#undef R4
#undef R
};

namespace {

uint32_t crc_slices(const uint8_t *p, size_t count, uint32_t reg) {
    const auto &t = tables;
    while (count >= 16) {
        uint32_t a = load32(p) ^ reg;
        uint32_t b = load32(p + 4);
        uint32_t c = load32(p + 8);
        uint32_t d = load32(p + 12);
        reg = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
              t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
              t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
              t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
        p += 16;
        count -= 16;
    }
    while (count--) reg = (reg >> 8) ^ t[0][(reg ^ *p++) & 0xFF];
    return reg;
}

#ifdef CINCH_CRC_CLMUL
__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

inline __m128i load(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// REQUIRES: count >= 64.
__attribute__((target("pclmul,sse2"))) uint32_t crc_fold(const uint8_t *p, size_t count,
                                                         uint32_t reg) {
    // Folding constants (powers of x modulo P, bit-reflected) for distances of 512 and 128 bits.
    const __m128i k512 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
    const __m128i k128 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    count -= 64;
    while (count >= 64) {
        x0 = fold(x0, k512, load(p));
        x1 = fold(x1, k512, load(p + 16));
        x2 = fold(x2, k512, load(p + 32));
        x3 = fold(x3, k512, load(p + 48));
        p += 64;
        count -= 64;
    }
    x0 = fold(x0, k128, x1);
    x0 = fold(x0, k128, x2);
    x0 = fold(x0, k128, x3);
    while (count >= 16) {
        x0 = fold(x0, k128, load(p));
        p += 16;
        count -= 16;
    }
    uint8_t rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rest), x0);
    return crc_slices(p, count, crc_slices(rest, 16, 0));
}

bool have_clmul() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    }();
    return have;
}
#endif

}  // namespace

uint32_t CALC_CRC(const void *bytes, size_t count, uint32_t reg) {
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
#ifdef CINCH_CRC_CLMUL
    if (count >= 128 && have_clmul()) return crc_fold(p, count, reg);
#endif
    return crc_slices(p, count, reg);
}
