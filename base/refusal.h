// Which entries a reader refuses before it decodes anything, and the warning that says why.
//
// Archives of later programs write "version needed to extract" 20 or more for every entry, stored
// ones included, so the version alone refuses almost nothing. An entry is refused only when:
//   - its method is one the program cannot decode (the warning names the method's number and,
//     where it has one, its name: "method 9 (Deflate64)", "method 99 (AES)");
//   - general-purpose flag bit 5 is set (patched data);
//   - flag bit 6 is set (strong encryption);
//   - the version needed (its low byte; the high byte names a host) is above 63.
// The checks run in that order and the first that applies is reported.
#pragma once

#include <cstdint>

#include "base/names.h"

enum refusal_reason : int {
    REFUSE_NONE = 0,
    REFUSE_METHOD = 1,   // a method the program cannot decode
    REFUSE_PATCHED = 2,  // flag bit 5
    REFUSE_STRONG = 3,   // flag bit 6
    REFUSE_VERSION = 4,  // version needed above VERSION_NEEDED_MAX
};

constexpr uint16_t FLAG_PATCHED = 0x0020;
constexpr uint16_t FLAG_STRONG_ENCRYPTION = 0x0040;
constexpr uint16_t VERSION_NEEDED_MAX = 63;

// ENTRY_REFUSAL: the reason the entry is refused, REFUSE_NONE when it may be decoded.
// method_decoded is 1 when the program decodes the entry's method (for an AES entry of a program
// that decrypts AES, the method its extra field names).
int ENTRY_REFUSAL(const central_entry *entry, int method_decoded);

// REPORT_REFUSAL: WARNING with `handle`, the entry's name, what makes it refused and a line end:
// ": method 9 (Deflate64)", ": patched data (flag bit 5)", ": strong encryption (flag bit 6)",
// ": needs version 6.4".
void REPORT_REFUSAL(const central_entry *entry, int reason);

// METHOD_NAME: the usual name of a ZIP method number (its words are installed on first use), or
// null for numbers without one.
const char *METHOD_NAME(uint16_t method);

// PRINT_NUMBER: an unsigned number in decimal, as many digits as it has. Returns the count of
// digits printed.
int PRINT_NUMBER(uint32_t value);

// SUMMARY_COUNT: one line of an archive's summary, between empty lines: the archive's name, the
// text and the count; nothing when the count is 0.
void SUMMARY_COUNT(const char *archive, const char *text, uint32_t count);
