// decompress/decrypt.cpp - traditional ZIP encryption as a step of the read path.
#include "decompress/decrypt.h"

#include "base/crypt.h"
#include "base/fileio.h"
#include "base/names.h"
#include "base/zipfmt.h"

namespace {

int traditional_open(entry_source &src, const char *key, const central_entry *entry,
                     uint64_t *csize) {
    // Zeroed, so an archive that ends inside the header still gives defined bytes to check.
    uint8_t head[CRYPT_HEADER_SIZE] = {};
    read_entry_raw(src, head, CRYPT_HEADER_SIZE);
    // Leaves src.keys advanced past the header, the state traditional_decrypt must carry on from,
    // in stream order.
    decrypt_header(src.keys, key, head);
    if (!CRYPT_CHECK_OK(head, ce_crc(entry), ce_flags(entry) & FLAG_DESCRIPTOR, ce_time(entry)))
        return CIPHER_BAD_KEY;
    *csize = *csize >= CRYPT_HEADER_SIZE ? *csize - CRYPT_HEADER_SIZE : 0;
    return CIPHER_OK;
}

void traditional_decrypt(entry_source &src, uint8_t *buf, uint32_t count) {
    decrypt_buffer(src.keys, buf, count);
}

}  // namespace

// No finish or close: the keys live inside entry_source, so nothing needs freeing, and
// extract_entry_decode takes a null finish as authentic.
const entry_cipher traditional_cipher = {traditional_open, traditional_decrypt, nullptr, nullptr};
