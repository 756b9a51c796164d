// AES-256 writing (--aes with -s): entries of every real method are written as method 99 with
// their AE-2 extra field, and 7zz, bsdtar and loosenf decrypt them to the files' bytes; a wrong
// password fails; every entry has a salt of its own, so two runs never share a key stream, and
// apart from the salts (and so the encrypted bytes) the archive is the same for every number of
// workers; update, freshen, move, delete and comments work as for traditional encryption.
#include <gtest/gtest.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha1.h>

#include <string>
#include <vector>

#include "archiver/helper_archive.h"
#include "base/aes_extra.h"
#include "methods/aes.h"
#include "support/support.h"
#include "support/zipbuild.h"

using namespace archtest;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::TempDir;

namespace {

constexpr uint32_t kSalt = 16, kOverhead = 16 + 2 + 10;  // AES-256

std::string str(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

struct File {
    std::string name, bytes;
};

std::vector<File> files() {
    return {{"text.txt", str(testsupport::text_bytes(60000, 11))},
            {"code.c", read_file(std::string(CINCH_SOURCE_DIR) + "/archiver/writer.cpp")},
            {"noise.bin", str(testsupport::random_bytes(150000, 12))},
            {"tiny", "abc"},
            {"empty", ""}};
}

std::vector<std::string> args_with_files(std::vector<std::string> args) {
    for (const File &f : files()) args.push_back(f.name);
    return args;
}

// The AES extra field of an entry as read back; version 0 when there is none.
aes_extra aes_block(const ZipEntry &e) {
    aes_extra a;
    if (!find_aes_extra(reinterpret_cast<const uint8_t *>(e.extra.data()),
                        static_cast<uint32_t>(e.extra.size()), &a))
        a = {};
    return a;
}

// An AES entry as this archiver writes it: method 99, version needed 5.1, encrypted, no CRC, the
// real method in an AE-2 block of strength 3 that the local header carries too (our writer puts
// it last, right before the data), and the salt, verifier and code counted in the size.
void expect_aes_entry(const std::string &archive, const ZipEntry &e, uint16_t real_method,
                      uint64_t real_csize) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.method, METHOD_AES);
    EXPECT_EQ(e.version_needed, 51);
    EXPECT_EQ(e.flags & 1, 1);
    EXPECT_EQ(e.crc, 0u);
    const aes_extra a = aes_block(e);
    EXPECT_EQ(a.version, 2);
    EXPECT_EQ(a.strength, 3);
    EXPECT_EQ(a.method, real_method);
    if (real_method == 0) {
        EXPECT_EQ(e.csize64, e.usize64 + kOverhead);
    }
    if (real_csize != 0) {
        EXPECT_EQ(e.csize64, real_csize + kOverhead);
    }
    ASSERT_NE(e.data_pos, 0u) << "local header differs from the central one";
    const std::string block = e.extra.substr(e.extra.size() - 11);
    EXPECT_EQ(archive.substr(e.data_pos - 11, 11), block);
}

// 7zz, bsdtar and loosenf each give every file's bytes back (bsdtar decodes neither Shrink nor
// Implode, so it reads only the entries of other methods).
void every_reader_gets_the_bytes(const std::string &dir, const std::string &archive,
                                 const std::vector<File> &want, const std::string &what) {
    const ZipInfo z = read_zip(dir + "/" + archive);
    for (const File &f : want) {
        SCOPED_TRACE(what + " " + f.name);
        const ZipEntry *e = z.find(f.name);
        ASSERT_TRUE(e);
        std::vector<std::vector<std::string>> readers = {
            {tool("7zz"), "x", "-so", "-psecret", archive, f.name},
            {program("loosenf"), "-c", "-ssecret", archive, f.name}};
        const uint16_t real = e->method == METHOD_AES ? aes_block(*e).method : e->method;
        if (real != 1 && real != 6)
            readers.push_back({tool("bsdtar"), "-xOf", archive, "--passphrase", "secret", f.name});
        for (const auto &argv : readers) {
            const auto got = run_program(argv, "", dir, 120);
            EXPECT_EQ(got.exit_code, 0) << argv[0] << got.err;
            EXPECT_TRUE(got.out == f.bytes) << argv[0];
        }
    }
    EXPECT_EQ(run_program({tool("7zz"), "t", "-psecret", archive}, "", dir, 120).exit_code, 0);
    EXPECT_EQ(run_program({program("loosenf"), "-t", "-ssecret", archive}, "", dir, 120).exit_code,
              0);
}

