// The pager, driven by scripted keys on a pipe.
#include <gtest/gtest.h>

#include <string>

#include "base/console.h"
#include "base/messages.h"
#include "helper_capture.h"

namespace {

char kMore1[] = "<M";
char kMorePrompt[] = "P>";
char kEofPrompt[] = "<END>";

std::string prompt(const char *pct) { return std::string("\r<M") + pct + "P>" + "\r       \r"; }
std::string eof_shown() { return "\r<END>\r     \r"; }

class Pager : public ::testing::Test {
protected:
    void SetUp() override {
        INSTALL_SHARED_MESSAGES();
        msg::more1 = kMore1;
        msg::more_prompt = kMorePrompt;
        msg::eof_prompt = kEofPrompt;
        more_reset(pg);
    }
    void TearDown() override { msg::more1 = msg::more_prompt = msg::eof_prompt = nullptr; }
    // Shows `data` as one entry of that size.
    std::string show(const std::string &data, const std::string &keys) { return show(pg, data, keys); }
    static std::string show(pager &p, const std::string &data, const std::string &keys) {
        p.more_total = data.size();
        return with_keys(keys, [&] { more_output(p, data.data(), static_cast<uint32_t>(data.size())); });
    }
    pager pg;
};

TEST_F(Pager, BlankShowsAFullPage) {
    // Two heading rows are counted, so the prompt comes after the 22nd line feed.
    std::string out = show(std::string(24, '\n'), " ");
    EXPECT_EQ(out, std::string(22, '\n') + prompt("92%") + "\n\n");
    EXPECT_EQ(pg.more_row, 2);
    EXPECT_EQ(pg.more_count, 24u);
}

TEST_F(Pager, EnterShowsOneMoreLine) {
    // From a pipe each answer is a line: an empty one is Enter, whatever its line end.
    std::string out = show(std::string(26, '\n'), "\r\n\n \n");
    EXPECT_EQ(out, std::string(22, '\n') + prompt("85%") + "\n" + prompt("89%") + "\n" +
                       prompt("93%") + "\n\n");
}

TEST_F(Pager, PipedLineWithoutAValidKeyIsABlank) {
    // "xq" holds no Enter, blank or Escape: a full page, as a blank would give; a line's first valid
    // key answers ("z\x1b" skips the rest).
    EXPECT_EQ(show(std::string(24, '\n'), "xq\n"), std::string(22, '\n') + prompt("92%") + "\n\n");
    more_reset(pg);
    EXPECT_EQ(show(std::string(30, '\n'), "z\x1b \n"), std::string(22, '\n') + prompt("74%"));
}

TEST_F(Pager, LongLineCountsARowAtItsEightyFirstCharacter) {
    pg.more_row = 23;
    std::string line(100, 'a');
    std::string out = show(line, " ");
    EXPECT_EQ(out, std::string(81, 'a') + prompt("81%") + std::string(19, 'a'));
    // A carriage return resets the column, so 80 + CR + 80 characters stay on one row.
    more_reset(pg);
    pg.more_row = 23;
    std::string overprint = std::string(80, 'b') + "\r" + std::string(80, 'c');
    EXPECT_EQ(show(overprint, ""), overprint);
}

TEST_F(Pager, LineFeedStartsANewColumnCount) {
    // Twenty 8-character lines ended by "\n" alone fill twenty rows, as with "\r\n": the prompt
    // comes after the 22nd line either way.
    std::string lf, crlf;
    for (int i = 0; i < 30; ++i) {
        lf += "1234567\n";
        crlf += "123456\r\n";
    }
    for (const std::string &text : {lf, crlf}) {
        more_reset(pg);
        std::string out = show(text, "\x1b");
        EXPECT_EQ(out.substr(0, 22 * 8), text.substr(0, 22 * 8));
        EXPECT_EQ(out.substr(22 * 8, 3), "\r<M");
    }
}

TEST_F(Pager, EscapeSkipsTheRestAndTheEndPrompt) {
    std::string out = show(std::string(30, '\n'), "\x1b");
    EXPECT_EQ(out, std::string(22, '\n') + prompt("74%"));
    EXPECT_NE(pg.more_skip, 0);
    // Later calls for the same entry show nothing; no end-of-entry prompt follows.
    EXPECT_EQ(with_keys("", [&] { more_output(pg, "more\n", 5); }), "");
    EXPECT_EQ(with_keys(" ", [&] { more_end_of_entry(pg); }), "");
}

TEST_F(Pager, EachEntryKeepsItsOwnState) {
    // An entry skipped with Escape leaves another entry's pager as it was: its rows, its count
    // and its end prompt.
    pager other;
    more_reset(other);
    other.more_total = 22;
    auto other_shows = [&](const std::string &data, const std::string &keys) {
        return with_keys(keys, [&] { more_output(other, data.data(), static_cast<uint32_t>(data.size())); });
    };
    EXPECT_EQ(other_shows(std::string(10, '\n'), ""), std::string(10, '\n'));
    EXPECT_EQ(show(std::string(30, '\n'), "\x1b"), std::string(22, '\n') + prompt("74%"));
    EXPECT_EQ(other.more_skip, 0);
    EXPECT_EQ(other.more_row, 12);
    EXPECT_EQ(other.more_count, 10u);
    EXPECT_EQ(other_shows(std::string(12, '\n'), " "), std::string(12, '\n') + prompt("100%"));
    EXPECT_EQ(with_keys("z", [&] { more_end_of_entry(other); }), eof_shown());
}

TEST_F(Pager, EndOfInputActsAsBlank) {
    std::string out = show(std::string(30, '\n'), "");
    EXPECT_EQ(out, std::string(22, '\n') + prompt("74%") + std::string(8, '\n'));
}

TEST_F(Pager, StatePersistsAcrossCalls) {
    pg.more_total = 24;
    std::string out = with_keys(" ", [&] {
        for (int i = 0; i < 24; ++i) more_output(pg, "\n", 1);
    });
    EXPECT_EQ(out, std::string(22, '\n') + prompt("92%") + "\n\n");
}

TEST_F(Pager, EndOfEntryPromptWaitsForOneKey) {
    EXPECT_EQ(with_keys("z", [&] { more_end_of_entry(pg); }), eof_shown());
    EXPECT_EQ(with_keys("", [&] { more_end_of_entry(pg); }), eof_shown());  // end of input goes on
}

}  // namespace
