// Shrink end to end: the archiver with Shrink forced (-es) on real files, the
// archive checked by our extractor (test and extract, bytes compared) and by
// an independent decoder.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

using testsupport::bin;
using testsupport::read_file;
using testsupport::run_program;

uint32_t get16(const std::string &b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1]))
                                             << 8;
}
uint32_t get32(const std::string &b, size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }

// Method of every entry, by name, from the central directory of an archive
// without a comment.
std::map<std::string, uint32_t> methods_of(const std::string &zip) {
    std::map<std::string, uint32_t> m;
    if (zip.size() < 22) return m;
    size_t end = zip.size() - 22;
    if (get32(zip, end) != 0x06054B50) return m;
    size_t at = get32(zip, end + 16);
    for (uint32_t n = get16(zip, end + 10); n > 0 && at + 46 <= zip.size(); --n) {
        if (get32(zip, at) != 0x02014B50) break;
        uint32_t name_len = get16(zip, at + 28);
        m[zip.substr(at + 46, name_len)] = get16(zip, at + 10);
        at += 46 + name_len + get16(zip, at + 30) + get16(zip, at + 32);
    }
    return m;
}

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

    std::map<std::string, uint32_t> methods = methods_of(read_file(tmp / "arc.zip"));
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
    ASSERT_EQ(methods_of(zip)["a.txt"], 1u);
    // the first entry's data starts after its 30-byte header and its name
    size_t data_at = 30 + get16(zip, 26) + get16(zip, 28);
    for (size_t i = data_at + 100; i < data_at + 400; i += 7)
        zip[i] = static_cast<char>(zip[i] ^ 0x5A);
    ASSERT_TRUE(testsupport::write_file(tmp / "bad.zip", zip));
    EXPECT_EQ(run_program({bin("loosenf"), "-t", "bad.zip"}, "", tmp.path()).exit_code, 1);
    ASSERT_TRUE(testsupport::make_dirs(tmp / "out"));
    run_program({bin("loosenf"), "bad.zip", "out/"}, "", tmp.path());
    EXPECT_TRUE(read_file(tmp / "out/b.txt") == b);
}

}  // namespace