bool tools_present() {
    bool ok = true;
    for (const char *t : {"7zz", "bsdtar", "python3"}) ok = testsupport::require_tool(t) && ok;
    return ok;
}

// The archive with each AES entry's data decrypted in place (its code checked first) and its
// salt, verifier and code zeroed: what is left is the same for every run that wrote the same
// entries, whatever salts they drew.
std::string without_salts(const std::string &archive, const std::string &password) {
    std::string out = archive;
    for (const ZipEntry &e : testzip::read_archive(archive).entries) {
        if (e.method != METHOD_AES) continue;
        SCOPED_TRACE(e.name);
        const size_t at = e.data_pos, n = e.csize64 - kOverhead;
        aes_cipher c;
        const uint8_t *salt = reinterpret_cast<const uint8_t *>(archive.data() + at);
        EXPECT_EQ(aes_start(c, 3, password.c_str(), salt, salt + kSalt), 1);
        std::vector<uint8_t> data(archive.begin() + at + kSalt + 2,
                                  archive.begin() + at + kSalt + 2 + n);
        aes_crypt(c, data.data(), static_cast<uint32_t>(n), false);
        uint8_t code[AES_MAC_SIZE];
        aes_mac(c, code);
        aes_wipe(c);
        EXPECT_EQ(archive.compare(at + kSalt + 2 + n, AES_MAC_SIZE,
                                  reinterpret_cast<const char *>(code), AES_MAC_SIZE),
                  0)
            << "authentication code";
        out.replace(at, kSalt + 2, kSalt + 2, '\0');
        out.replace(at + kSalt + 2, n, str(data));
        out.replace(at + kSalt + 2 + n, AES_MAC_SIZE, AES_MAC_SIZE, '\0');
    }
    return out;
}

}  // namespace

// The keys of a new entry: a fresh salt each time, a verifier that the reading side derives from
// the same password and salt, and data that the reading side decrypts and authenticates.
TEST(ArchiverAesKeys, FreshSaltAndKeysTheReaderDerives) {
    const std::string plain = str(testsupport::random_bytes(10000, 5));
    uint8_t salt[2][kSalt], verifier[2][AES_VERIFIER_SIZE];
    std::vector<uint8_t> sealed[2];
    uint8_t code[2][AES_MAC_SIZE];
    for (int i = 0; i < 2; ++i) {
        aes_cipher c;
        ASSERT_EQ(aes_start_encrypt(c, 3, "pass word", salt[i], verifier[i]), 1);
        sealed[i].assign(plain.begin(), plain.end());
        // in two pieces, as the writer's blocks come
        aes_crypt(c, sealed[i].data(), 4097, true);
        aes_crypt(c, sealed[i].data() + 4097, static_cast<uint32_t>(plain.size() - 4097), true);
        aes_mac(c, code[i]);
        aes_wipe(c);
        EXPECT_NE(str(sealed[i]), plain);

        aes_cipher r;
        ASSERT_EQ(aes_start(r, 3, "pass word", salt[i], verifier[i]), 1);
        std::vector<uint8_t> back = sealed[i];
        aes_crypt(r, back.data(), static_cast<uint32_t>(back.size()), false);
        uint8_t check[AES_MAC_SIZE];
        aes_mac(r, check);
        EXPECT_EQ(str(back), plain);
        EXPECT_EQ(std::string(check, check + AES_MAC_SIZE), std::string(code[i], code[i] + 10));
    }
    EXPECT_NE(std::string(salt[0], salt[0] + kSalt), std::string(salt[1], salt[1] + kSalt));
    EXPECT_NE(sealed[0], sealed[1]);
}

