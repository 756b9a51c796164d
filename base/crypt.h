// Traditional ZIP encryption: a stream cipher over three 32-bit keys initialised from the password
// and advanced with every plaintext byte. An encrypted entry's data begins with a 12-byte header
// whose last plaintext byte checks the password.
//
// Header plaintext as written here:
//   0..3  current time in seconds, low byte first
//   4..9  bytes from the system's random source
//   10,11 high 16 bits of the entry's CRC-32 (byte 10 = bits 16..23, byte 11 = bits 24..31)
//
// The password is never printed, logged or stored by these routines.
#pragma once

#include <cstdint>

// The cipher's state: three keys, set from the password and advanced with every plaintext byte.
// One record per entry being encrypted or decrypted, owned by whoever handles that entry, so
// that two entries never share a key state.
struct crypt_keys {
    uint32_t key0 = 0, key1 = 0, key2 = 0;
};

// The password in use (the text exactly as typed; null or empty when none was given).
extern const char *password;

// init_keys: the initial keys, then UPDATE_KEYS with every byte of pass (NUL excluded; null: none).
void init_keys(crypt_keys &k, const char *pass);

// UPDATE_KEYS: advances the keys with one plaintext byte.
void UPDATE_KEYS(crypt_keys &k, uint8_t c);

// crypt_byte: the next key-stream byte; does not change the keys.
uint8_t crypt_byte(const crypt_keys &k);

// encrypt_byte: c XOR crypt_byte(k), then UPDATE_KEYS(k, c).
uint8_t encrypt_byte(crypt_keys &k, uint8_t c);

// encrypt_buffer: encrypts count bytes in place, key state running on.
void encrypt_buffer(crypt_keys &k, uint8_t *buf, uint32_t count);

// make_crypt_header: init_keys(k, pass), builds the header plaintext for an entry with this CRC
// (and compressed size, 12 header bytes included) and encrypts it into out. The keys are left
// ready for the entry's data.
void make_crypt_header(crypt_keys &k, const char *pass, uint32_t crc, uint32_t csize,
                       uint8_t out[12]);

// decrypt_header: init_keys(k, pass), then decrypts the 12 header bytes in place (plain = byte
// XOR crypt_byte, UPDATE_KEYS(plain)). The plaintext is left in hdr, the keys ready for the data.
void decrypt_header(crypt_keys &k, const char *pass, uint8_t hdr[12]);

// CRYPT_CHECK_OK: 1 when the decrypted header's last byte (byte 11) matches: the high byte of crc, or
// with descriptor_flag set (entries with general-purpose flag bit 3) the high byte of that DOS time.
// Byte 10 may be anything: the archiver writes the CRC's bits 16..23 there, other writers random.
int CRYPT_CHECK_OK(const uint8_t hdr[12], uint32_t crc, int descriptor_flag, uint16_t dos_time);

// decrypt_buffer: decrypts count bytes in place, key state running on.
void decrypt_buffer(crypt_keys &k, uint8_t *buf, uint32_t count);
