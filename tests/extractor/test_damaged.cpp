// Damaged and hostile archives: each gets its warning and exit code, never a
// crash, a hang or a read outside the file.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "extractor/helper_run.h"
#include "support/support.h"
#include "support/zipbuild.h"

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using namespace testzip;

namespace {

// The archive that nearly all the damage cases start from. Both names are 7 bytes long and the
// data are 5 and 6 bytes, and the offsets and sizes used below rest on that: changing a name or
// its contents here means checking each of them again.
Archive two_entries() {
    Archive a;
    a.entries = {stored("one.txt", "first"), stored("two.txt", "second")};
    return a;
}

// One damaged archive and what the extractor must do with it. `make` is a function, so the bytes
// are built when the test runs and not when the cases are registered. `absent` need not name each
// entry that is missing: several cases check one.txt alone.
struct DamageCase {
    std::string label;
    std::function<std::string()> make;  // the archive's bytes
    int exit_code;
    std::map<std::string, std::string> files;  // files expected in out/ (content)
    std::vector<std::string> absent;           // files that must not be there
};

// Overwrites one field of the first central entry, one.txt; `field` counts from the start of that
// entry's header. `wide` must match the field's real width: a 32-bit write at the name length (28)
// would also destroy the extra field's length at 30.
std::string central_patched(uint32_t field, uint32_t value, bool wide) {
    Built b = build(two_entries());
    if (wide)
        patch32(b.bytes, b.central_offset + field, value);
    else
        patch16(b.bytes, b.central_offset + field, value);
    return b.bytes;
}

std::vector<DamageCase> damage_cases() {
    std::vector<DamageCase> cases;
    // The smallest end record is 22 bytes. Taking the last 21 loses the first byte of its
    // signature, so the input is both too short and without a signature to find.
    cases.push_back({"Only21Bytes",
                     [] {
                         Built b = build(two_entries());
                         return b.bytes.substr(b.bytes.size() - 21);
                     },
                     11,
                     {},
                     {"one.txt"}});
    // The entries and the central directory are whole here, but without the end record nothing
    // tells where the directory starts.
    cases.push_back({"NoEndRecord",
                     [] {
                         Built b = build(two_entries());
                         return b.bytes.substr(0, b.end_offset);
                     },
                     11,
                     {},
                     {"one.txt"}});
    // Keeps 46 + 7 = 53 bytes of the central directory: the fixed header and name of one.txt, a
    // complete entry. The end record still announces two entries, so the second would be read from
    // the end record itself. The archive is refused before the sound first entry is written.
    cases.push_back({"CentralDirectoryCutShort",
                     [] {
                         Built b = build(two_entries());
                         return b.bytes.substr(0, b.central_offset + 46 + 7) +
                                b.bytes.substr(b.end_offset);
                     },
                     11,
                     {},
                     {"one.txt", "two.txt"}});
    cases.push_back({"OffsetsAFewBytesShort",
                     [] {
                         Archive a = two_entries();
                         // These 17 bytes leave room for the negative shift: the first local
                         // header lies at 17 and is recorded as 12. Without a prefix its offset of
                         // 0 would drop below zero. The reader has to make up the difference of 5
                         // without so much as a warning.
                         a.prefix = "#!/bin/sh\nexit 0\n";
                         a.offset_shift = -5;
                         return build(a).bytes;
                     },
                     0,
                     {{"one.txt", "first"}, {"two.txt", "second"}},
                     {}});
    cases.push_back({"CentralOffsetPastTheEnd",
                     [] {
                         Built b = build(two_entries());
                         // Offset 16 of the end record holds the central directory's offset. The
                         // value stays below 0xFFFFFFFF, which in the ZIP format would mean that
                         // the real offset is in a ZIP64 record.
                         patch32(b.bytes, b.end_offset + 16, 0xFFFFFF00u);
                         return b.bytes;
                     },
                     11,
                     {},
                     {"one.txt"}});
    // Field 42 is the local header's offset. One impossible offset in the directory refuses the
    // whole archive, so two.txt is not written either; a bad signature at a possible offset costs
    // just its own entry, as LocalSignatureDamaged shows.
    cases.push_back({"LocalOffsetPastTheEnd",
                     [] { return central_patched(42, 0x7FFFFFFFu, true); },
                     11,
                     {},
                     {"one.txt", "two.txt"}});
    // The names differ in case alone. That earns a warning, not a skipped entry, and the file gets
    // its name from the central directory.
    cases.push_back({"LocalNameDisagrees",
                     [] {
                         Archive a = two_entries();
                         a.entries[0].local_name = "ONE.TXT";
                         return build(a).bytes;
                     },
                     1,
                     {{"one.txt", "first"}, {"two.txt", "second"}},
                     {}});
    // A count that disagrees with the directory is fatal in both directions: with 5 the reader
    // would run past the two real entries, and in the next case a count of 1 would leave two.txt
    // unmentioned.
    cases.push_back({"EntryCountTooLarge",
                     [] {
                         Archive a = two_entries();
                         a.count = 5;
                         return build(a).bytes;
                     },
                     11,
                     {},
                     {"one.txt"}});
    cases.push_back({"EntryCountTooSmall",
                     [] {
                         Archive a = two_entries();
                         a.count = 1;
                         return build(a).bytes;
                     },
                     11,
                     {},
                     {"one.txt", "two.txt"}});
    // Field 20 is the compressed size. 100000 bytes reach far past the end of an archive of a few
    // hundred bytes, and this is found before anything is written.
    cases.push_back({"CompressedSizeTooLarge",
                     [] { return central_patched(20, 100000, true); },
                     11,
                     {},
                     {"one.txt", "two.txt"}});
    cases.push_back({"NameLengthPastTheEnd",
                     [] { return central_patched(28, 0xFFFF, false); },
                     11,
                     {},
                     {"one.txt"}});
    // The end record announces 500 bytes of comment and none follow it.
    cases.push_back({"CommentLengthPastTheEnd",
                     [] {
                         Built b = build(two_entries());
                         patch16(b.bytes, b.end_offset + 20, 500);
                         return b.bytes;
                     },
                     11,
                     {},
                     {"one.txt", "two.txt"}});
    cases.push_back(
        {"ControlBytesInNames",
         [] {
             Archive a;
             // The explicit length 3 keeps the NUL inside the second name; built from the literal
             // alone, the string would end at "x". That shortened name is also the file that must
             // not appear. The escape byte in the first name is kept in the file name on disk.
             a.entries = {stored("a\x1b[2Jb.txt", "esc"), stored(std::string("x\0y", 3), "nul")};
             return build(a).bytes;
         },
         1,
         {{"a\x1b[2Jb.txt", "esc"}},
         {"x"}});
    cases.push_back({"NoEntries", [] { return build(Archive{}).bytes; }, 11, {}, {}});
    // A local header that contradicts its central entry: that entry is damaged and skipped, the
    // others are extracted.
    struct Crafted {
        const char *label;
        std::function<void(Archive &)> craft;
    };
    const Crafted local_faults[] = {
        {"LocalMethodDiffers", [](Archive &a) { a.entries[0].local_method = 8; }},
        {"LocalCrcDiffers", [](Archive &a) { a.entries[0].local_crc = 0x12345678; }},
        {"LocalSizeDiffers", [](Archive &a) { a.entries[0].local_usize = 4; }},
        {"LocalCompressedSizeDiffers", [](Archive &a) { a.entries[0].local_csize = 4; }},
        {"LocalZip64FieldTwice",
         [](Archive &a) {
             // Both copies of the ZIP64 field give the true sizes, 5 and 5, which leaves the
             // repetition as the thing to be noticed.
             std::string v;
             put64(v, 5);
             put64(v, 5);
             a.entries[0].local_extra = extra_field(1, v) + extra_field(1, v);
         }},
    };
    for (const Crafted &f : local_faults) {
        cases.push_back({f.label,
                         [craft = f.craft] {
                             Archive a = two_entries();
                             craft(a);
                             return build(a).bytes;
                         },
                         1,
                         {{"two.txt", "second"}},
                         {"one.txt"}});
    }
    // Zeros in the local header are right when flag bit 3 puts the values after the data.
    cases.push_back({"LocalZerosWithADataDescriptor",
                     [] {
                         Archive a = two_entries();
                         a.entries[0].descriptor = true;
                         return build(a).bytes;
                     },
                     0,
                     {{"one.txt", "first"}, {"two.txt", "second"}},
                     {}});
    // Archives whose end records other readers refuse: the last part of a spanned archive, a
    // ZIP64 end record that contradicts the end record.
    const Crafted end_faults[] = {
        {"EndRecordOfAnotherDisk",
         [](Archive &a) {
             a.disk = 1;
             a.cd_disk = 1;
         }},
        {"Zip64EndRecordContradictsTheEndRecord",
         [](Archive &a) {
             a.zip64 = true;
             // The directory really has two entries, as the ZIP64 record says, while the ordinary
             // end record says 1. Neither record is preferred; the contradiction itself refuses
             // the archive.
             a.count = 1;
             a.zip64_count = 2;
         }},
    };
    for (const auto &f : end_faults) {
        cases.push_back({f.label,
                         [craft = f.craft] {
                             Archive a = two_entries();
                             craft(a);
                             return build(a).bytes;
                         },
                         11,
                         {},
                         {"one.txt", "two.txt"}});
    }
    // An end record inside the comment of the real one is part of the comment.
    cases.push_back({"EndRecordInTheCommentIsPartOfIt",
                     [] {
                         Built real = build(two_entries());
                         // a second end record inside the comment, naming one entry only
                         std::string fake = real.bytes.substr(real.end_offset, 22);
                         // Offsets 8 and 10 are the two entry counts and 20 is the comment length.
                         // The copy keeps the real directory offset, so a reader that took it for
                         // the end record would find a valid first entry.
                         patch16(fake, 8, 1);
                         patch16(fake, 10, 1);
                         patch16(fake, 20, 0);
                         Archive a = two_entries();
                         // The four bytes of "tail" tell the two records apart: the inner one,
                         // with a comment length of 0, stops 4 bytes before the end of the file,
                         // while the real one's 22 + 4 = 26 bytes of comment reach it exactly.
                         a.comment = fake + "tail";
                         return build(a).bytes;
                     },
                     0,
                     {{"one.txt", "first"}, {"two.txt", "second"}},
                     {}});
    cases.push_back({"EmptyArchiveRecordEndsTheComment",
                     [] {
                         Archive a = two_entries();
                         // Harder than the case before: the inner record is 4 + 18 = 22 bytes with
                         // a comment length of 0, so it too ends exactly at the end of the file.
                         // The reader must still choose the outer record, whose comment of 26
                         // bytes holds it, and not report an empty archive.
                         a.comment = std::string("text") + std::string("PK\x05\x06", 4) +
                                     std::string(18, '\0');
                         return build(a).bytes;
                     },
                     0,
                     {{"one.txt", "first"}, {"two.txt", "second"}},
                     {}});
    cases.push_back({"TwoEntriesOnOneLocalHeader",
                     [] {
                         Built b = build(two_entries());
                         // the second central entry points at the first local header
                         size_t second =
                             b.bytes.find(std::string("PK\x01\x02", 4), b.central_offset + 4);
                         patch32(b.bytes, second + 42, 0);
                         return b.bytes;
                     },
                     11,
                     {},
                     {"one.txt", "two.txt"}});
    cases.push_back({"LocalSignatureDamaged",
                     [] {
                         Built b = build(two_entries());
                         b.bytes[3] = 5;  // PK\3\5: no local header where the first entry says
                         return b.bytes;
                     },
                     1,
                     {{"two.txt", "second"}},
                     {"one.txt"}});
    cases.push_back({"CommentOf2000Bytes",
                     [] {
                         Archive a = two_entries();
                         a.comment = std::string(2000, 'c');
                         return build(a).bytes;
                     },
                     0,
                     {{"one.txt", "first"}, {"two.txt", "second"}},
                     {}});
    cases.push_back({"SingleEntry",
                     [] {
                         Archive a;
                         a.entries = {stored("one.txt", "first")};
                         return build(a).bytes;
                     },
                     0,
                     {{"one.txt", "first"}},
                     {}});
    return cases;
}

}  // namespace

