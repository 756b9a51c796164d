// Testing and extracting with several workers (--jobs N): everything printed, every file made
// and the exit code are those of --jobs 1, whatever the entries' methods, their damage, wrong
// passwords or the overwrite questions answered on standard input.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "decompress/helper_reducer.h"
#include "extractor/helper_run.h"
#include "support/support.h"
#include "support/zipbuild.h"
#include "support/zipread_view.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

std::string str(const std::vector<uint8_t> &b) { return std::string(b.begin(), b.end()); }

// The entries of an archive cinch2 makes of `files` with `options`, as builder entries that keep
// the archiver's streams (and methods).
std::vector<testzip::Entry> entries_by_cinch2(const TempDir &t, const std::string &options,
                                              const std::map<std::string, std::string> &files) {
    const std::string dir = t / ("src" + options);
    testsupport::make_dirs(dir);
    std::vector<std::string> argv = {testsupport::bin("cinch2"), options, "made.zip"};
    for (const auto &f : files) {
        testsupport::write_file(dir + "/" + f.first, f.second);
        argv.push_back(f.first);
    }
    const RunResult r = testsupport::run_program(argv, "", dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string bytes = testsupport::read_file(dir + "/made.zip");
    const testzip::ReadArchive a = testzip::read_archive(bytes);
    EXPECT_TRUE(a.ok);
    std::vector<testzip::Entry> out;
    for (const testzip::ReadEntry &re : a.entries) {
        testzip::Entry e = testzip::stored(re.name, files.at(re.name));
        e.method = re.method;
        e.raw = bytes.substr(re.data_pos, re.csize64);
        e.flags = static_cast<uint16_t>(re.flags & 0x0006);  // the Implode parameters
        out.push_back(e);
    }
    return out;
}

// Files of several kinds and sizes, named with `stem`.
std::map<std::string, std::string> some_files(const std::string &stem, int count, uint32_t seed) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < count; ++i) {
        const size_t size = static_cast<size_t>((i * 7919 + seed * 131) % 90000) + (i % 4 == 0 ? 150000 : 0);
        const std::vector<uint8_t> bytes = i % 3 == 2 ? testsupport::random_bytes(size / 8, seed + i)
                                                       : testsupport::text_bytes(size, seed + i);
        files[stem + std::to_string(i) + ".dat"] = str(bytes);
    }
    return files;
}

// One archive of many entries: Stored, Shrunk, Reduced (every factor), Imploded and Deflate
// entries interleaved; some encrypted with "Pw7"; one damaged Imploded entry in the middle; two
// entries in different directories of one file name (one output name without -d); a directory.
std::string mixed_archive(const TempDir &t) {
    std::vector<testzip::Entry> shrunk = entries_by_cinch2(t, "-es", some_files("shr", 12, 1));
    std::vector<testzip::Entry> imploded = entries_by_cinch2(t, "-ex", some_files("imp", 12, 2));
    std::vector<testzip::Entry> deflated = entries_by_cinch2(t, "-ed", some_files("def", 12, 3));
    if (shrunk.size() != 12 || imploded.size() != 12 || deflated.size() != 12) return "";
    std::vector<testzip::Entry> others;
    for (int i = 0; i < 12; ++i) {
        const std::string data = str(testsupport::text_bytes(static_cast<size_t>(3000 + i * 4111), 40u + i));
        if (i % 3 == 0) {
            others.push_back(testzip::stored("sto" + std::to_string(i) + ".txt", data));
            continue;
        }
        const int factor = 1 + i % 4;
        testzip::Entry e = testzip::stored("red" + std::to_string(i) + ".txt", data);
        e.method = static_cast<uint16_t>(factor + 1);
        e.raw = str(reducer::reduce(std::vector<uint8_t>(data.begin(), data.end()), factor));
        others.push_back(e);
    }
    std::vector<testzip::Entry> all;
    for (size_t i = 0; i < 12; ++i) {
        for (testzip::Entry *e : {&shrunk[i], &imploded[i], &deflated[i], &others[i]}) {
            if (i % 4 == 1) e->password = "Pw7";
            all.push_back(*e);
        }
    }
    // Damage in the middle: an Imploded stream with its bytes changed part of the way in.
    testzip::Entry &bad = all[all.size() / 2 + 1];
    EXPECT_EQ(bad.method, 6);
    for (size_t k = bad.raw->size() / 3; k < bad.raw->size() / 3 + 40 && k < bad.raw->size(); ++k)
        (*bad.raw)[k] = static_cast<char>((*bad.raw)[k] ^ 0x5A);
    // A CRC that does not fit, right after it.
    all[all.size() / 2 + 2].crc = 0x12345678;
    // Two entries that reach one output name without -d, and a stored directory.
    all.insert(all.begin() + 5, testzip::stored("one/same.txt", "first\n"));
    all.insert(all.begin() + 20, testzip::stored("two/same.txt", "second\n"));
    all.insert(all.begin() + 3, testzip::stored("dir/", ""));
    all.insert(all.begin() + 30, testzip::stored("dir/inner.txt", "inside\n"));
    // A file where a later entry wants a directory (with -d), and a symbolic link a later entry
    // would be written through (with -d).
    all.insert(all.begin() + 8, testzip::stored("clash", "a file\n"));
    all.insert(all.begin() + 9, testzip::stored("clash/under.txt", "under\n"));
    testzip::Entry link = testzip::stored("lnk", "dir");
    link.version_made = 0x031E;
    link.ext_attr = 0120777u << 16;
    all.insert(all.begin() + 11, link);
    all.insert(all.begin() + 12, testzip::stored("lnk/through.txt", "through\n"));
    return testzip::zip(all);
}

