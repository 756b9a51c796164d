// Lean stand-ins for two routines of the shared libraries, linked ahead of them.
//
// The self-extractor carries no decryption (an encrypted entry is decoded as it
// stands and fails its CRC check) and uses the CRC-32 routine with the 16-entry
// table, so neither the cipher nor the large CRC tables are part of the stub.
#include <cstddef>
#include <cstdint>

#include "base/crc32.h"
#include "base/crypt.h"
#include "base/fileio.h"

uint32_t DREAD_SCRAMBLE(void *buf, uint32_t count) { return DREAD_ZIP(buf, count); }

uint32_t CALC_CRC(const void *bytes, size_t count, uint32_t reg) {
  return CALC_CRC_NIBBLE(bytes, count, reg);
}
