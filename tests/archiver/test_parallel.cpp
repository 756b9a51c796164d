// cinch2 compresses several files at once and writes their entries in archive order: the archive
// and the progress lines are the same byte for byte with one worker and with eight. `make tsan`
// runs these tests against a ThreadSanitizer build of the programs.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archiver/helper_archive.h"
#include "base/crypt.h"
#include "support/support.h"

using archtest::cinch;
using archtest::expect_valid;
using archtest::put_file;
using testsupport::read_file;
using testsupport::TempDir;

namespace {

const long kWhen = 1000000000;  // every file's modification time

std::string as_string(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// A tree of the kinds of files that take different ways through the compression step: text for
// Shrink (up to 320 bytes), 4K and 8K Implode, binary, incompressible data (stored after trying),
// empty files, and files whose compressed form passes one work buffer (spill files).
void make_tree(const std::string &root) {
    int n = 0;
    auto put = [&](const std::string &dir, const std::string &bytes) {
        put_file(root + "/" + dir + "/f" + std::to_string(n++), bytes, kWhen);
    };
    for (int k = 0; k < 3; ++k) {
        const std::string dir = k == 0 ? "docs" : k == 1 ? "bin" : "docs/deep";
        for (size_t size : {0, 1, 200, 320, 321, 5631, 5632, 40000, 63488, 63489})
            put(dir, as_string(testsupport::text_bytes(size, static_cast<uint32_t>(size + k))));
        for (size_t size : {100, 3000, 70000})
            put(dir, as_string(testsupport::random_bytes(size, static_cast<uint32_t>(size + k))));
        std::string records;
        for (int i = 0; records.size() < 90000; ++i)
            records += "record " + std::to_string(i * 7919 % 1000) + ";\x01\x02";
        put(dir, records);
        put(dir, std::string(100000, '\0'));
    }
    // Compressed forms of several work buffers: a spill file each.
    put("big", as_string(testsupport::text_bytes(900000, 1)));
    std::string mixed = as_string(testsupport::text_bytes(500000, 2));
    const auto noise = testsupport::random_bytes(200000, 3);
    mixed.insert(mixed.begin() + 1000, noise.begin(), noise.end());
    put("big", mixed);
}

struct Outcome {
    int code = -1;
    std::string out;      // progress lines
    std::string archive;  // the archive's bytes
};

// Runs cinch2 in `dir` (the tree) on archive ../out/a.zip, starting from `old` (empty: no
// archive), with --jobs `jobs` and the options given; the archive is taken away afterwards, so
// that every run prints the same archive name. `wrapper`: a command that runs cinch2 (its
// arguments before the program's path).
Outcome run(const std::string &dir, int jobs, std::vector<std::string> args,
            const std::string &old = "", const std::vector<std::string> &wrapper = {}) {
    const std::string archive = dir + "/../out/a.zip";
    std::remove(archive.c_str());
    if (!old.empty()) put_file(archive, old);
    args.insert(args.begin(), {"--jobs", std::to_string(jobs)});
    std::vector<std::string> argv = wrapper;
    argv.push_back(archtest::program("cinch2"));
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = testsupport::run_program(argv, "", dir, 60);
    Outcome o;
    o.code = r.exit_code;
    o.out = r.out;
    o.archive = read_file(archive);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    expect_valid(archive, "pw");
    std::remove(archive.c_str());
    return o;
}

// The archive with the data of its encrypted entries decrypted (password "pw"): everything but
// the encryption headers' random bytes must then agree between two runs. The headers themselves
// are left out; the check byte of each is compared through its decryption.
std::string decrypted(const std::string &archive) {
    std::string a = archive;
    for (const testzip::ReadEntry &e : testzip::read_archive(archive).entries) {
        if ((e.flags & 1) && e.data_pos != 0 && e.csize >= 12) {
            crypt_keys keys;
            init_keys(keys, "pw");
            auto *p = reinterpret_cast<uint8_t *>(&a[e.data_pos]);
            decrypt_buffer(keys, p, static_cast<uint32_t>(e.csize));
            // The header's last byte checks the password: the CRC's high byte.
            EXPECT_EQ(p[11], e.crc >> 24);
            std::memset(p, 0, 11);  // the random bytes
        }
    }
    return a;
}

class ArchiverParallel : public ::testing::Test {
protected:
    void SetUp() override {
        make_tree(td / "tree");
        testsupport::make_dirs(td / "out");
    }
    std::string tree() const { return td / "tree"; }
    TempDir td;
};

// One worker (the serial run) against several: archive and progress lines byte for byte, for
// each way of choosing methods.
TEST_F(ArchiverParallel, SameArchiveWhateverTheWorkers) {
    const std::vector<std::vector<std::string>> option_sets = {
        {"-rp", "a", "*.*"},         // Implode, Shrink and storing chosen per file
        {"-rp", "-es", "a", "*.*"},  // Shrink for every file
        {"-rp", "-e0", "a", "*.*"},  // stored without trying
        {"-r", "a", "*.*"},          // names without paths: duplicates warned about in order
    };
    for (const auto &opts : option_sets) {
        SCOPED_TRACE(opts[1]);
        std::vector<std::string> args = opts;
        args[args.size() - 2] = "../out/a";
        const Outcome one = run(tree(), 1, args);
        ASSERT_FALSE(one.archive.empty());
        for (int jobs : {8, 3}) {
            SCOPED_TRACE(jobs);
            const Outcome many = run(tree(), jobs, args);
            EXPECT_TRUE(many.archive == one.archive) << "the archives differ";
            EXPECT_EQ(many.out, one.out);
        }
    }
}

// Encrypted entries: the encryption headers carry random bytes, so the archives are compared
// with every entry's data decrypted and those bytes left out.
TEST_F(ArchiverParallel, SameEncryptedArchiveApartFromTheRandomHeaderBytes) {
    const std::vector<std::string> args = {"-rp", "-spw", "../out/a", "*.*"};
    const Outcome one = run(tree(), 1, args);
    const Outcome many = run(tree(), 8, args);
    ASSERT_EQ(one.archive.size(), many.archive.size());
    EXPECT_NE(one.archive, many.archive);  // the random bytes differ
    EXPECT_TRUE(decrypted(one.archive) == decrypted(many.archive)) << "the archives differ";
    EXPECT_EQ(one.out, many.out);
}

// An update: old entries replaced from disk (compressed by the workers while the writer copies
// the entries before them) and new files after them.
TEST_F(ArchiverParallel, SameUpdatedArchive) {
    const Outcome base = run(tree(), 1, {"-rp", "../out/a", "docs/*.*"});
    // Newer contents for some old entries, and new files.
    put_file(tree() + "/docs/f3", as_string(testsupport::text_bytes(7000, 90)), kWhen + 100);
    put_file(tree() + "/docs/deep/f30", as_string(testsupport::random_bytes(9000, 91)),
             kWhen + 100);
    put_file(tree() + "/docs/new.txt", as_string(testsupport::text_bytes(80000, 92)), kWhen + 100);
    const std::vector<std::string> args = {"-rpu", "../out/a", "*.*"};
    const Outcome one = run(tree(), 1, args, base.archive);
    const Outcome many = run(tree(), 8, args, base.archive);
    EXPECT_NE(one.archive, base.archive);
    EXPECT_TRUE(many.archive == one.archive) << "the archives differ";
    EXPECT_EQ(many.out, one.out);
}

// Files finished ahead of their turn wait with their own bytes; behind one large file, many
// small ones fill that room and the workers wait for the writer: still the serial archive.
TEST_F(ArchiverParallel, SameArchiveWhenWaitingFilesFillTheirRoom) {
    const std::string dir = td / "queue";
    put_file(dir + "/big.txt", as_string(testsupport::text_bytes(4000000, 7)), kWhen);
    for (int i = 0; i < 100; ++i) {
        const uint32_t seed = static_cast<uint32_t>(100 + i);
        put_file(dir + "/many/r" + std::to_string(i),
                 as_string(i % 4 ? testsupport::random_bytes(50000, seed)
                                 : testsupport::text_bytes(50000, seed)),
                 kWhen);
    }
    const std::vector<std::string> args = {"-p", "../out/a", "big.txt", "many/*"};
    const Outcome one = run(dir, 1, args);
    ASSERT_FALSE(one.archive.empty());
    for (int jobs : {2, 3}) {
        SCOPED_TRACE(jobs);
        const Outcome many = run(dir, jobs, args);
        EXPECT_TRUE(many.archive == one.archive) << "the archives differ";
        EXPECT_EQ(many.out, one.out);
    }
}

// Threads the system refuses to start: the run goes on with the workers it got, down to the
// writer alone, and writes the same archive and progress lines. The limit on processes counts
// every thread of a user, and a process of root is not held to it, so as root cinch2 runs as a
// user id of its own (no other process has it); as another user only the limit of one thread,
// cinch2's own, is certain to leave no room for any worker.
TEST_F(ArchiverParallel, SameArchiveWhenWorkersCannotStart) {
    ASSERT_TRUE(testsupport::require_tool("prlimit"));
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_TRUE(testsupport::require_tool("setpriv"));
        chmod(td.path().c_str(), 0755);
        chmod((td / "out").c_str(), 0777);
    }
    const std::string uid = std::to_string(200000 + getpid());
    const std::vector<std::string> args = {"-rp", "../out/a", "*.*"};
    const Outcome one = run(tree(), 1, args);
    ASSERT_FALSE(one.archive.empty());
    for (int threads : {1, 2, 4}) {
        if (!root && threads > 1) break;
        SCOPED_TRACE(threads);
        std::vector<std::string> wrapper = {testsupport::tool_path("prlimit"),
                                            "--nproc=" + std::to_string(threads)};
        if (root)
            wrapper.insert(wrapper.end(), {testsupport::tool_path("setpriv"), "--reuid=" + uid,
                                           "--regid=" + uid, "--clear-groups"});
        const Outcome limited = run(tree(), 8, args, "", wrapper);
        EXPECT_TRUE(limited.archive == one.archive) << "the archives differ";
        EXPECT_EQ(limited.out, one.out);
    }
}

}  // namespace
