// Directory search on a real temporary tree.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/names.h"
#include "base/sys.h"
#include "support/support.h"

using namespace testsupport;

namespace {

class FindTree : public ::testing::Test {
protected:
    TempDir tmp;
    std::string root;
    void SetUp() override {
        root = tmp.path() + "/";
        write_file(root + "Readme.TXT", "hello");
        write_file(root + "main.c", "int main;");
        write_file(root + "NOEXT", "x");
        write_file(root + ".hidden", "h");
        make_dirs(root + "Sub");
        write_file(root + "Sub/inner.txt", "inner");
        make_dirs(root + ".git");
        mkfifo((root + "pipe.txt").c_str(), 0600);
        symlink((root + "Sub").c_str(), (root + "linkdir").c_str());
        symlink((root + "main.c").c_str(), (root + "link.c").c_str());
        symlink((root + "missing").c_str(), (root + "broken.c").c_str());
    }

    // Every name FIND_FIRST / find_next deliver for the pattern, with the record given.
    std::set<std::string> found(const std::string &pattern, uint16_t mask) {
        std::set<std::string> names;
        find_record rec;
        for (int rc = FIND_FIRST(&rec, pattern.c_str(), mask); rc == 0; rc = find_next(&rec))
            names.insert(rec.name);
        return names;
    }
};

using Names = std::set<std::string>;

TEST_F(FindTree, WildcardsMatchCaseInsensitivelyAndKeepDiskCase) {
    EXPECT_EQ(found(root + "*.txt", 0), (Names{"Readme.TXT"}));      // the FIFO is never found
    EXPECT_EQ(found(root + "*.C", 0), (Names{"main.c", "link.c"}));  // a link to a file is the file
    EXPECT_EQ(found(root + "*", 0), (Names{"NOEXT"}));               // DOS rule: no extension
    EXPECT_EQ(found(root + "*.*", 0), (Names{"Readme.TXT", "main.c", "NOEXT", "link.c"}));
    EXPECT_EQ(found(root + "README.txt", 0), (Names{"Readme.TXT"}));
    EXPECT_EQ(found(root + "nothing.*", 0), Names{});
    EXPECT_EQ(found(tmp.path() + "/absent/*.*", 0x16), Names{});
}

TEST_F(FindTree, HiddenAndDirectoriesOnlyWhenAsked) {
    EXPECT_EQ(found(root + "*.*", ATTR_HIDDEN),
              (Names{"Readme.TXT", "main.c", "NOEXT", "link.c", ".hidden"}));
    // Directories with 0x10; a link to a directory is never offered (no recursion through it);
    // "." and ".." are never returned.
    EXPECT_EQ(found(root + "*.*", ATTR_DIRECTORY | ATTR_HIDDEN | ATTR_READONLY),
              (Names{"Readme.TXT", "main.c", "NOEXT", "link.c", ".hidden", "Sub", ".git"}));
    EXPECT_EQ(found(root + "*.*", ATTR_DIRECTORY),
              (Names{"Readme.TXT", "main.c", "NOEXT", "link.c", "Sub"}));
}

TEST_F(FindTree, RecordFields) {
    chmod((root + "main.c").c_str(), 0444);
    find_record rec;
    ASSERT_EQ(FIND_FIRST(&rec, (root + "MAIN.C").c_str(), 0), 0);
    EXPECT_STREQ(rec.name, "main.c");
    EXPECT_EQ(rec.size, 9u);
    EXPECT_EQ(rec.size64, 9u);
    EXPECT_TRUE(rec.attrib & ATTR_READONLY);
    EXPECT_TRUE(rec.attrib & ATTR_ARCHIVE);
    EXPECT_FALSE(rec.attrib & ATTR_DIRECTORY);
    struct stat st;
    stat((root + "main.c").c_str(), &st);
    uint32_t dt = DOS_DATETIME(st.st_mtime);
    EXPECT_EQ(rec.date, dt >> 16);
    EXPECT_EQ(rec.time, dt & 0xFFFF);
    EXPECT_NE(find_next(&rec), 0);  // the single match is over, and the search closed
    EXPECT_EQ(rec.search, nullptr);
    EXPECT_STREQ(rec.name, "main.c");  // a failed step leaves the fields alone
}

TEST_F(FindTree, SearchesNest) {
    // The archiver's scan: the files of a level, then its subdirectories, each with its own record.
    std::vector<std::string> order;
    std::function<void(const std::string &)> scan = [&](const std::string &d) {
        find_record files, dirs;
        for (int rc = FIND_FIRST(&files, (d + "*.*").c_str(), 0); rc == 0; rc = find_next(&files))
            order.push_back(d.substr(root.size()) + files.name);
        for (int rc = FIND_FIRST(&dirs, (d + "*").c_str(), 0x13); rc == 0;) {
            if ((dirs.attrib & ATTR_DIRECTORY) && dirs.name[0] != '.') scan(d + dirs.name + "/");
            rc = find_next(&dirs);
        }
    };
    make_dirs(root + "Sub/deeper");
    write_file(root + "Sub/deeper/x.y", "");
    scan(root);
    std::vector<std::string> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"NOEXT", "Readme.TXT", "Sub/deeper/x.y",
                                                "Sub/inner.txt", "link.c", "main.c"}));
    // Files of a directory come before those of its subdirectories.
    auto pos = [&](const std::string &s) {
        return std::find(order.begin(), order.end(), s) - order.begin();
    };
    EXPECT_LT(pos("Sub/inner.txt"), pos("Sub/deeper/x.y"));
}

