// Names holding control characters reach the console as '?' in listings, progress lines and
// warnings of every program, while the files on disk keep their real names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "robustness/helper_robust.h"
#include "support/support.h"

using namespace robust;
using testsupport::bin;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::TempDir;
using testsupport::write_file;
using testzip::stored;

namespace {

// A name that would forge a line, one that clears the screen, one that rings the bell.
const std::string forged = "evil\nTesting: fake.exe OK";
// A hex escape in a literal runs on through every hex digit after it. Here '[' ends \x1b and in
// the next name '.' ends \x07, so each gives one control byte; a letter such as b straight after
// would change it.
const std::string escape = "clear\x1b[2J.txt";
const std::string bell = "bell\x07.txt";

// ESC and BEL count anywhere in the output. A newline cannot, since ordinary output is full of
// them, so it counts only when the forged name's second half follows it.
bool has_raw_control(const std::string &out) {
    return out.find('\x1b') != std::string::npos || out.find('\x07') != std::string::npos ||
           out.find("\nTesting: fake.exe") != std::string::npos;
}

}  // namespace

TEST(ShownNames, ExtractorListsTestsAndExtractsWithQuestionMarks) {
    TempDir t;
    write_file(t / "a.zip",
               testzip::zip({stored(forged, "1"), stored(escape, "2"), stored(bell, "3")}));
    // All three entries are sound, so each option must end with 0: an odd name is not a reason for
    // a warning.
    for (const char *option : {"-v", "-t", "-vb"}) {
        auto r = run_program({bin("loosenf"), option, "a"}, "", t.path());
        EXPECT_EQ(r.exit_code, 0) << option;
        EXPECT_FALSE(has_raw_control(r.out + r.err)) << option << "\n" << r.out;
        // One control byte becomes one '?' and the printable rest stays: the newline in the forged
        // name joins its halves as "evil?Testing", and ESC [2J shows as "?[2J".
        EXPECT_NE(r.out.find("evil?Testing: fake.exe OK"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("clear?[2J.txt"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("bell?.txt"), std::string::npos) << r.out;
    }
    testsupport::make_dirs(t / "out");
    auto x = run_program({bin("loosenf"), "a", "out/"}, "", t.path());
    EXPECT_EQ(x.exit_code, 0) << x.out << x.err;
    EXPECT_FALSE(has_raw_control(x.out + x.err)) << x.out;
    // The names on disk are the stored ones.
    EXPECT_EQ(read_file(t / "out/" + escape), "2");
    EXPECT_EQ(read_file(t / "out/" + bell), "3");
    EXPECT_EQ(read_file(t / "out/" + forged), "1");
}

// The archive's own name too, in every line of its summary: a refused entry's line and a CRC
// error's line.
TEST(ShownNames, ExtractorSummaryShowsTheArchiveNameWithQuestionMarks) {
    TempDir t;
    testzip::Entry refused = stored("r.txt", "r");
    // This method makes the extractor refuse the entry, while the wrong CRC set below makes the
    // other fail its test, so one run prints both kinds of line.
    refused.method = 9;
    testzip::Entry bad = stored("b.txt", "b");
    bad.crc = 0x12345678;
    const std::string name = "bell\x07.zip";
    write_file(t / name, testzip::zip({refused, bad}));
    auto r = run_program({bin("loosenf"), "-t", name}, "", t.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(has_raw_control(r.out + r.err)) << r.out;
    EXPECT_NE(r.out.find("bell?.zip"), std::string::npos) << r.out;
}

TEST(ShownNames, SelfExtractorShowsQuestionMarks) {
    TempDir t;
    const std::string sfx = t / "setup";
    write_file(sfx, testzip::zip({stored(escape, "2"), stored(bell, "3")}, "", stub_prefix()));
    // Without the execute permission the self-extractor could not be started, so the test stops
    // here instead of failing on every later check.
    ASSERT_EQ(chmod(sfx.c_str(), 0755), 0);
    auto r = run_program({sfx, "-t"}, "", t.path());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_FALSE(has_raw_control(r.out + r.err)) << r.out;
    EXPECT_NE(r.out.find("bell?.txt"), std::string::npos) << r.out;
}

TEST(ShownNames, ArchiverProgressAndListingShowQuestionMarks) {
    TempDir t;
    testsupport::make_dirs(t / "in");
    write_file(t / "in/" + escape, "escape");
    write_file(t / "in/" + bell, "bell");
    auto a = run_program({bin("cinch2"), "a.zip", "in/*.*"}, "", t.path());
    EXPECT_EQ(a.exit_code, 0) << a.out << a.err;
    EXPECT_FALSE(has_raw_control(a.out + a.err)) << a.out;
    EXPECT_NE(a.out.find("clear?[2J.txt"), std::string::npos) << a.out;
    // The archive holds the real names.
    Layout l = parse_zip(read_file(t / "a.zip"));
    // The entries are indexed below, so a failed parse or a wrong count has to end the test first.
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.entries.size(), 2u);
    // Either position will do, as the order in which the archiver stores the two files is not part
    // of this test. The stored name carries no "in/".
    EXPECT_TRUE(l.entries[0].name == escape || l.entries[1].name == escape);
    auto v = run_program({bin("cinch2"), "-v", "a.zip"}, "", t.path());
    EXPECT_EQ(v.exit_code, 0);
    EXPECT_FALSE(has_raw_control(v.out + v.err)) << v.out;
    EXPECT_NE(v.out.find("bell?.txt"), std::string::npos) << v.out;
}

TEST(ShownNames, ArchiveNamesFoundByWildcardShowQuestionMarks) {
    TempDir t;
    write_file(t / "good\x1b[2J.zip", testzip::zip({stored("a.txt", "1")}));
    // A hundred x bytes hold no ZIP record, so this archive fails while the other passes, and both
    // names have to be shown.
    write_file(t / "bad\x07.zip", std::string(100, 'x'));
    auto r = run_program({bin("loosenf"), "-t", "*.zip"}, "", t.path());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;  // the damaged one
    EXPECT_FALSE(has_raw_control(r.out + r.err)) << r.out << r.err;
    // Both streams are searched together, so the test does not depend on which of them a name is
    // printed to.
    EXPECT_NE((r.out + r.err).find("good?[2J.zip"), std::string::npos) << r.out;
    EXPECT_NE((r.out + r.err).find("bad?.zip"), std::string::npos) << r.out << r.err;
}
