// Names on their way to the console: control characters shown as '?', UTF-8 checks.
#include <gtest/gtest.h>

#include <string>

#include "base/helper_capture.h"
#include "base/textcode.h"

namespace {

const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

std::string shown(const std::string &s) {
  return capture_output([&] { PRINT_SHOWN(s.data(), static_cast<uint32_t>(s.size())); });
}

}  // namespace

TEST(ShownName, ControlCharactersBecomeQuestionMarks) {
  struct {
    const char *what;
    std::string name, shown;
  } cases[] = {
      {"plain", "dir/name.txt", "dir/name.txt"},
      {"line end forging a line", "a\nTesting: evil.exe OK", "a?Testing: evil.exe OK"},
      {"escape sequence", "\x1b[2Jx", "?[2Jx"},
      {"bell, CR, tab, DEL", std::string("b\x07\r\t\x7f", 5), "b????"},
      {"NUL inside", std::string("a\0b", 3), "a?b"},
      {"C1 as UTF-8 (NEL, CSI)", "x\xc2\x85y\xc2\x9b", "x?y?"},
      {"letters kept", "\xc3\xbc" "ber/\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xbc" "ber/\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"no-break space kept", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
      {"lone C1 byte (8-bit CSI)", "a\x9b" "2J", "a?2J"},
      {"Latin-1 letter kept", "caf\xe9", "caf\xe9"},
      {"cut sequence", "\xe2\x82", "\xe2?"},
  };
  for (auto &c : cases) EXPECT_EQ(shown(c.name), c.shown) << c.what;
}

TEST(ShownName, LongNamesKeepSequencesWhole) {
  // 300 bytes: a two-byte letter straddles every possible write boundary somewhere.
  std::string name;
  while (name.size() < 300) name += "a\xc3\xa9\x01";
  std::string expect;
  while (expect.size() < 300) expect += "a\xc3\xa9?";
  EXPECT_EQ(shown(name), expect);
  EXPECT_EQ(capture_output([] { PR_NAME("x\ny"); PR_NAME(nullptr); }), "x?y");
}

TEST(Utf8, WellFormedOnly) {
  struct {
    std::string text;
    int valid;
  } cases[] = {
      {"", 1},
      {"ascii", 1},
      {"\xc3\xbc", 1},
      {"\xe2\x82\xac", 1},
      {"\xf0\x9f\x98\x80", 1},
      {"\xf4\x8f\xbf\xbf", 1},    // U+10FFFF
      {"\x81" "ber", 0},          // code page 437
      {"\xc0\xaf", 0},            // overlong '/'
      {"\xe0\x80\xaf", 0},        // overlong '/'
      {"\xed\xa0\x80", 0},        // surrogate
      {"\xf4\x90\x80\x80", 0},    // past U+10FFFF
      {"\xc3", 0},                // cut short
      {"\xe2\x82", 0},
      {"\xbf", 0},                // continuation alone
  };
  for (auto &c : cases)
    EXPECT_EQ(UTF8_VALID(bytes(c.text), static_cast<uint32_t>(c.text.size())), c.valid) << c.text;
}
