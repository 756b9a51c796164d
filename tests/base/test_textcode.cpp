// Names on their way to the console: control characters shown as '?', UTF-8 checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/helper_capture.h"
#include "base/names.h"
#include "base/textcode.h"
#include "base/zipfmt.h"

namespace {

// The pointer looks straight into the string's own buffer, so it holds only while that string
// lives unchanged. A temporary such as bytes("\xfc.txt") lasts to the end of the full expression,
// long enough for the call it is passed to.
const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// The size is passed beside the pointer, so a NUL inside the name doesn't end it early and its '?'
// can be checked.
std::string shown(const std::string &s) {
    return capture_output([&] { PRINT_SHOWN(s.data(), static_cast<uint32_t>(s.size())); });
}

}  // namespace

TEST(ShownName, ControlCharactersBecomeQuestionMarks) {
    // One character gives one '?', not one per byte: the two bytes c2 85 become a single '?'. A
    // stray byte is judged alone, so in the cut sequence e2 82 the e2 stays, as the Latin-1 e9
    // does, while 82 lies in the C1 range 80 to 9f and is replaced.
    struct {
        const char *what;
        // Names holding a NUL need std::string with an explicit length, since construction from a
        // plain literal would stop at the NUL. Some literals are split in two because a \x escape
        // takes in as many hex digits as follow: "\xbc" joined to "ber" would swallow the b and e.
        std::string name, shown;
    } cases[] = {
        {"plain", "dir/name.txt", "dir/name.txt"},
        {"line end forging a line", "a\nTesting: evil.exe OK", "a?Testing: evil.exe OK"},
        {"escape sequence", "\x1b[2Jx", "?[2Jx"},
        {"bell, CR, tab, DEL", std::string("b\x07\r\t\x7f", 5), "b????"},
        {"NUL inside", std::string("a\0b", 3), "a?b"},
        {"C1 as UTF-8 (NEL, CSI)", "x\xc2\x85y\xc2\x9b", "x?y?"},
        {"letters kept",
         "\xc3\xbc"
         "ber/\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc3\xbc"
         "ber/\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"no-break space kept",
         "a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"},
        {"lone C1 byte (8-bit CSI)",
         "a\x9b"
         "2J",
         "a?2J"},
        {"Latin-1 letter kept", "caf\xe9", "caf\xe9"},
        {"cut sequence", "\xe2\x82", "\xe2?"},
    };
    for (auto &c : cases) EXPECT_EQ(shown(c.name), c.shown) << c.what;
}

TEST(ShownName, LongNamesKeepSequencesWhole) {
    // 300 bytes: a two-byte letter straddles every possible write boundary somewhere.
    std::string name;
    while (name.size() < 300) name += "a\xc3\xa9\x01";
    // Each group is four bytes before and after, as \x01 turns into one '?', so both strings end
    // at 75 groups and exactly 300 bytes.
    std::string expect;
    while (expect.size() < 300) expect += "a\xc3\xa9?";
    EXPECT_EQ(shown(name), expect);
    // PR_NAME takes a C string and no length. The null call must add nothing: the expected text is
    // that of the first call alone.
    EXPECT_EQ(capture_output([] {
                  PR_NAME("x\ny");
                  PR_NAME(nullptr);
              }),
              "x?y");
}

