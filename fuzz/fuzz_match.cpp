// Fuzz target: the wildcard matcher against a reference model of the same rules.
//
// Input: the pattern, a NUL byte, the name (up to the next NUL or the end). The model below works
// on the split form of both strings (base part, whether a dot follows, extension) with indices,
// where `match` walks two cursors through the raw strings; any difference in the result, or an
// access past either string's NUL (the sanitizers), is a fault.
//
// The rules the model follows: the base parts are compared character by character ('?' matches
// any character); '*' (or a '?' facing the end of the name's base part) swallows the rest of the
// name's base part, after which the pattern's base part must be used up (trailing wildcards are
// skipped); a name without extension against a pattern whose extension starts right after the
// star takes the answer of "is that extension's first character '*'". Then the dots: a name's
// dot needs the pattern's dot or the end of the pattern (the name's extension must then be
// empty); a pattern's dot needs the name's dot or the end of the name. The extensions compare as
// the base parts do, '*' matching the rest, and a run of '?' at the end of the pattern's
// extension also matches missing characters, but not when a '*' follows that run.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/names.h"
#include "tests/support/wildcard_cases.h"

namespace {

struct parts {
    std::string base;  // up to the first '.'
    bool dot = false;  // a '.' follows the base part
    std::string ext;   // after the first '.' (later dots are plain characters)
};

parts split(const std::string &s) {
    parts p;
    const size_t d = s.find('.');
    if (d == std::string::npos) {
        p.base = s;
    } else {
        p.dot = true;
        p.base = s.substr(0, d);
        p.ext = s.substr(d + 1);
    }
    return p;
}

bool wild(char c) { return c == '*' || c == '?'; }

// Extension against extension.
int ext_match(const std::string &pe, const std::string &ne) {
    size_t i = 0, j = 0;
    for (;;) {
        if (j == ne.size()) {
            // The name is used up: what is left of the pattern must be nothing, or '?' characters
            // that are not followed by anything else, or start with '*'.
            if (i == pe.size()) return 1;
            if (pe[i] == '*') return 1;
            size_t k = i;
            while (k < pe.size() && pe[k] == '?') ++k;
            return k == pe.size() ? 1 : 0;
        }
        if (i == pe.size()) return 0;
        if (pe[i] == '?' || pe[i] == ne[j]) {  // a '*' in the name is met by a '*' as a character
            ++i;
            ++j;
            continue;
        }
        return pe[i] == '*' ? 1 : 0;
    }
}

int reference_match(const std::string &pattern, const std::string &name) {
    const parts p = split(pattern), n = split(name);
    size_t i = 0, j = 0;
    bool star = false;
    for (;;) {
        if (j == n.base.size()) {
            star = i < p.base.size() && wild(p.base[i]);
            break;
        }
        if (i == p.base.size()) break;
        if (p.base[i] == '?' || p.base[i] == n.base[j]) {
            ++i;
            ++j;
            continue;
        }
        if (p.base[i] == '*') {
            star = true;
            break;
        }
        return 0;
    }
    if (star) {
        while (i < p.base.size() && wild(p.base[i])) ++i;
        j = n.base.size();
        if (!n.dot && i == p.base.size() && p.dot && !p.ext.empty()) return p.ext[0] == '*' ? 1 : 0;
    }
    // Base parts: both must be used up.
    if (j < n.base.size() || i < p.base.size()) return 0;
    if (n.dot) return p.dot ? ext_match(p.ext, n.ext) : (n.ext.empty() ? 1 : 0);
    return p.dot ? ext_match(p.ext, "") : 1;
}

// Cases whose answers are fixed by the rules (the matcher's test cases and these further ones);
// the model must give them before it may judge.
const wildcard_case known[] = {
    {"ABC.?*", "ABC", 0}, {"ABC", "ABC.", 1}, {"*.*", "ABC.", 1},
    {"A.*X", "A.*Y", 0},  {"*.*", "A*.B", 1},
};

const bool model_checked = [] {
    for (const wildcard_case &k : kWildcardRules)
        if (reference_match(k.pattern, k.name) != k.expected) std::abort();
    for (const wildcard_case &k : known)
        if (reference_match(k.pattern, k.name) != k.expected) std::abort();
    return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    (void)model_checked;
    if (size > 4096) return 0;
    // Exact-size copies, so that a read past a NUL is caught.
    const uint8_t *cut = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    const size_t plen = cut ? static_cast<size_t>(cut - data) : size;
    const uint8_t *rest = cut ? cut + 1 : data + size;
    const size_t rest_len = static_cast<size_t>(data + size - rest);
    const uint8_t *cut2 = static_cast<const uint8_t *>(std::memchr(rest, 0, rest_len));
    const size_t nlen = cut2 ? static_cast<size_t>(cut2 - rest) : rest_len;

    char *pattern = static_cast<char *>(std::malloc(plen + 1));
    char *name = static_cast<char *>(std::malloc(nlen + 1));
    std::memcpy(pattern, data, plen);
    pattern[plen] = '\0';
    std::memcpy(name, rest, nlen);
    name[nlen] = '\0';

    const int got = match(pattern, name);
    const int want = reference_match(std::string(pattern, plen), std::string(name, nlen));
    if (got != want) std::abort();
    // The same answer with the roles of a pattern without wildcards and an equal name.
    if (std::strpbrk(pattern, "*?") == nullptr && std::strcmp(pattern, name) == 0 && got != 1)
        std::abort();
    std::free(pattern);
    std::free(name);
    return 0;
}
