// The self-extractor on damaged and hostile appended archives: every fault of
// the archive's structure ends the run with its fatal exit code (never a crash
// or a hang), entries it cannot handle are skipped with a warning, and no
// stored name can put a file outside the output directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "helper_sfx.h"
#include "support/support.h"
#include "support/zipbuild.h"

using namespace testsupport;
using testzip::Entry;

namespace {

class SelfExtractDamage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::require_program("unfurl2"));
        prefix_ = sfxtest::stub_prefix(sfxtest::program("unfurl2"));
        make_dirs(dir_ / "run/out");
    }

    std::string write_sfx(const std::string &bytes) {
        std::string path = dir_ / "setup.sfx";
        EXPECT_TRUE(sfxtest::write_exe(path, bytes));
        return path;
    }

    RunResult run(const std::string &sfx, std::vector<std::string> args,
                  const std::string &input = "") {
        args.insert(args.begin(), sfx);
        RunResult r = run_program(args, input, dir_ / "run/out");
        // Warnings and fatal messages go to standard error; a sanitizer's
        // report must not be among them.
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        return r;
    }

    TempDir dir_;
    std::string prefix_;
};

std::vector<Entry> two_entries() {
    return {testzip::stored("a.txt", "alpha\n"), testzip::stored("b.txt", "beta\n")};
}

// The two entries behind the stub, with the end record's central directory
// offset moved by cd_shift bytes and its entry count raised by extra.
std::string two_entries_damaged(const std::string &prefix, int64_t cd_shift, int extra) {
    testzip::Archive a;
    a.prefix = prefix;
    a.entries = two_entries();
    a.cd_offset = static_cast<uint32_t>(testzip::build(a).central_offset + cd_shift);
    a.count = static_cast<uint16_t>(a.entries.size() + extra);
    return testzip::build(a).bytes;
}

// Offset of the end record in a built file (its last 22 bytes, no comment).
size_t end_record(const std::string &s) { return s.size() - 22; }

TEST_F(SelfExtractDamage, StructuralFaultsAreFatal) {
    struct Case {
        const char *what;
        std::string bytes;
        int exit_code;
    };
    std::vector<Case> cases;
    const std::string good = testzip::zip(two_entries(), "", prefix_);

    // The central directory offset points past the end of the file.
    // That end record cannot be the archive's: no end record is found.
    cases.push_back({"directory offset past the end", two_entries_damaged(prefix_, 1000000, 0), 3});
    // More entries counted than the directory holds.
    cases.push_back({"entry count too large", two_entries_damaged(prefix_, 0, 1), 51});
    cases.push_back({"entry count 65535", two_entries_damaged(prefix_, 0, 65533), 51});
    // The end record signature destroyed: nothing of the kind remains in the file.
    {
        std::string s = good;
        s[end_record(s) + 3] = 0x07;
        cases.push_back({"no end record", s, 3});
    }
    // An end record cut short at the end of the file is no end record.
    cases.push_back({"end record cut short", good.substr(0, good.size() - 8), 3});
    // Local header offsets pointing into the central directory: no local header follows.
    {
        std::vector<Entry> e = two_entries();
        std::string s = testzip::zip(e, "", prefix_);
        size_t cd = s.find(std::string("PK\x01\x02", 4), prefix_.size());
        ASSERT_NE(cd, std::string::npos);
        uint32_t bad = static_cast<uint32_t>(cd);
        for (int i = 0; i < 4; ++i) s[cd + 42 + i] = static_cast<char>((bad >> (8 * i)) & 0xFF);
        cases.push_back({"local header missing", s, 51});
    }
    // The file ends inside a central entry's name.
    {
        std::string s = good;
        size_t cd = s.find(std::string("PK\x01\x02", 4), prefix_.size());
        s[cd + 28] = static_cast<char>(0xFF);  // name length 0xFFFF
        s[cd + 29] = static_cast<char>(0xFF);
        size_t second = s.find(std::string("PK\x01\x02", 4), cd + 4);
        s[second + 1] = 'X';  // and no second entry to fall back on
        cases.push_back({"name runs past the end", s, 51});
    }

    // Structures other readers refuse: a local header contradicting its entry, one part of a
    // spanned archive, a comment running past the end of the file.
    {
        testzip::Archive a;
        a.prefix = prefix_;
        a.entries = two_entries();
        a.entries[0].local_crc = 7;
        cases.push_back({"local CRC differs", testzip::build(a).bytes, 51});
        a.entries[0].local_crc.reset();
        a.entries[0].name = std::string("a\0.txt", 6);
        cases.push_back({"NUL inside a name", testzip::build(a).bytes, 51});
        a.entries = two_entries();
        a.disk = 1;
        a.cd_disk = 1;
        cases.push_back({"end record of another disk", testzip::build(a).bytes, 51});
        a.disk = a.cd_disk = 0;
        a.comment_length = 40;
        cases.push_back({"comment past the end", testzip::build(a).bytes, 51});
    }

    // The lean stub holds no end record signature of its own; a build that does
    // (the sanitizer build) may take those bytes for a damaged end record.
    const bool stub_has_signature = prefix_.find(std::string("PK\x05\x06", 4)) != std::string::npos;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string sfx = write_sfx(c.bytes);
        RunResult r = run(sfx, {"-d"});
        if (c.exit_code == 3 && stub_has_signature)
            EXPECT_TRUE(r.exit_code == 3 || r.exit_code == 51) << r.exit_code;
        else
            EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        // Damage found before any extraction leaves nothing behind.
        EXPECT_TRUE(list_dir(dir_ / "run/out").empty());
    }
}

