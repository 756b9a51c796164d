// The scan's searches made ahead of it: on trees of every kind the read-ahead hands the scan the
// same searches, in the same order and with the same results and records, as the scan makes when
// it searches itself (hidden files and directories, links that lead nowhere, links followed or
// stored, names with odd bytes, empty and missing directories, a deep tree and one wider than the
// read-ahead may run ahead, a pattern that is not every name, no recursion).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archiver/readahead.h"
#include "base/sys.h"
#include "support/support.h"

using namespace archiver;
using testsupport::make_dirs;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// The searches the scan makes when it searches itself, in its order.
void direct_walk(const std::string &base, const walk_plan &plan, std::vector<walk_search> &out) {
    find_record rec = {};
    const auto one = [&](const std::string &pattern, uint16_t mask) {
        walk_search s;
        s.result = FIND_FIRST(&rec, pattern.c_str(), mask);
        if (s.result == 0) {
            do {
                s.found.push_back(rec);
            } while (find_next(&rec) == 0);
        }
        out.push_back(s);
        return s;
    };
    const std::string files = walk_file_search(base, plan);
    if (!files.empty()) one(files, plan.file_mask);
    const std::string dirs = walk_dir_search(base, plan);
    if (dirs.empty()) return;
    const walk_search subs = one(dirs, SEARCH_DIRECTORIES);
    if (subs.result != 0) return;
    for (const find_record &r : subs.found) {
        const std::string sub = walk_subdir(base, r);
        if (!sub.empty()) direct_walk(sub, plan, out);
    }
}

std::vector<walk_search> ahead_walk(const std::string &base, const walk_plan &plan) {
    std::vector<walk_search> out;
    walk_ahead *w = walk_ahead_start(base, plan);
    EXPECT_NE(w, nullptr);
    if (w == nullptr) return out;
    walk_search s;
    while (walk_ahead_next(w, &s)) out.push_back(s);
    walk_ahead_stop(w);
    return out;
}

bool same_record(const find_record &a, const find_record &b) {
    return a.attrib == b.attrib && a.mode == b.mode && a.time == b.time && a.date == b.date &&
           a.size == b.size && a.size64 == b.size64 && a.dev == b.dev && a.ino == b.ino &&
           std::strcmp(a.name, b.name) == 0;
}

struct TreeCase {
    const char *what;
    std::function<void(const std::string &root)> make;
    const char *spec;  // the specification's name pattern
    uint16_t extra;    // added to the file mask (links stored)
    int recurse;
    size_t min_searches;  // at least this many searches (the tree is really walked)
};

void deep(const std::string &root, int depth) {
    std::string d = root;
    for (int i = 0; i < depth; ++i) {
        d += "d" + std::to_string(i) + "/";
        make_dirs(d);
        write_file(d + "f.txt", std::to_string(i));
    }
}