// The columns a name takes on a terminal: one per character shown, two for wide ones.
TEST(ShownName, WidthCountsColumnsNotBytes) {
    // Worked widths: two accented letters, a t and ".txt" are 9 bytes but 7 columns; two
    // ideographs and ".txt" are 10 bytes but 2 * 2 + 4 = 8 columns. A byte that is no part of a
    // valid sequence counts as one column, so the cut e4 b8 takes 2.
    struct {
        const char *what;
        std::string name;
        uint32_t width;
    } cases[] = {
        {"ASCII", "dir/name.txt", 12},
        {"empty", "", 0},
        {"two-byte letters", "\xc3\xa9t\xc3\xa9.txt", 7},
        {"euro sign, three bytes", "\xe2\x82\xac", 1},
        {"CJK ideographs", "\xe4\xb8\xad\xe6\x96\x87.txt", 8},
        {"Hangul syllable", "\xea\xb0\x80", 2},
        {"fullwidth A", "\xef\xbc\xa1", 2},
        {"halfwidth katakana", "\xef\xbd\xb1", 1},
        {"emoji, four bytes", "\xf0\x9f\x98\x80", 2},
        {"CJK extension B, four bytes", "\xf0\xa0\x80\x80", 2},
        {"Gothic letter, four bytes", "\xf0\x90\x8c\xb0", 1},
        {"control characters shown as '?'", std::string("a\n\0\x7f", 4), 4},
        {"C1 as UTF-8", "x\xc2\x85", 2},
        {"bytes outside UTF-8", "caf\xe9\x9b", 5},
        {"cut sequence", "\xe4\xb8", 2},
    };
    for (auto &c : cases) {
        EXPECT_EQ(SHOWN_WIDTH(c.name.data(), static_cast<uint32_t>(c.name.size())), c.width)
            << c.what;
        // As many columns as the text shown takes when every character is one column wide.
        if (c.width == c.name.size()) {
            // Bytes printed can stand in for columns only where each byte takes one column, so
            // names with multi-byte letters are left out here. This ties the width to what is
            // really printed: padding worked out from one must fit the other.
            EXPECT_EQ(shown(c.name).size(), c.width) << c.what;
        }
    }
    EXPECT_EQ(NAME_WIDTH("\xe4\xb8\xad"), 2u);
    EXPECT_EQ(NAME_WIDTH(nullptr), 0u);
}

TEST(Utf8, WellFormedOnly) {
    // The rejected forms would decode to something if only the bit pattern were checked: c0 af
    // gives 0x2f, the same '/' as the plain byte, and ed a0 80 gives the surrogate 0xd800. f4 8f
    // bf bf is the last code point allowed, f4 90 80 80 is 0x110000, one past it.
    struct {
        std::string text;
        int valid;
    } cases[] = {
        {"", 1},
        {"ascii", 1},
        {"\xc3\xbc", 1},
        {"\xe2\x82\xac", 1},
        {"\xf0\x9f\x98\x80", 1},
        {"\xf4\x8f\xbf\xbf", 1},  // U+10FFFF
        {"\x81"
         "ber",
         0},                      // code page 437
        {"\xc0\xaf", 0},          // overlong '/'
        {"\xe0\x80\xaf", 0},      // overlong '/'
        {"\xed\xa0\x80", 0},      // surrogate
        {"\xf4\x90\x80\x80", 0},  // past U+10FFFF
        {"\xc3", 0},              // cut short
        {"\xe2\x82", 0},
        {"\xbf", 0},  // continuation alone
    };
    for (auto &c : cases)
        EXPECT_EQ(UTF8_VALID(bytes(c.text), static_cast<uint32_t>(c.text.size())), c.valid)
            << c.text;
}

namespace {

// Converts a stored name into a string that can be compared. A negative result becomes a text no
// case expects, so a buffer that is too small shows up as a plain mismatch.
std::string utf8_of(const std::string &name, uint16_t flags = 0, const std::string &extra = "") {
    // A code page 437 byte grows to at most three UTF-8 bytes (c9 becomes e2 95 94), and a name
    // taken from an extra field can't be longer than that field. The extra 1 keeps the buffer from
    // being empty when both inputs are.
    std::vector<uint8_t> out(3 * name.size() + extra.size() + 1);
    const int32_t n = NAME_TO_UTF8(bytes(name), static_cast<uint32_t>(name.size()), flags,
                                   bytes(extra), static_cast<uint32_t>(extra.size()), out.data(),
                                   static_cast<uint32_t>(out.size()));
    return n < 0 ? "<does not fit>" : std::string(out.begin(), out.begin() + n);
}

// Low byte first, as ZIP stores its numbers: 0x7075 becomes 75 70. The casts drop the bits above
// the low 16, which lets le32 pass its whole value for the lower half.
std::string le16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(v) + le16(v >> 16); }

// The CRC-32 that ZIP uses, bit by bit, worked out here without the code under test. The loop
// variable is unsigned because a signed char of 0x81 would be sign-extended and spoil the upper
// bits of the register.
uint32_t crc_of(const std::string &s) {
    uint32_t reg = 0xFFFFFFFFu;
    for (unsigned char c : s) {
        reg ^= c;
        // 0u - (reg & 1) is all ones when the bit about to be shifted out is 1 and zero otherwise,
        // so the polynomial is mixed in only in the first case, without a branch.
        for (int k = 0; k < 8; ++k) reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1)));
    }
    return ~reg;
}