// Runs once for each element of damage_cases().
class Damaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, GetsItsExitCodeAndKeepsGoodEntries) {
    const DamageCase &c = GetParam();
    TempDir t;
    testsupport::write_file(t / "a.zip", c.make());
    ASSERT_TRUE(testsupport::make_dirs(t / "out"));
    auto r = loosenf({"-o", "a", "out/"}, t.path());
    // The output is printed on failure because the warning in it tells which check refused the
    // archive.
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    for (const auto &[name, content] : c.files)
        EXPECT_EQ(read_file(t / ("out/" + name)), content) << name;
    for (const auto &name : c.absent) EXPECT_FALSE(file_exists(t / ("out/" + name))) << name;
    // test and list modes survive the same input
    EXPECT_EQ(loosenf({"-t", "a"}, t.path()).exit_code, c.exit_code);
    // Listing may accept an archive whose fault shows up only in the local headers or the data, so
    // its code need not equal the one for extraction. It must still be one of these three, which a
    // crash would not give.
    int listed = loosenf({"-v", "a"}, t.path()).exit_code;
    EXPECT_TRUE(listed == 0 || listed == 1 || listed == 11) << listed;
}

// The label becomes part of the test's name, so labels must be unique and made of letters, digits
// and underscores; googletest rejects others.
INSTANTIATE_TEST_SUITE_P(Archives, Damaged, ::testing::ValuesIn(damage_cases()),
                         [](const auto &info) { return info.param.label; });