TEST_F(SelfExtractDamage, RecordsFoundBeyondTheirStoredOffsets) {
    // Stored offsets that all fall the same few bytes short of the true
    // positions (bytes in front of the archive that its offsets do not count)
    // still read: the directory ends right before the end record.
    std::string s = two_entries_damaged(prefix_, -3, 0);
    for (size_t cd = s.find(std::string("PK\x01\x02", 4), prefix_.size()); cd != std::string::npos;
         cd = s.find(std::string("PK\x01\x02", 4), cd + 4)) {
        uint32_t at = 0;
        for (int i = 0; i < 4; ++i)
            at |= static_cast<uint32_t>(static_cast<uint8_t>(s[cd + 42 + i])) << (8 * i);
        at -= 3;
        for (int i = 0; i < 4; ++i) s[cd + 42 + i] = static_cast<char>((at >> (8 * i)) & 0xFF);
    }
    RunResult r = run(write_sfx(s), {});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read_file(dir_ / "run/out/a.txt"), "alpha\n");
    EXPECT_EQ(read_file(dir_ / "run/out/b.txt"), "beta\n");
}

TEST_F(SelfExtractDamage, DirectoryOffsetAloneWrongIsDamage) {
    // Only the directory's offset is short: the local headers are not where a
    // shift would put them, and nothing is found by scanning ahead.
    RunResult r = run(write_sfx(two_entries_damaged(prefix_, -3, 0)), {});
    EXPECT_EQ(r.exit_code, 51) << r.out;
    EXPECT_TRUE(list_dir(dir_ / "run/out").empty());
}

