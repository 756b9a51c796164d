// Damaged archives of every kind the suite writes or reads, cut short at many
// points and with single bits flipped, given to the extractor (test, list and
// extract), the archiver's listing and the self-extractor. Every run must end
// with an exit code of the program's table (never a signal or a hang), leave
// the damaged archive as it was, and write nothing outside its own directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "decompress/helper_reducer.h"
#include "robustness/helper_robust.h"
#include "support/support.h"

using namespace robust;
using testsupport::bin;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::write_file;
using testzip::stored;

namespace {

constexpr int RUN_TIMEOUT = 10;

struct Kind {
    std::string name;
    std::string bytes;  // the intact archive
    size_t prefix = 0;  // bytes of the self-extractor stub in front
    std::set<uint16_t> methods;
};

struct Mutant {
    std::string label;
    std::string bytes;
    bool must_fail = false;  // a test run must report it (cut short, CRC or stored data changed)
};

std::string fail_list(const std::vector<std::string> &f) {
    std::string s = std::to_string(f.size()) + " bad runs";
    for (size_t i = 0; i < f.size() && i < 25; ++i) s += "\n  " + f[i];
    return s;
}

// Cuts and bit flips at fixed places: record boundaries and header fields of
// the first entry, the central directory and the end record, and a few places
// spread over the data.
std::vector<Mutant> mutants_of(const Kind &k) {
    const std::string &b = k.bytes;
    const Layout l = parse_zip(b);
    std::vector<Mutant> out;
    if (!l.ok || l.entries.empty()) return out;
    const size_t p = k.prefix, n = b.size();

    std::set<size_t> cuts = {p, p + 1, p + 4, p + 29, p + 30, p + 40, n - 1};
    for (size_t off : {size_t(0), size_t(10), size_t(31)}) {
        cuts.insert(l.entries.front().offset + off);
        cuts.insert(l.entries.back().offset + off);
    }
    for (size_t off : {size_t(0), size_t(1), size_t(46)}) cuts.insert(l.cd_offset + off);
    for (size_t off : {size_t(0), size_t(4), size_t(21)}) cuts.insert(l.end_offset + off);
    for (size_t i = 1; i <= 4; ++i) cuts.insert(p + (n - p) * i / 5);
    for (size_t c : cuts) {
        if (c < p || c >= n) continue;
        out.push_back({k.name + " cut at " + std::to_string(c), b.substr(0, c), k.prefix == 0});
    }

    struct Flip {
        size_t pos;
        const char *what;
        bool must_fail;
    };
    std::vector<Flip> flips;
    const size_t lh = l.entries.front().offset;
    for (size_t off : {0, 4, 6, 8, 14, 18, 22, 26, 28})
        flips.push_back({lh + off, "local header", false});
    const size_t ch = l.entries.front().header_pos;
    for (size_t off : {8, 10, 20, 24, 28, 32, 42})
        flips.push_back({ch + off, "central header", false});
    flips.push_back({ch + 16, "central CRC", true});
    for (size_t off : {0, 10, 16, 20}) flips.push_back({l.end_offset + off, "end record", false});
    // Places inside the entries' data.
    const std::vector<uint8_t> r = testsupport::random_bytes(16, static_cast<uint32_t>(n));
    for (size_t i = 0; i < 5; ++i) {
        const CentralInfo &e = l.entries[i % l.entries.size()];
        const size_t data = e.offset + 30 + e.name.size();
        if (e.csize == 0) continue;
        // A changed stored byte of an entry that is not encrypted must show.
        const bool shows = e.method == 0 && !(e.flags & 1);
        flips.push_back({data + (r[i] * 65537u + r[i + 5]) % e.csize, "entry data", shows});
    }
    for (size_t i = 0; i < flips.size(); ++i) {
        const Flip &f = flips[i];
        if (f.pos >= n) continue;
        Mutant m{k.name + " bit " + std::to_string(i % 8) + " of byte " + std::to_string(f.pos) +
                     " (" + f.what + ")",
                 b, f.must_fail};
        m.bytes[f.pos] = static_cast<char>(m.bytes[f.pos] ^ (1 << (i % 8)));
        out.push_back(m);
    }
    return out;
}

class CorruptSweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testsupport::TempDir>();
        const std::string w = dir_->path();
        write_file(w + "/text.txt", text(20000, 1));
        write_file(w + "/small.txt", text(3000, 2));
        write_file(w + "/bin.dat", binary_bytes(30000, 3));
        write_file(w + "/noise.dat", noise(5000, 4));
        write_file(w + "/noise2.dat", noise(700, 5));