const TreeCase kCases[] = {
    {"hidden files and directories",
     [](const std::string &r) {
         write_file(r + ".hidden", "h");
         write_file(r + "shown.txt", "s");
         make_dirs(r + ".git/objects");
         write_file(r + ".git/objects/x", "x");
         write_file(r + ".git/config", "c");
     },
     "*.*", 0, 1, 4},
    {"links to nothing, to files and to directories, followed",
     [](const std::string &r) {
         make_dirs(r + "sub");
         write_file(r + "sub/a.txt", "a");
         symlink("missing", (r + "dangling").c_str());
         symlink("sub/a.txt", (r + "to_file").c_str());
         symlink("sub", (r + "to_dir").c_str());
     },
     "*.*", 0, 1, 4},
    {"links stored as links",
     [](const std::string &r) {
         make_dirs(r + "sub");
         write_file(r + "sub/a.txt", "a");
         symlink("missing", (r + "dangling").c_str());
         symlink("sub", (r + "sub/loop").c_str());
     },
     "*.*", SEARCH_LINKS, 1, 4},
    {"names with odd bytes",
     [](const std::string &r) {
         write_file(r + "sp ace", "1");
         write_file(r + "\x01\x7f", "2");
         write_file(r + "\xff\xfe.bin", "3");
         write_file(r + "caf\xc3\xa9.txt", "4");
         make_dirs(r + "d\x02ir");
         write_file(r + "d\x02ir/\x80", "5");
     },
     "*.*", 0, 1, 4},
    {"an empty directory and an empty tree below it",
     [](const std::string &r) { make_dirs(r + "e1/e2/e3"); }, "*.*", 0, 1, 8},
    {"a deep tree", [](const std::string &r) { deep(r, 200); }, "*.*", 0, 1, 400},
    {"a tree wider than the read-ahead runs ahead",
     [](const std::string &r) {
         for (int i = 0; i < 600; ++i) {
             const std::string d = r + "w" + std::to_string(i) + "/";
             make_dirs(d);
             for (int k = 0; k < 30; ++k) write_file(d + std::to_string(k) + ".txt", "x");
         }
     },
     "*.*", 0, 1, 1200},
    {"a pattern that is not every name",
     [](const std::string &r) {
         write_file(r + "a.txt", "a");
         write_file(r + "b.c", "b");
         make_dirs(r + "s");
         write_file(r + "s/c.TXT", "c");
     },
     "*.TXT", 0, 1, 4},
    {"no recursion",
     [](const std::string &r) {
         write_file(r + "a.txt", "a");
         make_dirs(r + "s");
         write_file(r + "s/b.txt", "b");
     },
     "*.*", 0, 0, 1},
    {"a directory that is not there", [](const std::string &) {}, "*.*", 0, 1, 1},
};

}  // namespace

TEST(ArchiverReadAhead, SameSearchesAsTheScanMakesItself) {
    for (const TreeCase &c : kCases) {
        TempDir t;
        std::string root = t.path() + "/tree/";
        if (std::strcmp(c.what, "a directory that is not there") != 0) make_dirs(root);
        c.make(root);
        walk_plan plan;
        plan.spec_name = c.spec;
        plan.file_mask = static_cast<uint16_t>(
            SEARCH_ALL_FILES | ATTR_HIDDEN | SEARCH_BROKEN_LINKS | SEARCH_NO_ARCHIVE_BIT | c.extra);
        plan.recurse = c.recurse;
        std::vector<walk_search> direct;
        direct_walk(root, plan, direct);
        const std::vector<walk_search> ahead = ahead_walk(root, plan);
        EXPECT_GE(direct.size(), c.min_searches) << c.what;
        ASSERT_EQ(ahead.size(), direct.size()) << c.what;
        for (size_t i = 0; i < direct.size(); ++i) {
            EXPECT_EQ(ahead[i].result, direct[i].result) << c.what << ", search " << i;
            ASSERT_EQ(ahead[i].found.size(), direct[i].found.size()) << c.what << ", search " << i;
            for (size_t k = 0; k < direct[i].found.size(); ++k) {
                EXPECT_TRUE(same_record(ahead[i].found[k], direct[i].found[k]))
                    << c.what << ", search " << i << ": " << direct[i].found[k].name;
                EXPECT_EQ(ahead[i].found[k].search, nullptr);
            }
        }
    }
}

// A scan that stops early (a fatal error) stops the read-ahead wherever it is: waiting for room
// or searching.
TEST(ArchiverReadAhead, StopsBeforeTheScanEnds) {
    TempDir t;
    const std::string root = t.path() + "/";
    for (int i = 0; i < 1500; ++i) make_dirs(root + "w" + std::to_string(i));
    walk_plan plan;
    plan.spec_name = "*.*";
    plan.file_mask = SEARCH_ALL_FILES;
    plan.recurse = 1;
    for (int taken : {0, 1, 5}) {
        walk_ahead *w = walk_ahead_start(root, plan);
        ASSERT_NE(w, nullptr);
        walk_search s;
        for (int i = 0; i < taken; ++i) EXPECT_EQ(walk_ahead_next(w, &s), 1);
        walk_ahead_stop(w);
    }
}
