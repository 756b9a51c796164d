// decompress/decrypt.h - the read step's ciphers (entry_cipher, decompress/entry.h).
#pragma once

#include "decompress/entry.h"

// Traditional ZIP encryption (base/crypt.h): the 12-byte encryption header is decrypted under the
// password and its last byte checks it.
extern const entry_cipher traditional_cipher;
