// Wildcard matching, separators, substring search and name helpers.
#include "base/names.h"

#include <cstring>

// Matches names against DOS-style patterns and searches or edits name strings in buffers the
// caller supplies. The matcher walks pattern and name with one cursor each, first through the base
// parts, then over the dot, then through the extensions. It never backtracks: a '*' settles the
// rest of its part.
int match(const char *pattern, const char *name) {
    const char *q = pattern;
    const char *c = name;

    // 1. Base parts.
    for (;;) {
        if (*c == '\0' || *c == '.') {
            // 2. The name's base part has ended: a wildcard left here swallows nothing more.
            if (*q == '*' || *q == '?') goto star;
            goto dot;
        }
        if (*q == '\0' || *q == '.') goto dot;
        if (*q == *c || *q == '?') {
            ++q;
            ++c;
            continue;
        }
        if (*q == '*') goto star;
        return 0;
    }

star:
    // 3. Skip the run of wildcards and the rest of the name's base part.
    while (*q == '*' || *q == '?') ++q;
    while (*c != '\0' && *c != '.') ++c;
    // The name has no extension but the pattern asks for one, which only a leading '*' can
    // satisfy: "*.*" matches "README", "*.TXT" does not.
    if (*c == '\0' && *q == '.' && q[1] != '\0') return q[1] == '*' ? 1 : 0;

dot:
    // 4. The dot between base and extension.
    if (*c == '.') {
        // A pattern without a dot accepts just an empty extension: "A" matches "A." but not "A.B".
        if (*q == '\0') {
            ++c;
        } else if (*q == '.') {
            ++c;
            ++q;
        } else {
            return 0;
        }
    } else if (*q == '.') {
        if (*c != '\0') return 0;
        ++q;
    }

    // 5. Extension parts.
    for (;;) {
        if (*q == *c || *q == '?') {
            if (*c != '\0') {
                ++q;
                ++c;
                continue;
            }
            if (*q == '\0') return 1;
            // *q is '?' at the end of the name: it matches a missing character.
            if (q[1] == '\0') return 1;
            if (q[1] == '?') {
                ++q;
                continue;
            }
            return 0;
        }
        if (*q == '*') return 1;
        return 0;
    }
}

char *FIX_SLASH(char *s) {
    for (char *p = s; *p; ++p)
        if (*p == '\\') *p = '/';
    return s;
}

char *STR_UPPER(char *s) {
    for (char *p = s; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return s;
}

int get_switch() { return '/'; }

const uint8_t *SEARCH_STRING(const void *pattern, uint32_t pattern_len, const void *buf,
                             uint32_t buf_len) {
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    if (pattern_len == 0) return b;
    if (pattern_len > buf_len) return nullptr;
    const uint8_t *p = static_cast<const uint8_t *>(pattern);
    // Last position where the pattern still fits: 10 bytes and a pattern of 4 give offset 6, so
    // memchr sees at most 7 candidates and memcmp stays inside the buffer.
    const uint8_t *last = b + (buf_len - pattern_len);
    for (const uint8_t *at = b; at <= last; ++at) {
        at = static_cast<const uint8_t *>(memchr(at, p[0], static_cast<size_t>(last - at) + 1));
        if (at == nullptr) return nullptr;
        if (memcmp(at, p, pattern_len) == 0) return at + pattern_len;
    }
    return nullptr;
}

int SAME_NAME(const char *a, const char *b) { return strcmp(a, b) == 0 ? 1 : 0; }

// Scans backwards and stops at '/', so "a.b/c" gives null and "a.b.c" gives ".c".
const char *EXT_OF(const char *path) {
    for (size_t i = strlen(path); i > 0; --i) {
        const char ch = path[i - 1];
        if (ch == '/') break;
        if (ch == '.') return path + i - 1;
    }
    return nullptr;
}

char *FORCE_EXT(char *path, const char *ext) {
    const char *dot = EXT_OF(path);
    // The offset from path yields a writable pointer to the dot that EXT_OF returned as const.
    strcpy(dot ? path + (dot - path) : path + strlen(path), ext);
    return path;
}

// The stored name has no NUL and the extra field follows it directly, so its length must come from
// the header.
char *COPY_NAME(const central_entry *entry, char *dest) {
    uint16_t n = ce_name_len(entry);
    memcpy(dest, ce_name(entry), n);
    dest[n] = '\0';
    return dest;
}
