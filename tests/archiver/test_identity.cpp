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

// Two runs of one file each in a directory holding both README.TXT and readme.txt: the second
// file is not the first one's entry while the entry's exact twin stands beside it. With only the
// lowercased copy on disk it updates the entry, as for an archive made on DOS.
struct BesideCase {
    const char *what;
    bool upper_stays;                  // README.TXT is still on disk for the second run
    std::vector<std::string> second;   // the second run's arguments
    int exit_code;                     // of the second run
    std::vector<std::pair<std::string, std::string>> contents;  // every entry afterwards
};

class CaseTwinBeside : public ::testing::TestWithParam<BesideCase> {};

TEST_P(CaseTwinBeside, FileOfTheEntrysNameDecides) {
    const BesideCase &c = GetParam();
    TempDir t;
    put_file(t / "README.TXT", "upper", 1500000000);
    ASSERT_EQ(cinch(t.path(), {"a.zip", "README.TXT"}).exit_code, 0);
    put_file(t / "readme.txt", "lower", 1600000000);
    if (!c.upper_stays) std::remove((t / "README.TXT").c_str());
    auto r = cinch(t.path(), c.second);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    std::vector<std::string> names;
    for (const auto &[entry, bytes] : c.contents) names.push_back(entry);
    EXPECT_EQ(sorted_names(read_zip(t / "a.zip")), names);
    for (const auto &[entry, bytes] : c.contents)
        EXPECT_EQ(entry_bytes(t / "a.zip", entry), bytes) << entry;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CaseTwinBeside,
    ::testing::Values(
        BesideCase{"BothOnDiskAdd",
                   true,
                   {"a.zip", "readme.txt"},
                   0,
                   {{"README.TXT", "upper"}, {"readme.txt", "lower"}}},
        BesideCase{"BothOnDiskFreshen", true, {"-f", "a.zip", "readme.txt"}, 12,
                   {{"README.TXT", "upper"}}},
        BesideCase{"OnlyLowerAdd", false, {"a.zip", "readme.txt"}, 0, {{"README.TXT", "lower"}}},
        BesideCase{"OnlyLowerFreshen", false, {"-f", "a.zip", "readme.txt"}, 0,
                   {{"README.TXT", "lower"}}}),
    [](const auto &info) { return std::string(info.param.what); });

// A specification without wildcards that is some entry's exact name chooses only that entry, in
// the archiver's delete and the extractor's selection; otherwise choosing ignores case.
TEST(ArchiverIdentity, ExactNameChoosesOnlyItsEntry) {
    struct Case {
        const char *spec;
        std::vector<std::string> chosen;
    } cases[] = {
        {"readme.txt", {"readme.txt"}},
        {"README.TXT", {"README.TXT"}},
        {"Readme.txt", {"README.TXT", "readme.txt"}},  // no exact twin: both
        {"README.*", {"README.TXT", "readme.txt"}},    // wildcards: both
    };
    for (const Case &c : cases) {
        TempDir t;
        put_file(t / "README.TXT", "upper");
        put_file(t / "readme.txt", "lower");
        put_file(t / "other.txt", "other");
        ASSERT_EQ(cinch(t.path(), {"a.zip", "README.TXT", "readme.txt", "other.txt"}).exit_code,
                  0);
        // The extractor takes only the chosen entries.
        testsupport::make_dirs(t / "out");
        auto r = testsupport::run_program({program("loosenf"), "a.zip", c.spec, "out/"}, "",
                                          t.path());
        EXPECT_EQ(r.exit_code, 0) << c.spec << r.out << r.err;
        EXPECT_EQ(testsupport::list_dir(t / "out"), c.chosen) << c.spec;
        // The delete leaves every other entry.
        r = cinch(t.path(), {"-d", "a.zip", c.spec});
        EXPECT_EQ(r.exit_code, 0) << c.spec << r.out << r.err;
        std::vector<std::string> left = {"README.TXT", "other.txt", "readme.txt"};
        for (const std::string &n : c.chosen) left.erase(std::find(left.begin(), left.end(), n));
        EXPECT_EQ(sorted_names(read_zip(t / "a.zip")), left) << c.spec;
    }
}
