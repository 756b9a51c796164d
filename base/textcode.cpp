// Stored names in UTF-8: code page 437, the Unicode Path extra field, flag bit 11 (textcode.h).
#include "base/textcode.h"

#include <cstdlib>
#include <cstring>

#include "base/crc32.h"
#include "base/names.h"

namespace {

// Code page 437, bytes 0x80 to 0xFF: accented letters, currency, Greek, box drawing and
// mathematical signs, as Unicode code points.
constexpr uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};
static_assert(sizeof cp437_high / sizeof cp437_high[0] == 128, "one code point per high byte");

// The UTF-8 name of a Unicode Path field in the extra data that belongs to this name, or null.
const uint8_t *unicode_path(const uint8_t *name, uint32_t length, const uint8_t *extra,
                            uint32_t extra_length, uint32_t *utf8_length) {
    uint32_t at = 0;
    while (extra != nullptr && extra_length - at >= 4) {
        const uint16_t tag = GET16(extra + at);
        const uint32_t size = GET16(extra + at + 2);
        if (size > extra_length - at - 4)
            break;  // a field running past the extra data ends the walk
        const uint8_t *field = extra + at + 4;
        // version 1, CRC-32 of the header's name, then the UTF-8 name
        if (tag == EXTRA_UNICODE_PATH && size >= 5 && field[0] == 1) {
            // The nibble form: names are short, and it keeps the self-extractor small.
            const uint32_t reg = CALC_CRC_NIBBLE(name, length, 0xFFFFFFFFu);
            if (~reg == GET32(field + 1) && UTF8_VALID(field + 5, size - 5)) {
                *utf8_length = size - 5;
                return field + 5;
            }
        }
        at += 4 + size;
    }
    return nullptr;
}

}  // namespace

int NAME_NEEDS_UTF8_FLAG(const uint8_t *name, uint32_t length) {
    bool ascii = true;
    for (uint32_t i = 0; i < length && ascii; ++i) ascii = name[i] < 0x80;
    return !ascii && UTF8_VALID(name, length);
}

int32_t CP437_TO_UTF8(const uint8_t *text, uint32_t length, uint8_t *out, uint32_t cap) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t b = text[i];
        if (b < 0x80) {
            if (n + 1 > cap) return -1;
            out[n++] = b;
            continue;
        }
        const uint32_t c = cp437_high[b - 0x80];
        if (c < 0x800) {
            if (n + 2 > cap) return -1;
            out[n++] = static_cast<uint8_t>(0xC0 | (c >> 6));
        } else {
            if (n + 3 > cap) return -1;
            out[n++] = static_cast<uint8_t>(0xE0 | (c >> 12));
            out[n++] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        }
        out[n++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    }
    return static_cast<int32_t>(n);
}

int32_t NAME_TO_UTF8(const uint8_t *name, uint32_t length, uint16_t flags, const uint8_t *extra,
                     uint32_t extra_length, uint8_t *out, uint32_t cap) {
    uint32_t n = 0;
    if (!(flags & FLAG_UTF8)) {
        if (const uint8_t *u = unicode_path(name, length, extra, extra_length, &n)) {
            if (n > cap) return -1;
            std::memcpy(out, u, n);
            return static_cast<int32_t>(n);
        }
    }
    if ((flags & FLAG_UTF8) || UTF8_VALID(name, length)) {
        if (length > cap) return -1;
        std::memcpy(out, name, length);
        return static_cast<int32_t>(length);
    }
    return CP437_TO_UTF8(name, length, out, cap);
}

central_entry *ENTRY_NAME_UTF8(const central_entry *e) {
    const uint32_t n = ce_name_len(e), m = ce_extra_len(e), k = ce_comment_len(e);
    // Names the header already holds in UTF-8 stay as they are, without a copy.
    if (ce_flags(e) & FLAG_UTF8) return nullptr;
    if (m == 0 && UTF8_VALID(ce_name(e), n)) return nullptr;
    // A Unicode Path field may give a longer name than three bytes per stored byte.
    const uint32_t cap = 3 * n > m ? 3 * n : m;
    central_entry *c = static_cast<central_entry *>(std::malloc(CE_BLOCK_SIZE(cap, m, k)));
    if (c == nullptr) return nullptr;
    const int32_t got = NAME_TO_UTF8(ce_name(e), n, ce_flags(e), ce_extra(e), m, ce_name(c), cap);
    if (got < 0 || got > 0xFFFF ||
        (static_cast<uint32_t>(got) == n && std::memcmp(ce_name(c), ce_name(e), n) == 0)) {
        std::free(c);
        return nullptr;
    }
    std::memcpy(c, e, sizeof(central_entry));
    ce_set16(c, CE_NAME_LEN, static_cast<uint16_t>(got));
    ce_set16(c, CE_FLAGS, static_cast<uint16_t>(ce_flags(e) | FLAG_UTF8));
    std::memcpy(ce_extra(c), ce_extra(e), m + k);
    return c;
}

int LOCAL_NAME_MATCHES(const central_entry *e, const uint8_t *name, uint32_t length, uint16_t flags,
                       const uint8_t *extra, uint32_t extra_length) {
    const uint32_t n = ce_name_len(e);
    if (length == n && (n == 0 || std::memcmp(name, ce_name(e), n) == 0)) return 1;
    // The entry's name may be the converted form of this one: convert it the same way, with the
    // local header's Unicode Path field, with the central header's (many writers put it there
    // only; its CRC of the stored name still ties it to this name), and with none (a field in the
    // local header only).
    const uint8_t *const fields[3] = {extra, ce_extra(e), nullptr};
    const uint32_t field_lengths[3] = {extra_length, ce_extra_len(e), 0};
    uint32_t cap = 3 * length;
    for (uint32_t m : field_lengths) cap = m > cap ? m : cap;
    if (cap < n) return 0;
    uint8_t *u = static_cast<uint8_t *>(std::malloc(cap + 1));
    if (u == nullptr) return 0;
    int same = 0;
    for (int i = 0; i < 3 && !same; ++i) {
        const int32_t got = NAME_TO_UTF8(name, length, flags, fields[i], field_lengths[i], u, cap);
        same = got >= 0 && static_cast<uint32_t>(got) == n && std::memcmp(u, ce_name(e), n) == 0;
    }
    std::free(u);
    return same;
}
