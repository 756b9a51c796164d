// AES entries beyond the round trips of test_methods.cpp: a wrong password, data or its
// authentication code altered, an AE-1 entry's CRC-32 still checked, the listing's words and
// mark, and extra fields that do not describe AES.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crc32.h"
#include "extractor/helper_run.h"
#include "support/support.h"

using testsupport::read_file;
using testsupport::RunResult;
using testsupport::TempDir;
using namespace testzip;

namespace {

// One entry of an archive as written: its local header's data and the central header fields.
struct Written {
    std::string bytes;  // the whole archive
    size_t data = 0;    // where the entry's data starts
    size_t csize = 0;
};

// The first entry's data of a one-entry archive.
Written first_entry(const std::string &zip) {
    Written w;
    w.bytes = zip;
    const uint32_t name_len = get16(zip, 26), extra_len = get16(zip, 28);
    w.data = 30 + name_len + extra_len;
    w.csize = get32(zip, 18);
    return w;
}

// An archive of one file encrypted by 7zz with AES-256 (AE-2) and password "pw".
std::string seven_zip_aes(const TempDir &t, const std::string &contents,
                          const std::string &em = "AES256") {
    testsupport::write_file(t / "f.txt", contents);
    std::remove((t / "a.zip").c_str());
    RunResult r = testsupport::run_program({testsupport::tool_path("7zz"), "a", "-tzip",
                                            "-mem=" + em, "-ppw", "-bso0", "a.zip", "f.txt"},
                                           "", t.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_file(t / "a.zip");
}

}  // namespace

// A wrong password is the wrong-password warning for each entry (exit code 1); nothing is
// written. Altered encrypted data, or an altered authentication code, is damage (exit code 1)
// and leaves no file, even where the decoder found nothing wrong.
TEST(Aes, WrongPasswordAndAlteredDataLeaveNothing) {
    if (!testsupport::require_tool("7zz")) return;
    TempDir t;
    const std::vector<uint8_t> made = testsupport::text_bytes(20000, 3);
    const std::string text(made.begin(), made.end());
    const Written w = first_entry(seven_zip_aes(t, text));
    ASSERT_GT(w.csize, 16u + 2 + 10);
    const size_t salt_end = w.data + 16 + 2;  // AES-256: 16 bytes of salt, 2 of verifier
    struct Case {
        const char *what;
        size_t at;         // byte flipped (0: none)
        const char *pass;  // -s
    } cases[] = {
        {"wrong password", 0, "-spx"},
        {"first encrypted byte", salt_end, "-spw"},
        {"encrypted byte in the middle", salt_end + (w.csize - 28) / 2, "-spw"},
        {"last encrypted byte", w.data + w.csize - 11, "-spw"},
        {"authentication code", w.data + w.csize - 1, "-spw"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = w.bytes;
        if (c.at) bytes[c.at] = static_cast<char>(bytes[c.at] ^ 0x01);
        testsupport::write_file(t / "b.zip", bytes);
        const std::string out = t / (std::string("out_") + std::to_string(c.at));
        testsupport::make_dirs(out);
        EXPECT_EQ(loosenf({c.pass, "-t", "b"}, t.path()).exit_code, 1);
        EXPECT_EQ(loosenf({c.pass, "-o", "b", out + "/"}, t.path()).exit_code, 1);
        EXPECT_TRUE(testsupport::list_dir(out).empty());
        // the password is never shown
        RunResult shown = loosenf({c.pass, "-t", "b"}, t.path());
        EXPECT_EQ((shown.out + shown.err).find(c.pass + 2), std::string::npos);
    }
    // the archive as written extracts
    testsupport::write_file(t / "b.zip", w.bytes);
    testsupport::make_dirs(t / "good");
    EXPECT_EQ(loosenf({"-spw", "-o", "b", "good/"}, t.path()).exit_code, 0);
    EXPECT_EQ(read_file(t / "good/f.txt"), text);
}

// AE-1 keeps the CRC-32 and it is checked; AE-2 has none (the code stands for it).
TEST(Aes, TheCrcOfAnAe1EntryIsChecked) {
    if (!testsupport::require_tool("7zz")) return;
    TempDir t;
    const std::string text = "a short text, stored by 7zz as AE-1 with its CRC-32\n";
    std::string zip = seven_zip_aes(t, text);
    // 7zz writes AE-2 (version 2, CRC-32 zero) for this entry: turn it into AE-1 with a CRC-32
    // that does not match, in both headers
    const size_t central = zip.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    const size_t local_extra = 30 + get16(zip, 26);
    const size_t central_extra = central + 46 + get16(zip, central + 28);
    for (auto [extra, len] : {std::pair<size_t, size_t>{local_extra, get16(zip, 28)},
                              std::pair<size_t, size_t>{central_extra, get16(zip, central + 30)}}) {
        // the AES block among the extra field's blocks
        size_t at = extra;
        while (at + 4 <= extra + len && get16(zip, at) != 0x9901u) at += 4 + get16(zip, at + 2);
        ASSERT_LT(at + 4, extra + len);
        ASSERT_EQ(get16(zip, at + 4), 2u);
        zip[at + 4] = 1;
    }
    const uint32_t crc = CALC_CRC(text.data(), text.size(), 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
    for (uint32_t declared : {crc, crc ^ 0x55u}) {
        SCOPED_TRACE(declared);
        for (size_t crc_at : {size_t{14}, central + 16})
            for (int i = 0; i < 4; ++i) zip[crc_at + i] = static_cast<char>(declared >> (8 * i));
        testsupport::write_file(t / "ae1.zip", zip);
        EXPECT_EQ(loosenf({"-spw", "-t", "ae1"}, t.path()).exit_code, declared == crc ? 0 : 1);
    }
}

// The listing shows the method under the cipher and marks the entry 'A' in the crypt column.
TEST(Aes, ListingShowsTheRealMethodAndTheMark) {
    if (!testsupport::require_tool("7zz")) return;
    TempDir t;
    seven_zip_aes(t, std::string(5000, 'x'));
    RunResult r = loosenf({"-v", "a"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    bool seen = false;
    for (const std::string &line : lines_of(r.out)) {
        if (line.find("f.txt") == std::string::npos) continue;
        seen = true;
        EXPECT_EQ(line.substr(9, 7), "Deflate") << line;
        EXPECT_EQ(line[line.find(" f.txt") - 1], 'A') << line;
    }
    EXPECT_TRUE(seen) << r.out;
}

// Method 99 without a sound AES extra field (none, another vendor, an unknown strength, method
// 99 named again) is refused by its method, once, and the others still extract.
TEST(Aes, EntriesWithoutASoundExtraFieldAreRefused) {
    TempDir t;
    auto aes_field = [](uint16_t version, const std::string &vendor, uint8_t strength,
                        uint16_t method) {
        std::string d;
        put16(d, version);
        d += vendor;
        d += static_cast<char>(strength);
        put16(d, method);
        return extra_field(0x9901, d);
    };
    const std::vector<std::pair<const char *, std::string>> extras = {
        {"none", ""},
        {"another vendor", aes_field(2, "XY", 3, 8)},
        {"strength 4", aes_field(2, "AE", 4, 8)},
        {"version 3", aes_field(3, "AE", 3, 8)},
        {"method 99 again", aes_field(2, "AE", 3, 99)},
        {"a method not decoded", aes_field(2, "AE", 3, 98)},
    };
    for (const auto &[what, extra] : extras) {
        SCOPED_TRACE(what);
        Entry odd = stored("odd.bin", "");
        odd.method = 99;
        odd.flags = 1;
        odd.extra = extra;
        odd.raw = std::string(40, 'z');
        Archive a;
        a.entries = {odd, stored("other.txt", "other")};
        write_zip(t / "a.zip", a);
        testsupport::make_dirs(t / "out");
        RunResult r = loosenf({"-spw", "-o", "a", "out/"}, t.path());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_FALSE(testsupport::file_exists(t / "out/odd.bin"));
        EXPECT_EQ(read_file(t / "out/other.txt"), "other");
        EXPECT_NE(r.err.find("99"), std::string::npos) << r.err;
    }
}
