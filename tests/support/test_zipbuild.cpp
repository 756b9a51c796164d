// The test ZIP builder itself: what it writes is read back right by other readers (Python's
// zipfile, unzip), its reported offsets point at the records, and its overrides land in the
// fields they name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"
#include "support/zipbuild.h"
#include "support/zipread_view.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;
using testzip::Archive;
using testzip::Built;
using testzip::Entry;
using testzip::get16;
using testzip::get32;

// Lists an archive with Python's zipfile: one line per entry, "name crc hex-of-contents", the
// contents read with the password (zipfile checks every CRC as it reads).
RunResult python_read(const std::string &path, const std::string &password = "") {
    // With -c, the arguments after the script start at sys.argv[1], so that is the path and
    // sys.argv[2] the password. The archive comment is printed first, in hex on a line of its own,
    // ahead of the entry lines.
    const char *script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "if sys.argv[2]: z.setpassword(sys.argv[2].encode())\n"
        "print(z.comment.hex())\n"
        "for i in z.infolist():\n"
        "    print(i.filename, '%08x' % i.CRC, z.read(i).hex())\n";
    // env looks python3 up on PATH, which run_program does not do. An empty password is still
    // passed as an argument, so sys.argv[2] exists and the script merely skips setpassword.
    return testsupport::run_program({"/usr/bin/env", "python3", "-c", script, path, password});
}

