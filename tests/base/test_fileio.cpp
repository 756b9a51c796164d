// File primitives: the line reader, the signature scan, seek elision, memory helpers and buffers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/fileio.h"
#include "base/messages.h"
#include "base/zipfmt.h"
#include "support/support.h"

using testsupport::TempDir;
using testsupport::write_file;

namespace {

// All lines READ_LINE returns for a file holding `content`, read with a buffer of `size` bytes.
std::vector<std::string> lines_of(const std::string &content, uint32_t size = LINE_BUF_SIZE) {
    TempDir tmp;
    std::string path = tmp / "list";
    write_file(path, content);
    int h = DOPEN(path.c_str(), rdonly);
    std::vector<std::string> out;
    std::vector<char> buf(size);
    while (READ_LINE(h, buf.data(), size)) out.emplace_back(buf.data());
    DCLOSE(h);
    return out;
}

using Lines = std::vector<std::string>;

TEST(ReadLine, SkipsBlankLinesAndTrimsTrailingBlanks) {
    EXPECT_EQ(lines_of("  a.txt  \r\n\r\n\t b c\t \n\n"), (Lines{"a.txt", "b c"}));
    EXPECT_EQ(lines_of(""), Lines{});
    EXPECT_EQ(lines_of(" \t\r\n  "), Lines{});
}

TEST(ReadLine, LastLineWithoutLineEnd) { EXPECT_EQ(lines_of("one\ntwo"), (Lines{"one", "two"})); }

TEST(ReadLine, CtrlZAndByte0xFFEndTheList) {
    // A Ctrl-Z ending a line is consumed and reading goes on after it; at a line's start it ends
    // the list.
    EXPECT_EQ(lines_of("a\x1a"
                       "b\n"),
              (Lines{"a", "b"}));
    EXPECT_EQ(lines_of("a\n\x1a"
                       "b\n"),
              (Lines{"a"}));
    EXPECT_EQ(lines_of("a\n\xff"
                       "b\n"),
              (Lines{"a"}));
    EXPECT_EQ(lines_of("a\xff"), (Lines{"a"}));
}

TEST(ReadLine, LongLineIsCutAtTheLimitAndOneByteDropped) {
    // With an 80-byte buffer: a line of 100 characters gives 79, drops the 80th, then the last 20.
    std::string line;
    for (int i = 0; i < 100; ++i) line += static_cast<char>('A' + i % 26);
    EXPECT_EQ(lines_of(line + "\nnext\n", 80),
              (Lines{line.substr(0, 79), line.substr(80), "next"}));
    // At the program's own limit the same rule applies to a line of 5000 characters.
    std::string big(5000, 'x');
    big[4095] = 'D';  // the dropped byte
    Lines got = lines_of(big + "\n");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::string(4095, 'x'));
    EXPECT_EQ(got[1], std::string(5000 - 4096, 'x'));
}

class ZipFile : public ::testing::Test {
protected:
    TempDir tmp;
    std::unique_ptr<archive_in> in_ = std::make_unique<archive_in>();
    archive_in &in = *in_;
    void open_with(const std::string &bytes) {
        std::string path = tmp / "arc.zip";
        write_file(path, bytes);
        strcpy(in.zip.name, path.c_str());
        ASSERT_GE(OPEN_ZIP_FILE(in, rdonly), 0);
        EXPECT_EQ(in.zip_pos, 0u);
    }
    void TearDown() override {
        DCLOSE(in.zip.handle);
        in.zip.handle = -1;
    }
};

