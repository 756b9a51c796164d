// DOS dates and times in local time.
#include "base/zipfmt.h"

#include <cstring>

// Years outside 1980 to 2107 are clamped before packing, because year - 1980 has only 7 bits.
uint32_t DOS_DATETIME(time_t t) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return 0x00210000u;  // 1980-01-01 00:00
    if (tm.tm_year > 207)
        return (static_cast<uint32_t>((127 << 9) | (12 << 5) | 31) << 16) |
               ((23 << 11) | (59 << 5) | 29);
    uint32_t date =
        static_cast<uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    // Halving drops an odd second: 59 is stored as 29 and reads back as 58.
    uint32_t time = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return (date << 16) | time;
}

time_t DOS_TO_TIME(uint16_t date, uint16_t time) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    // Left at zero, month 0 and day 0 would normalise to 1979-11-30.
    if (date == 0) date = 0x21;
    tm.tm_year = DOS_YEAR(date) - 1900;
    tm.tm_mon = DOS_MONTH(date) - 1;
    tm.tm_mday = DOS_DAY(date);
    tm.tm_hour = DOS_HOUR(time);
    tm.tm_min = DOS_MINUTE(time);
    tm.tm_sec = DOS_SECOND(time);
    // -1 has mktime work out daylight saving; the 0 from memset would claim standard time even in
    // summer.
    tm.tm_isdst = -1;
    return mktime(&tm);
}
