// Refused entries: the rule and the warning (see refusal.h).
#include "base/refusal.h"

#include "base/console.h"
#include "base/messages.h"
#include "base/textcode.h"

namespace {

constinit auto refusal_block = SCRAMBLE_BLOCK(
    ": method \0"                         // 0  before the method number
    " (\0"                                // 1  before its name
    ")\0"                                 // 2  after it
    ": patched data (flag bit 5)\0"       // 3
    ": strong encryption (flag bit 6)\0"  // 4
    ": needs version \0"                  // 5  then major.minor
    "Stored\0"                            // 6  method 0
    "Shrunk\0"                            // 7  1
    "Reduced\0"                           // 8  2-5
    "Imploded\0"                          // 9  6
    "Tokenized\0"                         // 10 7
    "Deflate\0"                           // 11 8
    "Deflate64\0"                         // 12 9
    "BZip2\0"                             // 13 12
    "LZMA\0"                              // 14 14
    "Zstd\0"                              // 15 20 (its first number) and 93
    "MP3\0"                               // 16 94
    "XZ\0"                                // 17 95
    "JPEG\0"                              // 18 96
    "WavPack\0"                           // 19 97
    "PPMd\0"                              // 20 98
    "AES\0");                             // 21 99

constexpr uint32_t TEXT_COUNT = 22;
char *texts[TEXT_COUNT];
char **const text_slots[TEXT_COUNT] = {
    &texts[0],  &texts[1],  &texts[2],  &texts[3],  &texts[4],  &texts[5],  &texts[6],  &texts[7],
    &texts[8],  &texts[9],  &texts[10], &texts[11], &texts[12], &texts[13], &texts[14], &texts[15],
    &texts[16], &texts[17], &texts[18], &texts[19], &texts[20], &texts[21]};

enum text_id : uint32_t {
    T_METHOD = 0,
    T_OPEN,
    T_CLOSE,
    T_PATCHED,
    T_STRONG,
    T_VERSION,
    T_STORED,
    T_SHRUNK,
    T_REDUCED,
    T_IMPLODED,
    T_TOKENIZED,
    T_DEFLATE,
    T_DEFLATE64,
    T_BZIP2,
    T_LZMA,
    T_ZSTD,
    T_MP3,
    T_XZ,
    T_JPEG,
    T_WAVPACK,
    T_PPMD,
    T_AES,
};
static_assert(T_AES + 1 == TEXT_COUNT);

const char *text(uint32_t id) {
    static int installed = 0;
    if (!installed) {
        installed = 1;
        INSTALL_MESSAGES(refusal_block.bytes, sizeof refusal_block.bytes, text_slots, TEXT_COUNT);
    }
    return texts[id];
}

}  // namespace

int ENTRY_REFUSAL(const central_entry *entry, int method_decoded) {
    const uint16_t flags = ce_flags(entry);
    // method
    if (!method_decoded) return REFUSE_METHOD;
    // flag bit 5: patched data
    if (flags & FLAG_PATCHED) return REFUSE_PATCHED;
    // flag bit 6: strong encryption
    if (flags & FLAG_STRONG_ENCRYPTION) return REFUSE_STRONG;
    // version needed (low byte)
    if ((ce_version_needed(entry) & 0xFF) > VERSION_NEEDED_MAX) return REFUSE_VERSION;
    return REFUSE_NONE;
}

const char *METHOD_NAME(uint16_t method) {
    switch (method) {
    case 0:
        return text(T_STORED);
    case 1:
        return text(T_SHRUNK);
    case 2:
    case 3:
    case 4:
    case 5:
        return text(T_REDUCED);
    case 6:
        return text(T_IMPLODED);
    case 7:
        return text(T_TOKENIZED);
    case 8:
        return text(T_DEFLATE);
    case 9:
        return text(T_DEFLATE64);
    case 12:
        return text(T_BZIP2);
    case 14:
        return text(T_LZMA);
    case 20:
    case 93:
        return text(T_ZSTD);
    case 94:
        return text(T_MP3);
    case 95:
        return text(T_XZ);
    case 96:
        return text(T_JPEG);
    case 97:
        return text(T_WAVPACK);
    case 98:
        return text(T_PPMD);
    case 99:
        return text(T_AES);
    default:
        return nullptr;
    }
}

int PRINT_NUMBER(uint32_t value) {
    char digits[10];
    int n = 0;
    do {
        digits[sizeof digits - 1 - n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    PRN(digits + sizeof digits - n, static_cast<uint32_t>(n));
    return n;
}

void SUMMARY_COUNT(const char *archive, const char *text, uint32_t count) {
    if (count == 0) return;
    nl();
    PR_NAME(archive);
    PR(text);
    PRINT_NUMBER(count);
    nl();
    nl();
}

void REPORT_REFUSAL(const central_entry *entry, int reason) {
    WARNING(msg::handle);
    PRINT_NAME(entry);
    switch (reason) {
    case REFUSE_METHOD: {
        const uint16_t method = ce_method(entry);
        PR(text(T_METHOD));
        PRINT_NUMBER(method);
        if (const char *name = METHOD_NAME(method)) {
            PR(text(T_OPEN));
            PR(name);
            PR(text(T_CLOSE));
        }
        break;
    }
    case REFUSE_PATCHED:
        PR(text(T_PATCHED));
        break;
    case REFUSE_STRONG:
        PR(text(T_STRONG));
        break;
    case REFUSE_VERSION: {
        const uint32_t version = ce_version_needed(entry) & 0xFF;
        PR(text(T_VERSION));
        PRINT_NUMBER(version / 10);
        PRCHAR('.');
        PRINT_NUMBER(version % 10);
        break;
    }
    default:
        break;
    }
    nl();
}
