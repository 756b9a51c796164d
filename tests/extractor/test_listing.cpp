// The listing: columns of the entry lines, rule and totals (in process), and
// every sort order of `loosenf -v` (end to end).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "base/console.h"
#include "base/messages.h"
#include "base/names.h"
#include "base/zipread.h"
#include "extractor/helper_run.h"
#include "base/listing.h"
#include "support/support.h"

using testsupport::TempDir;
using namespace testzip;

namespace {

// Output of fn() as printed on output_handle.
template <class F>
std::string captured(F fn) {
    // Both message sets are installed on each call, before fn runs, so no test depends on another
    // one having done it first.
    INSTALL_SHARED_MESSAGES();
    INSTALL_LISTING_MESSAGES();
    TempDir t;
    std::string path = t / "out";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    int saved = CONSOLE().output_handle;
    // The console is one shared object, so its handle is swapped only for the duration of fn and
    // put back below. The flush has to stand between fn and the restore: text still pending at the
    // restore would go to the old handle and be missing from the file.
    CONSOLE().output_handle = fd;
    fn();
    CONSOLE_FLUSH();
    CONSOLE().output_handle = saved;
    ::close(fd);
    return testsupport::read_file(path);
}

// A central_entry block made from one built central entry.
std::vector<uint8_t> entry_block(const Entry &e) {
    // The central entry is cut out of a complete built archive. With a single entry, the bytes
    // from central_offset up to end_offset are its fixed header followed by its variable part,
    // which starts with the name.
    Archive a;
    a.entries = {e};
    Built b = build(a);
    std::string bytes = b.bytes.substr(b.central_offset, b.end_offset - b.central_offset);
    // Room for the struct plus the variable part. The header's CE_SIZE bytes are subtracted
    // because they go into ce->hdr, which is already counted in sizeof(central_entry).
    std::vector<uint8_t> block(sizeof(central_entry) + bytes.size() - CE_SIZE);
    central_entry *ce = reinterpret_cast<central_entry *>(block.data());
    std::memcpy(ce->hdr, bytes.data(), CE_SIZE);
    std::memcpy(ce_name(ce), bytes.data() + CE_SIZE, bytes.size() - CE_SIZE);
    CE_LOAD_VALUES(ce, 0);
    return block;
}

// The result points into the block's own storage, so the vector must outlive it and must not be
// resized meanwhile.
const central_entry *as_entry(const std::vector<uint8_t> &block) {
    return reinterpret_cast<const central_entry *>(block.data());
}

}  // namespace

// One entry and the text its line must show. Columns count from 1 and are given for a line whose
// compressed size ends in column 23; where csize_end is 24, everything to the right of that size
// is expected one column further on.
struct LineCase {
    std::string label;
    uint16_t method;
    uint32_t csize, usize;
    uint16_t version_made;
    uint32_t ext_attr;
    bool encrypted;
    uint16_t date, time;
    int csize_end;          // column where the compressed size ends
    std::string ratio;      // columns 26-28
    std::string date_text;  // columns 31-38
    std::string time_text;  // columns 41-45
    std::string attrs;      // columns 57-60
    char method_digit;      // column 16 for the Reduced methods, else 0
};

class ListLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ListLine, FieldsSitInTheirColumns) {
    const LineCase &c = GetParam();
    Entry e;
    e.name = "dir/name.ext";
    e.method = c.method;
    // Filler that is never decoded: only its length matters, since entry_block keeps nothing but
    // the central entry.
    e.raw = std::string(c.csize, 'z');
    e.usize = c.usize;
    // The leading zero and the letters show that the CRC is printed as eight lower-case digits
    // with zero padding.
    e.crc = 0x0123ABCD;
    e.version_made = c.version_made;
    e.ext_attr = c.ext_attr;
    e.flags = c.encrypted ? 1 : 0;
    e.date = c.date;
    e.time = c.time;
    auto block = entry_block(e);
    for (int brief : {0, 1}) {
        std::string line = captured([&] { LIST_ENTRY(as_entry(block), brief); });
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\n');
        line.pop_back();
        // Takes 1-based, inclusive columns, so col(26, 28) is line.substr(25, 3).
        auto col = [&](int from, int to) { return line.substr(from - 1, to - from + 1); };
        // Right-aligned in seven columns. A case may have at most seven digits here, because the
        // unsigned 7 - size() would wrap for a longer number.
        EXPECT_EQ(col(1, 7),
                  std::string(7 - std::to_string(c.usize).size(), ' ') + std::to_string(c.usize));
        std::string cs = std::to_string(c.csize);
        EXPECT_EQ(col(c.csize_end - 6, c.csize_end), std::string(7 - cs.size(), ' ') + cs) << line;
        const int shift = c.csize_end - 23;  // the extra blank of big Reduced/Imploded entries
        EXPECT_EQ(col(26 + shift, 28 + shift), c.ratio) << line;
        EXPECT_EQ(col(31 + shift, 38 + shift), c.date_text) << line;
        EXPECT_EQ(col(41 + shift, 45 + shift), c.time_text) << line;
        if (c.method_digit) {
            // Index 15 is column 16. It lies to the left of the compressed size, so shift does not
            // apply to it.
            EXPECT_EQ(line[15], c.method_digit) << line;
        }
        if (brief) {
            // The brief line has no CRC and no attributes, which brings the name 14 columns to the
            // left: index 47 instead of 61.
            EXPECT_EQ(line.substr(47 + shift), "dir/name.ext") << line;
        } else {
            EXPECT_EQ(col(48 + shift, 55 + shift), "0123abcd") << line;
            EXPECT_EQ(col(57 + shift, 60 + shift), c.attrs) << line;
            EXPECT_EQ(line.substr(61 + shift), "dir/name.ext") << line;
        }
    }
}

// The cases sit on the edges of the format. Saving is (usize - csize) / usize, so 10 of 1000 gives
// 99%; data that grew (1500000 from 1000000) and an empty entry both show 0%. Methods 3 and 5 show
// the digits 2 and 4, one less than the method. StoredBig has seven-digit sizes and still ends in
// column 23, so size alone does not cause the shift. Attribute 0x07 gives "shr", 0x20 gives "--w",
// and encryption adds the star.
INSTANTIATE_TEST_SUITE_P(
    Entries, ListLine,
    ::testing::Values(
        LineCase{"StoredDos", 0, 100, 100, 10, 0x20, false, dos_date(1989, 12, 31),
                 dos_time(23, 59, 58), 23, " 0%", "12-31-89", "23:59", "--w ", 0},
        LineCase{"ShrunkHalf", 1, 50, 100, 10, 0x07, true, dos_date(2000, 1, 2), dos_time(0, 5, 0),
                 23, "50%", "01-02-00", "00:05", "shr*", 0},
        LineCase{"ReducedFactor2", 3, 10, 1000, 0x31E, 0x81A40000, false, dos_date(2021, 6, 15),
                 dos_time(12, 34, 56), 23, "99%", "06-15-21", "12:34", "--- ", '2'},
        LineCase{"ImplodedBig", 6, 1000000, 2000000, 10, 0x21, false, dos_date(2010, 10, 10),
                 dos_time(9, 8, 0), 24, "50%", "10-10-10", "09:08", "--r ", 0},
        LineCase{"ReducedBigFactor4", 5, 1500000, 1000000, 10, 0x22, false, dos_date(1980, 1, 1),
                 dos_time(0, 0, 0), 24, " 0%", "01-01-80", "00:00", "-hw ", '4'},
        LineCase{"StoredBig", 0, 1234567, 1234567, 10, 0x20, false, dos_date(1999, 9, 9),
                 dos_time(9, 9, 0), 23, " 0%", "09-09-99", "09:09", "--w ", 0},
        LineCase{"EmptyEntry", 0, 0, 0, 10, 0x20, false, dos_date(2001, 2, 3), dos_time(4, 5, 6),
                 23, " 0%", "02-03-01", "04:05", "--w ", 0}),
    [](const auto &info) { return info.param.label; });

