// Traditional ZIP encryption.
//
// The keys advance with each plaintext byte: key0 by a CRC step, key1 by a linear congruence on the
// low byte of key0, key2 by a CRC step with the top byte of key1. The key-stream byte comes from
// key2 alone. The buffer loops keep the three keys in locals and store them back once.
#include "base/crypt.h"

#include <sys/random.h>

#include <cstring>
#include <ctime>

#include "base/crc32.h"

const char *password = nullptr;

namespace {

inline void update(uint32_t &k0, uint32_t &k1, uint32_t &k2, uint8_t c) {
    k0 = CRC_STEP(k0, c);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1u;
    k2 = CRC_STEP(k2, static_cast<uint8_t>(k1 >> 24));
}

inline uint8_t stream_byte(uint32_t k2) {
    uint32_t t = (k2 & 0xFFFF) | 2;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

}  // namespace

void init_keys(crypt_keys &k, const char *pass) {
    k.key0 = 0x12345678u;
    k.key1 = 0x23456789u;
    k.key2 = 0x34567890u;
    if (pass == nullptr) return;
    for (const char *p = pass; *p; ++p) UPDATE_KEYS(k, static_cast<uint8_t>(*p));
}

void UPDATE_KEYS(crypt_keys &k, uint8_t c) { update(k.key0, k.key1, k.key2, c); }

uint8_t crypt_byte(const crypt_keys &k) { return stream_byte(k.key2); }

uint8_t encrypt_byte(crypt_keys &k, uint8_t c) {
    uint8_t out = static_cast<uint8_t>(c ^ stream_byte(k.key2));
    update(k.key0, k.key1, k.key2, c);
    return out;
}

void encrypt_buffer(crypt_keys &k, uint8_t *buf, uint32_t count) {
    uint32_t k0 = k.key0, k1 = k.key1, k2 = k.key2;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t c = buf[i];
        buf[i] = static_cast<uint8_t>(c ^ stream_byte(k2));
        update(k0, k1, k2, c);
    }
    k.key0 = k0;
    k.key1 = k1;
    k.key2 = k2;
}

void decrypt_buffer(crypt_keys &k, uint8_t *buf, uint32_t count) {
    uint32_t k0 = k.key0, k1 = k.key1, k2 = k.key2;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t c = static_cast<uint8_t>(buf[i] ^ stream_byte(k2));
        buf[i] = c;
        update(k0, k1, k2, c);
    }
    k.key0 = k0;
    k.key1 = k1;
    k.key2 = k2;
}

void make_crypt_header(crypt_keys &k, const char *pass, uint32_t crc, uint32_t csize,
                       uint8_t out[12]) {
    (void)csize;  // bytes 8 and 9 vary with the random bytes; only 10 and 11 are checked
    uint8_t plain[12];
    uint32_t now = static_cast<uint32_t>(::time(nullptr));
    plain[0] = static_cast<uint8_t>(now);
    plain[1] = static_cast<uint8_t>(now >> 8);
    plain[2] = static_cast<uint8_t>(now >> 16);
    plain[3] = static_cast<uint8_t>(now >> 24);
    size_t got = 0;
    while (got < 6) {
        ssize_t n = getrandom(plain + 4 + got, 6 - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < 6) {
        // No random source: fall back on values that still differ between runs.
        uint32_t mix = now ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&got)) ^ crc;
        for (size_t i = got; i < 6; ++i) plain[4 + i] = static_cast<uint8_t>(mix >> (8 * (i % 4)));
    }
    plain[10] = static_cast<uint8_t>(crc >> 16);
    plain[11] = static_cast<uint8_t>(crc >> 24);
    init_keys(k, pass);
    for (int i = 0; i < 12; ++i) out[i] = encrypt_byte(k, plain[i]);
}

void decrypt_header(crypt_keys &k, const char *pass, uint8_t hdr[12]) {
    init_keys(k, pass);
    decrypt_buffer(k, hdr, 12);
}

int CRYPT_CHECK_OK(const uint8_t hdr[12], uint32_t crc, int descriptor_flag, uint16_t dos_time) {
    // Byte 10 is not compared: most writers leave it random, so a check of both bytes calls the
    // right password wrong for nearly every entry they encrypt.
    const uint8_t want = static_cast<uint8_t>(descriptor_flag ? dos_time >> 8 : crc >> 24);
    return hdr[11] == want;
}
