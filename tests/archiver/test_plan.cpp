// The update plan in process: the directory a taken file is read from again in the write phase.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "archiver/archiver.h"

namespace {

using namespace archiver;

// A file found while scanning a directory of the given index is read from that directory later,
// whatever the index (trees of more than 32767 directories reach the upper half of the status
// word), and from the current directory when its path had no directory part.
TEST(ArchiverPlan, TakenFilesFindTheirDirectoryByIndex) {
  static dir_rec dirs[] = {{nullptr, 5, const_cast<char *>("low/")},
                           {nullptr, 40000, const_cast<char *>("high/")},
                           {nullptr, 65534, const_cast<char *>("top/")}};
  for (dir_rec &d : dirs) {
    d.next = state.scan.dir_hash[d.index & 15];
    state.scan.dir_hash[d.index & 15] = &d;
  }
  struct Case {
    int dir;
    const char *name, *path;
  } cases[] = {{5, "a.txt", "low/a.txt"},
               {40000, "b.txt", "high/b.txt"},
               {65534, "c.txt", "top/c.txt"},
               {-1, "d.txt", "d.txt"}};
  for (const auto &c : cases) {
    find_record f = {};
    std::snprintf(f.name, sizeof f.name, "%s", c.name);
    f.date = 0x2821;
    f.size = 1;
    state.scan.cur_dir = c.dir;
    ASSERT_EQ(take_file(&f, c.name), 1) << c.name;
    EXPECT_EQ(entry_path(state.plan.new_list.back()), c.path);
  }
}

}  // namespace
