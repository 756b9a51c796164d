// base/textcode.h - stored names between the archive, the disk and the console.
//
// Names in an archive come in two encodings. A name written with general-purpose flag bit 11 is
// UTF-8; so, in practice, is any name that is valid UTF-8. Every other name was written on DOS in
// code page 437, where bytes 0x80-0xFF are letters, box drawings and symbols; such a name is
// turned into UTF-8 once, when the directory is read, so that the disk, listings, messages and
// matching all see one text. A Unicode Path extra field (tag 0x7075) carries the UTF-8 form of a
// name next to its old form; it is used when its CRC-32 matches the name it stands beside (a
// program that renamed the entry without knowing the field leaves a stale one behind).
//
// On the way to the console a name is shown with its control characters (below 0x20, 0x7F and
// U+0080 to U+009F) as '?', so that a name cannot move the cursor, ring the bell or forge a line.
// Only what is shown changes: the name on disk and in the archive stays as it is.
#pragma once

#include <cstdint>

struct central_entry;

// General-purpose flag bit 11: the name (and comment) are UTF-8.
constexpr uint16_t FLAG_UTF8 = 0x0800;

// Tag of the Unicode Path extra field: version 1, CRC-32 of the header's name, the UTF-8 name.
constexpr uint16_t EXTRA_UNICODE_PATH = 0x7075;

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

// SHOWN_WIDTH: the columns the text takes on a terminal as PRINT_SHOWN prints it, for padding the
// column after a name: one per character, two for an East Asian wide or fullwidth character
// (CJK, Hangul, fullwidth forms, the wide emoji blocks), one for each byte shown as '?' or
// outside UTF-8. Any length.
uint32_t SHOWN_WIDTH(const void *text, uint32_t length);
// SHOWN_WIDTH of a NUL-terminated name (0 for a null pointer).
uint32_t NAME_WIDTH(const char *name);

// PR_NAME: PRINT_SHOWN of a NUL-terminated name (a null pointer prints nothing).
void PR_NAME(const char *name);

// NAME_NEEDS_UTF8_FLAG: 1 when a name to be stored is valid UTF-8 and not plain ASCII, so that it
// is written with FLAG_UTF8.
int NAME_NEEDS_UTF8_FLAG(const uint8_t *name, uint32_t length);

// CP437_TO_UTF8: writes the UTF-8 form of a code-page-437 text into out (room for cap bytes; 3
// bytes per input byte always suffice) and returns its length, or -1 when it does not fit.
// Bytes below 0x80 stay as they are.
int32_t CP437_TO_UTF8(const uint8_t *text, uint32_t length, uint8_t *out, uint32_t cap);

// NAME_TO_UTF8: the UTF-8 name of a stored name, from the header's flags and extra field: the
// name itself when bit 11 is set; else the UTF-8 name of a Unicode Path field whose CRC matches;
// else the name itself when it is valid UTF-8; else its code-page-437 conversion. Returns the
// length written into out (room for cap bytes; 3 * length suffices unless a Unicode Path field
// gives the name), or -1 when it does not fit. Extra fields are walked only as far as they are
// complete.
int32_t NAME_TO_UTF8(const uint8_t *name, uint32_t length, uint16_t flags, const uint8_t *extra,
                     uint32_t extra_length, uint8_t *out, uint32_t cap);

// ENTRY_NAME_UTF8: the UTF-8 form of a central_entry read from an archive. Returns null when the
// stored name already is its UTF-8 name (or memory runs out); otherwise a new heap block (malloc)
// holding the same header with the UTF-8 name and FLAG_UTF8 set, then the same extra field and
// comment. The caller puts it in place of its own block (and frees that one as it allocated it).
// Directory readers call it for every entry they read, so that disk, listings, messages and
// matching see the UTF-8 name, and the archiver writes that name back with its flag.
central_entry *ENTRY_NAME_UTF8(const central_entry *entry);

// LOCAL_NAME_MATCHES: 1 when a local header's name (with that header's flags and extra field)
// stands for the same UTF-8 name as the entry read by way of ENTRY_NAME_UTF8, else 0.
int LOCAL_NAME_MATCHES(const central_entry *entry, const uint8_t *name, uint32_t length,
                       uint16_t flags, const uint8_t *extra, uint32_t extra_length);