TEST(ListTable, HeadingRuleAndTotalsLineUpWithTheEntryColumns) {
    for (int brief : {0, 1}) {
        std::string head = captured([&] { LIST_HEADING(brief); });
        auto lines = lines_of(head);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "");
        const std::string &rule = lines[2];
        // The 14 characters between the two widths are the CRC and attribute columns that the
        // brief form leaves out.
        EXPECT_EQ(rule.size(), brief ? 51u : 65u);
        EXPECT_EQ(lines[1].size(), rule.size());
        // dashes over the sizes, the saving, the date and the name
        EXPECT_EQ(rule.substr(1, 6), "------");
        EXPECT_EQ(rule.substr(18, 5), "-----");
        EXPECT_EQ(rule.substr(32, 4), "----");
        EXPECT_EQ(rule.substr(brief ? 47 : 61, 4), "----");

        std::string totals = captured([&] { LIST_TOTALS(3000000, 1500000, 42, brief); });
        auto t = lines_of(totals);
        ASSERT_EQ(t.size(), 2u);
        // Three more than the rule: the entry count is right-aligned in seven columns that begin
        // where the names do, at 47 (47 + 7 = 54) or 61 (61 + 7 = 68).
        EXPECT_EQ(t[0].size(), brief ? 54u : 68u);
        EXPECT_EQ(t[1].size(), t[0].size());
        EXPECT_EQ(t[1].substr(0, 7), "3000000");
        // Indexes 16 to 22 are columns 17 to 23, the place of the compressed size in an unshifted
        // entry line.
        EXPECT_EQ(t[1].substr(16, 7), "1500000");
        EXPECT_EQ(t[1].substr(25, 3), "50%");
        EXPECT_EQ(t[1].substr(t[1].size() - 7), "     42");
    }
}

// The two values are neighbours on either side of the sign bit: compared as signed numbers,
// 0x80000000 would be negative and sort before 0x7FFFFFFF.
TEST(ListTable, CrcOrderIsUnsigned) {
    Entry lo, hi;
    lo.name = "lo";
    lo.crc = 0x7FFFFFFF;
    hi.name = "hi";
    hi.crc = 0x80000000;
    auto a = entry_block(lo), b = entry_block(hi);
    // The comparator takes the addresses of pointers to entries, as a sort over an array of
    // pointers passes them, hence &pa and &pb below.
    central_entry *pa = const_cast<central_entry *>(as_entry(a));
    central_entry *pb = const_cast<central_entry *>(as_entry(b));
    EXPECT_LT(CMP_CRC(&pa, &pb), 0);
    EXPECT_GT(CMP_CRC(&pb, &pa), 0);
    EXPECT_EQ(CMP_CRC(&pa, &pa), 0);
}

// Names of the entry lines of a listing, read from the name column.
std::vector<std::string> listed_names(const std::string &out, bool brief) {
    // Skips to the rule under the heading, then collects names until the rule above the totals.
    // Without a table the first loop runs to the end and the result is empty. The fixed name
    // offset suits only lines that nothing has shifted or widened.
    std::vector<std::string> names;
    auto lines = lines_of(out);
    size_t i = 0;
    while (i < lines.size() && lines[i].rfind(" ------  ------", 0) != 0) ++i;
    // The first ++i steps over the heading's rule, which also begins with " ------ " and would
    // otherwise end the loop at once.
    for (++i; i < lines.size() && lines[i].rfind(" ------ ", 0) != 0; ++i)
        names.push_back(lines[i].substr(brief ? 47 : 61));
    return names;
}

// A command-line option and the names expected from top to bottom.
struct OrderCase {
    std::string option;
    std::vector<std::string> names;
};

class ListOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ListOrder, EntriesComeInTheChosenOrder) {
    const OrderCase &c = GetParam();
    TempDir t;
    Archive a;
    auto add = [&](const std::string &name, int year, uint32_t usize, uint32_t csize,
                   uint32_t crc) {
        Entry e;
        e.name = name;
        e.date = dos_date(year, 3, 3);
        e.raw = std::string(csize, 'q');
        e.usize = usize;
        e.crc = crc;
        a.entries.push_back(e);
    };
    // Archive order matches none of the sort keys. The savings are 75%, 0%, 90% and 25%, so -vp
    // expects Alpha, bravo.zz, delta.c, charlie.a. The CRC of charlie.a has its top bit set and
    // must come last under -vc. It also has the smallest compressed size but only the third
    // uncompressed size, which shows that -vs goes by the latter.
    add("delta.c", 2003, 400, 100, 0x30000000);
    add("Alpha", 2001, 100, 100, 0x10000000);
    add("charlie.a", 2004, 300, 30, 0xF0000000);
    add("bravo.zz", 2002, 200, 150, 0x00000001);
    write_zip(t / "a.zip", a);
    auto r = loosenf({c.option, "a"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    // A b in the option selects the brief form, and with it the other name column.
    bool brief = c.option.find_first_of("bB") != std::string::npos;
    EXPECT_EQ(listed_names(r.out, brief), c.names) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ListOrder,
    ::testing::Values(OrderCase{"-v", {"delta.c", "Alpha", "charlie.a", "bravo.zz"}},
                      OrderCase{"-vr", {"bravo.zz", "charlie.a", "Alpha", "delta.c"}},
                      OrderCase{"-vn", {"Alpha", "bravo.zz", "charlie.a", "delta.c"}},
                      OrderCase{"-VNR", {"delta.c", "charlie.a", "bravo.zz", "Alpha"}},
                      OrderCase{"-vd", {"Alpha", "bravo.zz", "delta.c", "charlie.a"}},
                      OrderCase{"-vs", {"Alpha", "bravo.zz", "charlie.a", "delta.c"}},
                      OrderCase{"-vp", {"Alpha", "bravo.zz", "delta.c", "charlie.a"}},
                      OrderCase{"-ve", {"Alpha", "charlie.a", "delta.c", "bravo.zz"}},
                      OrderCase{"-vc", {"bravo.zz", "Alpha", "delta.c", "charlie.a"}},
                      OrderCase{"-vbn", {"Alpha", "bravo.zz", "charlie.a", "delta.c"}}));

TEST(ListArchive, NothingSelectedPrintsNoTableAndEndsWith11) {
    TempDir t;
    Archive a;
    Entry e;
    e.name = "x.txt";
    a.entries = {e};
    write_zip(t / "a.zip", a);
    auto r = loosenf({"-v", "a", "*.doc"}, t.path());
    EXPECT_EQ(r.exit_code, 11);
    EXPECT_EQ(r.out.find("------"), std::string::npos);
    // The counterpart run: the same archive with a matching pattern does print dashes, so their
    // absence above means that no table was printed.
    r = loosenf({"-v", "a", "*.txt"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("------"), std::string::npos);
}

// Entries of 200,000,000 bytes and 3 GiB, from headers alone (the listing reads no data): both
// programs print every digit, widening only the lines that need it, and the savings and totals
// do not wrap. The small entry's line stays as it always was.
TEST(ListArchive, SizesWiderThanTheirColumnWidenTheLine) {
    TempDir t;
    Archive a;
    auto add = [&](const std::string &name, uint32_t usize, uint32_t csize) {
        Entry e;
        e.name = name;
        e.method = 6;
        e.raw = std::string(csize, 'q');
        e.usize = usize;
        e.crc = 0x89ABCDEF;
        a.entries.push_back(e);
    };
    add("big.bin", 200000000u, 5);
    add("huge.bin", 3221225472u, 1000);
    add("small.txt", 1000, 500);
    write_zip(t / "a.zip", a);
    // Date, time and attributes come from the defaults of Entry, as add sets none of them. This
    // text is 33 characters long, the same number of blanks that the totals line has before its
    // count.
    const std::string tail = "  06-15-21  12:34  89abcdef --w  ";
    // Nine digits in a seven-column field push the rest of the line two places right, and the
    // fourth character of 100% adds one more. The saving, 99.9999975%, is rounded up.
    const std::string big = "200000000  Implode      5  100%" + tail + "big.bin\n";
    const std::string huge = "3221225472  Implode   1000  100%" + tail + "huge.bin\n";
    const std::string small = "   1000  Implode    500  50%" + tail + "small.txt\n";
    // 3,421,226,472 bytes in, 1,505 out: a saving of 99.99956%.
    const std::string totals =
        "3421226472" + std::string(9, ' ') + "   1505  100%" + std::string(33, ' ') + "      3\n";

    auto r = loosenf({"-v", "a"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    for (const std::string &line : {big, huge, small, totals})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "in\n" << r.out;

    // The second program has to print the very same lines, so both are checked against one set of
    // strings.
    auto v = testsupport::run_program({testsupport::bin("cinch2"), "-v", "a"}, "", t.path());
    EXPECT_EQ(v.exit_code, 0);
    for (const std::string &line : {big, huge, small, totals})
        EXPECT_NE(v.out.find(line), std::string::npos) << line << "in\n" << v.out;

    // The technical report shows the full sizes.
    auto tr = testsupport::run_program({testsupport::bin("cinch2"), "-vt", "a", "huge.bin"}, "",
                                       t.path());
    EXPECT_EQ(tr.exit_code, 0);
    EXPECT_NE(tr.out.find(": 3221225472\n"), std::string::npos) << tr.out;
    // The compressed size, 1000, is padded to seven places after the blank, while the ten digits
    // of the full size above simply run wider.
    EXPECT_NE(tr.out.find(":    1000\n"), std::string::npos) << tr.out;
}
