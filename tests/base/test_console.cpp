// Console output: number formats, the progress line, comments, warnings and fatal ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/fileio.h"
#include "base/messages.h"
#include "helper_capture.h"

namespace {

class Console : public ::testing::Test {
protected:
    // Runs before each test and resets shared console state, so an exit code or ANSI flag left by
    // one test does not reach the next. Message pointers are not reset here; tests that set them
    // clear them again.
    void SetUp() override {
        INSTALL_SHARED_MESSAGES();
        CONSOLE().exit_code = 0;
        CONSOLE().warning_sets_exit = 1;
        CONSOLE().ansi_flag = 0;
    }
};

// Numbers are right-aligned in seven columns: 7 gets six leading spaces, 1000000 fills the column
// exactly, and 10000000 already needs eight.
TEST_F(Console, PrintLong) {
    struct {
        uint64_t value;
        const char *shown;
    } cases[] = {
        {0, "      0"},
        {7, "      7"},
        {10, "     10"},
        {1000000, "1000000"},
        {9999999, "9999999"},
        {10000000, "10000000"},
        {10000001, "10000001"},
        {23456789, "23456789"},
        {99999999, "99999999"},
        {1020304, "1020304"},
        // Wider than the column: every digit, the column widens.
        {100000000, "100000000"},
        {123456789, "123456789"},
        {200000000, "200000000"},
        {4294967295u, "4294967295"},
        {3221225472ull, "3221225472"},
        {18446744073709551615ull, "18446744073709551615"},
    };
    for (auto &c : cases)
        EXPECT_EQ(capture_output([&] { PRINT_LONG(c.value); }), c.shown) << c.value;
}

// Shows the saving, not the ratio. The expected values fit 100 minus part * 100 / whole in integer
// division: 1 of 3 gives 33, so 67%, and 135753591 of 296032637 gives 45, so 55% although the
// exact saving is about 54.1%. A whole of zero shows 0%.
TEST_F(Console, PrintRatio) {
    struct {
        uint64_t part, whole;
        const char *shown;
    } cases[] = {
        {0, 0, " 0%"},
        {5, 0, " 0%"},
        {20, 10, " 0%"},  // clamped
        {50, 100, "50%"},
        {99, 100, " 1%"},
        {100, 100, " 0%"},
        {1, 3, "67%"},
        {10, 100, "90%"},
        // A saving of 100 is wider than the column: four columns.
        {0, 100, "100%"},
        {1, 200, "100%"},  // a saving of 99.5% shows as 100
        // part * 100 does not wrap: sizes above 42.9 MB and 64-bit sizes.
        {50000000u, 50000000u, " 0%"},
        {135753591u, 296032637u, "55%"},
        {1ull << 40, 1ull << 41, "50%"},
        {18446744073709551615ull, 18446744073709551615ull, " 0%"},
        {3ull << 30, 1ull << 30, " 0%"},  // grown: clamped, not wrapped
    };
    for (auto &c : cases)
        EXPECT_EQ(capture_output([&] { PRINT_RATIO(c.part, c.whole); }), c.shown)
            << c.part << "/" << c.whole;
}

TEST_F(Console, SpacesDashesAndDates) {
    // Zero and negative counts print nothing.
    EXPECT_EQ(capture_output([] {
                  SPACES(-3);
                  DASHES(0);
                  SPACES(0);
              }),
              "");
    EXPECT_EQ(capture_output([] { SPACES_DASHES(2, 3); }), "  ---");
    EXPECT_EQ(capture_output([] { SPACES(130); }), std::string(130, ' '));
    EXPECT_EQ(capture_output([] { PRINT_DATE(3, 14, 7, '-'); }), "03-14-07");
    // Only the low decimal digits are kept: 123 prints as 23 and 15 as 5, which together make 235.
    EXPECT_EQ(capture_output([] {
                  PRINT_2DIGITS(123);
                  PRINT_DIGIT(15);
              }),
              "235");
    EXPECT_EQ(capture_output([] {
                  PRLN("a");
                  nl();
                  PR("b");
                  PRLN("c");
              }),
              "a\n\nbc\n");
    // A null text prints nothing, the length 2 cuts xyz to xy, and 0x141 is reduced to its low
    // byte 0x41, the letter A.
    EXPECT_EQ(capture_output([] {
                  PR(nullptr);
                  PRN("xyz", 2);
                  PRCHAR(0x141);
              }),
              "xyA");
}

TEST_F(Console, CommentFiltersEscapeOnlyWithoutAnsi) {
    const char text[] = "a\x1b[1mb\x01\x1b";
    // Leaves out the terminating zero, so n is 8. Without ANSI the two escape bytes are dropped
    // and six remain, the 0x01 among them.
    uint32_t n = sizeof text - 1;
    EXPECT_EQ(capture_output([&] { PRINT_COMMENT(text, n); }), "a[1mb\x01");
    CONSOLE().ansi_flag = 1;
    EXPECT_EQ(capture_output([&] { PRINT_COMMENT(text, n); }), std::string(text, n));
    EXPECT_EQ(capture_output([&] { PRINT_COMMENT(text, 0); }), "");
}

TEST_F(Console, ProgressLine) {
    char word[] = "Extracting: ";
    char test_word[] = "Testing: ";
    char console_head[] = "[console]";
    char printer_head[] = "[printer]";
    // The message pointers refer to arrays local to this test, so they must be cleared before it
    // returns.
    msg::testing = test_word;
    msg::console = console_head;
    msg::printer = printer_head;
    strcpy(out_file.name, "A.TXT");
    auto head = [&](output_mode option, int dir) {
        return capture_output([&] { PR_TYPE(word, option, dir); });
    };
    EXPECT_EQ(head(output_mode::extract, 0), "Extracting: A.TXT  ");
    // In test mode the word comes from msg::testing instead of the argument. The name takes 12
    // columns when dir is 0 and 40 when it is 1: A.TXT has 5 characters, so 7 or 35 extra spaces
    // follow the usual two.
    EXPECT_EQ(head(output_mode::test, 0), "Testing: A.TXT  " + std::string(7, ' '));
    EXPECT_EQ(head(output_mode::test, 1), "Testing: A.TXT  " + std::string(35, ' '));
    std::string long_name(40, 'N');
    strcpy(out_file.name, long_name.c_str());
    // A name of 40 characters fills the wider column, so no padding is added.
    EXPECT_EQ(head(output_mode::test, 1), "Testing: " + long_name + "  ");
    strcpy(out_file.name, "A.TXT");
    EXPECT_EQ(head(output_mode::console, 1), "Extracting: A.TXT  [console]\n\n");
    EXPECT_EQ(head(output_mode::printer, 1), "Extracting: A.TXT  [printer]");
    msg::testing = msg::console = msg::printer = nullptr;
}

TEST_F(Console, EraseBlanksTheLine) {
    // The blanks cover the text's length plus the second argument, 4 + 3 = 7, and the last
    // carriage return leaves the cursor at the line start.
    EXPECT_EQ(capture_output([] { ERASE("abcd", 3); }), "\r" + std::string(7, ' ') + "\r");
}

TEST_F(Console, WarningSetsExitCodeOnlyWhereAsked) {
    char prefix[] = "prog: ";
    msg::uzips = prefix;
    EXPECT_EQ(capture_output([] { WARNING("bad thing "); }),
              std::string("prog: ") + msg::warn + "bad thing ");
    EXPECT_EQ(CONSOLE().exit_code, 1);
    // Cleared because the first warning set it to 1, which would hide whether the second one
    // leaves it alone.
    CONSOLE().exit_code = 0;
    CONSOLE().warning_sets_exit = 0;
    capture_output([] { WARNING("x"); });
    EXPECT_EQ(CONSOLE().exit_code, 0);
    msg::uzips = nullptr;
}

// Runs fn with output_handle and error_handle on two scratch files; what each received.
std::pair<std::string, std::string> two_streams(const std::function<void()> &fn) {
    FILE *out = tmpfile();
    FILE *err = tmpfile();
    console_state &con = CONSOLE();
    const int saved_out = con.output_handle, saved_err = con.error_handle;
    con.output_handle = fileno(out);
    con.error_handle = fileno(err);
    fn();
    // Must come before the handles are restored, or buffered text would miss the scratch files.
    CONSOLE_FLUSH();
    con.output_handle = saved_out;
    con.error_handle = saved_err;
    auto contents = [](FILE *f) {
        std::string s(4096, '\0');
        // pread takes its own offset, so the file need not be rewound after the writes. At most
        // 4096 bytes are returned, enough for the short texts used here.
        s.resize(pread(fileno(f), s.data(), s.size(), 0));
        fclose(f);
        return s;
    };
    std::string o = contents(out);
    return {o, contents(err)};
}

// A progress line interrupted by a warning, and the next line.
void warned_entry() {
    PR("Testing: x  ");
    WARNING("bad ");
    PRLN("name");
    PRLN("next");
}

TEST_F(Console, WarningGoesToTheErrorHandleUpToItsLineEnd) {
    capture_output([] { nl(); });  // ends a warning line an earlier test left open
    char prefix[] = "prog: ";
    msg::uzips = prefix;
    // After the warning, "name" still goes to the error handle because the warning's line is open.
    // Its newline ends that line, so "next" returns to the output handle.
    const auto [out, err] = two_streams(warned_entry);
    // The progress line the warning interrupted is ended on its own stream.
    EXPECT_EQ(out, "Testing: x  \nnext\n");
    EXPECT_EQ(err, std::string("prog: ") + msg::warn + "bad name\n");
    msg::uzips = nullptr;
    CONSOLE().exit_code = 0;
}

TEST_F(Console, HeldTextIsReplayedAsItWouldHaveBeenPrinted) {
    // The direct run must start with no warning line open, or its first text would go to the error
    // handle.
    capture_output([] { nl(); });
    char prefix[] = "prog: ";
    msg::uzips = prefix;
    const auto direct = two_streams(warned_entry);
    // The direct run set the code to 1; clearing it lets the later check prove that the diverted
    // warning sets it too.
    CONSOLE().exit_code = 0;

    // Held back: nothing reaches either stream, but the warning sets the exit code at once.
    struct piece {
        int kind;
        std::string text;
        // Stored apart from text because kinds other than CONSOLE_TEXT keep no text, yet their
        // length is still handed back on replay.
        uint32_t length;
    };
    std::vector<piece> held;
    const auto while_held = two_streams([&] {
        // The lambda captures nothing and reaches the vector through ctx. Text is copied into each
        // piece, so the replay does not depend on the caller's buffer still being there.
        CONSOLE().divert = [](void *ctx, int kind, const char *text, uint32_t length) {
            static_cast<std::vector<piece> *>(ctx)->push_back(
                {kind, kind == CONSOLE_TEXT ? std::string(text, length) : std::string(), length});
        };
        CONSOLE().divert_ctx = &held;
        warned_entry();
        // Switched off inside the callback, so the flush in two_streams and the later replay run
        // without diversion.
        CONSOLE().divert = nullptr;
        CONSOLE().divert_ctx = nullptr;
    });
    EXPECT_EQ(while_held.first + while_held.second, "");
    EXPECT_EQ(CONSOLE().exit_code, 1);
    ASSERT_FALSE(held.empty());

    // Pieces are replayed in the order they were held, since the kinds and texts together decide
    // which stream each part reaches.
    const auto replayed = two_streams([&] {
        for (const piece &p : held) CONSOLE_REPLAY(p.kind, p.text.data(), p.length);
    });
    EXPECT_EQ(replayed, direct);
    msg::uzips = nullptr;
    CONSOLE().exit_code = 0;
}

}  // namespace
