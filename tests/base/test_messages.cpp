// The message store: scrambled blocks, long texts, help and closing screens, quiet start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/console.h"
#include "base/messages.h"
#include "base/names.h"
#include "base/sys.h"
#include "helper_capture.h"
#include "support/support.h"

namespace {

constinit auto test_block = SCRAMBLE_BLOCK("first\0\0third one\0");
char *m_first = nullptr;
char *m_empty = nullptr;
char *m_third = nullptr;
char *m_missing = nullptr;

TEST(MessageStore, BlockIsStoredScrambledAndInstallsInOrder) {
    static_assert(sizeof test_block.bytes == 17, "the literal's own NUL is not stored");
    // Stored form: byte i XOR (n - i), so no message text stands in the image as written.
    EXPECT_EQ(static_cast<uint8_t>(test_block.bytes[0]), 'f' ^ 17);
    EXPECT_EQ(static_cast<uint8_t>(test_block.bytes[16]), 0 ^ 1);
    EXPECT_EQ(memmem(test_block.bytes, sizeof test_block.bytes, "first", 5), nullptr);

    char **const slots[] = {&m_first, &m_empty, &m_third, &m_missing};
    EXPECT_EQ(INSTALL_MESSAGES(test_block.bytes, sizeof test_block.bytes, slots, 4), 3u);
    EXPECT_STREQ(m_first, "first");
    EXPECT_STREQ(m_empty, "");
    EXPECT_STREQ(m_third, "third one");
    EXPECT_EQ(m_missing, nullptr);  // the block ran out of strings
}

TEST(MessageStore, XorBuffIsItsOwnInverse) {
    uint8_t block[300];
    for (int i = 0; i < 300; ++i) block[i] = static_cast<uint8_t>(i * 7);
    uint8_t copy[300];
    memcpy(copy, block, sizeof block);
    XOR_BUFF(block, 300);
    EXPECT_EQ(block[0], static_cast<uint8_t>(copy[0] ^ (300 & 0xFF)));  // first byte with n
    EXPECT_EQ(block[299], static_cast<uint8_t>(copy[299] ^ 1));         // last byte with 1
    XOR_BUFF(block, 300);
    EXPECT_EQ(memcmp(block, copy, sizeof block), 0);
}

TEST(MessageStore, SharedBlockHoldsTheFixedValues) {
    INSTALL_SHARED_MESSAGES();
    INSTALL_SHARED_MESSAGES();  // a second call must not scramble it again
    ASSERT_NE(msg::nul_dev, nullptr);
    EXPECT_STREQ(msg::nul_dev, "/dev/null");
    EXPECT_STREQ(msg::newline, "\n");
    EXPECT_STREQ(msg::slash, "/");
    EXPECT_STREQ(msg::null_str, "");
    // The default specification must select every name, with or without an extension.
    EXPECT_TRUE(match(msg::wildcard, "README") && match(msg::wildcard, "A.TXT") &&
                match(msg::wildcard, "DIR/A.B"));
    for (char *m : {msg::eiz, msg::no_mem, msg::no_creat, msg::cant_find, msg::warn, msg::cant_open,
                    msg::disk_full_msg, msg::recover, msg::sds})
        EXPECT_TRUE(m != nullptr && *m != '\0');
}

TEST(MessageStore, ProgramImageHoldsNoPlainMessage) {
    INSTALL_SHARED_MESSAGES();
    std::string image = testsupport::read_file("/proc/self/exe");
    ASSERT_GT(image.size(), 10000u);
    for (const char *m :
         {msg::eiz, msg::no_mem, msg::cant_open, msg::disk_full_msg, msg::recover}) {
        ASSERT_GT(strlen(m), 5u);
        EXPECT_EQ(image.find(m), std::string::npos) << "stored in the clear: " << m;
    }
}

// One literal holding every byte value class: printable, control, high bytes.
#define LONG_SAMPLE "Usage: prog [-opts] archive\n\t\x01\x7f\x80\xfe\xff end"

template <size_t N>
std::string shown(long_block<N> store) {
    long_text t = LONG_TEXT(store);
    EXPECT_EQ(t.count, N - 1);
    std::string out = capture_output([&] { SHOW_LONG_TEXT(&t); });
    // Shown once; a second showing does not descramble again.
    EXPECT_EQ(capture_output([&] { SHOW_LONG_TEXT(&t); }), out);
    return out;
}

TEST(MessageStore, LongTextsRoundTripForEveryShift) {
    const std::string expected = LONG_SAMPLE;
    EXPECT_EQ(shown(SCRAMBLE_LONG(LONG_SAMPLE, 0)), expected);
    EXPECT_EQ(shown(SCRAMBLE_LONG(LONG_SAMPLE, 1)), expected);
    EXPECT_EQ(shown(SCRAMBLE_LONG(LONG_SAMPLE, 2)), expected);
    EXPECT_EQ(shown(SCRAMBLE_LONG(LONG_SAMPLE, 3)), expected);
    EXPECT_EQ(shown(SCRAMBLE_LONG(LONG_SAMPLE, 4)), expected);
    EXPECT_EQ(shown(SCRAMBLE_LONG(LONG_SAMPLE, 5)), expected);
    EXPECT_EQ(shown(SCRAMBLE_LONG(LONG_SAMPLE, 6)), expected);
    EXPECT_EQ(shown(SCRAMBLE_LONG(LONG_SAMPLE, 7)), expected);
    // A long text is stored in n + 1 bytes and not as plain text.
    auto store = SCRAMBLE_LONG("Usage text", 5);
    static_assert(sizeof store.bytes == 11);
    EXPECT_EQ(memmem(store.bytes, sizeof store.bytes, "Usage", 5), nullptr);
}

TEST(MessageStore, DecryptPrintReadsBitsFromTheShift) {
    // "AB" stored 3 bits in: 000 01000001 01000010 00000 -> 0x08 0x28 0x40.
    const uint8_t stored[] = {0x08, 0x28, 0x40};
    EXPECT_EQ(capture_output([&] { DECRYPT_PRINT(stored, 2, 3); }), "AB");
}

constexpr auto help_store = SCRAMBLE_LONG("HELP\n", 2);
constexpr auto beg_store = SCRAMBLE_LONG("BYE\n", 6);

TEST(MessageStore, HelpShowsBothTextsWithoutWaitingAwayFromATerminal) {
    INSTALL_SHARED_MESSAGES();
    // Copies: a long text is descrambled in place when first shown.
    auto help = help_store;
    auto closing = beg_store;
    msg::help_text = LONG_TEXT(help);
    msg::beg_txt = LONG_TEXT(closing);
    // The archiver's form away from a terminal: no key prompt and no wait (the wait on a terminal
    // is tested end to end).
    const int saved_kbd = SET_KBD_HANDLE(open("/dev/null", 0));
    EXPECT_EQ(capture_output([] { SHOW_HELP("press a key"); }), "HELP\nBYE\n");
    close(SET_KBD_HANDLE(saved_kbd));
    // The extractor's form: no key.
    EXPECT_EQ(capture_output([] { SHOW_HELP(nullptr); }), "HELP\nBYE\n");
}

TEST(MessageStore, QuietStartSilencesEvenFatalErrors) {
    INSTALL_SHARED_MESSAGES();
    char prog[] = "prog", quiet[] = "-#", other[] = "-x";
    char *plain_argv[] = {prog, other, nullptr};
    EXPECT_EQ(QUIET_START(2, plain_argv, 1), 0);
    EXPECT_EQ(CONSOLE().output_handle, 1);
    auto quiet_run = [&] {
        char *argv[] = {prog, quiet, nullptr};
        // Point standard output at stderr first, so anything not silenced would be seen.
        dup2(2, 1);
        if (QUIET_START(2, argv, 1) != 1) _exit(99);
        PR("banner");
        FATAL_MESSAGE(msg::no_mem, nullptr, nullptr);
        _exit(7);
    };
    EXPECT_EXIT(quiet_run(), ::testing::ExitedWithCode(7), "^$");
}

}  // namespace