TEST(DamagedSet, WildcardRunSkipsTheDamagedMiddleArchive) {
    TempDir t;
    Archive a, c;
    a.entries = {stored("from_a.txt", "A")};
    c.entries = {stored("from_c.txt", "C")};
    write_zip(t / "a1.zip", a);
    Built b = build(two_entries());
    // The cut removes the end record and the last three bytes of the central directory. Alone, an
    // archive without its end record gives 11; among sound archives the run goes on to a3.zip and
    // ends with 1.
    testsupport::write_file(t / "a2.zip", b.bytes.substr(0, b.end_offset - 3));
    write_zip(t / "a3.zip", c);
    ASSERT_TRUE(testsupport::make_dirs(t / "out"));
    auto r = loosenf({"a?.zip", "out/"}, t.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(t / "out/from_a.txt"), "A");
    EXPECT_EQ(read_file(t / "out/from_c.txt"), "C");
    EXPECT_EQ(loosenf({"-t", "*"}, t.path()).exit_code, 1);
}

// Code 9 means that no archive was found, for a plain name and for a pattern without matches
// alike, and stays distinct from the 11 of an archive that was found but refused.
TEST(DamagedSet, NoArchiveMatchesTheSpecification) {
    TempDir t;
    EXPECT_EQ(loosenf({"-t", "nothing"}, t.path()).exit_code, 9);
    EXPECT_EQ(loosenf({"-t", "*.zip"}, t.path()).exit_code, 9);
}

