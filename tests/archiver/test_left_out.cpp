// Nothing is left out of an archive without a word: every file a run passes over is named in a
// warning or counted in the run's summary, and a run that lost a file the user asked for never
// ends with exit code 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archiver/helper_archive.h"
#include "support/support.h"

using namespace archtest;
using testsupport::TempDir;

namespace {

// A file (bytes) or, when `link` is set, a symbolic link to `link`.
struct Node {
    std::string path;
    std::string bytes;
    std::string link = {};
};

void make_tree(const TempDir &t, const std::vector<Node> &nodes) {
    for (const Node &n : nodes) {
        if (n.link.empty()) {
            put_file(t / n.path, n.bytes);
            continue;
        }
        const size_t slash = n.path.rfind('/');
        if (slash != std::string::npos) testsupport::make_dirs(t / n.path.substr(0, slash));
        ASSERT_EQ(symlink(n.link.c_str(), (t / n.path).c_str()), 0) << n.path;
    }
}

std::vector<std::string> sorted_names(const std::string &zip) {
    std::vector<std::string> n = read_zip(zip).names();
    std::sort(n.begin(), n.end());
    return n;
}

// The numbers that end lines of the run's warnings (the summary's counts).
std::vector<long> trailing_numbers(const std::string &text) {
    std::vector<long> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t d = end;
        while (d > start && text[d - 1] >= '0' && text[d - 1] <= '9') --d;
        if (d < end && d > start && text[d - 1] == ' ')
            out.push_back(std::stol(text.substr(d, end - d)));
        start = end + 1;
    }
    return out;
}

struct LeftOutCase {
    const char *what;
    std::vector<Node> tree;
    std::vector<std::string> before;  // a first run that makes the archive (empty: none)
    std::vector<std::string> args;    // the run under test
    int exit_code;
    long summary;                        // a count the summary must show; -1: none shown
    std::vector<std::string> entries;    // the archive's entries afterwards, sorted
    std::vector<std::string> named;      // paths each named on standard error
    std::vector<std::pair<std::string, std::string>> bytes;  // entry -> its data
};

class LeftOut : public ::testing::TestWithParam<LeftOutCase> {};

TEST_P(LeftOut, NamedOrCountedWithItsExitCode) {
    const LeftOutCase &c = GetParam();
    TempDir t;
    make_tree(t, c.tree);
    const std::string zip = t / "x.zip";
    std::string old_bytes;
    if (!c.before.empty()) {
        auto r = cinch(t.path(), c.before);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        old_bytes = testsupport::read_file(zip);
    }
    auto r = cinch(t.path(), c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    const std::vector<long> counts = trailing_numbers(r.err);
    if (c.summary >= 0) {
        EXPECT_NE(std::find(counts.begin(), counts.end(), c.summary), counts.end()) << r.err;
    } else {
        EXPECT_TRUE(counts.empty()) << r.err;
    }
    for (const std::string &n : c.named) EXPECT_NE(r.err.find(n), std::string::npos) << n << r.err;
    EXPECT_EQ(sorted_names(zip), c.entries);
    if (r.exit_code == 12 && !old_bytes.empty()) {
        EXPECT_EQ(testsupport::read_file(zip), old_bytes) << "the archive was rewritten";
    }
    for (const auto &[entry, bytes] : c.bytes) EXPECT_EQ(entry_bytes(zip, entry), bytes) << entry;
    if (r.exit_code != 12) expect_valid(zip);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LeftOut,
    ::testing::Values(
        // -r without paths: one file per stored name, the others named and counted.
        LeftOutCase{"SameStoredName",
                    {{"t/copyright", "top"}, {"t/a/copyright", "a"}, {"t/b/copyright", "b"}},
                    {},
                    {"-r", "x.zip", "t"},
                    18,
                    2,
                    {"copyright"},
                    {"t/a/copyright", "t/b/copyright"},
                    {{"copyright", "top"}}},
        // With paths every one of them is kept.
        LeftOutCase{"SameNameWithPaths",
                    {{"t/copyright", "top"}, {"t/a/copyright", "a"}},
                    {},
                    {"-rp", "x.zip", "t"},
                    0,
                    -1,
                    {"a/copyright", "copyright"},
                    {},
                    {{"a/copyright", "a"}, {"copyright", "top"}}},
        // A delete that selects nothing leaves the archive as it was and ends with 12.
        LeftOutCase{"DeleteMatchingNothing",
                    {{"keep.txt", "k"}},
                    {"x.zip", "keep.txt"},
                    {"-d", "x.zip", "nomatch.txt"},
                    12,
                    -1,
                    {"keep.txt"},
                    {"nomatch.txt"},
                    {}},
        // Part of a delete that selects nothing is named; the rest is done.
        LeftOutCase{"DeletePartlyMatching",
                    {{"a.txt", "a"}, {"b.txt", "b"}},
                    {"x.zip", "a.txt", "b.txt"},
                    {"-d", "x.zip", "nomatch.txt", "a.txt"},
                    0,
                    -1,
                    {"b.txt"},
                    {"nomatch.txt"},
                    {}},
        // Hidden: a name beginning with '.', or a file in a directory below the starting one
        // whose name begins with '.'; without -wh each is counted, not taken.
        LeftOutCase{"HiddenCounted",
                    {{"t/a.txt", "a"}, {"t/.profile", "p"}, {"t/.git/config", "c"},
                     {"t/sub/.x", "x"}, {"t/.git/objects/o1", "o"}},
                    {},
                    {"-rp", "x.zip", "t"},
                    0,
                    4,
                    {"a.txt"},
                    {},
                    {{"a.txt", "a"}}},
        LeftOutCase{"HiddenTakenWithWh",
                    {{"t/a.txt", "a"}, {"t/.profile", "p"}, {"t/.git/config", "c"}},
                    {},
                    {"-rp", "-wh", "x.zip", "t"},
                    0,
                    -1,
                    {".git/config", ".profile", "a.txt"},
                    {},
                    {{".git/config", "c"}}},
        // The starting directory itself may begin with '.': its files are not hidden.
        LeftOutCase{"DotStartingDirectory",
                    {{".cfg/a.txt", "a"}, {".cfg/.b", "b"}},
                    {},
                    {"x.zip", ".cfg"},
                    0,
                    1,
                    {"a.txt"},
                    {},
                    {{"a.txt", "a"}}},
        // A link to nothing found by a wildcard is named; the run's other files are added.
        LeftOutCase{"DanglingLinkFound",
                    {{"a.txt", "a"}, {"gone.txt", "", "nowhere"}},
                    {},
                    {"x.zip", "*.*"},
                    0,
                    -1,
                    {"a.txt"},
                    {"gone.txt"},
                    {{"a.txt", "a"}}},
        // Typed by name it is a file asked for that could not be read.
        LeftOutCase{"DanglingLinkNamed",
                    {{"a.txt", "a"}, {"gone.txt", "", "nowhere"}},
                    {},
                    {"x.zip", "a.txt", "gone.txt"},
                    18,
                    -1,
                    {"a.txt"},
                    {"gone.txt"},
                    {{"a.txt", "a"}}}),
    [](const auto &info) { return std::string(info.param.what); });

}  // namespace
