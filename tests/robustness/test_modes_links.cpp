// Unix modes and symbolic links on extraction, through the extractor and the self-extractor:
// permission bits come from the high 16 bits of the external attributes of entries made on host 0
// or 3 whose mode is a regular file's; symbolic-link entries (host 3) become links only when
// their target is relative and stays inside the output directory, otherwise regular files
// holding the target text (a warning, exit code 1).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

constexpr uint16_t MADE_ON_DOS = 0x000A;
constexpr uint16_t MADE_ON_UNIX = 0x031E;
constexpr uint16_t MADE_ON_NTFS = 0x0B14;

testzip::Entry with_mode(const std::string &name, const std::string &data, uint16_t made,
                         uint32_t mode, uint32_t dos_attr = 0x20) {
    testzip::Entry e = stored(name, data);
    e.version_made = made;
    e.ext_attr = (mode << 16) | dos_attr;
    return e;
}

testzip::Entry link_entry(const std::string &name, const std::string &target) {
    return with_mode(name, target, MADE_ON_UNIX, 0120777);
}

class ModesAndLinks : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        out_ = root_ / "out";
        testsupport::make_dirs(out_);
    }
    bool sfx() const { return GetParam() == "self-extractor"; }

    testsupport::RunResult extract(const std::vector<testzip::Entry> &entries,
                                   const std::vector<std::string> &options) {
        const std::string archive = root_ / (sfx() ? "a.sfx" : "a.zip");
        write_file(archive, testzip::zip(entries, "", sfx() ? stub_prefix() : ""));
        chmod(archive.c_str(), 0755);
        std::vector<std::string> argv = sfx()
                                            ? std::vector<std::string>{archive}
                                            : std::vector<std::string>{bin("loosenf"), "../a.zip"};
        argv.insert(argv.end(), options.begin(), options.end());
        return run_program(argv, "", out_, 20);
    }

    int mode_of(const std::string &rel) {
        struct stat st;
        if (lstat((out_ + "/" + rel).c_str(), &st) != 0) return -1;
        return static_cast<int>(st.st_mode & 07777);
    }
    std::string link_of(const std::string &rel) {
        char buf[4096];
        ssize_t n = readlink((out_ + "/" + rel).c_str(), buf, sizeof buf);
        return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
    }

    testsupport::TempDir root_;
    std::string out_;
};

