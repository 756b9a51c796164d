// The update plan in process: the directory a taken file is read from again in the write phase,
// and the reading of the old archive.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "archiver/archiver.h"
#include "base/console.h"
#include "support/support.h"
#include "support/zipbuild.h"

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

// Reading the old archive ends the run by returning its end, code and message texts, and the
// process goes on: nothing reads past the file, nothing exits. A readable archive loads its
// directory.
TEST(ArchiverPlan, ReadingTheArchiveReturnsItsEnd) {
    const testsupport::TempDir dir;
    testzip::Archive moved;
    moved.entries = {testzip::stored("a.txt", "alpha"), testzip::stored("b.txt", "beta")};
    moved.entries[1].offset = 3;  // the local header is not where the entry says
    struct Case {
        const char *what;
        std::string bytes;         // the archive's contents; empty: no archive at all
        int view;                  // 1: the view command (read-only), 0: an update
        archiver::exit_status code;  // ok: the directory loads
    } cases[] = {
        {"missing", "", 1, archiver::exit_status::not_found},
        {"shorter than an end record", "PK\5\6", 1, archiver::exit_status::too_short},
        {"no end record", std::string(300, 'x'), 1, archiver::exit_status::no_end},
        {"local header elsewhere", testzip::build(moved).bytes, 0, archiver::exit_status::damaged},
        {"readable",
         testzip::zip({testzip::stored("a.txt", "alpha"), testzip::stored("b.txt", "beta")}), 0,
         archiver::exit_status::ok},
    };
    const int saved_output = CONSOLE().output_handle;
    CONSOLE().output_handle = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / (std::string(c.what) + ".zip");
        if (!c.bytes.empty()) testsupport::write_file(path, c.bytes);
        state = {};
        state.opt.view_mode = c.view;
        std::snprintf(state.old.in.zip.name, sizeof state.old.in.zip.name, "%s", path.c_str());
        const run_end e = open_archive();
        if (c.code == archiver::exit_status::ok) {
            EXPECT_FALSE(e);
            EXPECT_EQ(state.old.entry_count, 2u);
        } else {
            EXPECT_EQ(e.kind, end_kind::fatal);
            EXPECT_EQ(e.code, c.code);
        }
        DCLOSE(state.old.in.zip.handle);
        if (entry_table != nullptr) {
            for (uint32_t i = 0; i < state.old.entry_count; ++i) std::free(entry_table[i]);
            std::free(entry_table);
            entry_table = nullptr;
        }
    }
    CONSOLE_FLUSH();
    close(CONSOLE().output_handle);
    CONSOLE().output_handle = saved_output;
    state = {};
}

}  // namespace
