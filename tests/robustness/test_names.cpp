// Hand-built archives whose entry names try to leave the output directory or
// to break the name buffers: parent components, absolute paths, drive
// prefixes, control characters, empty and very long names, and names that
// meet symbolic links to places outside. The extractor and the self-extractor
// must write only inside their output directory, follow no link there, and
// still extract the harmless entries.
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

struct Case {
    const char *what;
    std::vector<std::string> options;  // after the program's own arguments
    const char *out;                   // output directory argument ("" : the current one)
};

class HostileNames : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        outside_ = root_ / "outside";
        testsupport::make_dirs(outside_ + "/dir");
        write_file(outside_ + "/target.txt", "original");
        run_ = root_ / "run";
        testsupport::make_dirs(run_);
    }

    // The entries: names aimed outside the output directory, names that
    // stress the buffers, and names that meet the links placed there.
    std::vector<testzip::Entry> entries() const {
        std::vector<testzip::Entry> e;
        for (const std::string &n :
             {std::string("../escape1.txt"), std::string("sub/../../escape2.txt"),
              std::string("..\\escape3.txt"), std::string(".."), std::string("C:../escape4.txt"),
              std::string("sub/.."), std::string("../outside/target.txt"),
              std::string("../outside/dir/planted.txt")})
            e.push_back(stored(n, "escaped"));
        // Absolute paths and drive prefixes are made relative.
        e.push_back(stored(outside_ + "/abs.txt", "absolute"));
        e.push_back(stored("C:escape5.txt", "drive"));
        e.push_back(stored("C:/escape6.txt", "drive"));
        e.push_back(stored(std::string("ctl\x01\x07\x1b[2J\x7f.txt"), "control"));
        e.push_back(stored(std::string(300, 'a'), "long"));
        e.push_back(stored(std::string(5000, 'b'), "longer"));
        std::string deep;
        while (deep.size() < 5000) deep += "d/";
        e.push_back(stored(deep + "deep.txt", "deep"));
        // Existing links in the output directory.
        e.push_back(stored("link_file", "replaced"));
        if (through_dir_link_) e.push_back(stored("link_dir/inner.txt", "through a link"));
        e.push_back(stored("ok.txt", "fine"));
        return e;
    }

    void place_links(const std::string &dir) {
        ASSERT_EQ(symlink((outside_ + "/target.txt").c_str(), (dir + "/link_file").c_str()), 0);
        ASSERT_EQ(symlink((outside_ + "/dir").c_str(), (dir + "/link_dir").c_str()), 0);
    }

    void run_cases();

    testsupport::TempDir root_;
    std::string outside_, run_;
    bool through_dir_link_ = false;
};

TEST_P(HostileNames, NothingOutsideTheOutputDirectory) { run_cases(); }

// An entry whose path leads through an existing link to a directory outside
// must not be written through it.
TEST_P(HostileNames, LinkToDirectoryIsNotFollowed) {
    through_dir_link_ = true;
    run_cases();
}

void HostileNames::run_cases() {
    const bool sfx = GetParam() == "self-extractor";
    const std::vector<Case> cases = {
        {"flat", {"-o"}, ""},
        {"with paths", {"-d", "-o"}, ""},
        {"with paths into a named directory", {"-d", "-o"}, "out/"},
        {"asking before overwriting (answers n)", {"-d"}, ""},
    };
    const std::string archive = sfx ? root_ / "names.sfx" : root_ / "names.zip";
    write_file(archive, testzip::zip(entries(), "", sfx ? stub_prefix() : ""));
    chmod(archive.c_str(), 0755);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_dir(run_);
        clear_dir(outside_ + "/dir");
        write_file(outside_ + "/target.txt", "original");
        const std::string out_dir = std::string(c.out).empty() ? run_ : run_ + "/" + c.out;
        testsupport::make_dirs(out_dir);
        place_links(out_dir);
        const auto before = snapshot(root_.path(), "run");

        std::vector<std::string> argv;
        if (sfx) {
            argv = {archive};
        } else {
            argv = {bin("loosenf"), "../names.zip"};
        }
        for (const std::string &o : c.options) argv.push_back(o);
        if (*c.out) argv.push_back(c.out);
        const auto res = run_program(argv, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", run_, 10);

        // Refused entries are warnings: the run goes on and ends with 1.
        EXPECT_EQ(res.exit_code, 1) << res.err;
        EXPECT_EQ(snapshot(root_.path(), "run"), before)
            << "something outside the output directory changed";
        EXPECT_EQ(read_file(outside_ + "/target.txt"), "original");
        EXPECT_TRUE(testsupport::list_dir(outside_ + "/dir").empty());
        EXPECT_EQ(read_file(out_dir + "/ok.txt"), "fine");
        // A link at an output name is replaced by the file (or left alone when
        // the answer was n); never written through.
        struct stat st;
        ASSERT_EQ(lstat((out_dir + "/link_file").c_str(), &st), 0);
        if (c.options.size() == 2 || c.options[0] == "-o") {
            if (!S_ISLNK(st.st_mode)) {
                EXPECT_EQ(read_file(out_dir + "/link_file"), "replaced");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, HostileNames, ::testing::Values("extractor", "self-extractor"));

// An empty entry name, or one that is only a drive prefix or only slashes,
// names no file: it is refused or skipped, and the other entries are
// extracted.
TEST(HostileNamesEdge, NamesWithNothingLeftAfterStripping) {
    testsupport::TempDir root;
    const std::string run = root / "run";
    testsupport::make_dirs(run);
    const std::vector<testzip::Entry> entries = {stored("", "x"),    stored("C:", "x"),
                                                 stored("/", "x"),   stored("///", "x"),
                                                 stored("C:/", "x"), stored("ok.txt", "fine")};
    write_file(root / "a.zip", testzip::zip(entries));
    write_file(root / "a.sfx", testzip::zip(entries, "", stub_prefix()));
    chmod((root / "a.sfx").c_str(), 0755);
    const auto before = snapshot(root.path(), "run");
    for (const auto &argv : {std::vector<std::string>{bin("loosenf"), "../a.zip", "-d", "-o"},
                             std::vector<std::string>{root / "a.sfx", "-d", "-o"}}) {
        SCOPED_TRACE(argv[0]);
        clear_dir(run);
        const auto res = run_program(argv, "", run, 10);
        EXPECT_TRUE(res.exit_code == 0 || res.exit_code == 1) << res.exit_code << res.err;
        EXPECT_EQ(snapshot(root.path(), "run"), before);
        EXPECT_EQ(read_file(run + "/ok.txt"), "fine");
    }
}

}  // namespace
