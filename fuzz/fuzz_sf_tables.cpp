// Fuzz target: packed Shannon-Fano trees from arbitrary bytes.
//
// Input: byte 0 picks the symbol count (bit 0: 256, else 64); the rest is a
// packed tree. Checks that reading never overruns, that an accepted tree has
// every length in 1..16, that a tree filling the code space exactly gets
// prefix-free codes, and that whenever the 8-bit tables claim to be exact they
// do decode every code of the tree back to its symbol.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "decompress/sf_tables.h"

namespace {

const uint8_t *src;
size_t src_left;
// The decoder's tables under test.
SfTables sf;

int next_byte(void *) {
    if (src_left == 0) return -1;
    src_left--;
    return *src++;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint16_t n = (data[0] & 1) ? 256 : 64;
    src = data + 1;
    src_left = size - 1;

    uint8_t lens[256];
    if (READ_SF_TABLES(lens, n, next_byte, nullptr) != 0) return 0;
    uint32_t used = 0;
    for (uint32_t s = 0; s < n; s++) {
        check(lens[s] >= 1 && lens[s] <= 16);
        used += 1u << (16 - lens[s]);
    }

    uint16_t codes[256];
    uint8_t scratch[SF_SCRATCH_SIZE];
    GEN_TABLE(codes, lens, scratch, n);

    if (used == 65536) {
        // complete: codes fit their lengths and no code is a prefix of another
        static uint8_t hits[65536];
        std::memset(hits, 0, sizeof hits);
        for (uint32_t s = 0; s < n; s++) {
            check(codes[s] < (1u << lens[s]));
            for (uint32_t i = codes[s]; i < 65536; i += 1u << lens[s]) check(++hits[i] == 1);
        }
    }

    // Use the tree as the literal tree, and its first 64 symbols (or the
    // tree itself) as length and distance trees.
    std::memset(&sf, 0, sizeof sf);
    sf.minrep = (data[0] & 2) ? 3 : 2;
    std::memcpy(sf.len_lens, lens, 64);
    std::memcpy(sf.len_codes, codes, 64 * sizeof(uint16_t));
    std::memcpy(sf.dist_lens, lens, 64);
    std::memcpy(sf.dist_codes, codes, 64 * sizeof(uint16_t));
    gen_decode_tabs(sf);
    bool with_lit = n == 256;
    if (with_lit) {
        std::memcpy(sf.lit_lens, lens, 256);
        std::memcpy(sf.lit_codes, codes, 256 * sizeof(uint16_t));
        gen_ncode_tabs(sf);
    }
    if (!sf_fast_tables_exact(sf, with_lit)) return 0;

    // the tables claim exactness: every literal code must come back
    for (uint32_t s = 0; with_lit && s < 256; s++) {
        for (uint32_t tail : {0u, 0xFFFFu, 0x5A5Au}) {
            uint32_t stream =
                (sf.lit_codes[s] & ((1u << sf.lit_lens[s]) - 1)) | (tail << sf.lit_lens[s]);
            uint32_t b = stream & 0xFF, value, bits;
            if (b == 0) {
                sf_entry e = sf.lit_dec4[(stream >> 8) & 0xFF];
                value = e.value, bits = 8u + e.bits;
            } else if (sf.lit_dec1[b].value < 0x80) {
                value = sf.lit_dec1[b].value, bits = sf.lit_dec1[b].bits;
            } else if ((b & 0x3F) == 0) {
                sf_entry e = sf.lit_dec3[(stream >> 6) & 0xFF];
                value = e.value, bits = 6u + e.bits;
            } else {
                sf_entry e = sf.lit_dec2[(stream >> 4) & 0xFF];
                value = e.value, bits = 4u + e.bits;
            }
            check(value == s && bits == sf.lit_lens[s]);
        }
    }
    return 0;
}
