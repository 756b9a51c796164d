// Which file is which entry: names equal byte for byte are the same; names equal apart from case
// are the same only when neither has an exact twin in the run; files reaching one stored name are
// never dropped without a warning naming them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archiver/helper_archive.h"
#include "support/support.h"

using namespace archtest;
using testsupport::TempDir;

namespace {

std::vector<std::string> sorted_names(const ZipInfo &z) {
    std::vector<std::string> n = z.names();
    std::sort(n.begin(), n.end());
    return n;
}

// The extracted bytes of an entry of dir/a.zip, by loosenf into a scratch directory (selection
// is case-insensitive: case twins come out beside it).
std::string extracted(const std::string &dir, const std::string &name) {
    const std::string out = dir + "/x/";
    testsupport::make_dirs(out);
    auto r = testsupport::run_program({program("loosenf"), "-o", "a.zip", name, "x/"}, "", dir);
    std::string bytes = testsupport::read_file(out + name);
    for (const std::string &f : testsupport::list_dir(out)) std::remove((out + f).c_str());
    return r.exit_code == 0 ? bytes : "exit " + std::to_string(r.exit_code);
}

}  // namespace

// Two files differing only in case are two entries, added and updated separately.
TEST(ArchiverIdentity, CaseTwinsOnDiskAreTwoEntries) {
    TempDir t;
    put_file(t / "d/index.html", "lower");
    put_file(t / "d/Index.html", "upper");
    put_file(t / "d/FAQ.html", "FAQ");
    put_file(t / "d/faq.html", "faq");
    auto r = cinch(t.path(), {"a.zip", "d/*.*"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string zip = t / "a.zip";
    EXPECT_EQ(sorted_names(read_zip(zip)),
              (std::vector<std::string>{"FAQ.html", "Index.html", "faq.html", "index.html"}));

    // Updating one twin leaves the other as it was.
    put_file(t / "d/Index.html", "upper, changed", 2000000000);
    r = cinch(t.path(), {"-u", "a.zip", "d/Index.html"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(read_zip(zip).entries.size(), 4u);
    EXPECT_EQ(extracted(t.path(), "Index.html"), "upper, changed");
    EXPECT_EQ(extracted(t.path(), "index.html"), "lower");
    expect_valid(zip);
}

struct PairCase {
    const char *what;
    std::vector<std::string> entries;  // names in the old archive (contents "old")
    std::vector<std::string> files;    // names on disk (contents "new <name>")
    std::vector<std::string> names;    // entries afterwards, sorted
    std::vector<std::pair<std::string, std::string>> contents;  // entry -> bytes afterwards
};

class CaseIdentity : public ::testing::TestWithParam<PairCase> {};

TEST_P(CaseIdentity, ExactFirstThenApartFromCase) {
    const PairCase &c = GetParam();
    TempDir t;
    // The old archive, made from files in another directory.
    for (const std::string &e : c.entries) put_file(t / "old/" + e, "old");
    auto r = cinch(t.path(), {"a.zip", "old/*.*"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const std::string &f : c.files) put_file(t / "new/" + f, "new " + f);
    r = cinch(t.path(), {"a.zip", "new/*.*"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string zip = t / "a.zip";
    EXPECT_EQ(sorted_names(read_zip(zip)), c.names);
    for (const auto &[entry, bytes] : c.contents)
        EXPECT_EQ(extracted(t.path(), entry), bytes) << entry;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CaseIdentity,
    ::testing::Values(
        // A DOS archive still updates from lower-case files; the entry keeps its name.
        PairCase{"DosArchiveUpdatesFromLowerCase",
                 {"README.TXT"},
                 {"readme.txt"},
                 {"README.TXT"},
                 {{"README.TXT", "new readme.txt"}}},
        // The entry's exact twin is in the run: the other file is a new entry.
        PairCase{"ExactTwinTakesTheEntry",
                 {"Index.html"},
                 {"index.html", "Index.html"},
                 {"Index.html", "index.html"},
                 {{"Index.html", "new Index.html"}, {"index.html", "new index.html"}}},
        // The file's exact twin is in the archive: it updates that one only.
        PairCase{"ExactEntryWins",
                 {"faq.html", "FAQ.html"},
                 {"faq.html"},
                 {"FAQ.html", "faq.html"},
                 {{"faq.html", "new faq.html"}, {"FAQ.html", "old"}}},
        // Two entries apart from case, one file of neither name: it pairs with one of them only.
        PairCase{"OneFilePairsOnce", {"NOTES", "Notes"}, {"notes"}, {"NOTES", "Notes"}, {}}),
    [](const auto &info) { return std::string(info.param.what); });

// -r without paths: every file beyond the first of one name gets a warning naming it; the first
// found is the one stored.
TEST(ArchiverIdentity, SameStoredNameWarnsForEveryLaterFile) {
    TempDir t;
    put_file(t / "src/a.txt", "first");
    put_file(t / "src/one/a.txt", "second");
    put_file(t / "src/two/a.txt", "third");
    put_file(t / "src/two/A.TXT", "case twin");
    auto r = cinch(t.path(), {"-r", "a.zip", "src/*.*"});
    ASSERT_EQ(r.exit_code, 18) << r.out << r.err;
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find("src/one/a.txt"), std::string::npos) << all;
    EXPECT_NE(all.find("src/two/a.txt"), std::string::npos) << all;
    EXPECT_EQ(all.find("src/a.txt"), std::string::npos) << all;
    const std::string zip = t / "a.zip";
    EXPECT_EQ(sorted_names(read_zip(zip)), (std::vector<std::string>{"A.TXT", "a.txt"}));
    EXPECT_EQ(extracted(t.path(), "a.txt"), "first");

    // An existing entry of that name is replaced by the first file found, once.
    put_file(t / "src/a.txt", "first again");
    r = cinch(t.path(), {"-r", "a.zip", "src/*.*"});
    ASSERT_EQ(r.exit_code, 18) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("src/one/a.txt"), std::string::npos);
    EXPECT_EQ(extracted(t.path(), "a.txt"), "first again");
    EXPECT_EQ(read_zip(zip).entries.size(), 2u);
}

// Selection stays case-insensitive: deleting '*.TXT' takes both twins.
TEST(ArchiverIdentity, SelectionStaysCaseInsensitive) {
    TempDir t;
    put_file(t / "a.txt", "1");
    put_file(t / "A.TXT", "2");
    put_file(t / "b.doc", "3");
    ASSERT_EQ(cinch(t.path(), {"x.zip", "a.txt", "A.TXT", "b.doc"}).exit_code, 0);
    EXPECT_EQ(read_zip(t / "x.zip").entries.size(), 3u);
    auto r = cinch(t.path(), {"-d", "x.zip", "*.TXT"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(read_zip(t / "x.zip").names(), (std::vector<std::string>{"b.doc"}));
}
