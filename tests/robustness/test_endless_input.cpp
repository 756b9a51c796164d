// Questions answered from endless input that is not a terminal (/dev/zero, `yes x`): each answer
// is one line, and a line holding no valid key is the default answer, so no program spins. The
// overwrite question then keeps the existing file, the pager pages on, a comment line is empty.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "robustness/helper_robust.h"
#include "support/support.h"

using namespace robust;
using testsupport::bin;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::write_file;
using testzip::stored;

namespace {

struct Case {
    const char *what;
    const char
        *command;  // run by sh in the scratch directory; ${B} is the programs' directory + '/'
    int exit_code;
    const char *old_txt;  // what old.txt holds afterwards
};

TEST(EndlessInput, QuestionsTakeTheirDefaultAndEnd) {
    testsupport::TempDir t;
    const std::vector<testzip::Entry> entries = {stored("old.txt", "new"),
                                                 stored("more.txt", "line\n")};
    write_file(t / "a.zip", testzip::zip(entries));
    write_file(t / "a.sfx", testzip::zip(entries, "", stub_prefix()));
    chmod((t / "a.sfx").c_str(), 0755);
    const Case cases[] = {
        {"extractor, /dev/zero", "\"${B}loosenf\" a.zip </dev/zero", 0, "old"},
        {"extractor, yes x", "yes x | \"${B}loosenf\" a.zip", 0, "old"},
        {"extractor, yes", "yes | \"${B}loosenf\" a.zip", 0, "new"},
        {"extractor pager, /dev/zero", "\"${B}loosenf\" -cm a.zip </dev/zero", 0, "old"},
        {"extractor pager, yes x", "yes x | \"${B}loosenf\" -cm a.zip", 0, "old"},
        {"self-extractor, /dev/zero", "./a.sfx </dev/zero", 1, "old"},
        {"self-extractor, yes x", "yes x | ./a.sfx", 1, "old"},
        {"self-extractor pager, /dev/zero", "./a.sfx -cm </dev/zero", 0, "old"},
        {"archiver comments, /dev/zero", "\"${B}cinch2\" -c a.zip </dev/zero", 0, "old"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(t / "old.txt", "old");
        const auto r =
            run_program({"/bin/sh", "-c", c.command}, "", t.path(), 30, {"B=" + bin("")});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(read_file(t / "old.txt"), c.old_txt);
    }
    // The comment questions from /dev/zero left the archive's entries as they were.
    const Layout l = parse_zip(read_file(t / "a.zip"));
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.entries.size(), 2u);
    EXPECT_EQ(l.entries[0].comment, "");
    EXPECT_EQ(l.entries[1].comment, "");
}

}  // namespace
