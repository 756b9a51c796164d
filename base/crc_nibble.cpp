// CRC-32 with a 16-entry table: two 4-bit steps per byte, low nibble first. Same results as
// CALC_CRC with 64 bytes of table, for the self-extractor.
#include "base/crc32.h"

namespace {

constexpr uint32_t nibble_entry(uint32_t n) {
    uint32_t c = n;
    for (int k = 0; k < 4; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    return c;
}

constexpr uint32_t crc_nibble_table[16] = {
    nibble_entry(0),  nibble_entry(1),  nibble_entry(2),  nibble_entry(3),
    nibble_entry(4),  nibble_entry(5),  nibble_entry(6),  nibble_entry(7),
    nibble_entry(8),  nibble_entry(9),  nibble_entry(10), nibble_entry(11),
    nibble_entry(12), nibble_entry(13), nibble_entry(14), nibble_entry(15)};

}  // namespace

uint32_t CALC_CRC_NIBBLE(const void *bytes, size_t count, uint32_t reg) {
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    while (count--) {
        uint32_t b = *p++;
        reg = (reg >> 4) ^ crc_nibble_table[(reg ^ b) & 0x0F];
        reg = (reg >> 4) ^ crc_nibble_table[(reg ^ (b >> 4)) & 0x0F];
    }
    return reg;
}
