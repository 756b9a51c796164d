// methods/aes.h - AES encryption of ZIP entries (AE-1 and AE-2), through Nettle.
//
// Keys: PBKDF2 with HMAC-SHA1, 1,000 iterations, from the password and the entry's salt, gives
// 2 * key size + 2 bytes: the AES key, the HMAC key and the 2-byte password verifier stored
// after the salt. Data: AES in counter mode, the 16-byte counter little-endian and starting at
// 1, the key stream XORed over the compressed data. Authentication: HMAC-SHA1 over the
// encrypted data, its first 10 bytes stored after the data.
//
// Nothing here is a hand-written cipher, hash, HMAC or key derivation: AES, HMAC-SHA1 and PBKDF2
// are Nettle's (with the processor's AES instructions where it has them); this is the counter
// mode and the glue. The password is never printed, logged or stored; the keys are wiped when
// the entry ends.
#pragma once

#include <nettle/aes.h>
#include <nettle/hmac.h>

#include <cstdint>

#include "base/aes_extra.h"

// One entry's cipher and authentication state. The extractor reads AES entries through it as a
// step of the entry pipeline's read path (methods/aes_entry.h).
struct aes_cipher {
    uint32_t strength = 0;  // 1, 2, 3
    union {
        aes128_ctx k128;
        aes192_ctx k192;
        aes256_ctx k256;
    } key{};
    hmac_sha1_ctx mac{};
    uint64_t counter_low = 0, counter_high = 0;  // the last counter used
    static constexpr uint32_t STREAM_BLOCKS = 256;
    uint8_t stream[STREAM_BLOCKS * 16] = {};  // key stream not yet used: stream[pos, 4096)
    uint32_t pos = sizeof stream;
    // Past the first MiB of an entry the authentication code is taken on a thread of its own,
    // beside the key stream (the two take about as long each); mac is then the thread's until
    // aes_mac or aes_wipe ends it.
    uint64_t crypted = 0;
    struct mac_thread *mac_worker = nullptr;

    aes_cipher() = default;
    aes_cipher(const aes_cipher &) = delete;
    aes_cipher &operator=(const aes_cipher &) = delete;
    ~aes_cipher();

};

// Derives the keys of an entry: returns 1 when the password's verifier matches `verifier`, 0
// when it does not (the cipher is then of no use). salt: aes_salt_size(strength) bytes.
int aes_start(aes_cipher &c, uint32_t strength, const char *password, const uint8_t *salt,
              const uint8_t verifier[AES_VERIFIER_SIZE]);

// The writing side: a new salt of aes_salt_size(strength) bytes from the system's random source
// (getrandom), the keys derived from it and the password, and the verifier to store after the
// salt. Returns 0, with nothing derived, when the random source gives no salt: a salt that repeats
// would repeat the key stream, so no entry may be encrypted without a fresh one. The data then
// goes through aes_crypt(encrypt = true), and aes_mac gives the code stored after it.
int aes_start_encrypt(aes_cipher &c, uint32_t strength, const char *password, uint8_t *salt,
                      uint8_t verifier[AES_VERIFIER_SIZE]);

// Encrypts (or, being XOR, decrypts) n bytes in place and runs the counter on; encrypt says
// whether buf holds plaintext (the code is then taken after) or encrypted bytes (before).
void aes_crypt(aes_cipher &c, uint8_t *buf, uint32_t n, bool encrypt);

// The first AES_MAC_SIZE bytes of the authentication code of everything encrypted so far.
void aes_mac(aes_cipher &c, uint8_t out[AES_MAC_SIZE]);

// Wipes the keys and the key stream (and ends the authentication thread, if any).
void aes_wipe(aes_cipher &c);