        struct Made {
            const char *name;
            std::vector<std::string> args;
            std::set<uint16_t> methods;
        };
        const std::vector<Made> made = {
            {"stored", {"noise.dat", "noise2.dat"}, {0}},
            {"shrunk", {"-es", "text.txt", "bin.dat", "small.txt"}, {1}},
            {"imploded-8k", {"text.txt"}, {6}},
            {"imploded-4k", {"bin.dat", "small.txt"}, {6}},
            {"encrypted", {"-sSecret", "text.txt", "bin.dat", "noise2.dat"}, {0, 6}},
        };
        const std::string stub = read_file(bin("unfurl2"));
        for (const Made &m : made) {
            for (int sfx = 0; sfx < 2; ++sfx) {
                const std::string file = std::string(m.name) + (sfx ? ".sfx" : ".zip");
                if (sfx) write_file(w + "/" + file, stub);
                std::vector<std::string> argv = {bin("cinch2")};
                for (const std::string &a : m.args)
                    if (a[0] == '-') argv.push_back(a);
                argv.push_back(file);
                for (const std::string &a : m.args)
                    if (a[0] != '-') argv.push_back(a);
                const auto res = run_program(argv, "", w, 60);
                if (res.exit_code != 0) continue;
                Kind k{std::string(m.name) + (sfx ? " (self-extractor)" : ""),
                       read_file(w + "/" + file), sfx ? stub_prefix().size() : 0, m.methods};
                (sfx ? sfx_kinds_ : kinds_).push_back(k);
            }
        }
        if (testsupport::require_tool("zip")) {
            const auto res = run_program(
                {"/bin/sh", "-c", "zip -q -0 zip0.zip small.txt noise2.dat"}, "", w, 60);
            if (res.exit_code == 0)
                kinds_.push_back({"zip -0", read_file(w + "/zip0.zip"), 0, {0}});
            // Encrypted by zip: data descriptors, and a check byte from the time.
            const auto enc = run_program(
                {"/bin/sh", "-c", "zip -q -0 -P Secret zip0p.zip small.txt noise2.dat"}, "", w, 60);
            if (enc.exit_code == 0)
                kinds_.push_back({"zip -0 -P", read_file(w + "/zip0p.zip"), 0, {0}});
        }
        // Reduced entries, one per factor.
        std::vector<testzip::Entry> red;
        for (int f = 1; f <= 4; ++f) {
            const std::string plain = text(4000, 10 + f);
            testzip::Entry e;
            e.name = "reduced" + std::to_string(f) + ".txt";
            e.data = plain;
            e.raw = to_string(reducer::reduce(std::vector<uint8_t>(plain.begin(), plain.end()), f));
            e.method = static_cast<uint16_t>(1 + f);
            red.push_back(e);
        }
        kinds_.push_back({"reduced", testzip::zip(red), 0, {2, 3, 4, 5}});
        sfx_kinds_.push_back(
            {"stored+reduced (self-extractor)",
             testzip::zip({stored("a.txt", text(900, 7)), red[1]}, "", stub_prefix()),
             stub_prefix().size(),
             {0, 3}});
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // Runs every stride-th damaged archive of the given kinds (from the
    // phase-th on) through `run`, which gets the path of the damaged archive
    // and the directory to run in, and returns the exit code. Returns the
    // runs that broke a rule.
    template <class Run>
    std::vector<std::string> sweep(const std::vector<Kind> &kinds, const std::set<int> &codes,
                                   bool may_write, bool check_must_fail, int stride, int phase,
                                   Run run) {
        std::vector<std::string> failures;
        testsupport::TempDir root;
        const std::string run_dir = root / "run";
        testsupport::make_dirs(run_dir);
        int index = 0;
        for (const Kind &k : kinds) {
            for (const Mutant &m : mutants_of(k)) {
                if (index++ % stride != phase) continue;
                // Relative: a leading '/' would read as an option.
                const std::string archive = k.prefix ? "damaged.sfx" : "damaged.zip";
                write_file(root / archive, m.bytes);
                chmod((root / archive).c_str(), 0755);
                clear_dir(run_dir);
                const auto before = snapshot(root.path(), "run");
                const int code = run("../" + archive, run_dir);
                if (codes.count(code) == 0)
                    failures.push_back(m.label + ": exit " + std::to_string(code));
                else if (check_must_fail && m.must_fail && code == 0)
                    failures.push_back(m.label + ": damage not reported (exit 0)");
                if (snapshot(root.path(), "run") != before)
                    failures.push_back(m.label + ": files outside the run directory changed");
                if (!may_write && !files_below(run_dir).empty())
                    failures.push_back(m.label + ": wrote files although it only reads");
            }
        }
        EXPECT_GT(index, 100) << "too few damaged archives were made";
        return failures;
    }

