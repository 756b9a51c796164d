// Reduced entries end to end: archives with methods 2 to 5 made by the
// test-only reducer, tested and extracted by loosenf.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decompress/helper_reducer.h"
#include "support/support.h"
#include "support/zipbuild.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::TempDir;

struct ZipEntry {
    // The data and the stream are set separately, so a test can pair a broken stream with the data
    // it claims to hold.
    std::string name;
    Bytes data;       // uncompressed
    uint16_t method;  // 2..5
    Bytes stream;     // the reduced stream
    std::string password;
};

// A plain archive of the entries, each encrypted with its password when it has one.
std::string build_zip(const std::vector<ZipEntry> &entries) {
    std::vector<testzip::Entry> zipped;
    for (const ZipEntry &e : entries) {
        // The entry starts out as the uncompressed bytes; the method and the raw body are then set
        // on top, so the body is the reduced stream while data stays what extraction must give
        // back.
        testzip::Entry z = testzip::stored(e.name, std::string(e.data.begin(), e.data.end()));
        z.method = e.method;
        z.raw = std::string(e.stream.begin(), e.stream.end());
        z.password = e.password;
        zipped.push_back(z);
    }
    return testzip::zip(zipped);
}

ZipEntry reduced(const std::string &name, int factor, const Bytes &data,
                 const std::string &pw = "") {
    // Method numbers run one ahead of the factors: factor 1 is method 2 and factor 4 is method 5.
    return {name, data, static_cast<uint16_t>(factor + 1), reducer::reduce(data, factor), pw};
}

std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }

testsupport::RunResult loosenf(const std::vector<std::string> &args, const TempDir &t) {
    std::vector<std::string> argv = {testsupport::bin("loosenf")};
    // Arguments such as "red.zip" are relative, so they work only because the program runs in t's
    // directory; extracted files are looked up there too.
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run_program(argv, "", t.path());
}

TEST(UnreduceEndToEnd, AllFactorsTestAndExtract) {
    ASSERT_TRUE(testsupport::require_program("loosenf"));
    TempDir t;
    Bytes dle = testsupport::random_bytes(30000, 7);
    // 144 is the DLE byte, which a reduced stream must escape. One in every four bytes, at least
    // 7500 of the 30000, forces that path often.
    for (size_t i = 0; i < dle.size(); i += 4) dle[i] = 144;
    std::vector<ZipEntry> entries = {
        reduced("f1.txt", 1, testsupport::text_bytes(50000, 1)),
        reduced("f2.txt", 2, testsupport::text_bytes(70000, 2)),
        reduced("f3.bin", 3, dle),
        reduced("f4.txt", 4, testsupport::text_bytes(90000, 4)),
        reduced("empty", 4, {}),
    };
    ASSERT_TRUE(testsupport::write_file(t / "red.zip", build_zip(entries)));
    EXPECT_EQ(loosenf({"-t", "red.zip"}, t).exit_code, 0);
    auto r = loosenf({"red.zip"}, t);
    EXPECT_EQ(r.exit_code, 0);
    // An exit code of 0 does not show which bytes were written, so each file is compared with its
    // source, the empty entry included.
    for (const ZipEntry &e : entries)
        EXPECT_EQ(testsupport::read_file(t / e.name), str(e.data)) << e.name;
}

TEST(UnreduceEndToEnd, EncryptedEntryIsDecryptedOnTheWayIn) {
    ASSERT_TRUE(testsupport::require_program("loosenf"));
    TempDir t;
    Bytes data = testsupport::text_bytes(150000, 5);  // several input blocks
    ASSERT_TRUE(
        testsupport::write_file(t / "enc.zip", build_zip({reduced("secret.txt", 3, data, "Pw9")})));
    // The password follows -S without a space and must equal the one the entry was built with.
    EXPECT_EQ(loosenf({"-SPw9", "enc.zip"}, t).exit_code, 0);
    EXPECT_EQ(testsupport::read_file(t / "secret.txt"), str(data));
}

TEST(UnreduceEndToEnd, BadFollowerSetIsAWarningAndTheRestIsExtracted) {
    ASSERT_TRUE(testsupport::require_program("loosenf"));
    TempDir t;
    Bytes good = testsupport::text_bytes(20000, 6);
    reducer::Bits b;
    b.put(40, 6);  // the set of byte 255 claims 40 followers
    for (int i = 0; i < 100; ++i) b.put(0xA5, 8);
    // Method 4 is factor 3. A set holds at most 32 followers, so 40 is refused at the very first
    // count and none of the declared 500 bytes can be decoded.
    ZipEntry bad{"bad.txt", testsupport::text_bytes(500, 8), 4, b.finish(), ""};
    // The bad entry comes first: good.txt can only appear if the program carries on after the
    // failure.
    ASSERT_TRUE(
        testsupport::write_file(t / "mix.zip", build_zip({bad, reduced("good.txt", 2, good)})));
    EXPECT_EQ(loosenf({"-t", "mix.zip"}, t).exit_code, 1);
    EXPECT_EQ(loosenf({"mix.zip"}, t).exit_code, 1);
    EXPECT_EQ(testsupport::read_file(t / "good.txt"), str(good));
}

}  // namespace
