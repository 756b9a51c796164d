// Methods of later programs (Deflate, BZip2, LZMA, Zstd, XZ): archives made by
// real producers list, test and extract to the same bytes; damaged streams of
// every method end as damaged entries (exit code 1), never as a crash or a
// hang; entries the extractor cannot decode are refused one by one and the
// others still extracted.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <bzlib.h>

#include "extractor/helper_run.h"
#include "methods/later.h"
#include "support/decode_memory.h"
#include "support/raw_deflate.h"
#include "support/support.h"

using testsupport::read_file;
using testsupport::RunResult;
using testsupport::TempDir;
using namespace testzip;

namespace {

struct Source {
    std::string rel;
    std::string bytes;
};

std::string as_string(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// The file holds exactly these bytes (a short message instead of both texts).
::testing::AssertionResult holds(const std::string &path, const std::string &bytes) {
    const std::string got = read_file(path);
    if (got == bytes) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << path << ": " << got.size() << " bytes, expected " << bytes.size()
           << (got.size() == bytes.size() ? " (contents differ)" : "");
}

// Text (compresses well, several Deflate blocks), random bytes (stored blocks
// or expansion), an empty file and one of a single byte.
std::vector<Source> make_tree(const TempDir &t) {
    std::vector<Source> files = {
        {"tree/text.txt", as_string(testsupport::text_bytes(400000, 11))},
        {"tree/bin/random.dat", as_string(testsupport::random_bytes(120000, 5))},
        {"tree/empty", ""},
        {"tree/one", "x"},
    };
    for (const Source &f : files) {
        std::string path = t / f.rel;
        testsupport::make_dirs(path.substr(0, path.rfind('/')));
        testsupport::write_file(path, f.bytes);
    }
    return files;
}

RunResult run_in(const TempDir &t, std::vector<std::string> argv) {
    argv.insert(argv.begin(), "/usr/bin/env");
    return testsupport::run_program(argv, "", t.path(), 120);
}

// Python writes every file of the tree with zipfile's own compressors.
std::string python_zip(const std::string &compression, const std::string &level) {
    return "import zipfile, os\n"
           "with zipfile.ZipFile('made.zip', 'w', zipfile." +
           compression + ", compresslevel=" + level +
           ") as z:\n"
           "    for d, _, fs in os.walk('tree'):\n"
           "        for f in sorted(fs): z.write(os.path.join(d, f))\n";
}

// Python writes every file of the tree as a Deflate entry with ZIP64 extra fields forced on.
const char *python_zip64 =
    "import zipfile, os\n"
    "with zipfile.ZipFile('made.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
    "    for d, _, fs in os.walk('tree'):\n"
    "        for f in sorted(fs):\n"
    "            p = os.path.join(d, f)\n"
    "            with open(p, 'rb') as i, z.open(p, 'w', force_zip64=True) as o: "
    "o.write(i.read())\n";

// Every file of the tree as one entry of `method` whose data is what the
// command (given the file's path last) writes on its standard output.
bool tool_zip(const TempDir &t, const std::vector<Source> &files, uint16_t method,
              const std::vector<std::string> &command, const std::string &password = "") {
    Archive a;
    for (const Source &f : files) {
        std::vector<std::string> argv = command;
        argv.push_back(f.rel);
        RunResult r = run_in(t, argv);
        if (r.exit_code != 0) return false;
        Entry e;
        e.name = f.rel;
        e.data = f.bytes;
        e.method = method;
        e.raw = r.out;
        e.version_needed = 63;
        e.password = password;
        a.entries.push_back(e);
    }
    write_zip(t / "made.zip", a);
    return true;
}

struct Producer {
    const char *label;
    const char *tool;               // needed on PATH
    const char *method_word;        // in the listing
    std::vector<std::string> argv;  // makes made.zip from tree/ in the scratch directory
    const char *password;
};

std::vector<Producer> producers() {
    return {
        {"Zip1", "zip", "Deflate", {"zip", "-q", "-r", "-1", "made.zip", "tree"}, ""},
        {"Zip6", "zip", "Deflate", {"zip", "-q", "-r", "-6", "made.zip", "tree"}, ""},
        {"Zip9", "zip", "Deflate", {"zip", "-q", "-r", "-9", "made.zip", "tree"}, ""},
        {"ZipPassword",
         "zip",
         "Deflate",
         {"zip", "-q", "-r", "-P", "pw", "made.zip", "tree"},
         "pw"},
        {"ZipBzip2", "zip", "BZip2", {"zip", "-q", "-r", "-Z", "bzip2", "made.zip", "tree"}, ""},
        {"ZipForcedZip64", "zip", "Deflate", {"zip", "-q", "-r", "-fz", "made.zip", "tree"}, ""},
        {"PythonForcedZip64", "python3", "Deflate", {"python3", "-c", python_zip64}, ""},
        {"PythonDeflate",
         "python3",
         "Deflate",
         {"python3", "-c", python_zip("ZIP_DEFLATED", "9")},
         ""},
        {"PythonBzip2", "python3", "BZip2", {"python3", "-c", python_zip("ZIP_BZIP2", "9")}, ""},
        {"PythonLzma", "python3", "LZMA", {"python3", "-c", python_zip("ZIP_LZMA", "None")}, ""},
        {"SevenZipDeflate",
         "7zz",
         "Deflate",
         {"7zz", "a", "-tzip", "-mm=Deflate", "-bso0", "made.zip", "tree"},
         ""},
        {"SevenZipBzip2",
         "7zz",
         "BZip2",
         {"7zz", "a", "-tzip", "-mm=BZip2", "-bso0", "made.zip", "tree"},
         ""},
        {"SevenZipLzma",
         "7zz",
         "LZMA",
         {"7zz", "a", "-tzip", "-mm=LZMA", "-bso0", "made.zip", "tree"},
         ""},
        {"SevenZipLzmaEos",
         "7zz",
         "LZMA",
         {"7zz", "a", "-tzip", "-mm=LZMA:eos", "-bso0", "made.zip", "tree"},
         ""},
        // no end marker (flag bit 1 clear): the stream ends at the declared size
        {"SevenZipLzmaNoEndMarker",
         "7zz",
         "LZMA",
         {"7zz", "a", "-tzip", "-mm=LZMA:eos=off", "-bso0", "made.zip", "tree"},
         ""},
        {"SevenZipDeflate64",
         "7zz",
         "Defl64",
         {"7zz", "a", "-tzip", "-mm=Deflate64", "-bso0", "made.zip", "tree"},
         ""},
        {"SevenZipDeflate64Fast",
         "7zz",
         "Defl64",
         {"7zz", "a", "-tzip", "-mm=Deflate64", "-mx=1", "-bso0", "made.zip", "tree"},
         ""},
        // AES: the real method under the cipher, every key size; AE-2 (no CRC-32) from 7zz
        {"SevenZipAes128",
         "7zz",
         "Deflate",
         {"7zz", "a", "-tzip", "-mem=AES128", "-ppw", "-bso0", "made.zip", "tree"},
         "pw"},
        {"SevenZipAes192",
         "7zz",
         "Deflate",
         {"7zz", "a", "-tzip", "-mem=AES192", "-ppw", "-bso0", "made.zip", "tree"},
         "pw"},
        {"SevenZipAes256",
         "7zz",
         "Deflate",
         {"7zz", "a", "-tzip", "-mem=AES256", "-ppw", "-bso0", "made.zip", "tree"},
         "pw"},
        {"SevenZipDeflate64Aes256",
         "7zz",
         "Defl64",
         {"7zz", "a", "-tzip", "-mm=Deflate64", "-mem=AES256", "-ppw", "-bso0", "made.zip",
          "tree"},
         "pw"},
        {"SevenZipBzip2Aes256",
         "7zz",
         "BZip2",
         {"7zz", "a", "-tzip", "-mm=BZip2", "-mem=AES256", "-ppw", "-bso0", "made.zip", "tree"},
         "pw"},
        {"BsdtarAes256",
         "bsdtar",
         "Deflate",
         {"bsdtar", "--options", "zip:encryption=aes256", "--passphrase", "pw", "-a", "-cf",
          "made.zip", "tree"},
         "pw"},
        {"BsdtarAes128",
         "bsdtar",
         "Deflate",
         {"bsdtar", "--options", "zip:encryption=aes128", "--passphrase", "pw", "-a", "-cf",
          "made.zip", "tree"},
         "pw"},
        {"SevenZipDeflate64Password",
         "7zz",
         "Defl64",
         {"7zz", "a", "-tzip", "-mm=Deflate64", "-mem=ZipCrypto", "-ppw", "-bso0", "made.zip",
          "tree"},
         "pw"},
    };
}

// Lists, tests, shows and extracts made.zip; every file comes back identical.
void check_round_trip(const TempDir &t, const std::vector<Source> &files,
                      const std::string &method_word, const std::string &password) {
    std::vector<std::string> pw;
    if (!password.empty()) pw.push_back("-s" + password);

    RunResult listing = loosenf({"-v", "made"}, t.path());
    EXPECT_EQ(listing.exit_code, 0) << listing.out;
    EXPECT_NE(listing.out.find(method_word), std::string::npos) << listing.out;

    std::vector<std::string> args = pw;
    args.insert(args.end(), {"-t", "made"});
    RunResult test = loosenf(args, t.path());
    EXPECT_EQ(test.exit_code, 0) << test.out;

    args = pw;
    args.insert(args.end(), {"-d", "made", "out/"});
    RunResult ex = loosenf(args, t.path());
    EXPECT_EQ(ex.exit_code, 0) << ex.out;
    for (const Source &f : files) EXPECT_TRUE(holds(t / ("out/" + f.rel), f.bytes));

    // console output carries the entry's bytes
    args = pw;
    args.insert(args.end(), {"-c", "made", "tree/text.txt"});
    RunResult shown = loosenf(args, t.path());
    EXPECT_EQ(shown.exit_code, 0);
    EXPECT_NE(shown.out.find(files[0].bytes), std::string::npos);
}

}  // namespace

class LaterProducer : public ::testing::TestWithParam<Producer> {};

TEST_P(LaterProducer, TestsCleanAndExtractsIdenticalBytes) {
    const Producer &p = GetParam();
    if (!testsupport::has_tool(p.tool)) FAIL() << p.tool << " is not installed (.ci/run installs it)";
    TempDir t;
    auto files = make_tree(t);
    RunResult made = run_in(t, p.argv);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    check_round_trip(t, files, p.method_word, p.password);
}

INSTANTIATE_TEST_SUITE_P(Producers, LaterProducer, ::testing::ValuesIn(producers()),
                         [](const auto &info) { return std::string(info.param.label); });

// Zstandard and XZ entries: the tools' own streams in hand-built headers,
// plain and behind traditional encryption.
struct ToolCase {
    const char *label;
    const char *tool;
    uint16_t method;
    const char *method_word;
    std::vector<std::string> command;
    const char *password;
};

class LaterTool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(LaterTool, TestsCleanAndExtractsIdenticalBytes) {
    const ToolCase &c = GetParam();
    if (!testsupport::has_tool(c.tool)) FAIL() << c.tool << " is not installed (.ci/run installs it)";
    TempDir t;
    auto files = make_tree(t);
    ASSERT_TRUE(tool_zip(t, files, c.method, c.command, c.password));
    check_round_trip(t, files, c.method_word, c.password);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, LaterTool,
    ::testing::Values(
        ToolCase{"Zstd", "zstd", 93, "Zstd", {"zstd", "-q", "-19", "-c"}, ""},
        ToolCase{"ZstdNoSize", "zstd", 93, "Zstd", {"zstd", "-q", "--no-content-size", "-c"}, ""},
        ToolCase{"ZstdEncrypted", "zstd", 93, "Zstd", {"zstd", "-q", "-c"}, "pw"},
        ToolCase{"Xz", "xz", 95, "XZ", {"xz", "-c", "-6"}, ""},
        ToolCase{"XzSha256", "xz", 95, "XZ", {"xz", "-c", "--check=sha256"}, ""},
        ToolCase{"XzEncrypted", "xz", 95, "XZ", {"xz", "-c", "-1"}, "pw"}),
    [](const auto &info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Damaged streams
// ---------------------------------------------------------------------------

namespace {

// One entry of each method, the stream produced by a real compressor.
struct Stream {
    const char *label;
    const char *tool;
    uint16_t method;
    std::vector<std::string> command;  // compresses the file named last to standard output
};

std::vector<Stream> streams() {
    const char *deflate =
        "import sys, zlib; c = zlib.compressobj(9, zlib.DEFLATED, -15); "
        "sys.stdout.buffer.write(c.compress(open(sys.argv[1], 'rb').read()) + c.flush())";
    const char *bzip2 =
        "import sys, bz2; sys.stdout.buffer.write(bz2.compress(open(sys.argv[1], 'rb').read()))";
    // the ZIP form of LZMA: version 9.20, properties size 5, properties, raw stream with end marker
    const char *lzma =
        "import sys, lzma; f = [{'id': lzma.FILTER_LZMA1, 'dict_size': 1 << 16}]; "
        "p = lzma._encode_filter_properties(f[0]); "
        "sys.stdout.buffer.write(bytes([9, 20, len(p), 0]) + p + "
        "lzma.compress(open(sys.argv[1], 'rb').read(), format=lzma.FORMAT_RAW, filters=f))";
    // Deflate64 has no stream tool: the entry's data as 7zz writes it in a ZIP
    const char *deflate64 =
        "import sys, subprocess, zipfile, tempfile, os\n"
        "d = tempfile.mkdtemp(); z = os.path.join(d, 'a.zip')\n"
        "subprocess.run(['7zz', 'a', '-tzip', '-mm=Deflate64', '-bso0', z, sys.argv[1]], "
        "check=True)\n"
        "i = zipfile.ZipFile(z).infolist()[0]; f = open(z, 'rb'); f.seek(i.header_offset + 26)\n"
        "h = f.read(4); f.seek(i.header_offset + 30 + h[0] + 256 * h[1] + h[2] + 256 * h[3])\n"
        "sys.stdout.buffer.write(f.read(i.compress_size))\n";
    return {
        {"Deflate", "python3", 8, {"python3", "-c", deflate}},
        {"Bzip2", "python3", 12, {"python3", "-c", bzip2}},
        {"Lzma", "python3", 14, {"python3", "-c", lzma}},
        {"Zstd", "zstd", 93, {"zstd", "-q", "-c"}},
        {"Xz", "xz", 95, {"xz", "-c"}},
        {"Deflate64", "7zz", 9, {"python3", "-c", deflate64}},
    };
}

// The stream of the text file of the tree.
std::string make_stream(const TempDir &t, const Stream &s, const std::string &rel) {
    std::vector<std::string> argv = s.command;
    argv.push_back(rel);
    RunResult r = run_in(t, argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

Entry later_entry(const std::string &name, const std::string &data, uint16_t method,
                  const std::string &raw) {
    Entry e;
    e.name = name;
    e.data = data;
    e.method = method;
    e.raw = raw;
    e.version_needed = 20;
    return e;
}

}  // namespace

class DamagedStream : public ::testing::TestWithParam<Stream> {};

// Each way of damaging a stream, with the entry's CRC and sizes as the
// producer wrote them: the entry is reported damaged (exit code 1) and the
// good entry after it is still extracted.
TEST_P(DamagedStream, IsADamagedEntryNeverACrash) {
    const Stream &s = GetParam();
    if (!testsupport::has_tool(s.tool)) FAIL() << s.tool << " is not installed (.ci/run installs it)";
    TempDir t;
    auto files = make_tree(t);
    const std::string &text = files[0].bytes;
    const std::string good = make_stream(t, s, files[0].rel);
    ASSERT_GT(good.size(), 64u);

    struct Damage {
        const char *what;
        std::string raw;
        int64_t usize_delta;  // added to the declared uncompressed size
    };
    std::string flipped = good;
    for (size_t i = good.size() / 3; i < good.size() / 3 + 16; ++i)
        flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
    std::string zeroed = good;
    for (size_t i = 4; i < good.size(); ++i) zeroed[i] = 0;
    const std::vector<Damage> damages = {
        {"bytes flipped in the middle", flipped, 0},
        {"cut in half", good.substr(0, good.size() / 2), 0},
        {"last byte missing", good.substr(0, good.size() - 1), 0},
        {"only the first bytes", good.substr(0, 5), 0},
        {"all zeros after the header", zeroed, 0},
        {"empty", "", 0},
        {"decodes to more than declared", good, -1000},
        {"decodes to less than declared", good, +1000},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.what);
        Archive a;
        Entry bad = later_entry("bad.txt", text, s.method, d.raw);
        if (d.usize_delta)
            bad.usize = static_cast<uint64_t>(static_cast<int64_t>(text.size()) + d.usize_delta);
        a.entries = {bad, later_entry("good.txt", text, s.method, good)};
        write_zip(t / "damaged.zip", a);

        RunResult test = loosenf({"-t", "damaged"}, t.path());
        EXPECT_EQ(test.exit_code, 1) << test.out;

        testsupport::make_dirs(t / "x");
        RunResult ex = loosenf({"-o", "damaged", "x/"}, t.path());
        EXPECT_EQ(ex.exit_code, 1) << ex.out;
        EXPECT_TRUE(holds(t / "x/good.txt", text));
        // never past the declared size
        EXPECT_LE(read_file(t / "x/bad.txt").size(), text.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, DamagedStream, ::testing::ValuesIn(streams()),
                         [](const auto &info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// What is refused, and what is not
// ---------------------------------------------------------------------------

struct RefusalCase {
    const char *label;
    uint16_t method;
    uint16_t flags;
    uint16_t version_needed;
    bool refused;
    const char *named;  // text the warning carries (the method number, the flag bit)
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// A refused entry is named once in a warning, nothing is written for it, the
// other entries are extracted and the run ends with exit code 1; an accepted
// one is extracted whatever version it says it needs up to 6.3.
TEST_P(Refusal, OnlyMethodFlagsOrVersionAbove63Refuse) {
    const RefusalCase &c = GetParam();
    TempDir t;
    Archive a;
    Entry e = stored("target.bin", "contents of the entry");
    e.method = c.method;
    e.flags = c.flags;
    e.version_needed = c.version_needed;
    if (c.method != 0) {
        e.raw = std::string("\x03\x00", 2);  // an empty Deflate stream; never decoded when refused
        e.data = "";
    }
    a.entries = {e, stored("other.txt", "other")};
    write_zip(t / "a.zip", a);
    testsupport::make_dirs(t / "out");

    RunResult r = loosenf({"a", "out/"}, t.path());
    EXPECT_EQ(testsupport::file_exists(t / "out/target.bin"), !c.refused);
    EXPECT_EQ(read_file(t / "out/other.txt"), "other");
    EXPECT_EQ(r.exit_code, c.refused ? 1 : 0) << r.out;
    if (c.refused) {
        const std::string all = r.out + r.err;
        size_t warning = all.find("target.bin");
        ASSERT_NE(warning, std::string::npos);
        EXPECT_EQ(all.find("target.bin", warning + 1), std::string::npos) << "named once: " << all;
        std::string line = all.substr(warning, all.find('\n', warning) - warning);
        EXPECT_NE(line.find(c.named), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, Refusal,
                         ::testing::Values(RefusalCase{"PPMd", 98, 0, 63, true, "98"},
                                           RefusalCase{"Aes", 99, 0, 51, true, "99"},
                                           RefusalCase{"UnknownMethod", 42, 0, 20, true, "42"},
                                           RefusalCase{"PatchedData", 8, 0x20, 27, true, "5"},
                                           RefusalCase{"StrongEncryption", 8, 0x40, 50, true, "6"},
                                           RefusalCase{"Version64", 0, 0, 64, true, "6.4"},
                                           RefusalCase{"StoredVersion20", 0, 0, 20, false, ""},
                                           RefusalCase{"DeflateVersion63", 8, 0, 63, false, ""},
                                           RefusalCase{"VersionWithHostByte", 0, 0, 0x0314, false,
                                                       ""}),
                         [](const auto &info) { return std::string(info.param.label); });

// Deflate64 from a real producer on files that push its limits: runs longer than Deflate's
// longest match, repeats from up to 64 KiB back, a period that never lines up with a word. Each
// compression level picks its own blocks; every entry tests clean and extracts to its bytes.
TEST(Deflate64, SevenZipArchivesOfHardFilesExtractIdentically) {
    if (!testsupport::require_tool("7zz")) return;
    TempDir t;
    const std::string block = as_string(testsupport::random_bytes(40000, 21));
    const std::string gap = as_string(testsupport::random_bytes(24000, 22));
    std::string far, period;
    for (int i = 0; i < 12; ++i) far += block + gap.substr(0, 1000 + i * 1800);
    for (int i = 0; i < 200000; ++i) period += static_cast<char>("abcdefg"[i % 7] + (i % 3));
    const std::vector<Source> files = {
        {"hard/zeros", std::string(3000000, '\0')},
        {"hard/far", far},
        {"hard/period", period},
        {"hard/text", as_string(testsupport::text_bytes(300000, 23))},
        {"hard/one", "1"},
    };
    testsupport::make_dirs(t / "hard");
    for (const Source &f : files) testsupport::write_file(t / f.rel, f.bytes);
    for (const char *level : {"-mx=1", "-mx=5", "-mx=9"}) {
        SCOPED_TRACE(level);
        std::remove((t / "made.zip").c_str());
        ASSERT_EQ(run_in(t, {"7zz", "a", "-tzip", "-mm=Deflate64", level, "-bso0", "made.zip",
                             "hard"})
                      .exit_code,
                  0);
        RunResult test = loosenf({"-t", "made"}, t.path());
        EXPECT_EQ(test.exit_code, 0) << test.out << test.err;
        const std::string out = t / (std::string("out") + level);
        testsupport::make_dirs(out);
        EXPECT_EQ(loosenf({"-d", "made", out + "/"}, t.path()).exit_code, 0);
        for (const Source &f : files) EXPECT_TRUE(holds(out + "/" + f.rel, f.bytes));
    }
}

// The listing names every method by its word, and others by their number.
TEST(Listing, MethodWordsAndNumbers) {
    TempDir t;
    Archive a;
    const std::vector<std::pair<uint16_t, std::string>> methods = {
        {8, "Deflate"}, {12, "BZip2"},  {14, "LZMA"},   {93, "Zstd"},
        {95, "XZ"},     {9, "Defl64 "}, {98, "98     "}};
    for (const auto &[method, word] : methods) {
        Entry e = later_entry("m" + std::to_string(method), "abc", method, "zz");
        a.entries.push_back(e);
    }
    write_zip(t / "a.zip", a);
    RunResult r = loosenf({"-v", "a"}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    auto lines = lines_of(r.out);
    for (const auto &[method, word] : methods) {
        // the word starts in column 10 of the entry's line
        std::string name = "  m" + std::to_string(method);
        int seen = 0;
        for (const std::string &line : lines) {
            if (line.size() <= name.size() ||
                line.compare(line.size() - name.size(), name.size(), name) != 0)
                continue;
            ++seen;
            EXPECT_EQ(line.substr(9, word.size()), word) << line;
        }
        EXPECT_EQ(seen, 1) << name;
    }
}

// ---------------------------------------------------------------------------
// Verdicts: each way an entry fails has its own message, the same for every method
// ---------------------------------------------------------------------------

namespace {

struct VerdictCase {
    const char *label;
    const char *kind;  // cases of one kind share their message, kinds differ
    Entry entry;
    bool file_kept;  // extraction leaves what was decoded (nothing past the declared size)
};

Entry raw_entry(uint16_t method, const std::string &raw, const std::string &data) {
    return later_entry("v.bin", data, method, raw);
}

Entry declaring(Entry e, uint64_t usize) {
    e.usize = usize;
    return e;
}

std::vector<VerdictCase> verdict_cases() {
    // A Deflate stream of one stored block holding "hello".
    const std::string hello(std::string("\x01\x05\x00\xfa\xff", 5) + "hello");
    // A Zstandard frame asking for a 1 GiB window (one empty raw block), and an LZMA entry
    // whose dictionary (1 GiB) is needed by its declared size: both beyond the budget.
    const std::string zstd_1g("\x28\xb5\x2f\xfd\x00\xa0\x01\x00\x00", 9);
    const std::string lzma_1g(std::string("\x09\x14\x05\x00\x5d\x00\x00\x00\x40", 9) +
                              std::string(16, '\0'));
    Entry bad_crc = stored("v.bin", "hello");
    bad_crc.crc = 0x12345678;
    return {
        {"stored, wrong CRC", "crc", bad_crc, true},
        {"stored, longer than declared", "size", declaring(stored("v.bin", "hello"), 3), false},
        {"stored, shorter than declared", "size", declaring(stored("v.bin", "hello"), 8), true},
        {"Deflate, longer than declared", "size", declaring(raw_entry(8, hello, "hello"), 3),
         false},
        {"Deflate, shorter than declared", "size", declaring(raw_entry(8, hello, "hello"), 8),
         true},
        {"Deflate, invalid block type", "damaged",
         raw_entry(8, std::string("\x07\x00", 2), "hello"), true},
        {"shrunk, sub-code 3", "damaged",
         raw_entry(1, std::string("\x41\x00\x0e\x10\x02", 5), "A"), true},
        {"Deflate, data ends inside its block", "truncated",
         raw_entry(8, hello.substr(0, 8), "hello"), true},
        {"Zstd, 1 GiB window", "memory", raw_entry(93, zstd_1g, ""), false},
        {"LZMA, 1 GiB dictionary", "memory", declaring(raw_entry(14, lzma_1g, ""), 1u << 30),
         false},
    };
}

}  // namespace

// Each entry alone in an archive: testing ends with exit code 1 and one warning on standard
// error; the warnings of one kind are the same text, those of two kinds differ (so a stream
// longer or shorter than declared is reported as Stored reports it, and damage, data ending
// early and a window beyond the budget are not called CRC errors). Extraction ends with 1 too;
// an entry cut at its declared size or refused for its memory leaves no file, other damage is
// kept where nothing stood, never with a byte past the declared size.
TEST(Verdicts, EachKindOfFailureHasItsOwnMessage) {
    TempDir t;
    std::map<std::string, std::string> message_of_kind;
    std::set<std::string> messages;
    for (const VerdictCase &c : verdict_cases()) {
        SCOPED_TRACE(c.label);
        Archive a;
        a.entries = {c.entry};
        write_zip(t / "v.zip", a);
        RunResult r = loosenf({"-t", "v"}, t.path());
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
        auto [at, fresh] = message_of_kind.emplace(c.kind, r.err);
        if (fresh) {
            EXPECT_TRUE(messages.insert(r.err).second) << c.kind << " says " << r.err;
        } else {
            EXPECT_EQ(r.err, at->second) << c.kind;
        }
        const std::string out = t / "x";
        testsupport::make_dirs(out);
        std::remove((out + "/v.bin").c_str());
        EXPECT_EQ(loosenf({"-o", "v", out + "/"}, t.path()).exit_code, 1);
        EXPECT_EQ(testsupport::file_exists(out + "/v.bin"), c.file_kept);
        EXPECT_LE(read_file(out + "/v.bin").size(), c.entry.usize.value_or(c.entry.data.size()));
    }
    EXPECT_EQ(messages.size(), 5u);
}

namespace {

// BZip2 streams of the given bytes, made by the library itself (Deflate: raw_deflate).
std::vector<uint8_t> bzip2_stream(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out(data.size() + data.size() / 100 + 600);
    unsigned n = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(out.data()), &n,
                                       reinterpret_cast<char *>(const_cast<uint8_t *>(data.data())),
                                       static_cast<unsigned>(data.size()), 1, 0, 0),
              BZ_OK);
    out.resize(n);
    return out;
}

}  // namespace

// Each decoder state holds its own library contexts: two entries decode at once, in two threads,
// each to its own bytes, and neither state holds anything once its entries end.
TEST(LaterState, TwoDecoderStatesDecodeAtOnce) {
    std::vector<uint8_t> text(300000);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("entry "[i % 6] + i / 7919);
    const std::vector<uint8_t> noise = testsupport::random_bytes(200000, 7);
    struct Job {
        uint16_t method;
        const std::vector<uint8_t> *plain;
        std::vector<uint8_t> stream;
        int good = 0;  // rounds that gave the plain bytes
        int held = 0;  // library states held after the rounds
    };
    Job jobs[] = {{METHOD_DEFLATE, &text, testsupport::raw_deflate(text)},
                  {METHOD_DEFLATE, &noise, testsupport::raw_deflate(noise)},
                  {METHOD_BZIP2, &text, bzip2_stream(text)},
                  {METHOD_BZIP2, &noise, bzip2_stream(noise)}};
    constexpr int kRounds = 8;
    auto work = [&](Job &j) {
        testsupport::MemoryDecoder d(0x800);
        for (int round = 0; round < kRounds; ++round) {
            d.start(j.stream.data(), j.stream.size(), j.plain->size());
            const int status = decode_later(d.state(), d.io(), j.method, 0, j.stream.size(),
                                            j.plain->size());
            if (status == DEC_OK && d.out == *j.plain) ++j.good;
        }
        j.held = later_state_held(d.state());
    };
    std::vector<std::thread> threads;
    for (Job &j : jobs) threads.emplace_back(work, std::ref(j));
    for (std::thread &t : threads) t.join();
    for (const Job &j : jobs) {
        EXPECT_EQ(j.good, kRounds) << j.method;
        EXPECT_EQ(j.held, 0) << j.method;
    }
}

// A library's state (context and window) is freed when its entry ends, whether the entry
// decoded or not: the next entry's window is never added to it.
TEST(LaterState, FreedAfterEveryEntry) {
    const std::string hello(std::string("\x01\x05\x00\xfa\xff", 5) + "hello");
    const std::string zstd_hello(std::string("\x28\xb5\x2f\xfd\x20\x05\x29\x00\x00", 9) + "hello");
    const std::string lzma_1g(std::string("\x09\x14\x05\x00\x5d\x00\x00\x00\x40", 9) +
                              std::string(16, '\0'));
    struct Case {
        const char *label;
        int engine;
        uint16_t method;
        std::string stream;
        uint64_t usize;
        int status;
    } cases[] = {
        {"Deflate (zlib)", DEFLATE_ZLIB, 8, hello, 5, DEC_OK},
        {"Deflate (default engine)", -1, 8, hello, 5, DEC_OK},
        {"Deflate, damaged", DEFLATE_ZLIB, 8, std::string("\x07\x00", 2), 5, DEC_DAMAGED},
        {"Zstd", -1, 93, zstd_hello, 5, DEC_OK},
        {"Zstd, data ends early", -1, 93, zstd_hello.substr(0, 11), 5, DEC_TRUNCATED},
        {"LZMA beyond the budget", -1, 14, lzma_1g, 1u << 30, DEC_NO_MEMORY},
        {"BZip2, not a stream", -1, 12, "BZh9 not bzip2 data", 5, DEC_DAMAGED},
        {"XZ, not a stream", -1, 95, "not xz data at all", 5, DEC_DAMAGED},
    };
    const int engine = deflate_engine();
    testsupport::MemoryDecoder d(0x800);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        set_deflate_engine(c.engine < 0 ? engine : c.engine);
        const uint8_t *p = reinterpret_cast<const uint8_t *>(c.stream.data());
        d.start(p, c.stream.size(), c.usize);
        EXPECT_EQ(decode_later(d.state(), d.io(), c.method, 0, c.stream.size(), c.usize), c.status);
        EXPECT_EQ(later_state_held(d.state()), 0);
    }
    set_deflate_engine(engine);
}
