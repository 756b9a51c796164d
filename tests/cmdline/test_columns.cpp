// Columns after a name stay in line whatever the name's bytes: a progress line pads its name by
// the columns it takes on a terminal, so UTF-8 and wide names line up with ASCII ones.
#include <gtest/gtest.h>

#include "helper_cmdline.h"
#include "support/zipbuild.h"

using testsupport::TempDir;
using testsupport::write_file;
using namespace cmdtest;

namespace {

// Eight columns each: ASCII, two-byte letters, and wide CJK ideographs.
const std::vector<std::string> kNames = {"abcd.txt", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.txt",
                                         "\xe4\xb8\xad\xe6\x96\x87.txt"};

// What follows the name on the line that shows it (the line must exist).
std::string after_name(const std::string &out, const std::string &name) {
    const size_t at = out.find(name);
    if (at == std::string::npos) return "<missing " + name + ">";
    const size_t from = at + name.size();
    const size_t end = out.find('\n', from);
    return out.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

struct ColumnCase {
    const char *label;
    std::vector<std::string> args;  // after the program name
    const char *program;
};

class Columns : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(Columns, TextAfterEqualWidthNamesIsTheSame) {
    TempDir t;
    std::vector<testzip::Entry> entries;
    const std::string body(3000, 'z');  // the same method and saving for every file
    for (const auto &n : kNames) {
        entries.push_back(testzip::stored(n, body));
        ASSERT_TRUE(write_file(t / n, body));
    }
    ASSERT_TRUE(write_file(t / "w.zip", testzip::zip(entries)));
    std::vector<std::string> args = GetParam().args;
    if (std::string(GetParam().program) == "cinch2")
        args.insert(args.end(), kNames.begin(), kNames.end());
    const auto r = run(GetParam().program, args, t.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string first = after_name(r.out, kNames[0]);
    EXPECT_FALSE(first.empty());
    for (const auto &n : kNames) EXPECT_EQ(after_name(r.out, n), first) << n << "\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Columns,
    ::testing::Values(ColumnCase{"loosenf_test", {"-t", "w.zip"}, "loosenf"},
                      ColumnCase{"loosenf_test_paths", {"-t", "-d", "w.zip"}, "loosenf"},
                      ColumnCase{"cinch2_add", {"new.zip"}, "cinch2"},
                      ColumnCase{"cinch2_add_paths", {"-rp", "new.zip"}, "cinch2"}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
