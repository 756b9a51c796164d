// Deflate writing (-ed, -ed1 .. -ed9, the configuration file's DEFLATE): every level's archive is
// read back to identical bytes by loosenf, unzip, 7zz, bsdtar and Python's zipfile; a file that
// Deflate cannot shrink is stored; encryption, update, freshen and move work as for the built-in
// methods; the number of workers never changes a byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archiver/helper_archive.h"
#include "support/support.h"
#include "support/zipbuild.h"

using namespace archtest;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::TempDir;

namespace {

std::string str(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

struct File {
    std::string name, bytes;
    bool deflated;  // Deflate pays for it
};

std::vector<File> files() {
    return {{"text.txt", str(testsupport::text_bytes(60000, 11)), true},
            {"code.c", read_file(std::string(CINCH_SOURCE_DIR) + "/archiver/writer.cpp"), true},
            {"noise.bin", str(testsupport::random_bytes(20000, 12)), false},
            {"tiny", "abc", false},
            {"empty", "", false}};
}

void put_all(const TempDir &t) {
    for (const File &f : files()) put_file(t / f.name, f.bytes, 1600000000);
}

std::vector<std::string> names() {
    std::vector<std::string> n;
    for (const File &f : files()) n.push_back(f.name);
    return n;
}

// Each reader's bytes of one entry (unzip -p, 7zz x -so, bsdtar -xOf, loosenf -c), with the
// password when given.
struct Reader {
    const char *label;
    std::vector<std::string> (*argv)(const std::string &archive, const std::string &name,
                                     const std::string &password);
};

const Reader kReaders[] = {
    {"unzip",
     [](const std::string &a, const std::string &n, const std::string &p) {
         std::vector<std::string> v = {tool("unzip"), "-p"};
         if (!p.empty()) v.push_back("-P" + p);
         v.insert(v.end(), {a, n});
         return v;
     }},
    {"7zz",
     [](const std::string &a, const std::string &n, const std::string &p) {
         std::vector<std::string> v = {tool("7zz"), "x", "-so"};
         v.push_back("-p" + p);
         v.insert(v.end(), {a, n});
         return v;
     }},
    {"bsdtar",
     [](const std::string &a, const std::string &n, const std::string &p) {
         std::vector<std::string> v = {tool("bsdtar"), "-xOf", a};
         if (!p.empty()) v.insert(v.end(), {"--passphrase", p});
         v.push_back(n);
         return v;
     }},
    {"loosenf",
     [](const std::string &a, const std::string &n, const std::string &p) {
         std::vector<std::string> v = {program("loosenf"), "-c"};
         if (!p.empty()) v.push_back("-s" + p);
         v.insert(v.end(), {a, n});
         return v;
     }},
};

bool tools_present() {
    bool ok = true;
    for (const char *t : {"unzip", "7zz", "bsdtar", "python3"}) ok = testsupport::require_tool(t) && ok;
    return ok;
}

// Python's zipfile (slow to start: one run per archive) reads every entry; its bytes are
// compared by length and CRC-32.
void python_gets_the_bytes(const std::string &dir, const std::string &archive,
                           const std::string &password, const std::string &what) {
    const auto got = run_program({tool("python3"), "-c",
                                  "import sys, zipfile, zlib\n"
                                  "z = zipfile.ZipFile(sys.argv[1])\n"
                                  "for n in sys.argv[3:]:\n"
                                  "    d = z.read(n, sys.argv[2].encode() or None)\n"
                                  "    print(n, len(d), zlib.crc32(d))\n",
                                  archive, password, "text.txt", "code.c", "noise.bin", "tiny",
                                  "empty"},
                                 "", dir, 120);
    std::string want;
    for (const File &f : files())
        want += f.name + " " + std::to_string(f.bytes.size()) + " " +
                std::to_string(testzip::crc32(f.bytes)) + "\n";
    EXPECT_EQ(got.exit_code, 0) << what << got.err;
    EXPECT_EQ(got.out, want) << what;
}

void every_reader_gets_the_bytes(const std::string &dir, const std::string &archive,
                                 const std::string &password, const std::string &what) {
    for (const Reader &r : kReaders) {
        for (const File &f : files()) {
            const auto got = run_program(r.argv(archive, f.name, password), "", dir, 120);
            EXPECT_EQ(got.exit_code, 0) << what << " " << r.label << " " << f.name << got.err;
            EXPECT_TRUE(got.out == f.bytes) << what << " " << r.label << " " << f.name;
        }
    }
}

uint16_t level_flags(int level) {
    if (level == 1) return 6;
    if (level == 2) return 4;
    if (level >= 8) return 2;
    return 0;
}

}  // namespace

// Every level: Deflate where it pays (version needed 20, the level's flag bits), stored where
// it does not, and every reader gets the files' bytes back.
TEST(ArchiverDeflate, EveryLevelIsReadBackByEveryReader) {
    ASSERT_TRUE(tools_present());
    TempDir t;
    put_all(t);
    size_t fastest = 0, smallest = 0;
    for (int level = 0; level <= 9; ++level) {
        const std::string opt = level == 0 ? "-ed" : "-ed" + std::to_string(level);
        const int effective = level == 0 ? 6 : level;
        const std::string archive = "l" + std::to_string(level) + ".zip";
        std::vector<std::string> args = {opt, archive};
        for (const std::string &n : names()) args.push_back(n);
        const auto r = cinch(t.path(), args);
        ASSERT_EQ(r.exit_code, 0) << opt << r.out << r.err;
        const ZipInfo z = read_zip(t / archive);
        ASSERT_EQ(z.entries.size(), files().size()) << opt;
        for (const File &f : files()) {
            const ZipEntry *e = z.find(f.name);
            ASSERT_TRUE(e) << opt << f.name;
            EXPECT_EQ(e->method, f.deflated ? 8 : 0) << opt << " " << f.name;
            if (f.deflated) {
                EXPECT_EQ(e->version_needed, 20) << opt;
                EXPECT_EQ(e->flags & 6, level_flags(effective)) << opt;
                EXPECT_LT(e->csize, e->usize) << opt;
            }
        }
        every_reader_gets_the_bytes(t.path(), archive, "", opt);
        if (level == 0 || level == 1 || level == 9) python_gets_the_bytes(t.path(), archive, "", opt);
        const size_t size = read_file(t / archive).size();
        if (level == 1) fastest = size;
        if (level == 9) smallest = size;
    }
    EXPECT_LT(smallest, fastest);
}

// The same archive from one worker, from five and from one per core.
TEST(ArchiverDeflate, SameBytesWhateverTheWorkers) {
    TempDir t;
    for (const File &f : files()) put_file(t / ("src/" + f.name), f.bytes, 1600000000);
    for (int i = 0; i < 12; ++i)
        put_file(t / ("src/more" + std::to_string(i) + ".txt"),
                 str(testsupport::text_bytes(20000 + 5000 * i, 20 + i)), 1600000000);
    ASSERT_EQ(cinch(t.path(), {"-ed", "--jobs", "1", "one.zip", "src"}).exit_code, 0);
    ASSERT_EQ(cinch(t.path(), {"-ed", "many.zip", "src"}).exit_code, 0);
    ASSERT_EQ(cinch(t.path(), {"-ed", "--jobs", "5", "five.zip", "src"}).exit_code, 0);
    const std::string one = read_file(t / "one.zip");
    EXPECT_EQ(read_zip(t / "one.zip").entries.size(), files().size() + 12);
    EXPECT_TRUE(read_file(t / "many.zip") == one);
    EXPECT_TRUE(read_file(t / "five.zip") == one);
}

// Encrypted Deflate entries: the encryption header is counted in the compressed size, and every
// reader decrypts and inflates them.
TEST(ArchiverDeflate, EncryptedEntriesAreReadBack) {
    ASSERT_TRUE(tools_present());
    TempDir t;
    put_all(t);
    std::vector<std::string> args = {"-ed9", "-ssecret", "a.zip"};
    for (const std::string &n : names()) args.push_back(n);
    ASSERT_EQ(cinch(t.path(), args).exit_code, 0);
    const ZipInfo z = read_zip(t / "a.zip");
    EXPECT_EQ(z.find("text.txt")->method, 8);
    EXPECT_EQ(z.find("text.txt")->flags & 1, 1);
    every_reader_gets_the_bytes(t.path(), "a.zip", "secret", "encrypted");
    python_gets_the_bytes(t.path(), "a.zip", "secret", "encrypted");
}

// The configuration file makes Deflate the default; the command line still chooses.
TEST(ArchiverDeflate, ConfigurationFileMakesItTheDefault) {
    TempDir t;
    put_file(t / "cfg/cinch2.cfg", "deflate yes\n");
    put_file(t / "w/text.txt", str(testsupport::text_bytes(30000, 3)));
    const std::vector<std::string> env = {"CINCH2_CFG=" + (t / "cfg")};
    struct Case {
        std::vector<std::string> args;
        int method;
    };
    const Case cases[] = {{{"a.zip", "text.txt"}, 8}, {{"-ex", "b.zip", "text.txt"}, 6},
                          {{"-ed1", "c.zip", "text.txt"}, 8}};
    for (const Case &c : cases) {
        ASSERT_EQ(cinch(t / "w", c.args, "", env).exit_code, 0);
        const ZipInfo z = read_zip(t / ("w/" + c.args[c.args.size() - 2]));
        ASSERT_EQ(z.entries.size(), 1u);
        EXPECT_EQ(z.entries[0].method, c.method) << c.args[0];
    }
    EXPECT_EQ(read_zip(t / "w/c.zip").entries[0].flags & 6, 6);
    // Without it the built-in default stays.
    ASSERT_EQ(cinch(t / "w", {"d.zip", "text.txt"}).exit_code, 0);
    EXPECT_EQ(read_zip(t / "w/d.zip").entries[0].method, 6);
}

// Update, freshen and move with -ed: the files taken are deflated, the other entries are copied
// as they were (Implode stays Implode).
TEST(ArchiverDeflate, UpdateFreshenAndMoveDeflateWhatTheyTake) {
    ASSERT_TRUE(tools_present());
    TempDir t;
    put_file(t / "a.txt", str(testsupport::text_bytes(9000, 1)), 1600000000);
    put_file(t / "b.txt", str(testsupport::text_bytes(9000, 2)), 1600000000);
    ASSERT_EQ(cinch(t.path(), {"arc", "a.txt", "b.txt"}).exit_code, 0);
    const ZipInfo before = read_zip(t / "arc.zip");
    EXPECT_EQ(before.find("a.txt")->method, 6);

    put_file(t / "b.txt", str(testsupport::text_bytes(9500, 3)), 2000000000);
    ASSERT_EQ(cinch(t.path(), {"-u", "-ed", "arc", "*.txt"}).exit_code, 0);
    ZipInfo z = read_zip(t / "arc.zip");
    EXPECT_EQ(z.find("a.txt")->method, 6);
    EXPECT_EQ(z.find("a.txt")->crc, before.find("a.txt")->crc);
    EXPECT_EQ(z.find("b.txt")->method, 8);
    EXPECT_TRUE(entry_bytes(t / "arc.zip", "b.txt") == read_file(t / "b.txt"));

    put_file(t / "a.txt", str(testsupport::text_bytes(9900, 4)), 2000000100);
    ASSERT_EQ(cinch(t.path(), {"-f", "-ed9", "arc", "*.txt"}).exit_code, 0);
    z = read_zip(t / "arc.zip");
    EXPECT_EQ(z.find("a.txt")->method, 8);
    EXPECT_TRUE(entry_bytes(t / "arc.zip", "a.txt") == read_file(t / "a.txt"));

    const std::string moved = str(testsupport::text_bytes(7000, 5));
    put_file(t / "c.txt", moved);
    ASSERT_EQ(cinch(t.path(), {"-m", "-ed", "arc", "c.txt"}).exit_code, 0);
    EXPECT_FALSE(testsupport::file_exists(t / "c.txt"));
    EXPECT_EQ(read_zip(t / "arc.zip").find("c.txt")->method, 8);
    EXPECT_TRUE(entry_bytes(t / "arc.zip", "c.txt") == moved);
    expect_valid(t / "arc.zip");
}

// A file of many chunks is one Deflate stream of chunks joined on byte boundaries: the same bytes
// for every number of threads (a file ending on a chunk boundary, and one ending inside a chunk;
// the default level, the fastest and the smallest, whose encoders differ), and every reader
// inflates it to the file's bytes.
TEST(ArchiverDeflate, ChunkedLargeFileIsTheSameForEveryJobsAndReadBack) {
    ASSERT_TRUE(tools_present());
    constexpr size_t kChunk = 512u << 10;  // the encoder's fixed chunk size
    struct Case {
        size_t size;
        const char *option;
    };
    const Case cases[] = {{2 * kChunk, "-ed"},
                          {5 * kChunk + 123, "-ed"},
                          {3 * kChunk + 7, "-ed1"},
                          {3 * kChunk + 7, "-ed9"}};
    for (const Case &c : cases) {
        const size_t size = c.size;
        TempDir t;
        const std::string data = str(testsupport::text_bytes(size, 31));
        put_file(t / "big.txt", data, 1600000000);
        std::string first;
        for (const char *jobs : {"1", "2", "3", "8"}) {
            const std::string archive = std::string("j") + jobs + ".zip";
            ASSERT_EQ(cinch(t.path(), {c.option, "--jobs", jobs, archive, "big.txt"}).exit_code, 0);
            const std::string bytes = read_file(t / archive);
            if (first.empty()) first = bytes;
            EXPECT_TRUE(bytes == first) << size << " bytes, " << c.option << " --jobs " << jobs;
        }
        const ZipInfo z = read_zip(t / "j1.zip");
        ASSERT_EQ(z.entries.size(), 1u);
        EXPECT_EQ(z.entries[0].method, 8);
        EXPECT_LT(z.entries[0].csize, size / 2);
        for (const Reader &r : kReaders) {
            const auto got = run_program(r.argv("j1.zip", "big.txt", ""), "", t.path(), 120);
            EXPECT_EQ(got.exit_code, 0) << r.label << got.err;
            EXPECT_TRUE(got.out == data) << size << " bytes, " << c.option << " " << r.label;
        }
        const auto py = run_program({tool("python3"), "-c",
                                     "import zipfile, zlib\n"
                                     "d = zipfile.ZipFile('j1.zip').read('big.txt')\n"
                                     "print(len(d), zlib.crc32(d))"},
                                    "", t.path(), 120);
        EXPECT_EQ(py.out, std::to_string(size) + " " + std::to_string(testzip::crc32(data)) + "\n");
    }
}
