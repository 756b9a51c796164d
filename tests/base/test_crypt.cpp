// Traditional encryption: round trips, the header check, and interoperability with a peer tool.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/crypt.h"
#include "base/fileio.h"
#include "base/zipfmt.h"
#include "support/support.h"

using namespace testsupport;

namespace {

std::vector<uint8_t> sample(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + 7);
    return v;
}

// Known answers, worked out by hand from the cipher's definition: the keys start at 0x12345678,
// 0x23456789 and 0x34567890 and every password byte is stirred into them.
TEST(Crypt, KeysFromPassword) {
    struct Case {
        const char *password;
        uint32_t key0, key1, key2;
    };
    const Case cases[] = {
        {"", 0x12345678u, 0x23456789u, 0x34567890u},
        {"a", 0x64799C96u, 0xB303049Cu, 0xA253270Au},
        {"pass word", 0x55A0EA7Du, 0x9EC387A8u, 0x1F3B417Eu},
        {"Secret pass", 0x8769B505u, 0xC5390F86u, 0xE082EF56u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.password);
        crypt_keys k;
        init_keys(k, c.password);
        EXPECT_EQ(k.key0, c.key0);
        EXPECT_EQ(k.key1, c.key1);
        EXPECT_EQ(k.key2, c.key2);
    }
}

// The bytes the cipher makes of a known text under a known password (worked out by hand).
TEST(Crypt, KnownCipherText) {
    crypt_keys k;
    init_keys(k, "pw");
    std::string text = "hello, world";
    std::vector<uint8_t> data(text.begin(), text.end());
    encrypt_buffer(k, data.data(), static_cast<uint32_t>(data.size()));
    const std::vector<uint8_t> want = {0x8b, 0x82, 0xc1, 0xa5, 0xf3, 0x25,
                                       0x78, 0x9c, 0x2d, 0x46, 0x1d, 0x90};
    EXPECT_EQ(data, want);
}

TEST(Crypt, RoundTripWithHeader) {
    std::vector<uint8_t> plain = sample(1000);
    uint32_t crc = ~CALC_CRC(plain.data(), plain.size(), 0xFFFFFFFFu);
    crypt_keys writer;
    uint8_t sealed[12];
    make_crypt_header(writer, "Secret pass", crc, static_cast<uint32_t>(plain.size() + 12), sealed);
    // The data follows in blocks, the key state running on from the header.
    std::vector<uint8_t> data = plain;
    encrypt_buffer(writer, data.data(), 300);
    encrypt_buffer(writer, data.data() + 300, 700);
    EXPECT_NE(data, plain);

    crypt_keys reader;
    uint8_t hdr[12];
    memcpy(hdr, sealed, 12);
    decrypt_header(reader, "Secret pass", hdr);
    EXPECT_EQ(GET16(hdr + 10), crc >> 16);
    EXPECT_TRUE(CRYPT_CHECK_OK(hdr, crc, 0, 0));
    decrypt_buffer(reader, data.data(), 1);
    decrypt_buffer(reader, data.data() + 1, 999);
    EXPECT_EQ(data, plain);
}

// The check compares byte 11 of the decrypted header alone: the CRC's high byte, or with a data
// descriptor the time's high byte; byte 10 may hold anything.
TEST(Crypt, CheckComparesTheLastHeaderByteOnly) {
    const uint32_t crc = 0xA1B2C3D4;
    struct Case {
        uint8_t byte10, byte11;
        int descriptor;
        bool ok;
    } cases[] = {
        {0xC3, 0xA1, 0, true},  {0x00, 0xA1, 0, true},  {0xFF, 0xA1, 0, true},
        {0xC3, 0xA0, 0, false}, {0xC3, 0xC3, 0, false}, {0xA1, 0xC3, 0, false},
        {0x55, 0x9A, 1, true},  {0x9A, 0x55, 1, false},
    };
    for (const Case &c : cases) {
        uint8_t hdr[12] = {};
        hdr[10] = c.byte10;
        hdr[11] = c.byte11;
        EXPECT_EQ(CRYPT_CHECK_OK(hdr, crc, c.descriptor, 0x9A55) != 0, c.ok)
            << std::hex << int(c.byte10) << " " << int(c.byte11) << " " << c.descriptor;
    }
}

