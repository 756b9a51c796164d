// base/aes_extra.h - the AES encryption extra field (tag 0x9901) of an entry of method 99.
//
// An AES-encrypted entry says method 99 in its headers; the extra field holds the method its
// data was compressed with:
//
//   offset  size  field
//   0       2     tag 0x9901
//   2       2     data size: 7
//   4       2     vendor version: 1 (AE-1, CRC-32 kept) or 2 (AE-2, CRC-32 zero, not checked)
//   6       2     vendor id "AE"
//   8       1     key strength: 1 AES-128, 2 AES-192, 3 AES-256
//   9       2     the real compression method
//
// The entry's data is then: salt (8, 12 or 16 bytes by strength), a 2-byte password verifier,
// the encrypted compressed data, a 10-byte authentication code.
//
// Parsing only: the cipher is the extractor's (methods/aes.h).
#pragma once

#include <cstdint>

#include "base/names.h"
#include "base/zipfmt.h"

constexpr uint16_t METHOD_AES = 99;
constexpr uint16_t AES_EXTRA_TAG = 0x9901;
constexpr uint32_t AES_VERIFIER_SIZE = 2;
constexpr uint32_t AES_MAC_SIZE = 10;

struct aes_extra {
    uint16_t version = 0;  // 1 AE-1, 2 AE-2
    uint8_t strength = 0;  // 1, 2, 3
    uint16_t method = 0;   // the real method
};

// Salt and key sizes of a strength (1..3).
inline uint32_t aes_salt_size(uint32_t strength) { return 4 + 4 * strength; }
inline uint32_t aes_key_size(uint32_t strength) { return 8 + 8 * strength; }

// The bytes an AES entry's data holds besides the encrypted data.
inline uint32_t aes_overhead(uint32_t strength) {
    return aes_salt_size(strength) + AES_VERIFIER_SIZE + AES_MAC_SIZE;
}

// Finds a sound AES extra field among the blocks of an extra field: 1 and *out filled, or 0
// when there is none, or it is short, of another vendor, version or strength, or names method
// 99 itself.
inline int find_aes_extra(const uint8_t *extra, uint32_t len, aes_extra *out) {
    uint32_t at = 0;
    while (len - at >= 4) {
        const uint32_t tag = GET16(extra + at), size = GET16(extra + at + 2);
        if (size > len - at - 4) return 0;
        if (tag == AES_EXTRA_TAG) {
            if (size < 7) return 0;
            const uint8_t *d = extra + at + 4;
            aes_extra a;
            a.version = static_cast<uint16_t>(GET16(d));
            a.strength = d[4];
            a.method = static_cast<uint16_t>(GET16(d + 5));
            if ((a.version != 1 && a.version != 2) || d[2] != 'A' || d[3] != 'E' ||
                a.strength < 1 || a.strength > 3 || a.method == METHOD_AES)
                return 0;
            *out = a;
            return 1;
        }
        at += 4 + size;
    }
    return 0;
}

// The AES extra field of a central entry (see find_aes_extra).
inline int entry_aes_extra(const central_entry *e, aes_extra *out) {
    return find_aes_extra(ce_extra(e), ce_extra_len(e), out);
}
