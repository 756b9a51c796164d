// Reduced entries end to end: archives with methods 2 to 5 made by the
// test-only reducer, tested and extracted by loosenf.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/crypt.h"
#include "decompress/helper_reducer.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::TempDir;

struct ZipEntry {
    std::string name;
    Bytes data;          // uncompressed
    uint16_t method;     // 2..5
    Bytes stream;        // the reduced stream
    std::string password;
};

void put16(std::string &s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A plain archive: local headers with data, central directory, end record.
std::string build_zip(const std::vector<ZipEntry> &entries) {
    std::string out, central;
    const uint16_t time = 0x6000, date = 0x52CF;
    for (const ZipEntry &e : entries) {
        const uint32_t crc = ~CALC_CRC(e.data.data(), e.data.size(), 0xFFFFFFFFu);
        std::string payload(e.stream.begin(), e.stream.end());
        uint16_t flags = 0;
        if (!e.password.empty()) {
            flags = 1;
            password = e.password.c_str();
            uint8_t hdr[12];
            const uint32_t csize = static_cast<uint32_t>(payload.size()) + 12;
            make_crypt_header(crc, csize, hdr);
            Bytes body(e.stream);
            encrypt_buffer(body.data(), static_cast<uint32_t>(body.size()));
            payload = std::string(hdr, hdr + 12) + std::string(body.begin(), body.end());
            password = nullptr;
        }
        const uint32_t offset = static_cast<uint32_t>(out.size());
        std::string common;
        put16(common, flags);
        put16(common, e.method);
        put16(common, time);
        put16(common, date);
        put32(common, crc);
        put32(common, static_cast<uint32_t>(payload.size()));
        put32(common, static_cast<uint32_t>(e.data.size()));
        put16(common, static_cast<uint32_t>(e.name.size()));
        put16(common, 0);   // extra

        put32(out, 0x04034B50);
        put16(out, 10);
        out += common + e.name + payload;

        put32(central, 0x02014B50);
        put16(central, 10);
        put16(central, 10);
        central += common;
        put16(central, 0);     // comment
        put16(central, 0);     // disk
        put16(central, 0);     // internal attributes
        put32(central, 0x20);  // external attributes
        put32(central, offset);
        central += e.name;
    }
    const uint32_t cd_offset = static_cast<uint32_t>(out.size());
    out += central;
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

ZipEntry reduced(const std::string &name, int factor, const Bytes &data, const std::string &pw = "") {
    return {name, data, static_cast<uint16_t>(factor + 1), reducer::reduce(data, factor), pw};
}

std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }

testsupport::RunResult loosenf(const std::vector<std::string> &args, const TempDir &t) {
    std::vector<std::string> argv = {testsupport::bin("loosenf")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run_program(argv, "", t.path());
}

TEST(UnreduceEndToEnd, AllFactorsTestAndExtract) {
    if (!testsupport::program_built("loosenf")) GTEST_SKIP() << "loosenf not built";
    TempDir t;
    Bytes dle = testsupport::random_bytes(30000, 7);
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
    for (const ZipEntry &e : entries) EXPECT_EQ(testsupport::read_file(t / e.name), str(e.data)) << e.name;
}

TEST(UnreduceEndToEnd, EncryptedEntryIsDecryptedOnTheWayIn) {
    if (!testsupport::program_built("loosenf")) GTEST_SKIP() << "loosenf not built";
    TempDir t;
    Bytes data = testsupport::text_bytes(150000, 5);   // several input blocks
    ASSERT_TRUE(testsupport::write_file(t / "enc.zip", build_zip({reduced("secret.txt", 3, data, "Pw9")})));
    EXPECT_EQ(loosenf({"-SPw9", "enc.zip"}, t).exit_code, 0);
    EXPECT_EQ(testsupport::read_file(t / "secret.txt"), str(data));
}

TEST(UnreduceEndToEnd, BadFollowerSetIsAWarningAndTheRestIsExtracted) {
    if (!testsupport::program_built("loosenf")) GTEST_SKIP() << "loosenf not built";
    TempDir t;
    Bytes good = testsupport::text_bytes(20000, 6);
    reducer::Bits b;
    b.put(40, 6);   // the set of byte 255 claims 40 followers
    for (int i = 0; i < 100; ++i) b.put(0xA5, 8);
    ZipEntry bad{"bad.txt", testsupport::text_bytes(500, 8), 4, b.finish(), ""};
    ASSERT_TRUE(testsupport::write_file(t / "mix.zip", build_zip({bad, reduced("good.txt", 2, good)})));
    EXPECT_EQ(loosenf({"-t", "mix.zip"}, t).exit_code, 1);
    EXPECT_EQ(loosenf({"mix.zip"}, t).exit_code, 1);
    EXPECT_EQ(testsupport::read_file(t / "good.txt"), str(good));
}

}  // namespace