TEST(DamagedSet, EntriesFollowTheLocalHeaderOrder) {
    TempDir t;
    Archive a;
    a.entries = {stored("A/X.TXT", "first in file"), stored("B/X.TXT", "second in file")};
    // The directory now lists B/X.TXT first while the data of A/X.TXT still comes first in the
    // file. Without -d both entries become X.TXT, so the contents of that one file show which
    // order was followed: directory order would leave "second in file".
    a.central_reversed = true;
    write_zip(t / "a.zip", a);
    // the first entry in the file is written; the second one, of the same output name, is
    // skipped with a warning
    auto r = loosenf({"a"}, t.path(), "y");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(t / "X.TXT"), "first in file");
}

TEST(DamagedSet, EveryEntryIsReadAtCountsTheSlotStepDivides) {
    // 32749 entries: the scrambled filling order of the table must still visit
    // every slot once.
    TempDir t;
    Archive a;
    // 32749 is prime, so a fixed step through a table of that size visits each slot unless the
    // step is a multiple of 32749, in which case it stays on one slot. The count also fits the end
    // record's 16-bit field, so no ZIP64 record is needed.
    const int n = 32749;
    a.entries.reserve(n);
    for (int i = 0; i < n; ++i) a.entries.push_back(stored("f" + std::to_string(i), ""));
    write_zip(t / "big.zip", a);
    auto r = loosenf({"-vb", "big"}, t.path());
    ASSERT_EQ(r.exit_code, 0);
    auto lines = lines_of(r.out);
    // Must stop the test on failure, since back() on an empty vector is undefined. The names end
    // at f32748, so the number looked for below cannot come from an entry's name.
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(std::to_string(n)), std::string::npos) << lines.back();
}

TEST(DamagedSet, CommentBeyondTheFirstWindowIsFoundAndShownWhole) {
    TempDir t;
    Archive a = two_entries();
    // 3006 bytes of comment put the end record 3028 bytes before the end of the file. The comment
    // is looked for as one unbroken string, so a piece lost, repeated or split where two reads
    // meet makes the test fail.
    a.comment = std::string(1500, 'c') + "MIDDLE" + std::string(1500, 'd');
    write_zip(t / "a.zip", a);
    auto r = loosenf({"-t", "a"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find(a.comment), std::string::npos);
}
