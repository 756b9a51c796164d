// The pager end to end: it runs when the console is a terminal and takes its keys from it.
// Enter shows one more line, a blank a new page, Escape skips the rest of the entry, other keys
// leave the prompt standing; every shown entry ends with a prompt that waits for any key.
#include <gtest/gtest.h>

#include "helper_cmdline.h"

using testsupport::TempDir;
using testsupport::write_file;
using namespace cmdtest;

namespace {

std::string numbered_lines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i)
        s += "line" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\r\n";
    return s;
}

struct PagerCase {
    const char *label;
    bool self_extractor;
    std::vector<Key> keys;     // at the prompts of lines.txt (each prompt shows a percentage)
    std::string last_shown;    // the last line that must appear
    std::string first_hidden;  // the first line that must not ("" when all are shown)
};

class Pager : public ::testing::TestWithParam<PagerCase> {};

// The progress line and a blank line fill two rows, so the first prompt comes after line 22.
TEST_P(Pager, KeysDecideHowMuchIsShown) {
    const PagerCase &c = GetParam();
    TempDir t;
    write_file(t / "lines.txt", numbered_lines(60));
    write_file(t / "after.txt", "AFTER-ENTRY\n");
    ASSERT_EQ(run("cinch2", {"a.zip", "lines.txt", "after.txt"}, t.path()).exit_code, 0);
    ASSERT_TRUE(make_sfx(t.path(), "a.sfx", {"lines.txt", "after.txt"}));

    std::vector<Key> keys = c.keys;
    keys.push_back({"AFTER-ENTRY", "x"});  // the end-of-entry prompt of the next entry
    const std::vector<std::string> argv =
        c.self_extractor ? std::vector<std::string>{t / "a.sfx", "-cm"}
                         : std::vector<std::string>{testsupport::bin("loosenf"), "-cm", "a.zip"};
    auto r = on_terminal(argv, t.path(), keys);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find(c.last_shown), std::string::npos) << r.out;
    if (!c.first_hidden.empty()) {
        EXPECT_EQ(r.out.find(c.first_hidden), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find("AFTER-ENTRY"),
              std::string::npos);  // the next entry is shown in every case
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Pager,
    ::testing::Values(
        PagerCase{"EscapeAtTheFirstPrompt", false, {{"%", "\x1b"}}, "line22", "line23"},
        PagerCase{"EnterShowsOneLine", false, {{"%", "\r"}, {"%", "\x1b"}}, "line23", "line24"},
        PagerCase{"OtherKeysAreIgnored",
                  false,
                  {{"%", "q", false}, {"", "\r"}, {"%", "\r"}, {"%", "\x1b"}},
                  "line24",
                  "line25"},
        PagerCase{"BlankShowsAPage", false, {{"%", " "}, {"%", "\x1b"}}, "line46", "line47"},
        PagerCase{"WholeEntry", false, {{"%", " "}, {"%", " "}, {"line60", " "}}, "line60", ""},
        PagerCase{"SelfExtractorEscape", true, {{"%", "\x1b"}}, "line22", "line23"},
        PagerCase{"SelfExtractorWholeEntry",
                  true,
                  {{"%", " "}, {"%", " "}, {"line60", " "}},
                  "line60",
                  ""}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