TEST_P(ModesAndLinks, PermissionBitsOfRegularFilesAreRestored) {
    const mode_t mask = umask(022);
    umask(mask);
    const int plain = static_cast<int>(0666 & ~mask);
    const struct {
        testzip::Entry entry;
        int mode;
    } cases[] = {
        {with_mode("unix_exec", "x", MADE_ON_UNIX, 0100755), 0755},
        {with_mode("unix_private", "x", MADE_ON_UNIX, 0100600), 0600},
        {with_mode("unix_setuid", "x", MADE_ON_UNIX, 0104755), 0755},  // only mode & 0777
        {with_mode("dos_with_mode", "x", MADE_ON_DOS, 0100750), 0750},
        {with_mode("dos_no_mode", "x", MADE_ON_DOS, 0), plain},
        {with_mode("ntfs_mode_ignored", "x", MADE_ON_NTFS, 0100700), plain},
        {with_mode("dir_mode_on_a_file", "x", MADE_ON_UNIX, 040755), plain},
        // The read-only attribute (kept with -Jr; the self-extractor keeps it always) then
        // takes the write bits away.
        {with_mode("dos_read_only", "x", MADE_ON_DOS, 0100664, 0x21), 0444},
    };
    std::vector<testzip::Entry> entries;
    for (const auto &c : cases) entries.push_back(c.entry);
    const auto r =
        extract(entries, sfx() ? std::vector<std::string>{} : std::vector<std::string>{"-Jr"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const auto &c : cases) {
        EXPECT_EQ(mode_of(c.entry.name), c.mode) << c.entry.name;
        EXPECT_EQ(read_file(out_ + "/" + c.entry.name), "x");
    }
}

TEST_P(ModesAndLinks, LinksInsideAreMadeOthersBecomeFiles) {
    write_file(out_ + "/in.lnk", "an old file at the link's name");
    const struct {
        const char *name;
        const char *target;
        bool link;
    } cases[] = {
        {"f.txt", nullptr, false},  // a plain file the links point at
        {"in.lnk", "f.txt", true},
        {"d/up.lnk", "../f.txt", true},            // climbs to the output directory, no further
        {"d/deep.lnk", "./../d/../f.txt", false},  // ".." after a name: not followed
        {"dot.lnk", ".", true},
        {"via.lnk", "dot.lnk/f.txt", false},  // leads through a link
        {"out.lnk", "../outside", false},
        {"d/out2.lnk", "../../outside", false},
        {"abs.lnk", "/etc/passwd", false},
        {"empty.lnk", "", false},
    };
    std::vector<testzip::Entry> entries;
    for (const auto &c : cases)
        entries.push_back(c.target ? link_entry(c.name, c.target) : stored(c.name, "target file"));
    const auto r = extract(entries, {"-d", "-o"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;  // the links written as files are warnings
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.link) {
            EXPECT_EQ(link_of(c.name), c.target);
        } else {
            EXPECT_EQ(link_of(c.name), "");
            EXPECT_EQ(read_file(out_ + "/" + c.name), c.target ? c.target : "target file");
        }
    }
    EXPECT_EQ(read_file(out_ + "/d/up.lnk"), "target file");
    EXPECT_FALSE(testsupport::file_exists(root_ / "outside"));
}

TEST_P(ModesAndLinks, FlatExtractionJudgesTheLinkWhereItLands) {
    // Without -d the link lands in the output directory itself, where "../f.txt" leads outside.
    const auto r = extract({stored("f.txt", "t"), link_entry("d/up.lnk", "../f.txt"),
                            link_entry("d/side.lnk", "f.txt")},
                           {"-o"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(link_of("up.lnk"), "");
    EXPECT_EQ(read_file(out_ + "/up.lnk"), "../f.txt");
    EXPECT_EQ(link_of("side.lnk"), "f.txt");
}

TEST_P(ModesAndLinks, LinksAreJudgedAsDeepAsTheyLand) {
    // '.' and empty components of a link's name add no depth: the link lands one directory
    // down however many of them it holds, and its target is judged from there.
    const struct {
        const char *name;
        const char *target;
        const char *lands;  // where the entry lands below the output directory
        bool link;
    } cases[] = {
        {"./././d/passwd_link", "../../../../etc/passwd", "d/passwd_link", false},
        {"a//l", "../../outside", "a/l", false},
        {"./e/./in.lnk", "../f.txt", "e/in.lnk", true},
        {"d/dots.lnk", ".//..//../outside", "d/dots.lnk", false},
        {"d//.//back.lnk", "./..//f.txt", "d/back.lnk", true},
    };
    std::vector<testzip::Entry> entries = {stored("f.txt", "target file")};
    for (const auto &c : cases) entries.push_back(link_entry(c.name, c.target));
    const auto r = extract(entries, {"-d", "-o"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.link) {
            EXPECT_EQ(link_of(c.lands), c.target);
            EXPECT_EQ(read_file(out_ + "/" + c.lands), "target file");
        } else {
            EXPECT_EQ(link_of(c.lands), "");
            EXPECT_EQ(read_file(out_ + "/" + c.lands), c.target);
        }
    }
    EXPECT_EQ(testsupport::list_dir(root_.path()),
              (std::vector<std::string>{sfx() ? "a.sfx" : "a.zip", "out"}));
}

TEST_P(ModesAndLinks, LaterEntriesGetNoWayOutThroughEarlierLinks) {
    // Links the archive itself makes inside the output directory: no later name leads through
    // one, no later target climbs out of one, and a later file of a link's name is not written
    // through it (the run wrote that name already).
    const std::vector<testzip::Entry> entries = {
        stored("f.txt", "target file"),
        link_entry("self.lnk", "."),
        stored("self.lnk/f2.txt", "through a link"),
        link_entry("hop.lnk", "self.lnk/../.."),
        link_entry("d/up.lnk", ".."),
        stored("d/up.lnk/x.txt", "through a link"),
        link_entry("d/up2.lnk", "up.lnk/.."),
        link_entry("same.lnk", "f.txt"),
        stored("same.lnk", "written through"),
        link_entry("dangling.lnk", "made_later.txt"),
        stored("dangling.lnk", "written through"),
    };
    const auto r = extract(entries, {"-d", "-o"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(link_of("self.lnk"), ".");
    EXPECT_EQ(link_of("d/up.lnk"), "..");
    EXPECT_EQ(link_of("same.lnk"), "f.txt");
    EXPECT_EQ(link_of("dangling.lnk"), "made_later.txt");
    EXPECT_EQ(read_file(out_ + "/hop.lnk"), "self.lnk/../..");
    EXPECT_EQ(read_file(out_ + "/d/up2.lnk"), "up.lnk/..");
    EXPECT_EQ(read_file(out_ + "/f.txt"), "target file");
    EXPECT_FALSE(testsupport::file_exists(out_ + "/f2.txt"));
    EXPECT_FALSE(testsupport::file_exists(out_ + "/x.txt"));
    EXPECT_FALSE(testsupport::file_exists(out_ + "/made_later.txt"));
    EXPECT_EQ(testsupport::list_dir(root_.path()),
              (std::vector<std::string>{sfx() ? "a.sfx" : "a.zip", "out"}));
}

TEST_P(ModesAndLinks, ReadOnlyFilesFollowTheAttributeMask) {
    // The extractor drops the read-only attribute unless -Jr keeps it: a file read-only on its
    // own system (no owner write bit, or the DOS attribute) then gets the owner's write bit.
    // The self-extractor keeps the attribute always.
    const mode_t mask = umask(022);
    umask(mask);
    const int plain = static_cast<int>(0666 & ~mask);
    const struct {
        testzip::Entry entry;
        int dropped;  // loosenf by default, or after -Jr -jr
        int kept;     // loosenf -Jr, the self-extractor
    } cases[] = {
        {with_mode("unix_0444", "x", MADE_ON_UNIX, 0100444), 0644, 0444},
        {with_mode("unix_0555", "x", MADE_ON_UNIX, 0100555), 0755, 0555},
        {with_mode("unix_0640", "x", MADE_ON_UNIX, 0100640), 0640, 0640},
        {with_mode("dos_mode_ro", "x", MADE_ON_DOS, 0100644, 0x21), 0644, 0444},
        {with_mode("dos_no_mode_ro", "x", MADE_ON_DOS, 0, 0x21), plain, plain & 0444},
    };
    std::vector<testzip::Entry> entries;
    for (const auto &c : cases) entries.push_back(c.entry);
    const struct {
        std::vector<std::string> options;
        bool kept;
    } runs[] = {{{}, sfx()}, {{"-Jr"}, true}, {{"-Jr", "-jr"}, false}};
    for (const auto &run : runs) {
        if (sfx() && !run.options.empty()) continue;  // the self-extractor has no -J or -j
        SCOPED_TRACE(run.options.empty() ? "no option" : run.options.back());
        clear_dir(out_);
        const auto r = extract(entries, run.options);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        for (const auto &c : cases) {
            EXPECT_EQ(mode_of(c.entry.name), run.kept ? c.kept : c.dropped) << c.entry.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ModesAndLinks, ::testing::Values("extractor", "self-extractor"));

// Trees with executables, links inside and a link pointing out, archived by zip -y and 7zz (stored,
// so every decoder here reads them) and by cinch2 (files only, stored with their paths),
// come back with their modes and with only the links that stay inside, through both programs.
struct Producer {
    const char *label;
    const char *tool;     // needed on the path ("" for cinch2, found among the built programs)
    const char *command;  // run by sh in the source tree; ${B} is the programs' directory + '/'
    bool links;           // stores symbolic links as links
};

const Producer kProducers[] = {
    {"zip", "zip", "zip -q -0 -y -r ../a.zip .", true},
    {"7zz", "7zz", "7zz a -tzip -mm=Copy -snl -bso0 -bsp0 ../a.zip .", true},
    {"cinch2", "", "\"${B}cinch2\" -P ../a.zip run.sh f.txt d/g.txt >/dev/null", false},
};

TEST(ModesAndLinksInterop, TreesFromOtherProducersKeepModesAndSafeLinks) {
    for (const Producer &p : kProducers) {
        for (bool sfx : {false, true}) {
            SCOPED_TRACE(std::string(p.label) + (sfx ? " -> self-extractor" : " -> loosenf"));
            if (*p.tool) {
                ASSERT_TRUE(testsupport::has_tool(p.tool)) << p.tool << " is needed for this test";
            }
            testsupport::TempDir t;
            const std::string src = t / "src";
            testsupport::make_dirs(src + "/d");
            write_file(src + "/run.sh", "#!/bin/sh\necho hi\n");
            chmod((src + "/run.sh").c_str(), 0755);
            write_file(src + "/f.txt", "data");
            chmod((src + "/f.txt").c_str(), 0640);
            write_file(src + "/d/g.txt", "more");
            ASSERT_EQ(symlink("f.txt", (src + "/in.lnk").c_str()), 0);
            ASSERT_EQ(symlink("../f.txt", (src + "/d/up.lnk").c_str()), 0);
            ASSERT_EQ(symlink("../../elsewhere", (src + "/out.lnk").c_str()), 0);
            auto z = run_program({"/bin/sh", "-c", p.command}, "", src, 60, {"B=" + bin("")});
            ASSERT_EQ(z.exit_code, 0) << z.err;

            std::vector<std::string> argv = {bin("loosenf"), "-d", "../a.zip"};
            if (sfx) {
                write_file(t / "a.sfx", stub_prefix() + read_file(t / "a.zip"));
                chmod((t / "a.sfx").c_str(), 0755);
                argv = {t / "a.sfx", "-d"};
            }
            testsupport::make_dirs(t / "out");
            auto r = run_program(argv, "", t / "out", 20);
            // out.lnk is written as a file, with a warning
            EXPECT_EQ(r.exit_code, p.links ? 1 : 0) << r.out << r.err;
            struct stat st;
            ASSERT_EQ(stat((t / "out/run.sh").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0755u);
            ASSERT_EQ(stat((t / "out/f.txt").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0640u);
            EXPECT_EQ(read_file(t / "out/d/g.txt"), "more");
            if (!p.links) continue;
            char buf[64];
            ssize_t n = readlink((t / "out/in.lnk").c_str(), buf, sizeof buf);
            EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "f.txt");
            n = readlink((t / "out/d/up.lnk").c_str(), buf, sizeof buf);
            EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "../f.txt");
            ASSERT_EQ(lstat((t / "out/out.lnk").c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(read_file(t / "out/out.lnk"), "../../elsewhere");
        }
    }
}

}  // namespace
