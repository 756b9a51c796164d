// Archives written by the `zip` command on this machine (stored, with and
// without a password; their encrypted entries carry data descriptors) list,
// test and extract to the same bytes and dates.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "extractor/helper_run.h"
#include "support/support.h"

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using namespace testzip;

namespace {

struct Source {
    std::string rel;
    std::string bytes;
    time_t mtime;
};

std::vector<Source> make_tree(const TempDir &t) {
    auto rnd = testsupport::random_bytes(150000, 7);
    auto txt = testsupport::text_bytes(70000, 3);
    std::vector<Source> files = {
        {"tree/readme.txt", "hello, world\r\n", 0},
        {"tree/empty", "", 0},
        {"tree/bin/random.dat", std::string(rnd.begin(), rnd.end()), 0},
        {"tree/docs/deep/notes.TXT", std::string(txt.begin(), txt.end()), 0},
        {"tree/docs/Mixed Case.md", "# Title\n", 0},
    };
    // even seconds: DOS times have a two-second step
    time_t base = 1600000000;
    for (size_t i = 0; i < files.size(); ++i) {
        files[i].mtime = base + static_cast<time_t>(i) * 86400 * 17;
        std::string path = t / files[i].rel;
        testsupport::make_dirs(path.substr(0, path.rfind('/')));
        testsupport::write_file(path, files[i].bytes);
        struct timespec ts[2] = {{files[i].mtime, 0}, {files[i].mtime, 0}};
        utimensat(AT_FDCWD, path.c_str(), ts, 0);
    }
    return files;
}

}  // namespace

class ZipMade : public ::testing::TestWithParam<std::string> {};

TEST_P(ZipMade, ListsTestsAndExtractsIdentically) {
    ASSERT_TRUE(testsupport::require_tool("zip"));
    const std::string password = GetParam();
    TempDir t;
    auto files = make_tree(t);
    std::vector<std::string> zip_args = {"/usr/bin/env", "zip", "-q", "-0", "-r"};
    if (!password.empty()) {
        zip_args.push_back("-P");
        zip_args.push_back(password);
    }
    zip_args.push_back("made.zip");
    zip_args.push_back("tree");
    ASSERT_EQ(testsupport::run_program(zip_args, "", t.path()).exit_code, 0);

    std::vector<std::string> pw;
    if (!password.empty()) pw.push_back("-s" + password);

    // listing: every file by its stored name, encrypted ones marked
    auto listing = loosenf({"-v", "made"}, t.path());
    EXPECT_EQ(listing.exit_code, 0);
    for (const Source &f : files)
        EXPECT_NE(listing.out.find(f.rel + "\n"), std::string::npos) << f.rel;

    // test mode
    std::vector<std::string> args = pw;
    args.insert(args.end(), {"-t", "made"});
    EXPECT_EQ(loosenf(args, t.path()).exit_code, 0);

    // extraction with the stored directories
    args = pw;
    args.insert(args.end(), {"-d", "made", "out/"});
    auto r = loosenf(args, t.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    for (const Source &f : files) {
        std::string path = t / ("out/" + f.rel);
        EXPECT_EQ(read_file(path), f.bytes) << f.rel;
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << f.rel;
        EXPECT_EQ(st.st_mtime, f.mtime) << f.rel;
    }

    if (!password.empty()) {
        args = {"-swrong", "made", "bad/"};
        ASSERT_TRUE(testsupport::make_dirs(t / "bad"));
        EXPECT_EQ(loosenf(args, t.path()).exit_code, 1);
        // The check of these entries is one byte, so a wrong password may pass
        // it by chance; the data then decrypts to garbage, never to the file.
        for (const Source &f : files) {
            std::string leaf = f.rel.substr(f.rel.rfind('/') + 1);
            if (!f.bytes.empty() && file_exists(t / ("bad/" + leaf))) {
                EXPECT_NE(read_file(t / ("bad/" + leaf)), f.bytes) << f.rel;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Passwords, ZipMade,
                         ::testing::Values(std::string(""), std::string("secret")),
                         [](const auto &info) {
                             return info.param.empty() ? "Plain" : "Encrypted";
                         });

// 7zz's traditional encryption leaves byte 10 of each entry's encryption header random: the right
// password opens every entry (stored and deflated), a wrong one none.
TEST(ZipMade, SevenZipEncryptedEntriesOpenWithTheRightPassword) {
    ASSERT_TRUE(testsupport::require_tool("7zz"));
    TempDir t;
    auto files = make_tree(t);
    for (const char *level : {"-mx=0", "-mx=5"}) {
        SCOPED_TRACE(level);
        std::remove((t / "made.zip").c_str());
        ASSERT_EQ(testsupport::run_program({"/usr/bin/env", "7zz", "a", "-tzip", "-psecret", level,
                                            "-bso0", "made.zip", "tree"},
                                           "", t.path())
                      .exit_code,
                  0);
        EXPECT_EQ(loosenf({"-ssecret", "-t", "made"}, t.path()).exit_code, 0);
        testsupport::make_dirs(t / "out");
        EXPECT_EQ(loosenf({"-ssecret", "-o", "-d", "made", "out/"}, t.path()).exit_code, 0);
        for (const Source &f : files) EXPECT_EQ(read_file(t / ("out/" + f.rel)), f.bytes) << f.rel;
        EXPECT_EQ(loosenf({"-sSecret", "-t", "made"}, t.path()).exit_code, 1);
    }
}

TEST(ZipMade, PeerToolReadsWhatWeListAsGood) {
    // A hand-built stored archive with a comment, an extra field and a
    // prefix: the peer tool accepts it, and so do we.
    ASSERT_TRUE(testsupport::require_tool("unzip"));
    TempDir t;
    Archive a;
    Entry e;
    e.name = "x/with extra.txt";
    e.data = "payload";
    e.extra = std::string("\xfe\xca\x03\x00\x01\x02\x03", 7);
    a.entries = {e};
    a.comment = "archive comment";
    write_zip(t / "a.zip", a);
    EXPECT_EQ(
        testsupport::run_program({"/usr/bin/env", "unzip", "-tq", "a.zip"}, "", t.path()).exit_code,
        0);
    EXPECT_EQ(loosenf({"-t", "a"}, t.path()).exit_code, 0);
    EXPECT_EQ(loosenf({"-c", "a"}, t.path()).out.find("payload") != std::string::npos, true);
}
