// Wildcard matching and the small name helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/names.h"
#include "support/wildcard_cases.h"

namespace {

// Beyond the rules' own cases: long names, several dots, exact names.
const wildcard_case kMatchCases[] = {
    {"*.GZ", "ARCHIVE.TAR.GZ", 0},
    {"*.TAR.GZ", "ARCHIVE.TAR.GZ", 1},
    {"*.*", "A_VERY_LONG_FILE_NAME_INDEED.DATA", 1},
    {"README", "README", 1},
    {"README", "READ", 0},
    {"READ", "README", 0},
    {"*.C", "MAIN.C", 1},
    {"*.C", "MAIN.CPP", 0},
    {"*.C*", "MAIN.CPP", 1},
    {"M???.C", "MAIN.C", 1},
    {"M???.C", "MAINS.C", 0},
    {"", "A", 0},
};

TEST(Match, TableOfDosRules) {
    auto check = [](const auto &table) {
        for (const wildcard_case &c : table)
            EXPECT_EQ(match(c.pattern, c.name), c.expected)
                << "pattern '" << c.pattern << "' name '" << c.name << "'";
    };
    check(kWildcardRules);
    check(kMatchCases);
}

TEST(Names, FixSlashAndUpper) {
    char a[] = "A\\B\\C.TXT";
    EXPECT_STREQ(FIX_SLASH(a), "A/B/C.TXT");
    char b[] = "plain/name";
    EXPECT_STREQ(FIX_SLASH(b), "plain/name");
    char c[] = "";
    EXPECT_STREQ(FIX_SLASH(c), "");
    char d[] = "mixed-Case_\xE4.txt";
    EXPECT_STREQ(STR_UPPER(d), "MIXED-CASE_\xE4.TXT");  // only a..z fold
    EXPECT_EQ(get_switch(), '/');
}

TEST(Names, SearchString) {
    const uint8_t buf[] = {'x', 'P', 'K', 'P', 'K', 5, 6, 'P', 'K', 5};
    const uint8_t sig[] = {'P', 'K', 5, 6};
    // Found after a false start; the result points just past the pattern.
    EXPECT_EQ(SEARCH_STRING(sig, 4, buf, sizeof buf), buf + 7);
    // Pattern as the buffer's last bytes.
    EXPECT_EQ(SEARCH_STRING(sig, 4, buf, 7), buf + 7);
    // Only a prefix at the end: not found.
    EXPECT_EQ(SEARCH_STRING(sig, 4, buf + 5, 5), nullptr);
    // Empty pattern gives the buffer itself; a pattern longer than the buffer is not found.
    EXPECT_EQ(SEARCH_STRING(sig, 0, buf, sizeof buf), buf);
    EXPECT_EQ(SEARCH_STRING(sig, 4, buf, 3), nullptr);
    EXPECT_EQ(SEARCH_STRING(sig, 4, buf, 0), nullptr);
}

TEST(Names, ForceExt) {
    struct {
        const char *path, *ext, *expected;
    } cases[] = {
        {"A/B.C", ".X", "A/B.X"}, {"A.B/C", ".X", "A.B/C.X"}, {".PROFILE", ".X", ".X"},
        {"", ".ZIP", ".ZIP"},     {"ARC", ".ZIP", "ARC.ZIP"}, {"ARC.ZIP", ".$$$", "ARC.$$$"},
        {"A.B.C", ".X", "A.B.X"},
    };
    for (auto &c : cases) {
        char buf[64];
        strcpy(buf, c.path);
        EXPECT_STREQ(FORCE_EXT(buf, c.ext), c.expected) << c.path;
    }
}

TEST(Names, SameNameIsCaseSensitive) {
    EXPECT_EQ(SAME_NAME("ABC", "ABC"), 1);
    EXPECT_EQ(SAME_NAME("ABC", "abc"), 0);
    EXPECT_EQ(SAME_NAME("AB", "ABC"), 0);
}

TEST(Names, CopyNameAndAccessors) {
    const char name[] = "dir/file.txt";
    const uint32_t n = sizeof name - 1;
    std::vector<uint8_t> block(CE_BLOCK_SIZE(n, 3, 2));
    central_entry *e = reinterpret_cast<central_entry *>(block.data());
    PUT32(e->hdr, CENTRAL_SIG);
    ce_set16(e, CE_NAME_LEN, n);
    ce_set16(e, CE_EXTRA_LEN, 3);
    ce_set16(e, CE_COMMENT_LEN, 2);
    ce_set_csize(e, 0x101020304ull);
    ce_set_offset(e, 0xA0B0C0D0u);
    ce_set_crc(e, 0x01020304u);
    memcpy(ce_name(e), name, n);
    memcpy(ce_comment(e), "hi", 2);
    char out[64];
    memset(out, 'z', sizeof out);
    EXPECT_STREQ(COPY_NAME(e, out), name);
    EXPECT_EQ(ce_csize(e), 0x101020304ull);  // full 64-bit values
    EXPECT_EQ(ce_offset(e), 0xA0B0C0D0u);
    EXPECT_EQ(ce_crc(e), 0x01020304u);
    EXPECT_EQ(e->hdr[CE_CRC], 0x04);  // little-endian in the stored bytes
    EXPECT_EQ(ce_record_size(e), CE_SIZE + n + 3 + 2);
    EXPECT_EQ(memcmp(ce_comment(e), "hi", 2), 0);
}

}  // namespace
