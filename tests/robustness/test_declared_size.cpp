// An entry that decodes to another size than it declares is damaged, even when its CRC-32 matches
// the bytes it gave: cinch2 archives of one 100,000-byte file, imploded and stored, with the
// declared size (local and central) patched to 200,000 and to 50,000. Testing and extracting end
// with exit code 1 in the extractor and the self-extractor, and with -o the file already at the
// output name stays as it was, with no temporary file left beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "robustness/helper_robust.h"
#include "support/support.h"

using namespace robust;
using testsupport::bin;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::write_file;

namespace {

// 100,000 bytes of words, which cinch2 implodes well.
std::string text_of_words() {
    static const char *const words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon "};
    std::string s;
    for (unsigned i = 0; s.size() < 100000; i = i * 7 + 3) s += words[i % 5];
    s.resize(100000);
    return s;
}

struct SizeCase {
    const char *label;
    const char *encode;  // cinch2's option: -ex implodes every file, -es shrinks it, -e0 stores it
    uint16_t method;     // what the entry must then hold
    uint32_t declared;   // the uncompressed size patched into both headers
    bool size_message;   // reported as of another size (else as a CRC error: an imploded
                         // stream has no end of its own, its declared size ends it)
};

const SizeCase kCases[] = {
    {"imploded, declared 200,000", "-ex", 6, 200000, true},
    {"imploded, declared 50,000", "-ex", 6, 50000, false},
    {"shrunk, declared 200,000", "-es", 1, 200000, true},
    {"shrunk, declared 2", "-es", 1, 2, true},
    {"stored, declared 200,000", "-e0", 0, 200000, true},
    {"stored, declared 50,000", "-e0", 0, 50000, true},
};

// The archive summary's lines: every line naming the archive after the first (the heading).
std::vector<std::string> summary_of(const std::string &out, const std::string &name) {
    std::vector<std::string> summary;
    size_t naming = 0;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        if (line.find(name) != std::string::npos && naming++ > 0) summary.push_back(line);
        at = end + 1;
    }
    return summary;
}

// The summary counts one entry, on the size line or the CRC line.
void expect_counted_once(const std::string &out, const std::string &name, bool as_size) {
    const std::vector<std::string> summary = summary_of(out, name);
    ASSERT_EQ(summary.size(), 1u) << out;
    const std::string &line = summary[0];
    EXPECT_EQ(line.compare(line.size() - 2, 2, " 1") == 0, as_size) << line;
    EXPECT_EQ(line.find("CRC") != std::string::npos, !as_size) << line;
}

class DeclaredSize : public ::testing::TestWithParam<std::string> {
protected:
    bool sfx() const { return GetParam() == "self-extractor"; }

    // Makes the archive (a copy of the stub for the self-extractor) of big.txt with cinch2 and
    // patches the declared size of its entry. The command before options, or empty on failure.
    std::vector<std::string> make(const SizeCase &c) {
        const std::string src = root_ / "src";
        testsupport::make_dirs(src);
        write_file(src + "/big.txt", text_of_words());
        const std::string archive = root_ / (sfx() ? "a.sfx" : "a.zip");
        std::remove(archive.c_str());
        if (sfx()) {
            write_file(archive, read_file(bin("unfurl2")));
            chmod(archive.c_str(), 0755);
        }
        auto r = run_program({bin("cinch2"), c.encode, archive, "big.txt"}, "", src);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        std::string bytes = read_file(archive);
        const Layout l = parse_zip(bytes);
        if (!l.ok || l.entries.size() != 1) {
            ADD_FAILURE() << "cinch2 made no archive of one entry";
            return {};
        }
        EXPECT_EQ(l.entries[0].method, c.method);
        EXPECT_EQ(l.entries[0].usize, 100000u);
        testzip::patch32(bytes, l.entries[0].header_pos + 24, c.declared);  // central size
        testzip::patch32(bytes, l.entries[0].offset + 22, c.declared);      // local size
        write_file(archive, bytes);
        if (sfx()) return {archive};
        return {bin("loosenf"), archive};
    }

    testsupport::TempDir root_;
};

