// Wildcard cases whose answers the DOS rules fix: the first dot splits base and extension; '*'
// swallows the rest of a part; '?' at the end of a part also matches a missing character. The
// matcher's tests check `match` against them and the matcher's fuzz target checks its model.
#pragma once

struct wildcard_case {
    const char *pattern, *name;
    int expected;
};

inline constexpr wildcard_case kWildcardRules[] = {
    {"*.*", "ABC.TXT", 1},
    {"*.*", "ABC", 1},
    {"*", "ABC.TXT", 0},
    {"*", "ABC", 1},
    {"*.", "ABC", 1},
    {"*.", "ABC.TXT", 0},
    {"AB?", "AB", 1},
    {"AB??", "AB", 1},
    {"A?C", "AC", 0},
    {"A*X", "ABX", 0},
    {"ABC*", "ABC.TXT", 0},
    {"*.TX?", "ABC.TX", 1},
    {"*.T*X", "ABC.TZZ", 1},
    {"*.?", "ABC", 0},
    {"ABC.?", "ABC", 1},
    {"ABC.*", "ABC", 1},
    {"ABC.", "ABC", 1},
    {"ABC", "ABC.TXT", 0},
    {"ABC.TXT", "ABC.TXTX", 0},
    {"?", "AB", 0},
    {"??", "A", 1},
    {"?.?", "A", 1},
    {"*.*", ".PROFILE", 1},
    {"A.B.C", "A.B.C", 1},
    {"*.B", "A.B.C", 0},
    {"*.*", "DIR/A.B", 1},
    {"*", "DIR/A.B", 0},
    {"DIR/*.*", "DIR/A.B", 1},
    {"A?*", "A", 1},
    {"", "", 1},
    {"*", "", 1},
    {"A", "a", 0},
};