// A wrong password decrypts a header to another last byte (a fixed header, so the outcome does
// not depend on the random bytes a writer puts in).
TEST(Crypt, WrongPasswordFailsTheCheck) {
    const uint32_t crc = 0x5EC0FFEE;
    const uint8_t plain[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xC0, 0x5E};
    crypt_keys k;
    init_keys(k, "Secret pass");
    uint8_t sealed[12];
    for (int i = 0; i < 12; ++i) sealed[i] = encrypt_byte(k, plain[i]);
    uint8_t hdr[12];
    memcpy(hdr, sealed, 12);
    decrypt_header(k, "Secret pass", hdr);
    EXPECT_TRUE(CRYPT_CHECK_OK(hdr, crc, 0, 0));
    memcpy(hdr, sealed, 12);
    decrypt_header(k, "secret pass", hdr);  // case counts
    EXPECT_FALSE(CRYPT_CHECK_OK(hdr, crc, 0, 0));
}

TEST(Crypt, ByteAndBufferFormsAgree) {
    crypt_keys k;
    init_keys(k, "pw");
    std::vector<uint8_t> a = sample(64), b = a;
    for (auto &c : a) c = encrypt_byte(k, c);
    init_keys(k, "pw");
    encrypt_buffer(k, b.data(), 64);
    EXPECT_EQ(a, b);
}

TEST(Crypt, HeadersDifferBetweenEntriesButKeysStartAlike) {
    crypt_keys k;
    uint8_t h1[12], h2[12];
    make_crypt_header(k, "same", 0xAABBCCDD, 12, h1);
    make_crypt_header(k, "same", 0xAABBCCDD, 12, h2);
    EXPECT_NE(memcmp(h1, h2, 12), 0);  // random bytes 4..9
    decrypt_header(k, "same", h1);
    decrypt_header(k, "same", h2);
    EXPECT_EQ(h1[10], 0xBB);
    EXPECT_EQ(h1[11], 0xAA);
    EXPECT_EQ(h2[10], 0xBB);
}

TEST(Crypt, DescriptorEntriesCheckTheTimeByte) {
    uint8_t hdr[12] = {};
    hdr[10] = 0x12;  // anything
    hdr[11] = 0x9A;
    EXPECT_TRUE(CRYPT_CHECK_OK(hdr, 0, 1, 0x9A55));
    EXPECT_FALSE(CRYPT_CHECK_OK(hdr, 0, 1, 0x9B55));
}

// An entry encrypted by the peer archiver decrypts with these routines: the cipher is the
// standard one.
TEST(Crypt, DecryptsAPeerArchive) {
    ASSERT_TRUE(testsupport::require_tool("zip"));
    TempDir tmp;
    std::string text = "interoperability check text, long enough to be a real entry\n";
    write_file(tmp / "t.txt", text);
    RunResult r =
        run_program({tool_path("zip"), "-0", "-P", "pass word", "a.zip", "t.txt"}, "", tmp.path());
    ASSERT_EQ(r.exit_code, 0);
    std::string z = read_file(tmp / "a.zip");
    const uint8_t *p = reinterpret_cast<const uint8_t *>(z.data());
    ASSERT_EQ(GET32(p), LOCAL_SIG);
    uint16_t flags = GET16(p + LH_FLAGS);
    ASSERT_TRUE(flags & FLAG_ENCRYPTED);
    uint32_t data_at = LH_SIZE + GET16(p + LH_NAME_LEN) + GET16(p + LH_EXTRA_LEN);
    ASSERT_GE(z.size(), data_at + 12 + text.size());
    std::vector<uint8_t> data(p + data_at, p + data_at + 12 + text.size());
    crypt_keys k;
    decrypt_header(k, "pass word", data.data());
    // Find the CRC and time from the central entry (the local one may be zero with a descriptor).
    const uint8_t *ce =
        reinterpret_cast<const uint8_t *>(memmem(z.data(), z.size(), central_sig_bytes, 4));
    ASSERT_NE(ce, nullptr);
    EXPECT_TRUE(CRYPT_CHECK_OK(data.data(), GET32(ce + CE_CRC), (flags & FLAG_DESCRIPTOR) != 0,
                               GET16(ce + CE_TIME)));
    decrypt_buffer(k, data.data() + 12, static_cast<uint32_t>(text.size()));
    EXPECT_EQ(std::string(data.begin() + 12, data.end()), text);
}

}  // namespace
