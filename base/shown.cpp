// UTF-8 sequences and names as the console shows them (textcode.h).
#include <cstring>

#include "base/console.h"
#include "base/textcode.h"

uint32_t UTF8_SEQUENCE(const uint8_t *text, uint32_t length, uint32_t at) {
    const uint8_t b = text[at];
    if (b < 0x80) return 1;
    uint32_t need;
    // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
    uint8_t low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 3;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 4;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (length - at < need) return 0;
    if (text[at + 1] < low || text[at + 1] > high) return 0;
    for (uint32_t k = 2; k < need; ++k)
        if (text[at + k] < 0x80 || text[at + k] > 0xBF) return 0;
    return need;
}

int UTF8_VALID(const uint8_t *text, uint32_t length) {
    for (uint32_t i = 0; i < length;) {
        const uint32_t n = UTF8_SEQUENCE(text, length, i);
        if (n == 0) return 0;
        i += n;
    }
    return 1;
}

void PRINT_SHOWN(const void *text, uint32_t length) {
    const uint8_t *p = static_cast<const uint8_t *>(text);
    uint8_t out[256];
    uint32_t n = 0;
    for (uint32_t i = 0; i < length;) {
        if (n > sizeof out - 4) {
            PRN(out, n);
            n = 0;
        }
        const uint8_t b = p[i];
        const uint32_t s = b < 0x20 || b == 0x7F ? 0 : UTF8_SEQUENCE(p, length, i);
        if (s == 0) {
            // A control character, or a byte outside UTF-8: kept unless it is 0x80-0x9F.
            out[n++] = b < 0x20 || b == 0x7F || (b >= 0x80 && b <= 0x9F) ? '?' : b;
            ++i;
        } else if (s == 2 && b == 0xC2 && p[i + 1] <= 0x9F) {
            out[n++] = '?';  // U+0080 to U+009F
            i += 2;
        } else {
            std::memcpy(out + n, p + i, s);
            n += s;
            i += s;
        }
    }
    PRN(out, n);
}

void PR_NAME(const char *name) {
    if (name != nullptr) PRINT_SHOWN(name, static_cast<uint32_t>(std::strlen(name)));
}
