// methods/aes_entry.cpp - the AES cipher of the entry pipeline (see aes_entry.h).
#include "methods/aes_entry.h"

#include <cstring>
#include <new>

#include "base/aes_extra.h"
#include "base/fileio.h"
#include "methods/aes.h"

namespace {

aes_cipher &state_of(entry_source &src) { return *static_cast<aes_cipher *>(src.state); }

int aes_entry_open(entry_source &src, const char *key, const central_entry *entry,
                   uint64_t *csize) {
    aes_extra extra;
    if (!entry_aes_extra(entry, &extra)) return CIPHER_BAD_KEY;  // the pipeline checked it
    auto *c = new (std::nothrow) aes_cipher;
    if (c == nullptr) return CIPHER_NO_MEMORY;
    // Stored before the steps that can fail, so after an early return the cipher is still
    // reachable through src.state for aes_entry_close to wipe and free.
    src.state = c;

    const uint32_t salt_size = aes_salt_size(extra.strength);
    // Salt first, verifier straight after it; 16 is the longest salt, used at strength 3.
    uint8_t head[16 + AES_VERIFIER_SIZE] = {};
    if (read_entry_raw(src, head, salt_size + AES_VERIFIER_SIZE) != salt_size + AES_VERIFIER_SIZE)
        return CIPHER_BAD_KEY;
    if (!aes_start(*c, extra.strength, key, head, head + salt_size)) return CIPHER_BAD_KEY;
    // Clamped so that a short entry can't wrap the unsigned size: at strength 3 the overhead is 16
    // + 2 + 10 = 28, so 100 leaves 72 and 20 leaves 0.
    const uint64_t overhead = aes_overhead(extra.strength);
    *csize = *csize >= overhead ? *csize - overhead : 0;
    src.crc_stored = extra.version == 1;
    return CIPHER_OK;
}

void aes_entry_decrypt(entry_source &src, uint8_t *buf, uint32_t count) {
    aes_crypt(state_of(src), buf, count, false);
}

int aes_entry_finish(entry_source &src) {
    // a stream that ended before its data did: the rest is authenticated too
    uint8_t buf[4096];
    // A read of 0 with data still due fails the entry instead of looping forever.
    while (src.left != 0)
        if (read_entry_source(&src, buf, sizeof buf) == 0) return 0;
    uint8_t stored[AES_MAC_SIZE], computed[AES_MAC_SIZE];
    // Read only after the loop, since the stored code follows the data.
    if (read_entry_raw(src, stored, AES_MAC_SIZE) != AES_MAC_SIZE) return 0;
    aes_mac(state_of(src), computed);
    return std::memcmp(stored, computed, AES_MAC_SIZE) == 0;
}

void aes_entry_close(entry_source &src) {
    // Null when open never allocated a cipher or close already ran.
    if (src.state == nullptr) return;
    aes_wipe(state_of(src));
    delete &state_of(src);
    src.state = nullptr;
}

}  // namespace

const entry_cipher aes_entry_cipher = {aes_entry_open, aes_entry_decrypt, aes_entry_finish,
                                       aes_entry_close};