    static std::unique_ptr<testsupport::TempDir> dir_;
    static std::vector<Kind> kinds_, sfx_kinds_;
};

std::unique_ptr<testsupport::TempDir> CorruptSweep::dir_;
std::vector<Kind> CorruptSweep::kinds_, CorruptSweep::sfx_kinds_;

// The intact archives are what the sweep claims: every kind is there, passes
// the extractor's test and holds the methods it is named after.
TEST_F(CorruptSweep, IntactArchivesPassAndHoldTheirMethods) {
    EXPECT_GE(kinds_.size(), 8u);
    EXPECT_GE(sfx_kinds_.size(), 5u);
    testsupport::TempDir t;
    for (const Kind &k : kinds_) {
        SCOPED_TRACE(k.name);
        const Layout l = parse_zip(k.bytes);
        ASSERT_TRUE(l.ok);
        std::set<uint16_t> methods;
        for (const CentralInfo &e : l.entries) methods.insert(e.method);
        EXPECT_EQ(methods, k.methods);
        if (k.name == "imploded-8k") {
            EXPECT_EQ(l.entries[0].flags & 6, 6) << "8K window, three trees";
        }
        if (k.name == "imploded-4k") {
            EXPECT_EQ(l.entries[0].flags & 2, 0) << "4K window";
        }
        write_file(t / "a.zip", k.bytes);
        EXPECT_EQ(
            run_program({bin("loosenf"), "-t", "-sSecret", "a.zip"}, "", t.path(), RUN_TIMEOUT)
                .exit_code,
            0);
    }
    for (const Kind &k : sfx_kinds_) {
        SCOPED_TRACE(k.name);
        write_file(t / "a.sfx", k.bytes);
        chmod((t / "a.sfx").c_str(), 0755);
        const int code = run_program({t / "a.sfx", "-t"}, "", t.path(), RUN_TIMEOUT).exit_code;
        // The self-extractor has no password and no Unreduce: those entries warn.
        const bool warns = k.name.find("encrypted") != std::string::npos ||
                           k.name.find("reduced") != std::string::npos;
        EXPECT_EQ(code, warns ? 1 : 0);
    }
}

TEST_F(CorruptSweep, ExtractorTestMode) {
    const auto f = sweep(
        kinds_, {0, 1, 11}, false, true, 1, 0, [](const std::string &a, const std::string &d) {
            return run_program({bin("loosenf"), "-t", "-sSecret", a}, "", d, RUN_TIMEOUT).exit_code;
        });
    EXPECT_TRUE(f.empty()) << fail_list(f);
}

// A cut-short archive is a damaged archive for the extractor and never a success: alone it
// yields no entry to match (11, "nothing matched in any archive"); beside an intact archive whose
// entries are tested it is the warning of the run (1).
TEST_F(CorruptSweep, ExtractorCallsEveryCutArchiveDamaged) {
    std::vector<std::string> failures;
    testsupport::TempDir alone, beside;
    write_file(beside / "good.zip", kinds_.front().bytes);
    for (const Kind &k : kinds_) {
        for (const Mutant &m : mutants_of(k)) {
            if (m.label.find(" cut at ") == std::string::npos) continue;
            write_file(alone / "cut.zip", m.bytes);
            write_file(beside / "cut.zip", m.bytes);
            const int lone = run_program({bin("loosenf"), "-t", "-sSecret", "cut.zip"}, "",
                                         alone.path(), RUN_TIMEOUT)
                                 .exit_code;
            const int with_good = run_program({bin("loosenf"), "-t", "-sSecret", "*.zip"}, "",
                                              beside.path(), RUN_TIMEOUT)
                                      .exit_code;
            if (lone != 11 || with_good != 1)
                failures.push_back(m.label + ": exit " + std::to_string(lone) + " alone, " +
                                   std::to_string(with_good) + " beside an intact archive");
        }
    }
    EXPECT_TRUE(failures.empty()) << fail_list(failures);
}

