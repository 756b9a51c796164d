// CRC-32: known values, split feeding, and the small-table variant.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/crc32.h"

namespace {

// Bit-at-a-time reference.
uint32_t reference(const uint8_t *p, size_t n, uint32_t reg) {
    // The register is taken and returned as is, with no complement at either end, so results
    // compare directly with those of the tested functions.
    for (size_t i = 0; i < n; ++i) {
        reg ^= p[i];
        for (int k = 0; k < 8; ++k) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
    return reg;
}

using crc_fn = uint32_t (*)(const void *, size_t, uint32_t);
// Both functions share one signature, so the same checks run over each.
const crc_fn kVariants[] = {CALC_CRC, CALC_CRC_NIBBLE};

TEST(Crc32, KnownValues) {
    struct {
        const char *text;
        uint32_t stored;
    } cases[] = {
        {"", 0x00000000u},
        {"123456789", 0xCBF43926u},
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (crc_fn f : kVariants) {
        // The stored value is the complement of the final register. For empty text the register
        // stays 0xFFFFFFFF, which gives 0.
        for (auto &c : cases)
            EXPECT_EQ(~f(c.text, strlen(c.text), 0xFFFFFFFFu), c.stored) << c.text;
        EXPECT_EQ(f("123456789", 9, 0xFFFFFFFFu), 0x340BC6D9u);  // the register before complement
        EXPECT_EQ(f("x", 0, 0x12345678u), 0x12345678u);          // count 0: unchanged
    }
    EXPECT_EQ(crc_table[0], 0u);
    // Index 128 has only its top bit set: seven shifts bring it down to 1, and the eighth step
    // shifts it out and leaves the polynomial.
    EXPECT_EQ(crc_table[128], 0xEDB88320u);
    EXPECT_EQ(CRC_STEP(0xFFFFFFFFu, '1'),
              reference(reinterpret_cast<const uint8_t *>("1"), 1, 0xFFFFFFFFu));
}

TEST(Crc32, EveryLengthAndAlignmentMatchesTheReference) {
    std::vector<uint8_t> data(70000);
    std::mt19937 rng(99);
    for (auto &b : data) b = static_cast<uint8_t>(rng());
    for (crc_fn f : kVariants) {
        // Eight offsets cover each start position within an 8-byte word. Lengths go one by one up
        // to 140, then in steps of 37 up to 584.
        for (size_t off = 0; off < 8; ++off)
            for (size_t n = 0; n <= 600; n += (n < 140 ? 1 : 37))
                EXPECT_EQ(f(data.data() + off, n, 0xFFFFFFFFu),
                          reference(data.data() + off, n, 0xFFFFFFFFu))
                    << "off " << off << " n " << n;
        // A count of 65535 is processed completely, as are larger ones.
        EXPECT_EQ(f(data.data(), 65535, 0xFFFFFFFFu), reference(data.data(), 65535, 0xFFFFFFFFu));
        // Starting one byte in, 69999 bytes end exactly at the end of the 70000-byte buffer.
        EXPECT_EQ(f(data.data() + 1, 69999, 0), reference(data.data() + 1, 69999, 0));
    }
}

TEST(Crc32, SplitFeedingGivesTheSameRegister) {
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + (i >> 7));
    uint32_t whole = CALC_CRC(data.data(), data.size(), 0xFFFFFFFFu);
    std::mt19937 rng(5);
    for (int round = 0; round < 50; ++round) {
        uint32_t reg = 0xFFFFFFFFu;
        size_t pos = 0;
        while (pos < data.size()) {
            // The piece may be empty, which must leave the register unchanged; the loop then draws
            // again. The limit keeps the last piece inside the data.
            size_t n = std::min<size_t>(rng() % 40, data.size() - pos);
            // Even rounds use CALC_CRC and odd ones CALC_CRC_NIBBLE, and both must reach the
            // register CALC_CRC gave in one call.
            reg = (round % 2 ? CALC_CRC_NIBBLE : CALC_CRC)(data.data() + pos, n, reg);
            pos += n;
        }
        EXPECT_EQ(reg, whole);
    }
}

}  // namespace
