// List files and names on the command line, read the one way every program reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/args.h"
#include "base/fileio.h"
#include "base/listfile.h"
#include "support/support.h"

namespace {

// Checks that READ_LIST passes trimmed, non-empty lines to a callback and reports how reading
// ended, and that NEXT_NAME picks names out of an argument vector. The callback take reaches its
// Taken through the context pointer, and a nonzero return stops the reading.
struct Taken {
    std::vector<std::string> lines;
    size_t refuse_at = 99;  // the line refused
};

int take(char *line, void *context) {
    auto *t = static_cast<Taken *>(context);
    // Tested before storing, so a refused line is never kept: refuse_at 1 leaves only "one.txt".
    if (t->lines.size() == t->refuse_at) return 1;
    t->lines.emplace_back(line);
    return 0;
}

TEST(ListFile, EveryLineIsTakenUntilOneIsRefused) {
    testsupport::TempDir d;
    // The 0x1A byte ends the list, so "later" is not delivered even with LIST_OK.
    ASSERT_TRUE(
        testsupport::write_file(d / "list", "  one.txt \r\n\n\tdir/two*\nthree\n\x1Alater\n"));
    struct Case {
        size_t refuse_at;
        list_status status;
        std::vector<std::string> lines;
    } cases[] = {{99, LIST_OK, {"one.txt", "dir/two*", "three"}},
                 {1, LIST_STOPPED, {"one.txt"}},
                 {0, LIST_STOPPED, {}}};
    for (const Case &c : cases) {
        Taken t;
        t.refuse_at = c.refuse_at;
        char line[LINE_BUF_SIZE];
        // A nonzero start proves that READ_LIST sets the count itself, even when no line is taken.
        uint32_t count = 77;
        EXPECT_EQ(READ_LIST((d / "list").c_str(), line, sizeof line, take, &t, &count), c.status);
        EXPECT_EQ(t.lines, c.lines);
        EXPECT_EQ(count, c.lines.size());
    }
    Taken t;
    char line[LINE_BUF_SIZE];
    uint32_t count = 77;
    EXPECT_EQ(READ_LIST((d / "missing").c_str(), line, sizeof line, take, &t, &count),
              LIST_CANT_OPEN);
    EXPECT_EQ(count, 0u);
}

TEST(Arguments, NamesComeWithoutOptionsAndWithForwardSlashes) {
    std::string a = "-o", b = "dir\\file", c = "--", d = "-name", e = "x";
    // "-o" is skipped as an option, but after "--" even "-name" counts as a name.
    std::vector<char *> argv = {a.data(), b.data(), c.data(), d.data(), e.data(), nullptr};
    arg_walk walk = {argv.data(), 0};
    std::vector<std::string> names;
    while (char *n = NEXT_NAME(&walk)) names.emplace_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"dir/file", "-name", "x"}));
}

}  // namespace
