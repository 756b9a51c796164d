// The shared output module: which part of a stored name may be used, the name as deep as it
// lands, and the device names.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "base/extract.h"

namespace {

struct SafeCase {
    const char *stored;
    const char *part;  // null: refused
};

const SafeCase kSafeCases[] = {
    {"a.txt", "a.txt"},
    {"/etc/passwd", "etc/passwd"},
    {"///x", "x"},
    {"C:x.txt", "x.txt"},
    {"c:/x.txt", "x.txt"},
    {"C:/D:/x", "x"},
    {"1:x", "1:x"},
    {"dir/a:b", "dir/a:b"},
    {"..", nullptr},
    {"../x", nullptr},
    {"a/../x", nullptr},
    {"a/..", nullptr},
    {"C:../x", nullptr},
    {"..x/y..", "..x/y.."},
    {"./a", "./a"},
    {"", ""},
    {"C:", ""},
    {"a/...", "a/..."},
};

TEST(SafePart, TableOfStoredNames) {
    for (const SafeCase &c : kSafeCases) {
        SCOPED_TRACE(c.stored);
        const char *got = safe_part(c.stored);
        if (c.part == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.part);
        }
    }
}

TEST(NormalName, DotAndEmptyComponentsAreDropped) {
    const char *cases[][2] = {
        {"a/b", "a/b"},     {"./a", "a"},         {"././././d/l", "d/l"}, {"a//l", "a/l"},
        {"a/./b/.", "a/b"}, {"a/./", "a/"},       {"a//", "a/"},          {".", ""},
        {"./", ""},         {"//", ""},           {"", ""},               {".a/..b/...", ".a/..b/..."},
        {"a/.b/", "a/.b/"}, {"x/.//./y//", "x/y/"},
    };
    for (const auto &c : cases) {
        char name[64];
        strcpy(name, c[0]);
        normal_name(name);
        EXPECT_STREQ(name, c[1]) << c[0];
    }
}

TEST(DevicePath, PrinterAndSerialNames) {
    const char *cases[][2] = {{"PRN", "/dev/lp0"},        {"prn", "/dev/lp0"},
                              {"LPT1", "/dev/lp0"},       {"lpt4", "/dev/lp3"},
                              {"COM1", "/dev/ttyS0"},     {"COM4", "/dev/ttyS3"},
                              {"LPT5", "LPT5"},           {"COM0", "COM0"},
                              {"/dev/null", "/dev/null"}, {"LPT12", "LPT12"}};
    // Every answer stays in its own buffer: all of them are looked at once, after the last call.
    char rooms[std::size(cases)][DEVICE_PATH_ROOM];
    const char *got[std::size(cases)];
    for (size_t i = 0; i < std::size(cases); ++i) got[i] = device_path(cases[i][0], rooms[i]);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_STREQ(got[i], cases[i][1]) << cases[i][0];
}

}  // namespace
