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

extern uint32_t key0, key1, key2;

// The password in use (the text exactly as typed; null or empty when none was given).
extern const char *password;

// Set by the extractor while the current entry is encrypted: DREAD_SCRAMBLE then decrypts.
extern int decrypting;

// init_keys: the initial keys, then UPDATE_KEYS with every password byte (NUL excluded).
void init_keys();

// UPDATE_KEYS: advances the keys with one plaintext byte.
void UPDATE_KEYS(uint8_t c);

// crypt_byte: the next key-stream byte; does not change the keys.
uint8_t crypt_byte();

// encrypt_byte: c XOR crypt_byte(), then UPDATE_KEYS(c).
uint8_t encrypt_byte(uint8_t c);

// encrypt_buffer: encrypts count bytes in place, key state running on.
void encrypt_buffer(uint8_t *buf, uint32_t count);

// make_crypt_header: init_keys, builds the header plaintext for an entry with this CRC (and
// compressed size, 12 header bytes included) and encrypts it into out. The key state is left ready
// for the entry's data.
void make_crypt_header(uint32_t crc, uint32_t csize, uint8_t out[12]);

// write_crypt_header: make_crypt_header, then write(header, 12) (the archive write buffer).
void write_crypt_header(uint32_t crc, uint32_t csize, void (*write)(const uint8_t *, uint32_t));

// decrypt_header: init_keys, then decrypts the 12 header bytes in place (plain = byte XOR
// crypt_byte, UPDATE_KEYS(plain)). The plaintext is left in hdr.
void decrypt_header(uint8_t hdr[12]);

// CRYPT_CHECK_OK: 1 when the decrypted header's last byte (byte 11) matches: the high byte of crc, or
// with descriptor_flag set (entries with general-purpose flag bit 3) the high byte of that DOS time.
// Byte 10 may be anything: the archiver writes the CRC's bits 16..23 there, other writers random.
int CRYPT_CHECK_OK(const uint8_t hdr[12], uint32_t crc, int descriptor_flag, uint16_t dos_time);

// decrypt_buffer: decrypts count bytes in place, key state running on.
void decrypt_buffer(uint8_t *buf, uint32_t count);

// DREAD_SCRAMBLE: DREAD_ZIP(buf, count), then decrypt_buffer on what was read when decrypting is
// set. Returns the count read.
uint32_t DREAD_SCRAMBLE(void *buf, uint32_t count);
