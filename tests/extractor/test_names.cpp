// Names and modes across programs: a tree with case twins, an executable and UTF-8 names goes
// from cinch2 to unzip, 7zz and bsdtar and from zip and 7zz to loosenf; a hand-built archive from
// DOS with names in code page 437 is listed, extracted and updated under its UTF-8 names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extractor/helper_run.h"
#include "support/support.h"

using namespace testzip;
using testsupport::bin;
using testsupport::has_tool;
using testsupport::make_dirs;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

const std::string gruss =
    "gr\xc3\xbc\xc3\x9f"
    "e";  // "grüße"
const std::string strasse =
    "stra\xc3\x9f"
    "e.txt";  // "straße.txt"
const std::string uber =
    "\xc3\xbc"
    "ber.txt";  // "über.txt"

// The tree every round trip carries: case twins, an executable, a UTF-8 directory and name.
void make_tree(const std::string &root) {
    make_dirs(root + "/" + gruss);
    write_file(root + "/index.html", "lower");
    write_file(root + "/Index.html", "upper");
    write_file(root + "/run.sh", "#!/bin/sh\necho hi\n");
    chmod((root + "/run.sh").c_str(), 0755);
    write_file(root + "/" + gruss + "/" + strasse, "street");
    write_file(root + "/secret", "keys");
    chmod((root + "/secret").c_str(), 0600);
}

// Checks a tree extracted by some program: every name and byte came through.
void expect_tree(const std::string &root, const std::string &who) {
    EXPECT_EQ(read_file(root + "/index.html"), "lower") << who;
    EXPECT_EQ(read_file(root + "/Index.html"), "upper") << who;
    EXPECT_EQ(read_file(root + "/run.sh"), "#!/bin/sh\necho hi\n") << who;
    EXPECT_EQ(read_file(root + "/" + gruss + "/" + strasse), "street") << who;
}

unsigned mode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

uint32_t get16(const std::string &s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8;
}
uint32_t get32(const std::string &s, size_t at) { return get16(s, at) | get16(s, at + 2) << 16; }

struct Central {
    std::string name;
    uint32_t made, flags, ext_attr;
};

// The central directory of an archive (no prefix, no comment).
std::vector<Central> central_of(const std::string &zip) {
    std::vector<Central> out;
    if (zip.size() < 22) return out;
    const size_t end = zip.size() - 22;
    size_t at = get32(zip, end + 16);
    for (uint32_t i = 0; i < get16(zip, end + 10) && at + 46 <= zip.size(); ++i) {
        const uint32_t n = get16(zip, at + 28), m = get16(zip, at + 30), k = get16(zip, at + 32);
        out.push_back(
            {zip.substr(at + 46, n), get16(zip, at + 4), get16(zip, at + 8), get32(zip, at + 38)});
        at += 46 + n + m + k;
    }
    return out;
}

const Central *find(const std::vector<Central> &c, const std::string &name) {
    for (const Central &e : c)
        if (e.name == name) return &e;
    return nullptr;
}


TEST(NamesInterop, ArchiverTreeReachesUnzip7zzAndBsdtar) {
    TempDir t;
    make_tree(t / "tree");
    auto a = run_program({bin("cinch2"), "-r", "-p", "a.zip", "tree/*.*"}, "", t.path());
    ASSERT_EQ(a.exit_code, 0) << a.out << a.err;

    // Headers: st_mode above the DOS attributes, version made by 1.0 on Unix, bit 11 for UTF-8.
    const auto c = central_of(read_file(t / "a.zip"));
    ASSERT_EQ(c.size(), 5u);
    const Central *run = find(c, "run.sh");
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->ext_attr >> 16, 0100755u);
    EXPECT_EQ(run->ext_attr & 0xFF, 0x20u);
    EXPECT_EQ(run->made, 0x030Au);
    const Central *deep = find(c, gruss + "/" + strasse);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->flags & 0x0800, 0x0800u);
    EXPECT_EQ((deep->ext_attr >> 16) & 0170000, 0100000u);  // a regular file
    EXPECT_EQ(find(c, "index.html")->flags & 0x0800, 0u);
    EXPECT_NE(find(c, "Index.html"), nullptr);

    ASSERT_TRUE(has_tool("unzip") && has_tool("7zz") && has_tool("bsdtar"));
    // Made on Unix, the entries give unzip their modes (execute bits too) and UTF-8 names.
    make_dirs(t / "u");
    auto u = run_program({"/usr/bin/env", "unzip", "-q", "../a.zip"}, "", t / "u");
    EXPECT_EQ(u.exit_code, 0) << u.out << u.err;
    expect_tree(t / "u", "unzip");
    EXPECT_EQ(mode_of(t / "u/run.sh"), 0755u);
    EXPECT_EQ(mode_of(t / "u/secret"), 0600u);

    make_dirs(t / "s");
    auto s = run_program({"/usr/bin/env", "7zz", "x", "-y", "../a.zip"}, "", t / "s");
    EXPECT_EQ(s.exit_code, 0) << s.out << s.err;
    expect_tree(t / "s", "7zz");

    make_dirs(t / "b");
    auto b = run_program({"/usr/bin/env", "bsdtar", "-xf", "../a.zip"}, "", t / "b");
    EXPECT_EQ(b.exit_code, 0) << b.out << b.err;
    expect_tree(t / "b", "bsdtar");
}