TEST_F(ZipFile, SeeksFromStartOrCurrentMakeNoSystemCall) {
    open_with("0123456789");
    uint32_t before = in.seeks;
    EXPECT_EQ(DSEEK_ZIP(in, 0, 0), 0u);
    char b[4];
    EXPECT_EQ(DREAD_ZIP(in, b, 4), 4u);
    EXPECT_EQ(in.zip_pos, 4u);
    EXPECT_EQ(DSEEK_ZIP(in, 4, 0), 4u);
    EXPECT_EQ(DSEEK_ZIP(in, -1, 1), 3u);
    EXPECT_EQ(DREAD_ZIP(in, b, 1), 1u);
    EXPECT_EQ(b[0], '3');
    EXPECT_EQ(in.seeks, before);
    // Only a seek from the end asks the system, and in.zip_pos follows its answer.
    EXPECT_EQ(DSEEK_ZIP(in, -3, 2), 7u);
    EXPECT_EQ(in.seeks, before + 1);
    EXPECT_EQ(DREAD_ZIP(in, b, 4), 3u);  // short read at the end counts what arrived
    EXPECT_EQ(in.zip_pos, 10u);
    // A position before the start is an error, and nothing is read there.
    EXPECT_EQ(DSEEK_ZIP(in, -11, 1), ZIP_SEEK_ERROR);
    EXPECT_EQ(DREAD_ZIP(in, b, 1), 0u);
    EXPECT_EQ(DSEEK_ZIP(in, -1, 0), ZIP_SEEK_ERROR);
}

// Reads of every size at every kind of position return the file's bytes, whether the read-ahead
// window holds them, part of them or none, and across the window's end.
TEST_F(ZipFile, ReadsReturnTheFilesBytesAroundTheWindow) {
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    open_with(bytes);
    struct {
        uint64_t pos;
        uint32_t count;
    } reads[] = {{0, 30},          {30, 100},        {65530, 12},      {65536, 1},
                 {10, 70000},      {131000, 200000}, {299990, 100},    {5, 4},
                 {65535, 32768},   {200000, 65536},  {300000, 1},      {1000, 32767}};
    std::vector<char> got;
    for (const auto &r : reads) {
        got.assign(r.count, 0);
        ASSERT_EQ(DSEEK_ZIP(in, static_cast<int64_t>(r.pos), 0), r.pos);
        const uint64_t expect = std::min<uint64_t>(r.count, bytes.size() - std::min<uint64_t>(r.pos, bytes.size()));
        ASSERT_EQ(DREAD_ZIP(in, got.data(), r.count), expect) << r.pos << "+" << r.count;
        EXPECT_EQ(in.zip_pos, r.pos + expect);
        EXPECT_EQ(std::string(got.data(), expect), bytes.substr(r.pos, expect)) << r.pos << "+" << r.count;
    }
}

// Another file attached under the same handle number is read afresh, never from the window the
// previous one left.
TEST_F(ZipFile, AnotherArchiveOnTheSameHandleIsReadAfresh) {
    open_with(std::string(100, 'a'));
    char b[8];
    ASSERT_EQ(DREAD_ZIP(in, b, 8), 8u);
    const int old = in.zip.handle;
    DCLOSE(in.zip.handle);
    std::string path = tmp / "other.zip";
    write_file(path, std::string(100, 'b'));
    strcpy(in.zip.name, path.c_str());
    ASSERT_EQ(OPEN_ZIP_FILE(in, rdonly), old);  // the lowest free number comes back
    ASSERT_EQ(DREAD_ZIP(in, b, 8), 8u);
    EXPECT_EQ(std::string(b, 8), std::string(8, 'b'));
}

TEST_F(ZipFile, SkipToFindsTheSignatureAfterStrayBytes) {
    std::string sig(reinterpret_cast<const char *>(local_sig_bytes), 4);
    struct {
        std::string before;
    } cases[] = {{""}, {"xyz"}, {"PK"}, {"PPK\x03"}, {std::string(5000, 'P')}, {"PK\x03P"}};
    for (auto &c : cases) {
        open_with(c.before + sig + "rest");
        ASSERT_EQ(SKIP_TO(in, local_sig_bytes), 0) << c.before.size();
        EXPECT_EQ(in.zip_pos, c.before.size() + 4);
        char b[4] = {};
        EXPECT_EQ(DREAD_ZIP(in, b, 4), 4u);
        EXPECT_EQ(std::string(b, 4), "rest");  // the file position agrees with in.zip_pos
        TearDown();
    }
}