TEST_P(DeclaredSize, TestingReportsTheEntryAsDamaged) {
    for (const SizeCase &c : kCases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> argv = make(c);
        ASSERT_FALSE(argv.empty());
        argv.push_back("-t");
        auto r = run_program(argv, "", root_.path(), 30);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        expect_counted_once(r.out, sfx() ? "a.sfx" : "a.zip", c.size_message);
    }
}

// An entry whose stream goes on past its declared size is cut there and leaves no file, even
// where nothing stood at its name (an imploded stream ends at its declared size: no such case).
TEST_P(DeclaredSize, AnEntryLongerThanDeclaredLeavesNoFile) {
    const std::string out = root_ / "out";
    for (const SizeCase &c : kCases) {
        if (c.declared > 100000 || c.method == 6) continue;
        SCOPED_TRACE(c.label);
        std::vector<std::string> argv = make(c);
        ASSERT_FALSE(argv.empty());
        testsupport::make_dirs(out);
        clear_dir(out);
        argv.push_back("-o");
        auto r = run_program(argv, "", out, 30);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_EQ(files_below(out), std::vector<std::string>{});
    }
}

// Console output carries no byte past the declared size.
TEST_P(DeclaredSize, ConsoleOutputStopsAtTheDeclaredSize) {
    for (const SizeCase &c : kCases) {
        if (c.declared > 100000) continue;
        SCOPED_TRACE(c.label);
        std::vector<std::string> argv = make(c);
        ASSERT_FALSE(argv.empty());
        argv.push_back("-c");
        auto r = run_program(argv, "", root_.path(), 30);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, text_of_words().substr(0, c.declared));
    }
}

TEST_P(DeclaredSize, ExtractionOverAnExistingFileLeavesItAsItWas) {
    const std::string out = root_ / "out";
    for (const SizeCase &c : kCases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> argv = make(c);
        ASSERT_FALSE(argv.empty());
        testsupport::make_dirs(out);
        clear_dir(out);
        write_file(out + "/big.txt", "the old file");
        argv.push_back("-o");
        auto r = run_program(argv, "", out, 30);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_EQ(read_file(out + "/big.txt"), "the old file");
        EXPECT_EQ(files_below(out), std::vector<std::string>{"big.txt"});
    }
}

// The archive's summary counts entries of another size than they declare on a line of their own,
// apart from CRC errors. Summary lines are told by the archive's name: every line naming it after
// the first (the heading).
TEST_P(DeclaredSize, TheSummaryCountsSizeMismatchesApartFromCrcErrors) {
    testzip::Entry longer = testzip::stored("s1.txt", text(500, 1));
    longer.usize = 1000;
    testzip::Entry shorter = testzip::stored("s2.txt", text(300, 2));
    shorter.usize = 100;
    testzip::Entry bad_crc = testzip::stored("c.txt", "crc\n");
    bad_crc.crc = 0x12345678;
    const std::string name = sfx() ? "a.sfx" : "a.zip";
    const std::string archive = root_ / name;
    for (const bool with_crc_error : {false, true}) {
        SCOPED_TRACE(with_crc_error ? "and a CRC error" : "size mismatches only");
        std::vector<testzip::Entry> entries = {testzip::stored("a.txt", "alpha\n"), longer,
                                               shorter};
        if (with_crc_error) entries.push_back(bad_crc);
        write_file(archive, testzip::zip(entries, "", sfx() ? stub_prefix() : ""));
        chmod(archive.c_str(), 0755);
        std::vector<std::string> argv = {archive, "-t"};
        if (!sfx()) argv = {bin("loosenf"), "-t", archive};
        auto r = run_program(argv, "", root_.path(), 30);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        const std::vector<std::string> summary = summary_of(r.out, name);
        size_t counting_two = 0, crc_lines = 0;
        for (const std::string &line : summary) {
            const bool counts_two = line.size() > 2 && line.compare(line.size() - 2, 2, " 2") == 0;
            const bool crc = line.find("CRC") != std::string::npos;
            counting_two += counts_two;
            crc_lines += crc;
            EXPECT_FALSE(counts_two && crc) << line;
        }
        EXPECT_EQ(counting_two, 1u) << r.out;
        EXPECT_EQ(crc_lines, with_crc_error ? 1u : 0u) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, DeclaredSize, ::testing::Values("extractor", "self-extractor"),
                         [](const auto &info) {
                             return info.param == "extractor" ? "Extractor" : "SelfExtractor";
                         });

}  // namespace
