// Listing helpers: digits, dates, dashes and the right-aligned number and ratio fields used by the
// archive listings of the archiver and the extractor.
#include <cstdint>

#include "base/console.h"

void print_two_blanks() { PRN("  ", 2); }
void DASHES(int n) {
    static const char dashes[] = "----------------------------------------------------------------";
    while (n > 0) {
        int k = n < 64 ? n : 64;
        PRN(dashes, static_cast<uint32_t>(k));
        n -= k;
    }
}
void SPACES_DASHES(int n, int m) {
    SPACES(n);
    DASHES(m);
}
void PRINT_DIGIT(uint32_t n) { PRCHAR('0' + static_cast<int>(n % 10)); }
void PRINT_2DIGITS(uint32_t n) {
    char out[2] = {static_cast<char>('0' + (n / 10) % 10), static_cast<char>('0' + n % 10)};
    PRN(out, 2);
}
void PRINT_DATE(uint32_t a, uint32_t b, uint32_t c, int separator) {
    char out[8] = {static_cast<char>('0' + (a / 10) % 10), static_cast<char>('0' + a % 10),
                   static_cast<char>(separator),           static_cast<char>('0' + (b / 10) % 10),
                   static_cast<char>('0' + b % 10),        static_cast<char>(separator),
                   static_cast<char>('0' + (c / 10) % 10), static_cast<char>('0' + c % 10)};
    PRN(out, 8);
}

void PRINT_LONG(uint64_t value) {
    // A number wider than the column widens it: every digit is shown.
    if (value >= 100000000) {
        char out[20];
        int len = 20;
        do {
            out[--len] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        PRN(out + len, static_cast<uint32_t>(20 - len));
        return;
    }
    char out[8];
    int len = 0;
    int leading = 1;
    uint64_t divisor = 10000000;
    for (int step = 0; step < 7; ++step) {
        const uint64_t d = (value / divisor) % 10;
        if (step == 0 && d == 0) {
            // the ten-millions place shows only when it is not zero
        } else if (d == 0 && leading) {
            out[len++] = ' ';
        } else {
            out[len++] = static_cast<char>('0' + d);
            leading = 0;
        }
        divisor /= 10;
    }
    out[len++] = static_cast<char>('0' + value % 10);
    PRN(out, static_cast<uint32_t>(len));
}