TEST_F(ZipFile, SkipToReportsTheEnd) {
    open_with("PK\x03 no signature here PK");
    EXPECT_EQ(SKIP_TO(in, local_sig_bytes), 1);
}

// Each archive record keeps its own position and window: two archives read in turn, small reads
// and large, give each its own bytes.
TEST(ArchiveRecords, TwoArchivesReadInTurnKeepTheirPositionsAndWindows) {
    TempDir tmp;
    std::string bytes[2];
    std::unique_ptr<archive_in> in[2] = {std::make_unique<archive_in>(),
                                         std::make_unique<archive_in>()};
    for (int a = 0; a < 2; ++a) {
        bytes[a].resize(200000);
        for (size_t i = 0; i < bytes[a].size(); ++i)
            bytes[a][i] = static_cast<char>((i * (a == 0 ? 7 : 13) + a) & 0xFF);
        const std::string path = tmp / ("arc" + std::to_string(a));
        write_file(path, bytes[a]);
        strcpy(in[a]->zip.name, path.c_str());
        ASSERT_GE(OPEN_ZIP_FILE(*in[a], rdonly), 0);
    }
    ASSERT_EQ(DSEEK_ZIP(*in[1], 150000, 0), 150000u);
    const uint32_t counts[] = {10, 3000, 40000, 1, 70000};
    uint64_t pos[2] = {0, 150000};
    std::vector<char> got;
    for (uint32_t count : counts) {
        for (int a = 0; a < 2; ++a) {
            got.assign(count, 0);
            const uint64_t expect = std::min<uint64_t>(count, bytes[a].size() - pos[a]);
            ASSERT_EQ(DREAD_ZIP(*in[a], got.data(), count), expect) << a << " at " << pos[a];
            EXPECT_EQ(std::string(got.data(), expect), bytes[a].substr(pos[a], expect)) << a;
            pos[a] += expect;
            EXPECT_EQ(in[a]->zip_pos, pos[a]);
        }
    }
    for (auto &r : in) DCLOSE(r->zip.handle);
}

TEST(FileCalls, OpenCloseDelete) {
    TempDir tmp;
    std::string path = tmp / "f";
    EXPECT_EQ(DOPEN(path.c_str(), rdonly), -1);        // never creates
    EXPECT_EQ(DOPEN(tmp.path().c_str(), rdonly), -1);  // directories are refused
    write_file(path, "abc");
    file_rec rec;
    strcpy(rec.name, path.c_str());
    rec.handle = DOPEN(path.c_str(), 2);
    ASSERT_GE(rec.handle, 0);
    EXPECT_EQ(DWRITE(rec.handle, "xy", 2), 2u);
    EXPECT_EQ(DWRITE(rec.handle, "xy", 0), 0u);
    EXPECT_EQ(DSEEK(rec.handle, 0, 0), 0u);
    EXPECT_EQ(READ_CHAR(rec.handle), 'x');
    EXPECT_EQ(DSEEK(rec.handle, 0, 2), 3u);
    EXPECT_EQ(READ_CHAR(rec.handle), -1);
    CLOSE_DELETE(&rec);
    EXPECT_EQ(rec.handle, -1);
    EXPECT_FALSE(testsupport::file_exists(path));
    rec.handle = 0;  // standard input is never closed or deleted
    CLOSE_DELETE(&rec);
    EXPECT_EQ(rec.handle, 0);
}

// An allocator that hands out at most `budget` bytes at a time; freeing gives them back.
uint32_t g_budget = 0;
std::map<void *, uint32_t> g_blocks;
void *limited_alloc(uint32_t size) {
    if (size > g_budget) return nullptr;
    g_budget -= size;
    void *p = malloc(size);
    g_blocks[p] = size;
    return p;
}
void limited_free(void *p) {
    g_budget += g_blocks[p];
    g_blocks.erase(p);
    free(p);
}
struct LimitedMemory {
    seg_hooks saved;
    explicit LimitedMemory(uint32_t budget) {
        g_budget = budget;
        saved = SET_SEG_HOOKS({limited_alloc, limited_free});
    }
    ~LimitedMemory() { SET_SEG_HOOKS(saved); }
};