// A Unicode Path extra field for `name` (as stored) giving `utf8`.
std::string unicode_path(const std::string &name, const std::string &utf8, uint32_t crc_delta = 0) {
    // The data is a version byte of 1, the CRC of the stored name, then the UTF-8 name. A
    // crc_delta other than 0 makes a field that belongs to some other name.
    const std::string data = std::string(1, '\x01') + le32(crc_of(name) + crc_delta) + utf8;
    // The length counts the data without the four bytes of id and length: a 9-byte UTF-8 name
    // gives 1 + 4 + 9 = 14, and a field of 18 bytes in all.
    return le16(0x7075) + le16(static_cast<uint32_t>(data.size())) + data;
}

// A central_entry block as a directory reader makes it.
std::vector<uint8_t> entry_block(const std::string &name, uint16_t flags, const std::string &extra,
                                 const std::string &comment) {
    // The vector starts zeroed, so header fields not set below read as 0. The block must be sized
    // in full before the cast, since resizing it later could move the memory that e points into.
    std::vector<uint8_t> b(sizeof(central_entry) + name.size() + extra.size() + comment.size());
    central_entry *e = reinterpret_cast<central_entry *>(b.data());
    PUT32(e->hdr, CENTRAL_SIG);
    ce_set16(e, CE_FLAGS, flags);
    ce_set16(e, CE_NAME_LEN, static_cast<uint16_t>(name.size()));
    ce_set16(e, CE_EXTRA_LEN, static_cast<uint16_t>(extra.size()));
    ce_set16(e, CE_COMMENT_LEN, static_cast<uint16_t>(comment.size()));
    ce_set_crc(e, 0x12345678);
    // The three parts follow the fixed struct without gaps in this order, and are told apart by
    // the lengths set above alone; no terminator stands between them.
    const std::string var = name + extra + comment;
    std::copy(var.begin(), var.end(), b.begin() + sizeof(central_entry));
    return b;
}

// The length has to come from the header: the name runs straight into the extra field, with no NUL
// after it.
std::string name_of(const central_entry *e) {
    return std::string(reinterpret_cast<const char *>(ce_name(e)), ce_name_len(e));
}

}  // namespace

TEST(CodePage437, EveryHighByteHasItsLetter) {
    std::string high;
    // The counter is an int because a uint8_t could never exceed 0xFF and the loop would not end.
    for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
    // The letters for 0x80 to 0xFF in byte order, from c3 87 to c2 a0. Literal pieces may break in
    // the middle of a sequence, since adjacent ones are joined before use.
    const std::string expect =
        "\xc3\x87\xc3\xbc\xc3\xa9\xc3\xa2\xc3\xa4\xc3\xa0\xc3\xa5\xc3\xa7\xc3\xaa\xc3\xab\xc3\xa8"
        "\xc3\xaf"
        "\xc3\xae\xc3\xac\xc3\x84\xc3\x85\xc3\x89\xc3\xa6\xc3\x86\xc3\xb4\xc3\xb6\xc3\xb2\xc3\xbb"
        "\xc3\xb9"
        "\xc3\xbf\xc3\x96\xc3\x9c\xc2\xa2\xc2\xa3\xc2\xa5\xe2\x82\xa7\xc6\x92\xc3\xa1\xc3\xad\xc3"
        "\xb3\xc3"
        "\xba\xc3\xb1\xc3\x91\xc2\xaa\xc2\xba\xc2\xbf\xe2\x8c\x90\xc2\xac\xc2\xbd\xc2\xbc\xc2\xa1"
        "\xc2\xab"
        "\xc2\xbb\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93\xe2\x94\x82\xe2\x94\xa4\xe2\x95\xa1\xe2\x95"
        "\xa2\xe2"
        "\x95\x96\xe2\x95\x95\xe2\x95\xa3\xe2\x95\x91\xe2\x95\x97\xe2\x95\x9d\xe2\x95\x9c\xe2\x95"
        "\x9b\xe2"
        "\x94\x90\xe2\x94\x94\xe2\x94\xb4\xe2\x94\xac\xe2\x94\x9c\xe2\x94\x80\xe2\x94\xbc\xe2\x95"
        "\x9e\xe2"
        "\x95\x9f\xe2\x95\x9a\xe2\x95\x94\xe2\x95\xa9\xe2\x95\xa6\xe2\x95\xa0\xe2\x95\x90\xe2\x95"
        "\xac\xe2"
        "\x95\xa7\xe2\x95\xa8\xe2\x95\xa4\xe2\x95\xa5\xe2\x95\x99\xe2\x95\x98\xe2\x95\x92\xe2\x95"
        "\x93\xe2"
        "\x95\xab\xe2\x95\xaa\xe2\x94\x98\xe2\x94\x8c\xe2\x96\x88\xe2\x96\x84\xe2\x96\x8c\xe2\x96"
        "\x90\xe2"
        "\x96\x80\xce\xb1\xc3\x9f\xce\x93\xcf\x80\xce\xa3\xcf\x83\xc2\xb5\xcf\x84\xce\xa6\xce\x98"
        "\xce\xa9"
        "\xce\xb4\xe2\x88\x9e\xcf\x86\xce\xb5\xe2\x88\xa9\xe2\x89\xa1\xc2\xb1\xe2\x89\xa5\xe2\x89"
        "\xa4\xe2"
        "\x8c\xa0\xe2\x8c\xa1\xc3\xb7\xe2\x89\x88\xc2\xb0\xe2\x88\x99\xc2\xb7\xe2\x88\x9a\xe2\x81"
        "\xbf\xc2"
        "\xb2\xe2\x96\xa0\xc2\xa0";
    std::vector<uint8_t> out(3 * 128);
    const int32_t n =
        CP437_TO_UTF8(bytes(high), 128, out.data(), static_cast<uint32_t>(out.size()));
    // Stops the test on a failed conversion, since a negative n would make the range below
    // invalid.
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(out.begin(), out.begin() + n), expect);
    // With room for one byte less than the result needs, the conversion must fail as a whole
    // rather than hand back a shortened name.
    EXPECT_EQ(CP437_TO_UTF8(bytes(high), 128, out.data(), static_cast<uint32_t>(expect.size()) - 1),
              -1);
}