// Refused: a method the stub does not decode (Reduced, the methods of later
// programs but Deflate, unknown ones), flag bits 5 and 6, a version needed above 6.3.
// Any lower version needed is accepted, since later programs write 20 and more
// for every entry.
TEST_F(SelfExtractDamage, EntriesItCannotHandleAreSkipped) {
    struct Case {
        const char *what;
        uint16_t method;
        uint16_t flags;
        uint16_t version_needed;
        bool refused;
        std::string extra = "";
    };
    // AES over a stored entry: the stub has no cipher
    const std::string aes = testzip::extra_field(0x9901, std::string("\x02\x00"
                                                                     "AE\x03\x00\x00",
                                                                     7));
    const Case cases[] = {
        {"AES, stored underneath", 99, 1, 51, true, aes},
        {"reduced, factor 1", 2, 0, 10, true},
        {"reduced, factor 4", 5, 0, 10, true},
        {"Deflate64", 9, 0, 21, true},
        {"unknown method", 7, 0, 10, true},
        {"patched data", 0, 0x20, 27, true},
        {"strong encryption", 0, 0x40, 50, true},
        {"stored, version 6.4", 0, 0, 64, true},
        {"stored, version 2.0", 0, 0, 20, false},
        {"stored, version 6.3", 0, 0, 63, false},
        {"stored, host byte in the version", 0, 0, 0x0314, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Entry odd = testzip::stored("odd.txt", "whatever");
        odd.method = c.method;
        odd.flags = c.flags;
        odd.version_needed = c.version_needed;
        odd.extra = c.extra;
        // A tiny hand-made Reduced stream: an empty follower set table, then literals.
        if (c.method >= 2 && c.method <= 5) odd.raw = std::string(256, '\0') + "whatever";
        std::vector<Entry> entries = {testzip::stored("a.txt", "alpha\n"), odd,
                                      testzip::stored("b.txt", "beta\n")};
        ::unlink((dir_ / "run/out/odd.txt").c_str());
        RunResult r = run(write_sfx(testzip::zip(entries, "", prefix_)), {"-o"});
        EXPECT_EQ(r.exit_code, c.refused ? 1 : 0);
        EXPECT_EQ(read_file(dir_ / "run/out/a.txt"), "alpha\n");
        EXPECT_EQ(read_file(dir_ / "run/out/b.txt"), "beta\n");
        EXPECT_EQ(file_exists(dir_ / "run/out/odd.txt"), !c.refused);
        // the warning (on standard error) names the entry once
        size_t at = r.err.find("odd.txt");
        if (c.refused) {
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(r.err.find("odd.txt", at + 1), std::string::npos);
        }
    }
}

// Raw Deflate (no wrapper) of the text, as a ZIP entry holds it.
std::string deflated(const std::string &text) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Damaged Deflate data is damage of that entry, as with every method: a warning and exit code 1,
// the other entries extracted. A stream that decodes past the declared size leaves no file.
TEST_F(SelfExtractDamage, DamagedDeflateEntriesAreWarnedAbout) {
    const std::vector<uint8_t> made = text_bytes(200000, 4);
    const std::string text(made.begin(), made.end());
    const std::string good = deflated(text);
    struct Case {
        const char *what;
        std::string raw;
        std::optional<uint64_t> usize;
        std::optional<uint32_t> crc;
        int exit_code;
        bool file_left;
    };
    std::string flipped = good;
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x20);
    const Case cases[] = {
        {"sound", good, {}, {}, 0, true},
        {"a reserved block type", std::string("\x07\x00\x00\x00", 4) + good, {}, {}, 1, true},
        {"cut short", good.substr(0, good.size() / 2), {}, {}, 1, true},
        {"a byte altered", flipped, {}, {}, 1, true},
        {"another CRC-32", good, {}, 0x12345678u, 1, true},
        {"longer than declared", good, text.size() - 1000, {}, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Entry d = testzip::stored("d.txt", text);
        d.method = 8;
        d.version_needed = 20;
        d.raw = c.raw;
        d.usize = c.usize;
        d.crc = c.crc;
        std::vector<Entry> entries = {testzip::stored("a.txt", "alpha\n"), d,
                                      testzip::stored("b.txt", "beta\n")};
        const std::string sfx = write_sfx(testzip::zip(entries, "", prefix_));
        EXPECT_EQ(run(sfx, {"-t"}).exit_code, c.exit_code);
        ::unlink((dir_ / "run/out/d.txt").c_str());
        RunResult r = run(sfx, {"-o"});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(read_file(dir_ / "run/out/a.txt"), "alpha\n");
        EXPECT_EQ(read_file(dir_ / "run/out/b.txt"), "beta\n");
        EXPECT_EQ(file_exists(dir_ / "run/out/d.txt"), c.file_left);
        if (c.exit_code == 0) {
            EXPECT_TRUE(read_file(dir_ / "run/out/d.txt") == text);
        }
    }
}

TEST_F(SelfExtractDamage, EncryptedEntryIsNotDecryptedAndFailsItsCrc) {
    Entry enc = testzip::stored("secret.txt", "plain text");
    enc.flags = 0x0001;
    enc.raw = std::string(12, '\x5a') + "scrambled!";  // 12-byte header, then the data
    RunResult r = run(write_sfx(testzip::zip({enc}, "", prefix_)), {"-t"});
    EXPECT_EQ(r.exit_code, 1);
    RunResult x = run(write_sfx(testzip::zip({enc}, "", prefix_)), {});
    EXPECT_EQ(x.exit_code, 1);
    EXPECT_NE(read_file(dir_ / "run/out/secret.txt"), "plain text");
}

TEST_F(SelfExtractDamage, LocalNameDisagreementIsReportedButExtracted) {
    Entry e = testzip::stored("a.txt", "alpha\n");
    e.local_name = "A.TXT";
    RunResult r = run(write_sfx(testzip::zip({e}, "", prefix_)), {});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(dir_ / "run/out/a.txt"), "alpha\n");
}