// Every file below `dir`: its path from there, and its bytes (directories as "<dir>").
void tree_of(const std::string &dir, const std::string &rel, std::map<std::string, std::string> &out) {
    for (const std::string &name : testsupport::list_dir(dir + rel)) {
        const std::string path = rel + "/" + name;
        struct stat st;
        if (lstat((dir + path).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out[path] = "<dir>";
            tree_of(dir, path, out);
        } else {
            out[path] = testsupport::read_file(dir + path) + "<mode " + std::to_string(st.st_mode & 07777) + ">";
        }
    }
}

struct ParallelCase {
    const char *label;
    std::vector<std::string> args;  // before the archive's name
    std::vector<std::string> after;  // after it (an output directory)
    std::string keys;                // standard input
    bool existing;                   // files stand at some output names first
    int exit_code;                   // of both runs
};

class ParallelSameAsSerial : public ::testing::TestWithParam<ParallelCase> {};

// Runs the case with --jobs 1 and --jobs 8 in directories of their own, each set up alike.
TEST_P(ParallelSameAsSerial, SamePrintedTextFilesAndExitCode) {
    const ParallelCase &c = GetParam();
    ASSERT_TRUE(testsupport::require_program("loosenf"));
    ASSERT_TRUE(testsupport::require_program("cinch2"));
    TempDir t;
    const std::string archive = mixed_archive(t);
    ASSERT_FALSE(archive.empty());
    std::map<std::string, std::string> trees[2];
    RunResult runs[2];
    const char *jobs[2] = {"1", "8"};
    for (int k = 0; k < 2; ++k) {
        const std::string run_dir = t / (std::string("run") + jobs[k]);
        ASSERT_TRUE(testsupport::make_dirs(run_dir + "/out"));
        ASSERT_TRUE(testsupport::write_file(run_dir + "/mixed.zip", archive));
        if (c.existing) {
            for (const char *name : {"shr0.dat", "red2.txt", "def5.dat", "imp9.dat", "sto3.txt"})
                ASSERT_TRUE(testsupport::write_file(run_dir + "/out/" + name, "old\n"));
        }
        std::vector<std::string> args = {"--jobs", jobs[k]};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("mixed.zip");
        args.insert(args.end(), c.after.begin(), c.after.end());
        runs[k] = testzip::loosenf(args, run_dir, c.keys);
        tree_of(run_dir, "", trees[k]);
    }
    EXPECT_EQ(runs[0].exit_code, c.exit_code) << runs[0].err;
    EXPECT_EQ(runs[1].exit_code, runs[0].exit_code);
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(runs[1].err, runs[0].err);
    EXPECT_EQ(trees[1], trees[0]);
    // Something was really extracted where the case extracts.
    if (!c.after.empty()) {
        EXPECT_GT(trees[0].size(), 20u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParallelSameAsSerial,
    ::testing::Values(
        ParallelCase{"TestWithPassword", {"-t", "-sPw7"}, {}, "", false, 1},
        ParallelCase{"TestWithoutPassword", {"-t"}, {}, "", false, 1},
        ParallelCase{"ExtractWithPassword", {"-sPw7"}, {"out/"}, "", false, 1},
        ParallelCase{"ExtractWrongPassword", {"-sWrong"}, {"out/"}, "", false, 1},
        ParallelCase{"ExtractWithDirectories", {"-d", "-sPw7"}, {"out/"}, "", false, 1},
        ParallelCase{"OverwriteAnswered", {"-sPw7"}, {"out/"}, "y\nn\ny\nn\ny\n", true, 1},
        ParallelCase{"OverwriteUnanswered", {"-sPw7"}, {"out/"}, "", true, 1},
        ParallelCase{"OverwriteAll", {"-o", "-sPw7"}, {"out/"}, "", true, 1},
        ParallelCase{"OnlyNewer", {"-n", "-sPw7"}, {"out/"}, "", true, 1},
        ParallelCase{"Console", {"-c", "-sPw7"}, {}, "", false, 1}),
    [](const ::testing::TestParamInfo<ParallelCase> &info) { return std::string(info.param.label); });

// A sound archive: nothing to warn about, exit code 0 both ways, and every file right.
TEST(ParallelExtract, SoundArchiveExtractsEveryFile) {
    ASSERT_TRUE(testsupport::require_program("cinch2"));
    TempDir t;
    std::map<std::string, std::string> files = some_files("f", 40, 9);
    std::vector<testzip::Entry> entries = entries_by_cinch2(t, "-ex", files);
    ASSERT_EQ(entries.size(), files.size());
    ASSERT_TRUE(testsupport::write_file(t / "a.zip", testzip::zip(entries)));
    for (const char *jobs : {"1", "8"}) {
        const std::string out = t / (std::string("out") + jobs);
        const RunResult r = testzip::loosenf({"--jobs", jobs, "a.zip", out + "/"}, t.path());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        for (const auto &f : files) EXPECT_EQ(testsupport::read_file(out + "/" + f.first), f.second) << f.first;
        EXPECT_EQ(testsupport::list_dir(out).size(), files.size());
    }
}

// Many small entries extracted at once: every name is remembered as written, so a second entry of
// a name already written is still skipped at the end.
TEST(ParallelExtract, ManySmallEntriesAndALateRepeat) {
    TempDir t;
    std::vector<testzip::Entry> entries;
    for (int i = 0; i < 600; ++i) entries.push_back(testzip::stored("d/f" + std::to_string(i), std::to_string(i)));
    entries.push_back(testzip::stored("e/f7", "again"));
    ASSERT_TRUE(testsupport::write_file(t / "m.zip", testzip::zip(entries)));
    RunResult runs[2];
    const char *jobs[2] = {"1", "8"};
    for (int k = 0; k < 2; ++k) {
        runs[k] = testzip::loosenf({"--jobs", jobs[k], "m.zip", std::string("o") + jobs[k] + "/"}, t.path());
        EXPECT_EQ(runs[k].exit_code, 1) << runs[k].err;
        EXPECT_EQ(testsupport::list_dir(t / (std::string("o") + jobs[k])).size(), 600u);
        EXPECT_EQ(testsupport::read_file(t / (std::string("o") + jobs[k] + "/f7")), "7");
    }
    EXPECT_EQ(runs[1].err, runs[0].err);
}

// --jobs takes a number from 1 to 256; anything else is a bad command line (the help screen's
// exit code).
TEST(ParallelExtract, BadJobsValueIsABadCommandLine) {
    TempDir t;
    ASSERT_TRUE(testsupport::write_file(t / "a.zip", testzip::zip({testzip::stored("a.txt", "a\n")})));
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--jobs", "0", "-t", "a.zip"},
                                               {"--jobs=x", "-t", "a.zip"},
                                               {"-t", "a.zip", "--jobs"}}) {
        const RunResult r = testzip::loosenf(args, t.path());
        EXPECT_EQ(r.exit_code, 10) << args[0];
    }
    EXPECT_EQ(testzip::loosenf({"--jobs=3", "-t", "a.zip"}, t.path()).exit_code, 0);
}

}  // namespace