TEST(Buffers, LargestSizeThatFitsTwice) {
    LimitedMemory limit(2 * 0xF800);
    io_buffers b = {};
    EXPECT_EQ(allocate_buffers(b, BUFFERS_EXTRACTOR), 0);
    EXPECT_EQ(b.in_buff_size, 0xF800u);
    EXPECT_EQ(b.out_buff_size, 0xF800u);
    free_buffers(b);
    // Only two 0x800-byte segments can be had: the extractor takes them.
    g_budget = 2 * 0x800 + 0x7FF;
    EXPECT_EQ(allocate_buffers(b, BUFFERS_EXTRACTOR), 0);
    EXPECT_EQ(b.in_buff_size, 0x800u);
    EXPECT_NE(b.in_buff, b.out_buff);
    free_buffers(b);
    // Less than that: a warning, result 1, the exit code becomes 1.
    g_budget = 0x800 + 0x7FF;
    CONSOLE().exit_code = 0;
    std::string out;
    {
        int saved_out = CONSOLE().output_handle;
        CONSOLE().output_handle = open("/dev/null", O_WRONLY);
        EXPECT_EQ(allocate_buffers(b, BUFFERS_EXTRACTOR), 1);
        CONSOLE_FLUSH();
        close(CONSOLE().output_handle);
        CONSOLE().output_handle = saved_out;
    }
    EXPECT_EQ(CONSOLE().exit_code, 1);
    EXPECT_EQ(b.in_buff, nullptr);
    CONSOLE().exit_code = 0;
    // The self-extractor needs 0x1000 where the extractor still managed 0x800; it gets the failure
    // back without a warning and ends the run itself.
    g_budget = 2 * 0x800;
    EXPECT_EQ(allocate_buffers(b, BUFFERS_SELFEXT), 1);
    EXPECT_EQ(CONSOLE().exit_code, 0);
    EXPECT_EQ(b.in_buff, nullptr);
    EXPECT_EQ(b.out_buff, nullptr);
}

TEST(Buffers, SegmentsFreedWhenOneFails) {
    LimitedMemory limit(3 * 0x1000 + 100);
    uint8_t *slots[3];
    EXPECT_EQ(ALLOC_SEGMENTS(slots, 3, 0x1000), 0x1000u);
    for (uint8_t *s : slots) SEG_FREE(s);
    g_budget = 3 * 0x1000 - 1;
    EXPECT_EQ(ALLOC_SEGMENTS(slots, 3, 0x1000), 0u);
    EXPECT_EQ(slots[0], nullptr);
    EXPECT_EQ(g_budget, 3u * 0x1000 - 1);  // everything obtained on the way was given back
}

TEST(Pools, FarBlocksAreCutAndSizesRoundedToEven) {
    init_alloc();
    uint8_t *a = static_cast<uint8_t *>(FAR_ALLOC(3));
    uint8_t *b = static_cast<uint8_t *>(FAR_ALLOC(10));
    EXPECT_EQ(b - a, 4);  // 3 rounded up to 4, cut from the same block
    uint8_t *big = static_cast<uint8_t *>(FAR_ALLOC(5000));
    ASSERT_NE(big, nullptr);
    memset(big, 1, 5000);
    {
        LimitedMemory limit(0);
        EXPECT_EQ(FAR_ALLOC(5000), nullptr);  // a far request returns null to its caller
    }
    char *n = static_cast<char *>(NEAR_TRY_ALLOC(5));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n[5], 0);  // rounded to 6 and zeroed
    NEAR_FREE(n);
}

}  // namespace
