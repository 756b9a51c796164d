// Shrink end to end: the archiver with Shrink forced (-es) on real files, the
// archive checked by our extractor (test and extract, bytes compared) and by
// an independent decoder.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/support.h"
#include "support/zipread_view.h"

namespace {

using testsupport::bin;
using testsupport::read_file;
using testsupport::run_program;

std::string as_string(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

TEST(ShrinkEndToEnd, ArchiveOfShrunkFilesExtractsExactly) {
    ASSERT_TRUE(testsupport::require_program("cinch2"));
    ASSERT_TRUE(testsupport::require_program("loosenf"));
    testsupport::TempDir tmp;
    // name, contents, method expected
    std::vector<std::pair<std::string, std::string>> files = {
        {"text.txt",
         as_string(testsupport::text_bytes(400000, 7))},  // output passes one work buffer
        {"small.txt", as_string(testsupport::text_bytes(320, 8))},
        {"zeros.bin", std::string(100000, '\0')},
        {"one", "A"},
        {"empty", ""},
    };
    std::string pattern;
    for (uint32_t i = 0; i < 60000; ++i) pattern += static_cast<char>(0x80 + (i * i) % 17);
    files.push_back({"pattern.bin", pattern});
    for (auto &[name, data] : files) ASSERT_TRUE(testsupport::write_file(tmp / name, data));

    std::vector<std::string> args = {bin("cinch2"), "-es", "arc.zip"};
    for (auto &f : files) args.push_back(f.first);
    ASSERT_EQ(run_program(args, "", tmp.path()).exit_code, 0);

    // The method of every entry, by name.
    std::map<std::string, uint32_t> methods;
    for (const testzip::ReadEntry &e : testzip::read_archive(read_file(tmp / "arc.zip")).entries)
        methods[e.name] = e.method;
    for (const char *name : {"text.txt", "small.txt", "zeros.bin", "pattern.bin"})
        EXPECT_EQ(methods[name], 1u) << name;
    EXPECT_EQ(methods["one"], 0u);  // two bytes shrunk, one stored
    EXPECT_EQ(methods["empty"], 0u);

    EXPECT_EQ(run_program({bin("loosenf"), "-t", "arc.zip"}, "", tmp.path()).exit_code, 0);
    ASSERT_TRUE(testsupport::make_dirs(tmp / "out"));
    ASSERT_EQ(run_program({bin("loosenf"), "arc.zip", "out/"}, "", tmp.path()).exit_code, 0);
    for (auto &[name, data] : files) {
        ASSERT_TRUE(testsupport::file_exists(tmp / ("out/" + name))) << name;
        EXPECT_TRUE(read_file(tmp / ("out/" + name)) == data) << name;
    }
    if (testsupport::require_tool("7zz")) {
        EXPECT_EQ(run_program({"/usr/bin/env", "7zz", "t", "arc.zip"}, "", tmp.path()).exit_code,
                  0);
    }
}

// A damaged shrunk entry is reported (exit code 1), never a crash or a hang,
// and the entries after it are still extracted.
TEST(ShrinkEndToEnd, DamagedEntryIsReported) {
    ASSERT_TRUE(testsupport::require_program("cinch2"));
    ASSERT_TRUE(testsupport::require_program("loosenf"));
    testsupport::TempDir tmp;
    std::string a = as_string(testsupport::text_bytes(50000, 1));
    std::string b = as_string(testsupport::text_bytes(30000, 2));
    ASSERT_TRUE(testsupport::write_file(tmp / "a.txt", a));
    ASSERT_TRUE(testsupport::write_file(tmp / "b.txt", b));
    ASSERT_EQ(
        run_program({bin("cinch2"), "-es", "arc.zip", "a.txt", "b.txt"}, "", tmp.path()).exit_code,
        0);
    std::string zip = read_file(tmp / "arc.zip");
    const testzip::ReadArchive read = testzip::read_archive(zip);
    ASSERT_TRUE(read.ok);
    ASSERT_NE(read.find("a.txt"), nullptr);
    ASSERT_EQ(read.find("a.txt")->method, 1u);
    const size_t data_at = read.find("a.txt")->data_pos;
    for (size_t i = data_at + 100; i < data_at + 400; i += 7)
        zip[i] = static_cast<char>(zip[i] ^ 0x5A);
    ASSERT_TRUE(testsupport::write_file(tmp / "bad.zip", zip));
    EXPECT_EQ(run_program({bin("loosenf"), "-t", "bad.zip"}, "", tmp.path()).exit_code, 1);
    ASSERT_TRUE(testsupport::make_dirs(tmp / "out"));
    run_program({bin("loosenf"), "bad.zip", "out/"}, "", tmp.path());
    EXPECT_TRUE(read_file(tmp / "out/b.txt") == b);
}

}  // namespace