// Past its first MiB an entry's authentication code is taken on a thread of its own: the code of
// data sealed in uneven pieces (across the thread's start and its slots) is HMAC-SHA1 over all of
// the encrypted bytes in order, as the library computes it in one piece, on both sides.
TEST(ArchiverAesKeys, CodeOfALargeEntryCoversEveryByteInOrder) {
    const std::string plain = str(testsupport::random_bytes(3 * 1024 * 1024 + 7, 11));
    uint8_t salt[kSalt], verifier[AES_VERIFIER_SIZE], code[AES_MAC_SIZE];
    std::vector<uint8_t> sealed(plain.begin(), plain.end());
    {
        aes_cipher c;
        ASSERT_EQ(aes_start_encrypt(c, 3, "pw", salt, verifier), 1);
        const uint32_t pieces[] = {1, 4095, 1048576, 300001, 262144, 7, 65536};
        size_t at = 0;
        for (size_t i = 0; at < sealed.size(); ++i) {
            uint32_t n = pieces[i % (sizeof pieces / sizeof pieces[0])];
            if (n > sealed.size() - at) n = static_cast<uint32_t>(sealed.size() - at);
            aes_crypt(c, sealed.data() + at, n, true);
            at += n;
        }
        aes_mac(c, code);
        aes_wipe(c);
    }
    // the library's own HMAC-SHA1 over the encrypted bytes, keyed as the format derives it
    uint8_t derived[2 * 32 + AES_VERIFIER_SIZE];
    pbkdf2_hmac_sha1(2, reinterpret_cast<const uint8_t *>("pw"), 1000, kSalt, salt, sizeof derived,
                     derived);
    hmac_sha1_ctx mac;
    hmac_sha1_set_key(&mac, 32, derived + 32);
    hmac_sha1_update(&mac, sealed.size(), sealed.data());
    uint8_t expected[SHA1_DIGEST_SIZE];
    hmac_sha1_digest(&mac, sizeof expected, expected);
    EXPECT_EQ(std::string(code, code + AES_MAC_SIZE), std::string(expected, expected + 10));

    aes_cipher r;
    ASSERT_EQ(aes_start(r, 3, "pw", salt, verifier), 1);
    aes_crypt(r, sealed.data(), static_cast<uint32_t>(sealed.size()), false);
    uint8_t check[AES_MAC_SIZE];
    aes_mac(r, check);
    EXPECT_EQ(str(sealed), plain);
    EXPECT_EQ(std::string(check, check + AES_MAC_SIZE), std::string(code, code + AES_MAC_SIZE));
    // a cipher dropped before its code was taken ends its thread too (the destructor)
    aes_cipher dropped;
    ASSERT_EQ(aes_start(dropped, 3, "pw", salt, verifier), 1);
    aes_crypt(dropped, sealed.data(), 2 * 1024 * 1024, false);
}

// Every real method (Implode and Shrink by default, Shrink with -es, Deflate with -ed, Stored with
// -e0, and files that do not shrink stored): the AES headers, and every reader gets the bytes.
// Python's zipfile lists the entries.
TEST(ArchiverAes, EveryMethodIsReadBackByEveryReader) {
    ASSERT_TRUE(tools_present());
    TempDir t;
    for (const File &f : files()) put_file(t / f.name, f.bytes, 1600000000);
    struct Case {
        const char *opt;
        uint16_t text_method;  // of text.txt; code.c too
    } cases[] = {{"-ex", 6}, {"-es", 1}, {"-ed", 8}, {"-e0", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.opt);
        const std::string archive = std::string("m") + (c.opt + 1) + ".zip";
        const std::string plain = std::string("p") + (c.opt + 1) + ".zip";
        ASSERT_EQ(cinch(t.path(), args_with_files({c.opt, "--aes", "-ssecret", archive})).exit_code,
                  0);
        ASSERT_EQ(cinch(t.path(), args_with_files({c.opt, plain})).exit_code, 0);
        const std::string bytes = read_file(t / archive);
        const ZipInfo z = read_zip(t / archive), p = read_zip(t / plain);
        ASSERT_EQ(z.entries.size(), files().size());
        for (const File &f : files()) {
            const ZipEntry *e = z.find(f.name), *q = p.find(f.name);
            ASSERT_TRUE(e && q);
            const bool compressed = f.name == "text.txt" || f.name == "code.c";
            // the same choice of method, and the same compressed size, as without encryption
            EXPECT_EQ(q->method, compressed ? c.text_method : 0) << f.name;
            expect_aes_entry(bytes, *e, q->method, q->csize64);
            EXPECT_EQ(e->usize64, f.bytes.size());
        }
        every_reader_gets_the_bytes(t.path(), archive, files(), c.opt);
        const auto py = run_program({tool("python3"), "-c",
                                     "import sys, zipfile\n"
                                     "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                     "    print(i.filename, i.compress_type, i.file_size)\n",
                                     archive},
                                    "", t.path(), 120);
        std::string want;
        for (const File &f : files())
            want += f.name + " 99 " + std::to_string(f.bytes.size()) + "\n";
        EXPECT_EQ(py.exit_code, 0) << py.err;
        EXPECT_EQ(py.out, want);
    }
}