TEST(StoredName, WhichFormGivesTheUtf8Name) {
    const std::string dos =
        "\x81"
        "BER.TXT";  // U with two dots in code page 437
    // This differs from what the code page gives on purpose: byte 81 converts to the small letter
    // c3 bc, while the field holds the capital c3 9c. The result therefore tells which source was
    // used.
    const std::string utf8 =
        "\xc3\x9c"
        "BER.TXT";
    // The flag comes first, then a field whose CRC fits the stored name; failing those, bytes that
    // are not valid UTF-8 are read as code page 437. The field cut to 12 bytes still claims 14
    // bytes of data with 8 left, so it is passed over and the code page decides.
    struct {
        const char *what;
        std::string name;
        uint16_t flags;
        std::string extra, expect;
    } cases[] = {
        {"ASCII as it is", "dir/a.txt", 0, "", "dir/a.txt"},
        {"valid UTF-8 without the flag",
         "\xc3\xbc"
         "ber",
         0, "",
         "\xc3\xbc"
         "ber"},
        {"code page 437", dos, 0, "",
         "\xc3\xbc"
         "BER.TXT"},
        {"box drawing and Greek", "\xc9\xcd\xbb\xe0", 0, "",
         "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\xce\xb1"},
        {"flag bit 11: taken as it is", dos, FLAG_UTF8, "", dos},
        {"Unicode Path field with matching CRC", dos, 0, unicode_path(dos, utf8), utf8},
        {"Unicode Path field after another field", dos, 0,
         le16(0x5455) + le16(1) + "x" + unicode_path(dos, utf8), utf8},
        {"stale Unicode Path field (CRC of another name)", dos, 0, unicode_path(dos, utf8, 1),
         "\xc3\xbc"
         "BER.TXT"},
        {"Unicode Path field cut short", dos, 0, unicode_path(dos, utf8).substr(0, 12),
         "\xc3\xbc"
         "BER.TXT"},
        {"flag bit 11 wins over the field", "abc", FLAG_UTF8, unicode_path("abc", "xyz"), "abc"},
    };
    for (auto &c : cases) EXPECT_EQ(utf8_of(c.name, c.flags, c.extra), c.expect) << c.what;
}