TEST_F(FindTree, AbandonedSearchIsClosed) {
    find_record rec;
    ASSERT_EQ(FIND_FIRST(&rec, (root + "*.*").c_str(), 0), 0);
    EXPECT_NE(rec.search, nullptr);
    find_close(&rec);
    EXPECT_EQ(rec.search, nullptr);
}

// Two searches stepped in turn, each through its own record, find each its own names: no search
// step reads another search's record.
TEST_F(FindTree, InterleavedSearchesKeepToTheirRecords) {
    const std::set<std::string> top = found(root + "*.*", 0), sub = found(root + "Sub/*.*", 0);
    find_record a, b;
    std::set<std::string> got_a, got_b;
    int rc_a = FIND_FIRST(&a, (root + "*.*").c_str(), 0);
    int rc_b = FIND_FIRST(&b, (root + "Sub/*.*").c_str(), 0);
    while (rc_a == 0 || rc_b == 0) {
        if (rc_a == 0) {
            got_a.insert(a.name);
            rc_a = find_next(&a);
        }
        if (rc_b == 0) {
            got_b.insert(b.name);
            rc_b = find_next(&b);
        }
    }
    EXPECT_EQ(got_a, top);
    EXPECT_EQ(got_b, sub);
    EXPECT_EQ(sub, (std::set<std::string>{"inner.txt"}));
}

TEST_F(FindTree, FileAttr) {
    uint16_t attr = 0;
    EXPECT_EQ(GET_FILE_ATTR((root + "*.c").c_str(), &attr), 1);
    EXPECT_EQ(GET_FILE_ATTR((root + "a?").c_str(), &attr), 1);
    EXPECT_EQ(GET_FILE_ATTR((root + "Sub").c_str(), &attr), 0);
    EXPECT_TRUE(attr & ATTR_DIRECTORY);
    EXPECT_EQ(GET_FILE_ATTR((root + "main.c").c_str(), &attr), 0);
    EXPECT_FALSE(attr & ATTR_DIRECTORY);
    EXPECT_NE(GET_FILE_ATTR((root + "MAIN.C").c_str(), &attr), 0);  // exact names on disk
    EXPECT_NE(GET_FILE_ATTR((root + "none").c_str(), &attr), 0);
}

}  // namespace