TEST(NamesInterop, ZipAnd7zzArchivesReachLoosenf) {
    TempDir t;
    make_tree(t / "tree");
    ASSERT_TRUE(has_tool("zip") && has_tool("7zz"));
    auto z = run_program({"/usr/bin/env", "zip", "-qr", "../z.zip", "."}, "", t / "tree");
    ASSERT_EQ(z.exit_code, 0) << z.out << z.err;
    auto s = run_program({"/usr/bin/env", "7zz", "a", "-tzip", "../s.zip", "."}, "", t / "tree");
    ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
    for (const std::string zip : {"z", "s"}) {
        const std::string out = zip + "out";
        auto r = loosenf({"-d", zip, out + "/"}, t.path());
        // 7zz stores directories as entries needing version 2.0, which gives a warning of its own.
        if (zip == "z") {
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        }
        expect_tree(t / out, zip);
        auto v = loosenf({"-v", zip}, t.path());
        EXPECT_NE(v.out.find(gruss + "/" + strasse), std::string::npos) << v.out;
    }
}

// Writes the archive behind the stub as the self-extractor "setup" and runs it with -d in dir.
testsupport::RunResult self_extract(const TempDir &t, const Archive &a, const std::string &dir) {
    Archive sfx = a;
    sfx.prefix = read_file(bin("unfurl2"));
    sfx.prefix.resize(sfx.prefix.size() - 22);  // the stub's own empty end record
    write_zip(t / "setup", sfx);
    chmod((t / "setup").c_str(), 0755);
    make_dirs(t / dir);
    return run_program({t / "setup", "-d"}, "", t / dir);
}

// An archive made on DOS: names in code page 437, no flag. 0x81 is u with two dots, 0x82 e with
// an acute accent, 0xE1 sharp s.
TEST(NamesCodePage437, ListedExtractedAndUpdatedInUtf8) {
    TempDir t;
    Archive a;
    a.entries = {stored("\x81"
                        "ber.txt",
                        "dos u"),
                 stored("CAF\x82/MEN\xe1.TXT", "dos cafe"), stored("plain.txt", "ascii")};
    write_zip(t / "dos.zip", a);
    const std::string cafe = "CAF\xc3\xa9/MEN\xc3\x9f.TXT";

    auto v = loosenf({"-v", "dos"}, t.path());
    EXPECT_EQ(v.exit_code, 0);
    EXPECT_NE(v.out.find("  " + uber + "\n"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("  " + cafe + "\n"), std::string::npos) << v.out;

    auto x = loosenf({"-d", "dos", "out/"}, t.path());
    EXPECT_EQ(x.exit_code, 0) << x.out << x.err;
    EXPECT_EQ(read_file(t / "out/" + uber), "dos u");
    EXPECT_EQ(read_file(t / "out/" + cafe), "dos cafe");
    EXPECT_EQ(read_file(t / "out/plain.txt"), "ascii");

    // Specifications match the UTF-8 names.
    make_dirs(t / "one");
    auto one = loosenf({"-o", "dos", uber, "one/"}, t.path());
    EXPECT_EQ(one.exit_code, 0) << one.out;
    EXPECT_EQ(read_file(t / "one/" + uber), "dos u");

    // The self-extractor reads the same names.
    auto f = self_extract(t, a, "sfxout");
    EXPECT_EQ(f.exit_code, 0) << f.out << f.err;
    EXPECT_EQ(read_file(t / "sfxout/" + cafe), "dos cafe");

    // The archiver lists them in UTF-8, and a file named in UTF-8 updates its DOS entry, which
    // is written back under the UTF-8 name with flag bit 11.
    auto l = run_program({bin("cinch2"), "-v", "dos"}, "", t.path());
    EXPECT_NE(l.out.find("  " + uber + "\n"), std::string::npos) << l.out;
    write_file(t / uber, "new u");
    auto up = run_program({bin("cinch2"), "dos", uber}, "", t.path());
    ASSERT_EQ(up.exit_code, 0) << up.out << up.err;
    const auto c = central_of(read_file(t / "dos.zip"));
    ASSERT_EQ(c.size(), 3u);
    const Central *u = find(c, uber);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->flags & 0x0800, 0x0800u);
    const Central *k = find(c, cafe);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->flags & 0x0800, 0x0800u);
    ASSERT_TRUE(has_tool("7zz"));
    make_dirs(t / "s");
    auto s = run_program({"/usr/bin/env", "7zz", "x", "-y", "../dos.zip"}, "", t / "s");
    EXPECT_EQ(s.exit_code, 0) << s.out << s.err;
    EXPECT_EQ(read_file(t / "s/" + uber), "new u");
    EXPECT_EQ(read_file(t / "s/" + cafe), "dos cafe");
}

// A Unicode Path field (0x7075: version 1, the CRC-32 of the stored name, the UTF-8 name) that a
// writer put into the central header only names the entry, and its local header, which holds the
// stored name alone, is the same entry: tested, extracted and self-extracted without a warning.
TEST(NamesUnicodePathField, CentralHeaderOnlyIsTheEntrysName) {
    TempDir t;
    const std::string stored_name = "\x81"
                                    "ber.txt";
    const std::string euro = "\xe2\x82\xac"
                             "uro.txt";  // not what code page 437 makes of the stored name
    Entry e = testzip::stored(stored_name, "field");
    std::string field(1, '\x01');
    put32(field, crc32(stored_name));
    e.extra = extra_field(0x7075, field + euro);
    e.local_extra = "";
    Archive a;
    a.entries = {e};
    write_zip(t / "u.zip", a);

    EXPECT_EQ(loosenf({"-t", "u"}, t.path()).exit_code, 0);
    auto x = loosenf({"-d", "u", "out/"}, t.path());
    EXPECT_EQ(x.exit_code, 0) << x.out << x.err;
    EXPECT_EQ(read_file(t / "out/" + euro), "field");

    auto f = self_extract(t, a, "sfxout");
    EXPECT_EQ(f.exit_code, 0) << f.out << f.err;
    EXPECT_EQ(read_file(t / "sfxout/" + euro), "field");
}

}  // namespace