TEST(StoredName, FlagOnlyForUtf8BeyondAscii) {
    EXPECT_EQ(NAME_NEEDS_UTF8_FLAG(bytes("plain.txt"), 9), 0);
    EXPECT_EQ(NAME_NEEDS_UTF8_FLAG(bytes("\xc3\xbc.txt"), 6), 1);
    EXPECT_EQ(NAME_NEEDS_UTF8_FLAG(bytes("\xfc.txt"), 5), 0);  // Latin-1 found on disk: as it is
}

// Many writers put the Unicode Path field in the central header only: the local header's name is
// then the same stored name, not a different one.
TEST(StoredName, UnicodePathFieldOfTheCentralHeaderOnlyMatchesItsLocalName) {
    const std::string dos = "\x81" "ber.txt";
    const std::string utf8 = "\xc3\xbc" "ber.txt";
    // The field names a euro sign where the code page gives c3 bc, so converting the local name by
    // itself would yield a different text. The match below can't come from comparing the two UTF-8
    // forms.
    auto central = entry_block("\x81" "ber.txt", 0, unicode_path(dos, "\xe2\x82\xac" "ber.txt"), "");
    central_entry *u = ENTRY_NAME_UTF8(reinterpret_cast<central_entry *>(central.data()));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(LOCAL_NAME_MATCHES(u, bytes(dos.c_str()), 8, 0, nullptr, 0), 1);
    // another stored name is still another name, field or not
    EXPECT_EQ(LOCAL_NAME_MATCHES(u, bytes("\x82" "ber.txt"), 8, 0, nullptr, 0), 0);
    EXPECT_EQ(LOCAL_NAME_MATCHES(u, bytes(utf8.c_str()), 8, FLAG_UTF8, nullptr, 0), 0);
    std::free(u);
}

TEST(StoredName, EntryGetsItsUtf8NameWithFlagExtraAndComment) {
    // Length 5 covers the byte 01 and "abcd". The literal is split because a, b, c and d are hex
    // digits and would be taken into the \x01 escape.
    const std::string extra = le16(0x5455) + le16(5) +
                              "\x01"
                              "abcd";
    auto dos = entry_block(
        "\x81"
        "ber",
        0x0002, extra, "note");
    central_entry *u = ENTRY_NAME_UTF8(reinterpret_cast<central_entry *>(dos.data()));
    ASSERT_NE(u, nullptr);
    // The name grows from 4 to 5 bytes, which shifts the extra field and the comment by one; the
    // checks below would read wrong bytes if the new length or the copying were off.
    EXPECT_EQ(name_of(u),
              "\xc3\xbc"
              "ber");
    EXPECT_EQ(ce_flags(u), 0x0002 | FLAG_UTF8);
    EXPECT_EQ(ce_crc(u), 0x12345678u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ce_extra(u)), ce_extra_len(u)), extra);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ce_comment(u)), ce_comment_len(u)),
              "note");
    // The local header's own form of the name is the same name.
    EXPECT_EQ(LOCAL_NAME_MATCHES(u,
                                 bytes("\x81"
                                       "ber"),
                                 4, 0, nullptr, 0),
              1);
    EXPECT_EQ(LOCAL_NAME_MATCHES(u,
                                 bytes("\xc3\xbc"
                                       "ber"),
                                 5, FLAG_UTF8, nullptr, 0),
              1);
    // 82 is another letter in code page 437 (c3 a9), so a single differing byte must be enough to
    // refuse the name.
    EXPECT_EQ(LOCAL_NAME_MATCHES(u,
                                 bytes("\x82"
                                       "ber"),
                                 4, 0, nullptr, 0),
              0);
    // The new block is separate from the vector it was made from and belongs to the caller, who
    // releases it with free.
    std::free(u);

    // Names that already are UTF-8 need no new block.
    for (const std::string &name : {std::string("a.txt"), std::string("\xc3\xbc")}) {
        auto b = entry_block(name, 0, extra, "");
        EXPECT_EQ(ENTRY_NAME_UTF8(reinterpret_cast<central_entry *>(b.data())), nullptr) << name;
    }
    // A lone 81 is not valid UTF-8, yet the flag makes the name count as UTF-8 already, so no
    // converted block is made and there is nothing to free.
    auto flagged = entry_block("\x81", FLAG_UTF8, "", "");
    EXPECT_EQ(ENTRY_NAME_UTF8(reinterpret_cast<central_entry *>(flagged.data())), nullptr);
}
