// Damaged archives of every kind the suite writes or reads, cut short at many
// points and with single bits flipped, given to the extractor (test, list and
// extract), the archiver's listing and the self-extractor. Every run must end
// with an exit code of the program's table (never a signal or a hang), leave
// the damaged archive as it was, and write nothing outside its own directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "decompress/helper_reducer.h"
#include "robustness/helper_robust.h"
#include "support/support.h"

using namespace robust;
using testzip::stored;
using testsupport::bin;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::write_file;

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
    for (size_t i = 0; i < f.size() && i < 25; ++i)
        s += "\n  " + f[i];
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
    for (size_t off : {size_t(0), size_t(1), size_t(46)})
        cuts.insert(l.cd_offset + off);
    for (size_t off : {size_t(0), size_t(4), size_t(21)})
        cuts.insert(l.end_offset + off);
    for (size_t i = 1; i <= 4; ++i)
        cuts.insert(p + (n - p) * i / 5);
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
    for (size_t off : {0, 10, 16, 20})
        flips.push_back({l.end_offset + off, "end record", false});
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
        Mutant m{k.name + " bit " + std::to_string(i % 8) + " of byte " + std::to_string(f.pos) + " (" +
                     f.what + ")",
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
                Kind k{std::string(m.name) + (sfx ? " (self-extractor)" : ""), read_file(w + "/" + file),
                       sfx ? stub_prefix().size() : 0, m.methods};
                (sfx ? sfx_kinds_ : kinds_).push_back(k);
            }
        }
        if (testsupport::require_tool("zip")) {
            const auto res =
                run_program({"/bin/sh", "-c", "zip -q -0 zip0.zip small.txt noise2.dat"}, "", w, 60);
            if (res.exit_code == 0) kinds_.push_back({"zip -0", read_file(w + "/zip0.zip"), 0, {0}});
            // Encrypted by zip: data descriptors, and a check byte from the time.
            const auto enc = run_program(
                {"/bin/sh", "-c", "zip -q -0 -P Secret zip0p.zip small.txt noise2.dat"}, "", w, 60);
            if (enc.exit_code == 0) kinds_.push_back({"zip -0 -P", read_file(w + "/zip0p.zip"), 0, {0}});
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
        sfx_kinds_.push_back({"stored+reduced (self-extractor)",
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
    std::vector<std::string> sweep(const std::vector<Kind> &kinds, const std::set<int> &codes, bool may_write,
                                   bool check_must_fail, int stride, int phase, Run run) {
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
        for (const CentralInfo &e : l.entries)
            methods.insert(e.method);
        EXPECT_EQ(methods, k.methods);
        if (k.name == "imploded-8k") {
            EXPECT_EQ(l.entries[0].flags & 6, 6) << "8K window, three trees";
        }
        if (k.name == "imploded-4k") {
            EXPECT_EQ(l.entries[0].flags & 2, 0) << "4K window";
        }
        write_file(t / "a.zip", k.bytes);
        EXPECT_EQ(
            run_program({bin("loosenf"), "-t", "-sSecret", "a.zip"}, "", t.path(), RUN_TIMEOUT).exit_code, 0);
    }
    for (const Kind &k : sfx_kinds_) {
        SCOPED_TRACE(k.name);
        write_file(t / "a.sfx", k.bytes);
        chmod((t / "a.sfx").c_str(), 0755);
        const int code = run_program({t / "a.sfx", "-t"}, "", t.path(), RUN_TIMEOUT).exit_code;
        // The self-extractor has no password and no Unreduce: those entries warn.
        const bool warns =
            k.name.find("encrypted") != std::string::npos || k.name.find("reduced") != std::string::npos;
        EXPECT_EQ(code, warns ? 1 : 0);
    }
}

TEST_F(CorruptSweep, ExtractorTestMode) {
    const auto f =
        sweep(kinds_, {0, 1, 11}, false, true, 1, 0, [](const std::string &a, const std::string &d) {
            return run_program({bin("loosenf"), "-t", "-sSecret", a}, "", d, RUN_TIMEOUT).exit_code;
        });
    EXPECT_TRUE(f.empty()) << fail_list(f);
}

TEST_F(CorruptSweep, ExtractorListing) {
    const auto f =
        sweep(kinds_, {0, 1, 11}, false, false, 3, 0, [](const std::string &a, const std::string &d) {
            return run_program({bin("loosenf"), "-v", a}, "", d, RUN_TIMEOUT).exit_code;
        });
    EXPECT_TRUE(f.empty()) << fail_list(f);
}

TEST_F(CorruptSweep, ExtractorExtractsIntoItsDirectoryOnly) {
    const auto f =
        sweep(kinds_, {0, 1, 11}, true, false, 3, 1, [](const std::string &a, const std::string &d) {
            return run_program({bin("loosenf"), "-d", "-o", "-sSecret", a}, "", d, RUN_TIMEOUT).exit_code;
        });
    EXPECT_TRUE(f.empty()) << fail_list(f);
}

// The archiver lists plain and self-extracting archives alike.
TEST_F(CorruptSweep, ArchiverListing) {
    std::vector<Kind> all = kinds_;
    all.insert(all.end(), sfx_kinds_.begin(), sfx_kinds_.end());
    const auto f =
        sweep(all, {0, 2, 3, 12, 51}, false, false, 2, 0, [](const std::string &a, const std::string &d) {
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
    const auto f = sweep(sfx_kinds_, {0, 1, 2, 3, 51}, true, false, 2, 1,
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
        const char *must_hold;   // entry the result must have ("" : none)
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
                if (!l.ok || !holds) failures.push_back(label + ": the archive written is not well formed");
            }
            if (left != std::vector<std::string>{"damaged.zip", "new.txt"})
                failures.push_back(label + ": files left: " + std::to_string(left.size()));
        }
    }
    EXPECT_TRUE(failures.empty()) << fail_list(failures);
}

}  // namespace