// Gives two lower-case digits per byte, the form Python's bytes.hex() prints, so both sides
// compare as text: "x\n" becomes "780a". The loop variable is unsigned because a negative char
// would index outside digits.
std::string hex(const std::string &s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// An archive with one of each kind of entry the builder writes.
Archive varied() {
    // The prefix moves the first local header away from position 0, so the stored offsets have to
    // count it. Both encrypted entries use the same password because the readers are given just
    // one.
    Archive a;
    a.prefix = "#!prefix bytes\n";
    a.comment = "archive comment";
    a.entries.push_back(testzip::stored("plain.txt", "plain contents\n"));
    Entry sealed = testzip::stored("sealed.txt", "encrypted contents\n");
    sealed.password = "secret";
    a.entries.push_back(sealed);
    // Descriptor and password together take the other branch of the encryption header: its check
    // byte comes from the entry's time, not from the CRC as for sealed.txt.
    Entry streamed = testzip::stored("streamed.txt", "after a descriptor\n");
    streamed.descriptor = true;
    streamed.password = "secret";
    a.entries.push_back(streamed);
    // Without its signature the descriptor is 12 bytes instead of 16 and starts directly with the
    // CRC.
    Entry bare = testzip::stored("bare.txt", "descriptor without signature\n");
    bare.descriptor = true;
    bare.descriptor_signature = false;
    a.entries.push_back(bare);
    Entry wide = testzip::stored("wide.txt", "sizes in a ZIP64 field\n");
    wide.zip64 = true;
    // The explicit length 5 keeps the zero bytes, where a plain literal would end at the first
    // one. The builder puts its ZIP64 block ahead of this one, so the entry carries two extra
    // blocks.
    wide.extra = testzip::extra_field(0x5455, std::string("\x01\x00\x00\x00\x00", 5));
    wide.comment = "entry comment";
    a.entries.push_back(wide);
    return a;
}

// Works out the expected listing from a second call of varied(), so that function must return the
// same entries each time. The line format has to match the print calls in python_read, and the CRC
// is that of the plain contents, for encrypted entries too.
void expect_varied(const std::string &listing) {
    const Archive a = varied();
    std::string want = hex(a.comment) + "\n";
    for (const Entry &e : a.entries) {
        // Eight hex digits and the terminating zero.
        char crc[9];
        snprintf(crc, sizeof crc, "%08x", testzip::crc32(e.data));
        want += e.name + " " + crc + " " + hex(e.data) + "\n";
    }
    EXPECT_EQ(listing, want);
}

// Two independent readers check the same file: Python's listing is compared in full, while unzip
// only has to test the archive without an error.
TEST(ZipBuilder, PeersReadEveryKindOfEntry) {
    ASSERT_TRUE(testsupport::has_tool("python3")) << "python3 is needed to check the builder";
    ASSERT_TRUE(testsupport::has_tool("unzip")) << "unzip is needed to check the builder";
    TempDir t;
    // The flag switches just the archive's end records. The entry wide.txt has its own ZIP64 extra
    // field in both rounds.
    for (bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "with ZIP64 end records" : "plain end record");
        Archive a = varied();
        a.zip64 = zip64;
        ASSERT_TRUE(testsupport::write_file(t / "a.zip", testzip::build(a).bytes));
        RunResult r = python_read(t / "a.zip", "secret");
        // A fatal check, since the listing means nothing once the script has failed; its error
        // output is shown instead.
        ASSERT_EQ(r.exit_code, 0) << r.err;
        expect_varied(r.out);
        // The password is glued to -P, the way unzip expects it.
        r = testsupport::run_program({"/usr/bin/env", "unzip", "-t", "-Psecret", t / "a.zip"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
}

// ZIP64 records and a trailer are both switched on, so the end record is neither directly behind
// the central directory nor at the end of the bytes, and its offset has to be reported correctly
// to be found.
TEST(ZipBuilder, ReportedOffsetsPointAtTheRecords) {
    Archive a = varied();
    a.zip64 = true;
    a.trailer = "tail";
    const Built b = testzip::build(a);
    const std::string &s = b.bytes;
    ASSERT_EQ(b.local_offsets.size(), a.entries.size());
    for (size_t i = 0; i < a.entries.size(); ++i) {
        EXPECT_EQ(get32(s, b.local_offsets[i]), testzip::kLocalSig) << i;
        EXPECT_EQ(get32(s, b.central_offsets[i]), testzip::kCentralSig) << i;
        // The name length is at byte 26 of a local header. Comparing it ties each offset to its
        // own entry, which the signature alone would not do.
        EXPECT_EQ(get16(s, b.local_offsets[i] + 26), a.entries[i].name.size()) << i;
    }
    // The prefix is 15 bytes, so the first header is at 15. Its payload follows the 30 fixed bytes
    // and the 9 of "plain.txt", at 54; this entry has no extra field to add.
    EXPECT_EQ(b.local_offsets[0], a.prefix.size());
    EXPECT_EQ(b.data_offsets[0], a.prefix.size() + 30 + a.entries[0].name.size());
    EXPECT_EQ(s.substr(b.data_offsets[0], a.entries[0].data.size()), a.entries[0].data);
    // Holds because central_reversed is off; in a reversed directory the last entry's header would
    // come first.
    EXPECT_EQ(b.central_offset, b.central_offsets[0]);
    EXPECT_EQ(get32(s, b.zip64_end_offset), testzip::kZip64EndSig);
    EXPECT_EQ(get32(s, b.end_offset), testzip::kEndSig);
    // 22 is the fixed part of the end record. The sum shows that nothing but the comment and the
    // trailer follows it.
    EXPECT_EQ(s.size(), b.end_offset + 22 + a.comment.size() + a.trailer.size());
}

// Each override shows up in the field it names, and only there.
TEST(ZipBuilder, OverridesAreWrittenAsGiven) {
    // One row: craft damages a fresh two-entry archive, where finds the field in the built result,
    // and want is the value read there. Positions are computed after the build because they depend
    // on its offsets. The lambdas capture nothing, which lets them convert to plain function
    // pointers.
    struct Case {
        const char *what;
        void (*craft)(Archive &);
        size_t (*where)(const Built &);  // position of the field
        int width;                       // 2 or 4 bytes
        uint32_t want;
    };
    // The added numbers are field positions inside the fixed headers. For the shifted offset,
    // entry "b" starts after a 30-byte header, a 1-byte name and 25 bytes of data, at 56, and the
    // shift of -3 makes it 53. The last row checks the opposite of an override: a local size of 9
    // must leave the central size at 25.
    const Case cases[] = {
        {"central CRC", [](Archive &a) { a.entries[0].crc = 0xDEADBEEF; },
         [](const Built &b) -> size_t { return b.central_offsets[0] + 16; }, 4, 0xDEADBEEF},
        {"local CRC", [](Archive &a) { a.entries[0].crc = 0xDEADBEEF; },
         [](const Built &b) -> size_t { return b.local_offsets[0] + 14; }, 4, 0xDEADBEEF},
        {"central size", [](Archive &a) { a.entries[1].usize = 77; },
         [](const Built &b) -> size_t { return b.central_offsets[1] + 24; }, 4, 77},
        {"local offset", [](Archive &a) { a.entries[1].offset = 5; },
         [](const Built &b) -> size_t { return b.central_offsets[1] + 42; }, 4, 5},
        {"shifted offset", [](Archive &a) { a.offset_shift = -3; },
         [](const Built &b) -> size_t { return b.central_offsets[1] + 42; }, 4, 25 + 30 + 1 - 3},
        {"local method", [](Archive &a) { a.entries[0].local_method = 8; },
         [](const Built &b) -> size_t { return b.local_offsets[0] + 8; }, 2, 8},
        {"version made by", [](Archive &a) { a.entries[0].version_made = 0x0314; },
         [](const Built &b) -> size_t { return b.central_offsets[0] + 4; }, 2, 0x0314},
        {"external attributes", [](Archive &a) { a.entries[0].ext_attr = 0x81A40000; },
         [](const Built &b) -> size_t { return b.central_offsets[0] + 38; }, 4, 0x81A40000},
        {"entry count", [](Archive &a) { a.count = 9; },
         [](const Built &b) -> size_t { return b.end_offset + 10; }, 2, 9},
        {"entries on this disk", [](Archive &a) { a.disk_count = 1; },
         [](const Built &b) -> size_t { return b.end_offset + 8; }, 2, 1},
        {"directory size", [](Archive &a) { a.cd_size = 1; },
         [](const Built &b) -> size_t { return b.end_offset + 12; }, 4, 1},
        {"directory offset", [](Archive &a) { a.cd_offset = 0x7FFFFFFF; },
         [](const Built &b) -> size_t { return b.end_offset + 16; }, 4, 0x7FFFFFFF},
        {"comment length", [](Archive &a) { a.comment_length = 500; },
         [](const Built &b) -> size_t { return b.end_offset + 20; }, 2, 500},
        {"local CRC alone", [](Archive &a) { a.entries[0].local_crc = 0x1234; },
         [](const Built &b) -> size_t { return b.local_offsets[0] + 14; }, 4, 0x1234},
        {"local compressed size alone", [](Archive &a) { a.entries[0].local_csize = 7; },
         [](const Built &b) -> size_t { return b.local_offsets[0] + 18; }, 4, 7},
        {"local size alone", [](Archive &a) { a.entries[0].local_usize = 9; },
         [](const Built &b) -> size_t { return b.local_offsets[0] + 22; }, 4, 9},
        {"central size kept", [](Archive &a) { a.entries[0].local_usize = 9; },
         [](const Built &b) -> size_t { return b.central_offsets[0] + 24; }, 4, 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new archive for each row, so that no override carries over to the next. The sizes 25
        // and 1 enter the expected values in the table.
        Archive a;
        a.entries = {testzip::stored("a", std::string(25, 'a')), testzip::stored("b", "b")};
        c.craft(a);
        const Built b = testzip::build(a);
        // A two-byte field must not be read with get32, which would mix in the field behind it.
        const uint32_t got = c.width == 2 ? get16(b.bytes, c.where(b)) : get32(b.bytes, c.where(b));
        EXPECT_EQ(got, c.want);
        // the rest of the archive is still where it was
        EXPECT_EQ(get32(b.bytes, b.end_offset), testzip::kEndSig);
    }
}

// The ghost has a central header only, and the odd entry has a local header that disagrees with
// its central one in name and extra field.
TEST(ZipBuilder, CentralOnlyEntriesAndLocalDifferences) {
    Archive a;
    Entry ghost = testzip::stored("ghost", "never written");
    ghost.local = false;
    // With no local header written, the offset would otherwise be the current output position,
    // where the next entry's header goes.
    ghost.offset = 1234;
    Entry odd = testzip::stored("odd.txt", "x");
    odd.local_name = "ODD.TXT";
    odd.local_extra = "LX";
    odd.extra = "CEXTRA";
    a.entries = {ghost, odd};
    const Built b = testzip::build(a);
    EXPECT_EQ(b.local_offsets[1], 0u);  // the ghost took no room
    EXPECT_EQ(get32(b.bytes, b.central_offsets[0] + 42), 1234u);
    // The odd entry's local header is at 0, so its name begins after the 30 fixed bytes and its
    // extra field 7 bytes later, at 37.
    EXPECT_EQ(b.bytes.substr(30, 7), "ODD.TXT");
    EXPECT_EQ(b.bytes.substr(37, 2), "LX");
    // A central header has 46 fixed bytes, then the 7 of the name and the 6 of the extra field,
    // which are the central versions and not the local ones.
    EXPECT_EQ(b.bytes.substr(b.central_offsets[1] + 46, 13), "odd.txtCEXTRA");
}

}  // namespace

namespace {

// The one test reader reads back what the builder writes: positions, ZIP64 values in full,
// offsets that count a base position, and a patched field.
TEST(ZipReaderView, ReadsWhatTheBuilderWrites) {
    struct Case {
        const char *what;
        bool zip64;
        uint64_t base;
        std::string prefix;
    } cases[] = {{"plain", false, 0, ""},
                 {"bytes in front", false, 0, "stub bytes"},
                 {"ZIP64 entries and end record", true, 0, ""},
                 {"ZIP64 with a base past 4 GiB", true, 0x100000000ull + 7, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Archive a;
        a.entries = {testzip::stored("one.txt", "first"), testzip::stored("two.txt", "second")};
        // The entries and the archive have separate ZIP64 flags, so both are set to get the extra
        // fields as well as the ZIP64 end record.
        for (Entry &e : a.entries) e.zip64 = c.zip64;
        a.zip64 = c.zip64;
        a.base = c.base;
        a.prefix = c.prefix;
        a.comment = "note";
        const Built b = testzip::build(a);
        // The built string does not contain the hole that base describes, so its stored offsets
        // cannot be used as positions in it. This case therefore checks raw fields and leaves the
        // reader out.
        if (c.base != 0) {
            // The stored offsets count the base in full: the locator's, the first entry's.
            const size_t locator = b.end_offset - 20;
            EXPECT_EQ(get32(b.bytes, locator), 0x07064B50u);
            // The locator's 64-bit offset is read as two halves. Base is 4 GiB + 7, so the low
            // half is the record's position plus 7 and the high half is 1.
            EXPECT_EQ(get32(b.bytes, locator + 8), b.zip64_end_offset + 7u);
            EXPECT_EQ(get32(b.bytes, locator + 12), 1u);
            // Skips the 46 fixed bytes, the 7 of "one.txt", the extra block's 4 bytes of tag and
            // length, and two 8-byte sizes. The entry is at byte 0 of the string, so the value is
            // base itself.
            const size_t field = b.central_offsets[0] + 46 + 7 + 4 + 16;  // the offset's value
            EXPECT_EQ(get32(b.bytes, field), 7u);
            EXPECT_EQ(get32(b.bytes, field + 4), 1u);
            continue;
        }
        const testzip::ReadArchive r = testzip::read_archive(b.bytes);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.names(), (std::vector<std::string>{"one.txt", "two.txt"}));
        EXPECT_EQ(r.comment, "note");
        EXPECT_EQ(r.cd_offset, b.central_offset);
        EXPECT_EQ(r.end_offset, b.end_offset);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(r.entries[i].header_pos, b.central_offsets[i]);
            EXPECT_EQ(r.entries[i].offset64, b.local_offsets[i]);
            EXPECT_EQ(r.entries[i].data_pos, b.data_offsets[i]);
        }
        EXPECT_EQ(r.find("two.txt")->usize64, 6u);
        EXPECT_EQ(r.find("two.txt")->csize64, 6u);
        // usize is the header's 32-bit field as written, which ZIP64 entries fill with 0xFFFFFFFF;
        // usize64 above is the real size in both forms.
        EXPECT_EQ(r.find("two.txt")->usize, c.zip64 ? 0xFFFFFFFFu : 6u);
    }
    // A patched size is read as patched; damage makes the archive unreadable, not half read.
    Archive a;
    a.entries = {testzip::stored("one.txt", "first"), testzip::stored("two.txt", "second")};
    Built b = testzip::build(a);
    // Patches a copy, so that b.bytes is still intact for the second damage below.
    std::string shorter = b.bytes;
    testzip::patch32(shorter, b.central_offsets[1] + 24, 3);
    EXPECT_EQ(testzip::read_archive(shorter).find("two.txt")->usize, 3u);
    // Byte 42 of the central header is the local offset. Zero is where "one.txt" has its header,
    // so both central entries now point there.
    testzip::patch32(b.bytes, b.central_offsets[1] + 42, 0);  // both entries on one header
    const testzip::ReadArchive damaged = testzip::read_archive(b.bytes);
    EXPECT_FALSE(damaged.ok);
    EXPECT_TRUE(damaged.entries.empty());
}

}  // namespace
