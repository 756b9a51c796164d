// methods/aes_entry.h - AES entries (AE-1 and AE-2) as a cipher of the entry pipeline's read step
// (entry_cipher, decompress/entry.h).
//
//   open    reads the salt and the 2-byte password verifier in front of the data and derives the
//           keys from the password (PBKDF2): a verifier that does not match is a wrong password.
//           The data left for the decoder is the entry's data less salt, verifier and the
//           10-byte authentication code after it. AE-2 entries carry no CRC-32.
//   decrypt runs the counter-mode key stream over the data, the authentication code over the
//           encrypted bytes first.
//   finish  reads and authenticates whatever data the decoder left unread, then compares the
//           stored authentication code.
//   close   wipes the keys and gives the state back.
//
// The state is one aes_cipher per entry, made by open; the pipeline sees only a pointer to it.
#pragma once

#include "decompress/entry.h"

extern const entry_cipher aes_entry_cipher;