// A large file deflated in many chunks on several workers is one AES entry that every reader
// decrypts and inflates to the file's bytes.
TEST(ArchiverAes, LargeChunkedDeflateFile) {
    ASSERT_TRUE(tools_present());
    TempDir t;
    const std::vector<File> big = {
        {"big.txt", str(testsupport::text_bytes(5 * (512u << 10) + 123, 31))}};
    put_file(t / "big.txt", big[0].bytes);
    ASSERT_EQ(
        cinch(t.path(), {"-ed", "--jobs", "4", "--aes", "-ssecret", "a.zip", "big.txt"}).exit_code,
        0);
    const ZipInfo z = read_zip(t / "a.zip");
    ASSERT_EQ(z.entries.size(), 1u);
    expect_aes_entry(read_file(t / "a.zip"), z.entries[0], 8, 0);
    EXPECT_LT(z.entries[0].csize64, big[0].bytes.size() / 2);
    every_reader_gets_the_bytes(t.path(), "a.zip", big, "chunked");
}

// A wrong password fails in 7zz and in loosenf; the listing of cinch2 shows the real method and
// the AES mark.
TEST(ArchiverAes, WrongPasswordFailsAndListingShowsTheRealMethod) {
    ASSERT_TRUE(tools_present());
    TempDir t;
    put_file(t / "text.txt", str(testsupport::text_bytes(30000, 2)));
    ASSERT_EQ(cinch(t.path(), {"--aes", "-ssecret", "a.zip", "text.txt"}).exit_code, 0);
    EXPECT_NE(run_program({tool("7zz"), "t", "-pSecret", "a.zip"}, "", t.path(), 60).exit_code, 0);
    EXPECT_EQ(
        run_program({program("loosenf"), "-t", "-sSecret", "a.zip"}, "", t.path(), 60).exit_code,
        1);
    EXPECT_EQ(
        run_program({program("loosenf"), "-t", "-ssecret", "a.zip"}, "", t.path(), 60).exit_code,
        0);
    const auto list = cinch(t.path(), {"-v", "a.zip"});
    EXPECT_EQ(list.exit_code, 0);
    const size_t line = list.out.find("text.txt");
    ASSERT_NE(line, std::string::npos) << list.out;
    const std::string text =
        list.out.substr(list.out.rfind('\n', line) + 1, line - list.out.rfind('\n', line) - 1);
    EXPECT_NE(text.find("Implode"), std::string::npos) << text;
    EXPECT_EQ(text.back() == ' ' ? text[text.size() - 2] : text.back(), 'A') << text;
    // the technical report names the cipher and its key size
    const auto report = cinch(t.path(), {"-vt", "a.zip"});
    EXPECT_EQ(report.exit_code, 0);
    EXPECT_NE(report.out.find("AES-256"), std::string::npos) << report.out;
}

