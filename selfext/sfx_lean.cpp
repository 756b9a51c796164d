// Lean stand-ins for two routines of the shared libraries, linked ahead of them.
//
// The self-extractor carries no decryption (an encrypted entry is decoded as it
// stands and fails its CRC check) and uses the CRC-32 routine with the 16-entry
// table, so neither the cipher nor the large CRC tables are part of the stub.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/crc32.h"
#include "base/crypt.h"
#include "base/fileio.h"

uint32_t DREAD_SCRAMBLE(void *buf, uint32_t count) { return DREAD_ZIP(buf, count); }

uint32_t CALC_CRC(const void *bytes, size_t count, uint32_t reg) {
  return CALC_CRC_NIBBLE(bytes, count, reg);
}

// The decoders' test hooks keep a std::vector, which is all that would tie the
// stub to the C++ runtime library at run time. The program never fills one, so
// plain allocation functions and a length error that ends the process are
// enough, and the stub needs only the C library. (Sanitizer and fuzzing builds
// keep their own allocation functions.)
#if SFX_LEAN_RUNTIME
void *operator new(size_t size) {
  void *p = malloc(size != 0 ? size : 1);
  if (p == nullptr) abort();
  return p;
}
void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }

namespace std {
[[noreturn]] void __throw_length_error(const char *) { abort(); }
}  // namespace std
#endif
