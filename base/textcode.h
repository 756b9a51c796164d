// base/textcode.h - stored names between the archive, the disk and the console.
//
// On the way to the console a name is shown with its control characters (below 0x20, 0x7F and
// U+0080 to U+009F) as '?', so that a name cannot move the cursor, ring the bell or forge a line.
// Only what is shown changes: the name on disk and in the archive stays as it is.
#pragma once

#include <cstdint>

// UTF8_SEQUENCE: length of the well-formed UTF-8 sequence that starts at text[at] (1 for a byte
// below 0x80), or 0 when the bytes there do not form one: shortest forms only, no surrogates,
// nothing above U+10FFFF, nothing past text[length - 1]. Requires at < length.
uint32_t UTF8_SEQUENCE(const uint8_t *text, uint32_t length, uint32_t at);

// UTF8_VALID: 1 when the whole text is well-formed UTF-8 (an empty text is), else 0.
int UTF8_VALID(const uint8_t *text, uint32_t length);

// PRINT_SHOWN: prints the text with control characters as '?': bytes below 0x20 and 0x7F, the
// UTF-8 forms of U+0080 to U+009F, and bytes 0x80 to 0x9F that are not part of a valid UTF-8
// sequence (an 8-bit terminal takes those as control characters too). Any length.
void PRINT_SHOWN(const void *text, uint32_t length);

// PR_NAME: PRINT_SHOWN of a NUL-terminated name (a null pointer prints nothing).
void PR_NAME(const char *name);