TEST_F(CorruptSweep, ExtractorListing) {
    const auto f = sweep(
        kinds_, {0, 1, 11}, false, false, 3, 0, [](const std::string &a, const std::string &d) {
            return run_program({bin("loosenf"), "-v", a}, "", d, RUN_TIMEOUT).exit_code;
        });
    EXPECT_TRUE(f.empty()) << fail_list(f);
}

TEST_F(CorruptSweep, ExtractorExtractsIntoItsDirectoryOnly) {
    const auto f = sweep(
        kinds_, {0, 1, 11}, true, false, 3, 1, [](const std::string &a, const std::string &d) {
            return run_program({bin("loosenf"), "-d", "-o", "-sSecret", a}, "", d, RUN_TIMEOUT)
                .exit_code;
        });
    EXPECT_TRUE(f.empty()) << fail_list(f);
}

// The archiver lists plain and self-extracting archives alike.
TEST_F(CorruptSweep, ArchiverListing) {
    std::vector<Kind> all = kinds_;
    all.insert(all.end(), sfx_kinds_.begin(), sfx_kinds_.end());
    const auto f = sweep(
        all, {0, 2, 3, 12, 51}, false, false, 2, 0, [](const std::string &a, const std::string &d) {
            return run_program({bin("cinch2"), "-v", a}, "", d, RUN_TIMEOUT).exit_code;
        });
    EXPECT_TRUE(f.empty()) << fail_list(f);
}

TEST_F(CorruptSweep, SelfExtractorTestMode) {
    const auto f = sweep(sfx_kinds_, {0, 1, 2, 3, 51}, false, true, 2, 0,
                         [](const std::string &a, const std::string &d) {
                             return run_program({d + "/" + a, "-t"}, "", d, RUN_TIMEOUT).exit_code;
                         });
    EXPECT_TRUE(f.empty()) << fail_list(f);
}

TEST_F(CorruptSweep, SelfExtractorExtractsIntoItsDirectoryOnly) {
    const auto f =
        sweep(sfx_kinds_, {0, 1, 2, 3, 51}, true, false, 2, 1,
              [](const std::string &a, const std::string &d) {
                  return run_program({d + "/" + a, "-d", "-o"}, "", d, RUN_TIMEOUT).exit_code;
              });
    EXPECT_TRUE(f.empty()) << fail_list(f);
}

// Updating a damaged archive (adding a file, deleting an entry): the run ends
// with a code of the table; a failed run leaves the damaged archive as it was,
// a successful one leaves a well-formed archive; no temporary file stays
// behind.
TEST_F(CorruptSweep, ArchiverUpdatingDamagedArchive) {
    struct Command {
        const char *what;
        std::vector<std::string> args;
        const char *must_hold;  // entry the result must have ("" : none)
    };
    const std::vector<Command> commands = {
        {"add", {"damaged.zip", "new.txt"}, "new.txt"},
        {"delete", {"-d", "damaged.zip", "small.txt"}, ""},
    };
    std::vector<std::string> failures;
    testsupport::TempDir root;
    const std::string run_dir = root / "run";
    testsupport::make_dirs(run_dir);
    int index = 0;
    for (const Kind &k : kinds_) {
        for (const Mutant &m : mutants_of(k)) {
            const int pick = index++ % 3;
            if (pick >= static_cast<int>(commands.size())) continue;
            const Command &c = commands[pick];
            const std::string label = std::string(c.what) + ", " + m.label;
            clear_dir(run_dir);
            write_file(run_dir + "/damaged.zip", m.bytes);
            write_file(run_dir + "/new.txt", text(2500, 9));
            std::vector<std::string> argv = {bin("cinch2")};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            const auto res = run_program(argv, "", run_dir, RUN_TIMEOUT);
            const std::vector<std::string> left = testsupport::list_dir(run_dir);
            if (cinch2_codes.count(res.exit_code) == 0)
                failures.push_back(label + ": exit " + std::to_string(res.exit_code));
            const std::string after = read_file(run_dir + "/damaged.zip");
            if (res.exit_code != 0 && after != m.bytes)
                failures.push_back(label + ": failed run changed the archive");
            if (res.exit_code == 0 && after != m.bytes) {
                const Layout l = parse_zip(after);
                bool holds = *c.must_hold == '\0';
                for (const CentralInfo &e : l.entries) holds |= e.name == c.must_hold;
                if (!l.ok || !holds)
                    failures.push_back(label + ": the archive written is not well formed");
            }
            if (left != std::vector<std::string>{"damaged.zip", "new.txt"})
                failures.push_back(label + ": files left: " + std::to_string(left.size()));
        }
    }
    EXPECT_TRUE(failures.empty()) << fail_list(failures);
}

