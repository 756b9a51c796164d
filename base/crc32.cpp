// CRC-32, table-driven, sixteen bytes per step.
//
// The byte-at-a-time form is reg = (reg >> 8) ^ T[(reg ^ b) & 0xFF]. Slicing extends it: with
// tables T_k[n] = the CRC of byte n followed by k zero bytes, sixteen input bytes fold into the
// register with sixteen independent lookups XORed together, which keeps the loop free of the serial
// dependency of the byte form. Tables are computed at compile time; the first is the standard ZIP
// table that the encryption key update also uses.
#include "base/crc32.h"

#include <array>
#include <cstring>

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

uint32_t CALC_CRC(const void *bytes, size_t count, uint32_t reg) {
  const uint8_t *p = static_cast<const uint8_t *>(bytes);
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