TEST_F(SelfExtractDamage, StoredEntryCutShortByTheFileEnd) {
    // The data claims more bytes than the file holds after it: the data would
    // run over the directory, so the archive is damaged before anything is
    // decoded.
    Entry e = testzip::stored("cut.txt", "0123456789");
    std::string s = testzip::zip({e}, "", prefix_);
    size_t cd = s.find(std::string("PK\x01\x02", 4), prefix_.size());
    s[cd + 20] = static_cast<char>(0xFF);  // compressed size 0x00FFxxxx
    s[cd + 22] = static_cast<char>(0xFF);
    RunResult r = run(write_sfx(s), {});
    EXPECT_EQ(r.exit_code, 51);
    EXPECT_TRUE(list_dir(dir_ / "run/out").empty());
}

// ---- names -----------------------------------------------------------------------------------

TEST_F(SelfExtractDamage, StoredNamesNeverLeaveTheOutputDirectory) {
    std::vector<Entry> entries = {
        testzip::stored("../evil1.txt", "1"),
        testzip::stored("a/../../evil2.txt", "2"),
        testzip::stored("..", "3"),
        testzip::stored("/abs/x.txt", "4"),
        testzip::stored("C:/drive/y.txt", "5"),
        testzip::stored("//twice.txt", "6"),
        testzip::stored("fine/ok.txt", "7"),
        testzip::stored("dots..txt", "8"),
    };
    std::string sfx = write_sfx(testzip::zip(entries, "", prefix_));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> inside;
    };
    const Case cases[] = {
        {{"-d", "-o"},
         {{"abs/x.txt", "4"},
          {"drive/y.txt", "5"},
          {"twice.txt", "6"},
          {"fine/ok.txt", "7"},
          {"dots..txt", "8"}}},
        {{"-o"},
         {{"x.txt", "4"}, {"y.txt", "5"}, {"twice.txt", "6"}, {"ok.txt", "7"}, {"dots..txt", "8"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.size());
        RunResult r = run(sfx, c.args);
        EXPECT_EQ(r.exit_code, 1);  // the refused entries are warnings
        for (auto &[name, contents] : c.inside)
            EXPECT_EQ(read_file(dir_ / ("run/out/" + name)), contents) << name;
        // Nothing above the output directory.
        EXPECT_FALSE(file_exists(dir_ / "run/evil1.txt"));
        EXPECT_FALSE(file_exists(dir_ / "evil2.txt"));
        EXPECT_FALSE(file_exists(dir_ / "run/evil2.txt"));
        EXPECT_FALSE(file_exists("/abs/x.txt"));
        std::vector<std::string> run_dir = list_dir(dir_ / "run");
        EXPECT_EQ(run_dir, std::vector<std::string>{"out"});
    }
}

TEST_F(SelfExtractDamage, SymbolicLinkAtAnOutputNameIsReplacedNotFollowed) {
    write_file(dir_ / "victim", "untouched");
    std::string sfx = write_sfx(testzip::zip({testzip::stored("a.txt", "alpha\n")}, "", prefix_));
    struct Case {
        std::vector<std::string> args;
        std::string answers;
    };
    const Case cases[] = {{{"-o"}, ""}, {{}, "y"}};
    for (const Case &c : cases) {
        std::string link = dir_ / "run/out/a.txt";
        unlink(link.c_str());
        ASSERT_EQ(symlink((dir_ / "victim").c_str(), link.c_str()), 0);
        RunResult r = run(sfx, c.args, c.answers);
        struct stat st;
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(read_file(link), "alpha\n");
        EXPECT_EQ(read_file(dir_ / "victim"), "untouched");
    }
}

// With -d, a stored path whose directory part is a symbolic link below the
// output directory is refused (a warning); the other entries are extracted.
TEST_F(SelfExtractDamage, StoredPathThroughALinkedDirectoryIsRefused) {
    make_dirs(dir_ / "elsewhere");
    ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), (dir_ / "run/out/via").c_str()), 0);
    std::string sfx = write_sfx(testzip::zip(
        {testzip::stored("via/planted.txt", "p"), testzip::stored("via/", ""),
         testzip::stored("via/deeper/x.txt", "x"), testzip::stored("real/ok.txt", "ok")},
        "", prefix_));
    RunResult r = run(sfx, {"-d", "-o"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(list_dir(dir_ / "elsewhere").empty());
    EXPECT_EQ(read_file(dir_ / "run/out/real/ok.txt"), "ok");
}

// A file-size limit makes the write short: the partial file is deleted and
// the run ends with exit code 50, as on a full disk; it is no signal death.
TEST_F(SelfExtractDamage, FileSizeLimitIsADiskFull) {
    std::string sfx = write_sfx(testzip::zip({testzip::stored("small.txt", "small"),
                                              testzip::stored("big.bin", std::string(200000, 'b')),
                                              testzip::stored("later.txt", "later")},
                                             "", prefix_));
    RunResult r =
        run_program({"/bin/sh", "-c", "ulimit -f 64; exec \"$0\"", sfx}, "", dir_ / "run/out");
    EXPECT_EQ(r.exit_code, 50);
    EXPECT_EQ(list_dir(dir_ / "run/out"), std::vector<std::string>{"small.txt"});
}

TEST_F(SelfExtractDamage, OverlongAndDirectoryNames) {
    std::vector<Entry> entries = {
        testzip::stored(std::string(5000, 'n'), "long"),  // longer than any path here
        testzip::stored("tree/", ""),
        testzip::stored("tree/leaf.txt", "leaf"),
    };
    std::string sfx = write_sfx(testzip::zip(entries, "", prefix_));
    // Not selected, the long name is never reported.
    RunResult sel = run(sfx, {"-t", "tree/*.*"});
    EXPECT_EQ(sel.exit_code, 0);
    RunResult r = run(sfx, {"-d"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(dir_ / "run/out/tree/leaf.txt"), "leaf");
    EXPECT_EQ(list_dir(dir_ / "run/out"), std::vector<std::string>{"tree"});

    // A stored directory alone: created with -d, nothing to do without it.
    std::string sfx2 = write_sfx(testzip::zip({testzip::stored("only/", "")}, "", prefix_));
    TempDir other;
    RunResult d = run_program({sfx2, "-d"}, "", other.path());
    EXPECT_EQ(d.exit_code, 0);
    struct stat st;
    EXPECT_EQ(stat((other / "only").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    TempDir other2;
    RunResult n = run_program({sfx2}, "", other2.path());
    EXPECT_EQ(n.exit_code, 0);
    EXPECT_TRUE(list_dir(other2.path()).empty());
}

// ---- compressed data damaged ----------------------------------------------------------------

TEST_F(SelfExtractDamage, DamagedCompressedDataEndsInACrcErrorNotACrash) {
    ASSERT_TRUE(testsupport::require_program("cinch2"));
    make_dirs(dir_ / "src");
    auto text = text_bytes(40000, 5);
    write_file(dir_ / "src/text.txt", std::string(text.begin(), text.end()));
    for (const char *method_option : {"-ex", "-es"}) {
        SCOPED_TRACE(method_option);
        std::string sfx = dir_ / "src/setup.sfx";
        ASSERT_TRUE(sfxtest::write_exe(sfx, read_file(sfxtest::program("unfurl2"))));
        RunResult a = run_program(
            {sfxtest::program("cinch2"), method_option, "setup.sfx", "text.txt"}, "", dir_ / "src");
        ASSERT_EQ(a.exit_code, 0) << a.out << a.err;
        const std::string good = read_file(sfx);
        size_t data = good.find(std::string("PK\x03\x04", 4), prefix_.size());
        ASSERT_NE(data, std::string::npos);
        data += 30 + 8;  // past the local header and its name
        for (size_t at : {data, data + 1, data + 10, data + 100, data + 1000, data + 5000}) {
            std::string bad = good;
            bad[at] = static_cast<char>(bad[at] ^ 0x5A);
            RunResult r = run(write_sfx(bad), {"-t"});
            EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << "at " << at << ": " << r.exit_code;
        }
        // Cut short inside the data: the directory's offset now lies past it,
        // so its end record cannot be the archive's (no end record, 3).
        std::string cut = good.substr(0, data + 2000) +
                          good.substr(good.find(std::string("PK\x01\x02", 4), data));
        RunResult r = run(write_sfx(cut), {"-t"});
        EXPECT_TRUE(r.exit_code == 1 || r.exit_code == 3 || r.exit_code == 51) << r.exit_code;
    }
}

}  // namespace

namespace {

TEST_F(SelfExtractDamage, HostileDirectoriesEndTheRunBeforeAnyExtraction) {
    struct Case {
        const char *what;
        std::string bytes;
        int exit_code;
    };
    std::vector<Case> cases;
    // The end record counts one entry, the directory holds two.
    cases.push_back({"entry count below the directory", two_entries_damaged(prefix_, 0, -1), 51});
    // The second entry names the first one's local header.
    {
        std::string s = testzip::zip(two_entries(), "", prefix_);
        size_t first = s.find(std::string("PK\x01\x02", 4), prefix_.size());
        size_t second = s.find(std::string("PK\x01\x02", 4), first + 4);
        s.replace(second + 42, 4, s.substr(first + 42, 4));
        cases.push_back({"two entries on one local header", s, 51});
    }
    // The first local signature damaged (PK\3\5): nothing is found by scanning on.
    {
        std::string s = testzip::zip(two_entries(), "", prefix_);
        s[prefix_.size() + 3] = 5;
        cases.push_back({"damaged local signature", s, 51});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = run(write_sfx(c.bytes), {"-o"});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        EXPECT_TRUE(list_dir(dir_ / "run/out").empty());
    }
}

TEST_F(SelfExtractDamage, EndRecordInTheCommentIsPartOfIt) {
    // The comment ends with an end record of an empty archive: both entries are still extracted.
    const std::string comment =
        std::string("text") + std::string("PK\x05\x06", 4) + std::string(18, '\0');
    RunResult r = run(write_sfx(testzip::zip(two_entries(), comment, prefix_)), {});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read_file(dir_ / "run/out/a.txt"), "alpha\n");
    EXPECT_EQ(read_file(dir_ / "run/out/b.txt"), "beta\n");
}

}  // namespace