// ---- The hostile archives of the reading rules, through all three programs ---------------------
//
// Each case runs through the extractor (test, then extraction over an existing file of a damaged
// entry's name), the self-extractor (the stub with the archive appended; test, then extraction)
// and the archiver (an update adding a file). Expected: the exit code given; no file outside the
// output directory changes (the archive read included), the existing file keeps its bytes, and a
// refused update leaves the archive byte for byte as it was while a completed one writes an
// archive that holds the old entries and the new file. Every case runs through all three
// programs. Other hostile shapes (two entries on one local header, a damaged local signature,
// an entry count below the directory) are in the programs' own tests
// (tests/extractor/test_damaged.cpp, tests/selfext/test_damage.cpp,
// tests/archiver/test_hostile.cpp). Cut archives are the sweep above.

// An entry as the archiver compresses it (`option` chooses the method), for hand-made archives.
testzip::Entry compressed_by_archiver(const std::string &option, const std::string &name,
                                      const std::string &contents) {
    testsupport::TempDir t;
    write_file(t / name, contents);
    const auto res = run_program({bin("cinch2"), option, "made.zip", name}, "", t.path(), 60);
    const std::string zip = read_file(t / "made.zip");
    const Layout l = parse_zip(zip);
    testzip::Entry e;
    if (res.exit_code != 0 || !l.ok || l.entries.size() != 1) return e;
    const CentralInfo &c = l.entries[0];
    const size_t data =
        c.offset + 30 + testzip::get16(zip, c.offset + 26) + testzip::get16(zip, c.offset + 28);
    e.name = name;
    e.data = contents;
    e.raw = zip.substr(data, c.csize);
    e.method = c.method;
    e.flags = c.flags;
    return e;
}

struct HostileCase {
    std::string label;
    std::function<std::string(const std::string &prefix)> make;  // the file: prefix, then archive
    int extractor;                                               // loosenf -t and loosenf -o
    int selfext;                                                 // the self-extractor, -t and -o
    int archiver;                                                // cinch2 -u adding a file
    std::string victim;              // an existing file of this name waits in the output directory
    std::vector<std::string> names;  // the entries a completed update must keep
    int readback = 0;                // the extractor's exit code on the updated archive
};

void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.label; }

std::vector<HostileCase> hostile_cases() {
    std::vector<HostileCase> cases;
    // 65535 central entries on one Shrink local header that decodes to 1 MiB: decoded entry by
    // entry it would take 64 GiB of output; refused from the directory before any decoding.
    cases.push_back({"65535 entries on one shrunk local header",
                     [](const std::string &prefix) {
                         const testzip::Entry shrunk =
                             compressed_by_archiver("-es", "zeros.bin", std::string(1 << 20, '\0'));
                         if (!shrunk.raw || shrunk.method != 1) return std::string();
                         testzip::Archive a;
                         a.prefix = prefix;
                         a.entries.push_back(shrunk);
                         a.entries.reserve(65535);
                         const uint32_t crc = testzip::crc32(shrunk.data);
                         for (int i = 1; i < 65535; ++i) {
                             testzip::Entry e;
                             e.name = "zeros.bin";
                             e.method = shrunk.method;
                             e.local = false;
                             e.offset = prefix.size();
                             e.crc = crc;
                             e.csize = shrunk.raw->size();
                             e.usize = shrunk.data.size();
                             a.entries.push_back(e);
                         }
                         return testzip::build(a).bytes;
                     },
                     11,
                     51,
                     51,
                     "zeros.bin",
                     {}});
    // The first entry's data runs over the second entry's local header.
    cases.push_back({"data running over the next local header",
                     [](const std::string &prefix) {
                         testzip::Archive a;
                         a.prefix = prefix;
                         a.entries = {stored("a.txt", "alpha\n"), stored("b.txt", "beta\n")};
                         a.entries[0].csize = 6 + 30 + 5;
                         return testzip::build(a).bytes;
                     },
                     11,
                     51,
                     51,
                     "a.txt",
                     {}});
    // An end record of an empty archive ends the comment: every program reads both entries, and an
    // update keeps them (and leaves the comment out).
    cases.push_back({"end record inside the comment",
                     [](const std::string &prefix) {
                         return testzip::zip(
                             {stored("a.txt", "alpha\n"), stored("b.txt", "beta\n")},
                             std::string("text") + std::string("PK\x05\x06", 4) +
                                 std::string(18, '\0'),
                             prefix);
                     },
                     0,
                     0,
                     0,
                     "",
                     {"a.txt", "b.txt"}});
    // A stored entry declaring twice the bytes it holds (CRC-32 of what it holds): damaged for the
    // readers, and the file already at its name stays; an update copies it as it stands, and the
    // extractor still finds it damaged in the new archive.
    cases.push_back({"declared size above the stored bytes",
                     [](const std::string &prefix) {
                         testzip::Entry e = stored("short.txt", text(5000, 21));
                         e.usize = 10000;
                         return testzip::zip({stored("a.txt", "alpha\n"), e}, "", prefix);
                     },
                     1,
                     1,
                     0,
                     "short.txt",
                     {"a.txt", "short.txt"},
                     1});
    return cases;
}