// Two runs over the same files draw different salts for every entry; apart from the salts, and the
// encrypted bytes, verifiers and codes that follow from them, the archive is the same for one
// worker, two and eight: each archive's entries are decrypted with their own salts, checked
// against their codes, and the results compared byte for byte.
TEST(ArchiverAes, SaltsDifferAndWorkersChangeNothingElse) {
    TempDir t;
    for (const File &f : files()) put_file(t / ("src/" + f.name), f.bytes, 1600000000);
    for (int i = 0; i < 10; ++i)
        put_file(t / ("src/more" + std::to_string(i) + ".txt"),
                 str(testsupport::text_bytes(20000 + 7000 * i, 40 + i)), 1600000000);
    std::string first, first_plain;
    for (const char *jobs : {"1", "2", "8"}) {
        const std::string archive = std::string("j") + jobs + ".zip";
        ASSERT_EQ(
            cinch(t.path(), {"-ed", "--aes", "-ssecret", "--jobs", jobs, archive, "src"}).exit_code,
            0);
        const std::string bytes = read_file(t / archive);
        const std::string plain = without_salts(bytes, "secret");
        if (first.empty()) {
            first = bytes;
            first_plain = plain;
            continue;
        }
        EXPECT_TRUE(plain == first_plain) << "--jobs " << jobs;
        const ZipInfo a = testzip::read_archive(first), b = testzip::read_archive(bytes);
        ASSERT_EQ(a.entries.size(), 15u);
        ASSERT_EQ(b.entries.size(), a.entries.size());
        for (size_t i = 0; i < a.entries.size(); ++i)
            EXPECT_NE(first.substr(a.entries[i].data_pos, kSalt),
                      bytes.substr(b.entries[i].data_pos, kSalt))
                << a.entries[i].name;
    }
}

// Update, freshen, move, delete and comments on an AES archive: entries the run does not take
// keep their bytes; those it takes are encrypted the way this run asks (AES with --aes, with a
// new salt; traditional without it, and then without an AES block); every reader reads them.
TEST(ArchiverAes, UpdateFreshenMoveDeleteAndComments) {
    ASSERT_TRUE(tools_present());
    TempDir t;
    std::vector<File> now = {{"a.txt", str(testsupport::text_bytes(9000, 1))},
                             {"b.txt", str(testsupport::text_bytes(9000, 2))}};
    for (const File &f : now) put_file(t / f.name, f.bytes, 1600000000);
    ASSERT_EQ(cinch(t.path(), {"--aes", "-ssecret", "arc", "a.txt", "b.txt"}).exit_code, 0);
    const std::string before = read_file(t / "arc.zip");
    const ZipInfo z0 = read_zip(t / "arc.zip");
    auto entry_bytes_of = [](const std::string &archive, const ZipEntry &e) {
        return archive.substr(e.offset64, e.data_pos + e.csize64 - e.offset64);
    };

    // update: b.txt is newer, c.txt is new (with a comment: -C asks for new entries only)
    now[1].bytes = str(testsupport::text_bytes(9500, 3));
    put_file(t / "b.txt", now[1].bytes, 2000000000);
    now.push_back({"c.txt", str(testsupport::random_bytes(5000, 4))});
    put_file(t / "c.txt", now.back().bytes, 2000000000);
    ASSERT_EQ(
        cinch(t.path(), {"-u", "-C", "--aes", "-ssecret", "arc", "*.txt"}, "a note\n").exit_code,
        0);
    std::string bytes = read_file(t / "arc.zip");
    ZipInfo z = read_zip(t / "arc.zip");
    ASSERT_EQ(z.entries.size(), 3u);
    EXPECT_EQ(entry_bytes_of(bytes, *z.find("a.txt")), entry_bytes_of(before, *z0.find("a.txt")));
    expect_aes_entry(bytes, *z.find("b.txt"), 6, 0);
    expect_aes_entry(bytes, *z.find("c.txt"), 0, 0);
    EXPECT_EQ(z.find("c.txt")->comment, "a note");
    EXPECT_NE(bytes.substr(z.find("b.txt")->data_pos, kSalt),
              before.substr(z0.find("b.txt")->data_pos, kSalt));
    every_reader_gets_the_bytes(t.path(), "arc.zip", now, "update");

    // freshen without --aes: a.txt becomes a traditionally encrypted Implode entry
    now[0].bytes = str(testsupport::text_bytes(9900, 5));
    put_file(t / "a.txt", now[0].bytes, 2000000100);
    ASSERT_EQ(cinch(t.path(), {"-f", "-ssecret", "arc", "*.txt"}).exit_code, 0);
    z = read_zip(t / "arc.zip");
    const ZipEntry *a = z.find("a.txt");
    EXPECT_EQ(a->method, 6);
    EXPECT_EQ(a->flags & 1, 1);
    EXPECT_EQ(aes_block(*a).version, 0) << "the old AES block stays";
    every_reader_gets_the_bytes(t.path(), "arc.zip", now, "freshen");

    // move with --aes: the file is gone, its entry is AES
    now.push_back({"d.txt", str(testsupport::text_bytes(7000, 6))});
    put_file(t / "d.txt", now.back().bytes);
    ASSERT_EQ(cinch(t.path(), {"-m", "--aes", "-ssecret", "arc", "d.txt"}).exit_code, 0);
    EXPECT_FALSE(testsupport::file_exists(t / "d.txt"));
    bytes = read_file(t / "arc.zip");
    z = read_zip(t / "arc.zip");
    expect_aes_entry(bytes, *z.find("d.txt"), 6, 0);
    every_reader_gets_the_bytes(t.path(), "arc.zip", now, "move");

    // delete: the entries left keep their bytes
    ASSERT_EQ(cinch(t.path(), {"-d", "arc", "b.txt"}).exit_code, 0);
    const std::string after = read_file(t / "arc.zip");
    const ZipInfo zd = read_zip(t / "arc.zip");
    ASSERT_EQ(zd.entries.size(), 3u);
    for (const char *name : {"c.txt", "d.txt"})
        EXPECT_EQ(entry_bytes_of(after, *zd.find(name)), entry_bytes_of(bytes, *z.find(name)))
            << name;
    now.erase(now.begin() + 1);
    every_reader_gets_the_bytes(t.path(), "arc.zip", now, "delete");
}

