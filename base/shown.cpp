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

namespace {

// The characters a terminal shows two columns wide: the East Asian wide and fullwidth ranges that
// names hold in practice, first to last, each range's first and last code point.
constexpr uint32_t kWide[][2] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

int wide(uint32_t c) {
    for (const auto &r : kWide) {
        if (c < r[0]) return 0;
        if (c <= r[1]) return 1;
    }
    return 0;
}

// The code point of a well-formed sequence of n bytes.
uint32_t code_point(const uint8_t *s, uint32_t n) {
    if (n == 1) return s[0];
    uint32_t c = s[0] & (0x7F >> n);
    for (uint32_t k = 1; k < n; ++k) c = (c << 6) | (s[k] & 0x3F);
    return c;
}

}  // namespace

uint32_t SHOWN_WIDTH(const void *text, uint32_t length) {
    const uint8_t *p = static_cast<const uint8_t *>(text);
    uint32_t width = 0;
    for (uint32_t i = 0; i < length;) {
        const uint32_t s = UTF8_SEQUENCE(p, length, i);
        if (s == 0) {
            ++width;  // shown as one byte or as '?'
            ++i;
            continue;
        }
        width += 1 + wide(code_point(p + i, s));
        i += s;
    }
    return width;
}

uint32_t NAME_WIDTH(const char *name) {
    return name ? SHOWN_WIDTH(name, static_cast<uint32_t>(std::strlen(name))) : 0;
}

void PR_NAME(const char *name) {
    if (name != nullptr) PRINT_SHOWN(name, static_cast<uint32_t>(std::strlen(name)));
}