class HostileEverywhere : public ::testing::TestWithParam<HostileCase> {
protected:
    // Sets up the directory of one run: the archive, the existing file in out/, a file beside.
    void prepare(const std::string &archive, const std::string &bytes) {
        clear_dir(root_.path());
        testsupport::make_dirs(root_ / "out");
        write_file(root_ / "beside.txt", "beside\n");
        write_file(root_ / archive, bytes);
        chmod((root_ / archive).c_str(), 0755);
        if (!GetParam().victim.empty()) write_file(root_ / ("out/" + GetParam().victim), kOld);
    }
    // Checks what a reading run must leave as it was.
    void check_kept(const std::vector<std::string> &before, const std::string &what) {
        EXPECT_EQ(snapshot(root_.path(), "out"), before) << what << ": files outside out/ changed";
        if (!GetParam().victim.empty()) {
            EXPECT_EQ(read_file(root_ / ("out/" + GetParam().victim)), kOld)
                << what << ": existing file changed";
        }
    }

    static constexpr const char *kOld = "old contents\n";
    testsupport::TempDir root_;
};

TEST_P(HostileEverywhere, Extractor) {
    const HostileCase &c = GetParam();
    prepare("a.zip", c.make(""));
    const auto before = snapshot(root_.path(), "out");
    EXPECT_EQ(run_program({bin("loosenf"), "-t", "a.zip"}, "", root_.path(), 60).exit_code,
              c.extractor);
    check_kept(before, "test");
    EXPECT_EQ(run_program({bin("loosenf"), "-o", "a.zip", "out/"}, "", root_.path(), 60).exit_code,
              c.extractor);
    check_kept(before, "extraction");
}

TEST_P(HostileEverywhere, SelfExtractor) {
    const HostileCase &c = GetParam();
    prepare("a.sfx", c.make(stub_prefix()));
    const auto before = snapshot(root_.path(), "out");
    const std::string sfx = root_ / "a.sfx";
    EXPECT_EQ(run_program({sfx, "-t"}, "", root_ / "out", 60).exit_code, c.selfext);
    check_kept(before, "test");
    EXPECT_EQ(run_program({sfx, "-o"}, "", root_ / "out", 60).exit_code, c.selfext);
    check_kept(before, "extraction");
}

TEST_P(HostileEverywhere, Archiver) {
    const HostileCase &c = GetParam();
    const std::string bytes = c.make("");
    prepare("a.zip", bytes);
    write_file(root_ / "new.txt", "new\n");
    const int code =
        run_program({bin("cinch2"), "-u", "a.zip", "new.txt"}, "", root_.path(), 60).exit_code;
    EXPECT_EQ(code, c.archiver);
    EXPECT_EQ(testsupport::list_dir(root_.path()),
              (std::vector<std::string>{"a.zip", "beside.txt", "new.txt", "out"}));
    const std::string after = read_file(root_ / "a.zip");
    if (code != 0) {
        EXPECT_EQ(after, bytes) << "a refused update changed the archive";
        return;
    }
    // Read back by the extractor: the old entries and the new file, nothing else.
    testsupport::make_dirs(root_ / "check");
    EXPECT_EQ(run_program({bin("loosenf"), "a.zip", "check/"}, "", root_.path(), 60).exit_code,
              c.readback);
    std::vector<std::string> want = c.names;
    want.push_back("new.txt");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(testsupport::list_dir(root_ / "check"), want);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileEverywhere, ::testing::ValuesIn(hostile_cases()),
                         [](const auto &info) {
                             std::string n;
                             for (char ch : info.param.label)
                                 if (std::isalnum(static_cast<unsigned char>(ch))) n += ch;
                             return n;
                         });

}  // namespace