// The configuration file's ENCRYPTION AES makes -s write AES; --aes- on the command line goes
// back to traditional encryption; without -s nothing is encrypted. --aes typed without -s is
// refused with the help screen and writes no archive.
TEST(ArchiverAes, ConfigurationFileAndCommandLine) {
    TempDir t;
    put_file(t / "cfg/cinch2.cfg", "encryption aes\n");
    put_file(t / "w/text.txt", str(testsupport::text_bytes(30000, 3)));
    const std::vector<std::string> env = {"CINCH2_CFG=" + (t / "cfg")};
    struct Case {
        std::vector<std::string> args;
        bool config;
        int exit_code;
        int method;  // of the entry written; -1: no archive
    } cases[] = {
        {{"-spw", "a.zip", "text.txt"}, true, 0, METHOD_AES},
        {{"--aes-", "-spw", "b.zip", "text.txt"}, true, 0, 6},
        {{"c.zip", "text.txt"}, true, 0, 6},
        {{"--aes", "d.zip", "text.txt"}, false, 16, -1},
        {{"--aes", "-spw", "e.zip", "text.txt"}, false, 0, METHOD_AES},
    };
    for (const Case &c : cases) {
        const std::string archive = c.args[c.args.size() - 2];
        SCOPED_TRACE(archive);
        EXPECT_EQ(cinch(t / "w", c.args, "", c.config ? env : std::vector<std::string>{}).exit_code,
                  c.exit_code);
        if (c.method < 0) {
            EXPECT_FALSE(testsupport::file_exists(t / ("w/" + archive)));
            continue;
        }
        const ZipInfo z = read_zip(t / ("w/" + archive));
        ASSERT_EQ(z.entries.size(), 1u);
        EXPECT_EQ(z.entries[0].method, c.method);
        EXPECT_EQ(z.entries[0].flags & 1, archive == "c.zip" ? 0 : 1);
    }
}
