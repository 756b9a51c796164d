// Symbolic links stored as links (-l) and directories stored as entries (-g): what the archive
// holds, and what loosenf, unzip and 7zz make of it.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archiver/helper_archive.h"
#include "support/support.h"

using namespace archtest;
using testsupport::TempDir;

namespace {

// t/sub/f.txt (in a directory of mode 0750), t/empty/, and three links: to the file, to the
// directory, and to nothing.
void make_tree(const TempDir &t) {
    put_file(t / "t/sub/f.txt", "file");
    ASSERT_TRUE(testsupport::make_dirs(t / "t/empty"));
    ASSERT_EQ(chmod((t / "t/sub").c_str(), 0750), 0);
    ASSERT_EQ(symlink("sub/f.txt", (t / "t/link").c_str()), 0);
    ASSERT_EQ(symlink("sub", (t / "t/dirlink").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (t / "t/gone").c_str()), 0);
}

std::string link_target(const std::string &path) {
    char buf[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? "(not a link)" : std::string(buf, static_cast<size_t>(n));
}

bool is_dir(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> sorted_names(const std::string &zip) {
    std::vector<std::string> n = read_zip(zip).names();
    std::sort(n.begin(), n.end());
    return n;
}

}  // namespace

// The entries: a link holds its target as data with mode S_IFLNK in the high 16 bits; a directory
// entry ends in '/' and carries the directory's mode.
TEST(ArchiverLinksDirs, EntriesCarryLinksAndDirectories) {
    TempDir t;
    make_tree(t);
    auto r = cinch(t.path(), {"-rplg", "x.zip", "t"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string zip = t / "x.zip";
    EXPECT_EQ(sorted_names(zip), (std::vector<std::string>{"dirlink", "empty/", "gone", "link",
                                                           "sub/", "sub/f.txt"}));
    const ZipInfo z = read_zip(zip);
    for (const char *name : {"link", "dirlink", "gone"}) {
        const ZipEntry *e = z.find(name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_TRUE(S_ISLNK(e->ext_attr >> 16)) << name;
    }
    EXPECT_EQ(z.find("link")->usize, 9u);
    ASSERT_NE(z.find("sub/"), nullptr);
    EXPECT_EQ((z.find("sub/")->ext_attr >> 16) & 0177777, S_IFDIR | 0750u);
    EXPECT_EQ(z.find("sub/")->usize, 0u);
    EXPECT_EQ(z.find("sub/")->ext_attr & 0x10, 0x10u);
    expect_valid(zip);

    // Without the options a link to a file is its file, a link to a directory is not entered, a
    // link to nothing is named, and no directory entry is made.
    r = cinch(t.path(), {"-rp", "y.zip", "t"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(sorted_names(t / "y.zip"), (std::vector<std::string>{"link", "sub/f.txt"}));
    EXPECT_NE(r.err.find("gone"), std::string::npos) << r.err;
    EXPECT_EQ(entry_bytes(t / "y.zip", "link"), "file");
}

// Every reader gives back the links and the empty directory.
TEST(ArchiverLinksDirs, ReadersRestoreLinksAndEmptyDirectories) {
    TempDir t;
    make_tree(t);
    ASSERT_EQ(cinch(t.path(), {"-rplg", "x.zip", "t"}).exit_code, 0);
    ASSERT_TRUE(testsupport::require_tool("unzip"));
    ASSERT_TRUE(testsupport::require_tool("7zz"));
    struct Reader {
        const char *what;
        std::vector<std::string> argv;
    } readers[] = {
        {"loosenf", {program("loosenf"), "-d", "../x.zip"}},
        {"unzip", {tool("unzip"), "-q", "../x.zip"}},
        {"7zz", {tool("7zz"), "x", "-y", "../x.zip"}},
    };
    for (const Reader &rd : readers) {
        const std::string out = t / rd.what;
        ASSERT_TRUE(testsupport::make_dirs(out));
        auto r = testsupport::run_program(rd.argv, "", out);
        EXPECT_EQ(r.exit_code, 0) << rd.what << r.out << r.err;
        EXPECT_EQ(link_target(out + "/link"), "sub/f.txt") << rd.what;
        EXPECT_EQ(link_target(out + "/dirlink"), "sub") << rd.what;
        EXPECT_EQ(link_target(out + "/gone"), "nowhere") << rd.what;
        EXPECT_TRUE(is_dir(out + "/empty")) << rd.what;
        EXPECT_EQ(testsupport::read_file(out + "/link"), "file") << rd.what;
    }
}

// Updating an archive of links and directories with the options keeps one entry each; the
// options can come from the configuration file too.
TEST(ArchiverLinksDirs, UpdateAndConfiguration) {
    TempDir t;
    make_tree(t);
    put_file(t / "cinch2.cfg", "LINKS YES\nDIRECTORIES YES\nRECURSE YES\nPATHS RELATIVE\n");
    ASSERT_EQ(cinch(t.path(), {"x.zip", "t"}).exit_code, 0);
    const std::vector<std::string> names = {"dirlink", "empty/", "gone", "link", "sub/",
                                            "sub/f.txt"};
    EXPECT_EQ(sorted_names(t / "x.zip"), names);
    ASSERT_EQ(unlink((t / "t/link").c_str()), 0);
    ASSERT_EQ(symlink("sub", (t / "t/link").c_str()), 0);
    auto r = cinch(t.path(), {"x.zip", "t"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(sorted_names(t / "x.zip"), names);
    EXPECT_EQ(read_zip(t / "x.zip").find("link")->usize, 3u);
    expect_valid(t / "x.zip");
}
