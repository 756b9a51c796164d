// An entry of 4 GiB and more: a stored ZIP64 entry of 4 GiB + 1000 zero bytes, written as a sparse
// file (the entry's data is a hole), tests clean in the extractor and the self-extractor. Its
// compressed size does not fit 32 bits, so any path that keeps it in 32 bits reads 1000 bytes and
// reports the size as differing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "robustness/helper_robust.h"
#include "support/support.h"
#include "support/zipbuild.h"

using namespace robust;
using testsupport::bin;
using testsupport::run_program;

namespace {

constexpr uint64_t kBigSize = (1ull << 32) + 1000;
constexpr uint32_t kBigCrc = 0x3FBC67BA;  // CRC-32 of kBigSize zero bytes, computed once

// Writes the archive with a hole where the entry's data lies: the bytes ahead of the data at 0,
// everything after it kBigSize further on. False when the file cannot be written.
bool write_sparse(const std::string &path, const std::string &prefix) {
    testzip::Entry e = testzip::stored("big.bin", "");
    e.raw = "";
    e.csize = kBigSize;
    e.usize = kBigSize;
    e.crc = kBigCrc;
    e.zip64 = true;
    testzip::Archive a;
    a.prefix = prefix;
    a.entries = {e};
    a.zip64 = true;
    // Built once to learn where the records fall, then again with the positions they will have
    // once the hole is in place.
    testzip::Built b = testzip::build(a);
    a.zip64_cd_offset = b.central_offset + kBigSize;
    a.locator_offset = b.zip64_end_offset + kBigSize;
    b = testzip::build(a);
    const uint32_t split = b.data_offsets[0];

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    if (fd < 0) return false;
    const size_t tail = b.bytes.size() - split;
    const bool ok =
        ::pwrite(fd, b.bytes.data(), split, 0) == static_cast<ssize_t>(split) &&
        ::pwrite(fd, b.bytes.data() + split, tail, static_cast<off_t>(split + kBigSize)) ==
            static_cast<ssize_t>(tail);
    return ::close(fd) == 0 && ok;
}

class LargeEntry : public ::testing::TestWithParam<std::string> {};

TEST_P(LargeEntry, StoredEntryOfMoreThanFourGibibytesTestsClean) {
    const bool sfx = GetParam() == "self-extractor";
    testsupport::TempDir t;
    const std::string archive = t / (sfx ? "big.sfx" : "big.zip");
    ASSERT_TRUE(write_sparse(archive, sfx ? stub_prefix() : ""));
    std::vector<std::string> argv = {archive, "-t"};
    if (!sfx) argv = {bin("loosenf"), "-t", archive};
    auto r = run_program(argv, "", t.path(), 600);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Programs, LargeEntry, ::testing::Values("extractor", "self-extractor"),
                         [](const auto &info) {
                             return info.param == "extractor" ? "Extractor" : "SelfExtractor";
                         });

}  // namespace
