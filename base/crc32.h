// CRC-32 of the ZIP format: the reflected CRC-32 polynomial 0xEDB88320, register preset to all
// ones by the caller, the stored value being the complement of the final register.
//
// CALC_CRC keeps no state: the caller holds the register and passes it back with the next block,
// so blocks of any size may be fed in any number of calls with the same result.
#pragma once

#include <cstddef>
#include <cstdint>

// The standard 256-entry table: crc_table[n] is n after eight shift-and-conditional-XOR steps.
extern const uint32_t crc_table[256];

// One CRC step on one byte (the key update of the traditional encryption uses it too).
inline uint32_t CRC_STEP(uint32_t reg, uint8_t b) {
    return (reg >> 8) ^ crc_table[(reg ^ b) & 0xFF];
}

// CALC_CRC: the register after feeding count bytes; a count of 0 returns the register unchanged.
// Table-driven (sixteen bytes per step); long buffers use carry-less multiplication where the
// processor has it. Every path gives the same register.
uint32_t CALC_CRC(const void *bytes, size_t count, uint32_t reg);

// CALC_CRC_NIBBLE: the same function with a 16-entry table, two 4-bit steps per byte (small code
// and data for the self-extractor). Results are identical to CALC_CRC.
uint32_t CALC_CRC_NIBBLE(const void *bytes, size_t count, uint32_t reg);
