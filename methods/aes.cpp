// methods/aes.cpp - counter mode and authentication of AES entries (see aes.h).
//
// The key stream is made 256 blocks at a time: the counters are written out one after the
// other and encrypted with one call, which lets the library keep several blocks in flight.
#include "methods/aes.h"

#include <nettle/memxor.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha1.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr unsigned PBKDF2_ITERATIONS = 1000;

// The key stream for the next STREAM_BLOCKS counters.
void refill_stream(aes_cipher &c) {
    // the counter is a 128-bit little-endian number starting at 1, kept in two words (writing it
    // a byte at a time and reading it back whole stalls the processor on every block)
    uint8_t *p = c.stream;
    for (uint32_t b = 0; b < aes_cipher::STREAM_BLOCKS; ++b, p += 16) {
        if (++c.counter_low == 0) ++c.counter_high;
        uint64_t words[2] = {c.counter_low, c.counter_high};
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        words[0] = __builtin_bswap64(words[0]);
        words[1] = __builtin_bswap64(words[1]);
#endif
        std::memcpy(p, words, 16);
    }
    switch (c.strength) {
    case 1:
        aes128_encrypt(&c.key.k128, sizeof c.stream, c.stream, c.stream);
        break;
    case 2:
        aes192_encrypt(&c.key.k192, sizeof c.stream, c.stream, c.stream);
        break;
    default:
        aes256_encrypt(&c.key.k256, sizeof c.stream, c.stream, c.stream);
        break;
    }
    c.pos = 0;
}

void xor_stream(aes_cipher &c, uint8_t *buf, uint32_t n) {
    while (n != 0) {
        if (c.pos == sizeof c.stream) refill_stream(c);
        uint32_t k = static_cast<uint32_t>(sizeof c.stream) - c.pos;
        if (k > n) k = n;
        memxor(buf, c.stream + c.pos, k);
        buf += k;
        c.pos += k;
        n -= k;
    }
}

// Derives the AES key, the HMAC key and the verifier from the password and salt, and sets the
// cipher up for the entry's first byte; the derived bytes are wiped before it returns.
void derive_keys(aes_cipher &c, uint32_t strength, const char *password, const uint8_t *salt,
                 uint8_t verifier[AES_VERIFIER_SIZE]) {
    const uint32_t key_size = aes_key_size(strength);
    uint8_t derived[2 * 32 + AES_VERIFIER_SIZE];
    const uint32_t derived_size = 2 * key_size + AES_VERIFIER_SIZE;
    pbkdf2_hmac_sha1(std::strlen(password), reinterpret_cast<const uint8_t *>(password),
                     PBKDF2_ITERATIONS, aes_salt_size(strength), salt, derived_size, derived);
    std::memcpy(verifier, derived + 2 * key_size, AES_VERIFIER_SIZE);
    c.strength = strength;
    switch (strength) {
    case 1:
        aes128_set_encrypt_key(&c.key.k128, derived);
        break;
    case 2:
        aes192_set_encrypt_key(&c.key.k192, derived);
        break;
    default:
        aes256_set_encrypt_key(&c.key.k256, derived);
        break;
    }
    hmac_sha1_set_key(&c.mac, key_size, derived + key_size);
    c.counter_low = c.counter_high = 0;
    c.pos = sizeof c.stream;
    volatile uint8_t *p = derived;
    for (size_t i = 0; i < sizeof derived; ++i) p[i] = 0;
}

}  // namespace

int aes_start(aes_cipher &c, uint32_t strength, const char *password, const uint8_t *salt,
              const uint8_t verifier[AES_VERIFIER_SIZE]) {
    uint8_t derived_verifier[AES_VERIFIER_SIZE];
    derive_keys(c, strength, password, salt, derived_verifier);
    return std::memcmp(derived_verifier, verifier, AES_VERIFIER_SIZE) == 0;
}

int aes_start_encrypt(aes_cipher &c, uint32_t strength, const char *password, uint8_t *salt,
                      uint8_t verifier[AES_VERIFIER_SIZE]) {
    const size_t size = aes_salt_size(strength);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = getrandom(salt + got, size - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            return 0;
    }
    derive_keys(c, strength, password, salt, verifier);
    return 1;
}

void aes_crypt(aes_cipher &c, uint8_t *buf, uint32_t n, bool encrypt) {
    if (!encrypt) hmac_sha1_update(&c.mac, n, buf);
    xor_stream(c, buf, n);
    if (encrypt) hmac_sha1_update(&c.mac, n, buf);
}

void aes_mac(aes_cipher &c, uint8_t out[AES_MAC_SIZE]) {
    uint8_t digest[SHA1_DIGEST_SIZE];
    hmac_sha1_digest(&c.mac, sizeof digest, digest);
    std::memcpy(out, digest, AES_MAC_SIZE);
}

void aes_wipe(aes_cipher &c) {
    volatile uint8_t *p = reinterpret_cast<volatile uint8_t *>(&c.key);
    for (size_t i = 0; i < sizeof c.key; ++i) p[i] = 0;
    std::memset(&c.mac, 0, sizeof c.mac);
    std::memset(c.stream, 0, sizeof c.stream);
    c.pos = sizeof c.stream;
}
