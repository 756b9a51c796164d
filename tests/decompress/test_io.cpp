// The decoders' shared input and output paths and stored entries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/crc32.h"
#include "base/crypt.h"
#include "base/fileio.h"
#include <memory>

#include "decompress/entry.h"
#include "decompress/io.h"
#include "support/decode_memory.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::MemoryDecoder;
using testsupport::TempDir;

// The buffers of these tests are 0x800 bytes, the smallest the extractor
// accepts, so that block boundaries are easy to reach.
constexpr uint32_t SMALL = 0x800;

uint32_t crc_of(const Bytes &b) { return CALC_CRC(b.data(), b.size(), 0xFFFFFFFFu); }

// An I/O record as the programs fill it: the archive `in` in, out_file out,
// with the program buffers at their smallest.
struct ProgramIo {
    entry_source source;  // the archive's bytes as they stand
    entry_sink sink;
    dec_io io;
    io_buffers buffers = {};
    explicit ProgramIo(archive_in &in, output_mode option = output_mode::extract, int more = 0) {
        source.in = &in;
        sink.option = option;
        sink.more = more;
        buffers.in_buff = static_cast<uint8_t *>(SEG_ALLOC(SMALL));
        buffers.out_buff = static_cast<uint8_t *>(SEG_ALLOC(SMALL));
        buffers.in_buff_size = buffers.out_buff_size = SMALL;
        dec_io_for_program(io, buffers, read_entry_source, &source, CALC_CRC, 6000, sink);
    }
    ~ProgramIo() { free_buffers(buffers); }
    ProgramIo(const ProgramIo &) = delete;
    ProgramIo &operator=(const ProgramIo &) = delete;
};

TEST(Unstore, OutputsTheCompressedSizeUpToTheDeclaredSize) {
    const Bytes data = testsupport::random_bytes(5000, 1);
    struct Case {
        const char *name;
        uint32_t have;  // bytes available before the end of the archive
        uint32_t csize;
        uint32_t usize;
        uint32_t expect;  // bytes output
        int status;
    };
    const Case cases[] = {
        {"empty", 5000, 0, 0, 0, DEC_OK},
        {"one block", 5000, 100, 100, 100, DEC_OK},
        {"several blocks", 5000, 5000, 5000, 5000, DEC_OK},
        {"block boundary", 5000, 4096, 4096, 4096, DEC_OK},
        {"compressed larger than uncompressed", 5000, 3000, 10, 10, DEC_OVER_SIZE},
        {"larger by a block", 5000, 4096, 2048, 2048, DEC_OVER_SIZE},
        {"compressed smaller than uncompressed", 5000, 3000, 4000, 3000, DEC_OK},
        {"cut short by the end of the archive", 1234, 5000, 5000, 1234, DEC_TRUNCATED},
        {"next entry not read", 5000, 2049, 2049, 2049, DEC_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes in(data.begin(), data.begin() + c.have);
        MemoryDecoder d(SMALL);
        d.start(in.data(), in.size(), c.usize);
        EXPECT_EQ(unstore(d.state(), d.io(), c.csize, c.usize), c.status);
        Bytes expect(data.begin(), data.begin() + c.expect);
        EXPECT_EQ(d.out, expect);
        EXPECT_EQ(d.crc(), crc_of(expect));  // 0xFFFFFFFF for nothing output
        EXPECT_EQ(d.io().out_count, c.expect);
        EXPECT_EQ(d.state().fout_count, c.usize);
    }
}

TEST(Unstore, ReadsTheArchiveAndWritesTheOutputFile) {
    // The file paths proper: archive through zip/zip_pos, output to out_file.
    TempDir t;
    Bytes arch = testsupport::random_bytes(9000, 2);
    ASSERT_TRUE(testsupport::write_file(t / "a.zip", arch));
    auto in = std::make_unique<archive_in>();
    std::snprintf(in->zip.name, sizeof in->zip.name, "%s", (t / "a.zip").c_str());
    ASSERT_GE(OPEN_ZIP_FILE(*in, rdonly), 0);
    DSEEK_ZIP(*in, 1000, 0);
    std::snprintf(out_file.name, sizeof out_file.name, "%s", (t / "out").c_str());
    out_file.handle = open(out_file.name, O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out_file.handle, 0);
    ProgramIo p(*in);
    auto state = std::make_unique<dec_state>();
    EXPECT_EQ(unstore(*state, p.io, 6000, 6000), DEC_OK);
    DCLOSE(out_file.handle);
    out_file.handle = -1;
    DCLOSE(in->zip.handle);
    Bytes expect(arch.begin() + 1000, arch.begin() + 7000);
    EXPECT_EQ(testsupport::read_file(t / "out"), std::string(expect.begin(), expect.end()));
    EXPECT_EQ(p.io.crc, crc_of(expect));
    EXPECT_EQ(in->zip_pos, 7000u);
}

TEST(InputPath, GetMoreHandsOnAtMost2046BytesAndStopsAtTheEntry) {
    Bytes data = testsupport::random_bytes(6000, 3);
    MemoryDecoder d(SMALL);
    d.start(data.data(), data.size(), 0);
    dec_state &s = d.state();
    dec_frame(s, d.io(), 5000, 0);  // the entry; the rest belongs to the next one
    std::vector<uint32_t> pieces;
    Bytes got;
    for (uint32_t n; (n = get_more(s)) != 0;) {
        pieces.push_back(n);
        ASSERT_EQ(s.vinptr, s.vbuff_in);
        got.insert(got.end(), s.vbuff_in, s.vbuff_in + n);
    }
    // reads of 2048, 2048, 904 bytes, each handed on in pieces of 2046 at most
    EXPECT_EQ(pieces, (std::vector<uint32_t>{2046, 2, 2046, 2, 904}));
    EXPECT_EQ(got, Bytes(data.begin(), data.begin() + 5000));
}

TEST(InputPath, GetByteEndsWithMinusOneAndStaysThere) {
    MemoryDecoder d(SMALL);
    dec_state &s = d.state();
    for (uint32_t size : {0u, 1u, 2046u, 2047u, 4097u}) {
        SCOPED_TRACE(size);
        Bytes data = testsupport::random_bytes(size + 10, 4);
        d.start(data.data(), data.size(), 0);
        dec_frame(s, d.io(), size, 0);
        Bytes got;
        for (int b; (b = get_byte(s)) >= 0;) got.push_back(static_cast<uint8_t>(b));
        EXPECT_EQ(got, Bytes(data.begin(), data.begin() + size));
        EXPECT_EQ(get_byte(s), -1);
        EXPECT_EQ(get_byte(s), -1);
    }
}

TEST(OutputPath, FlushWritesEachFullBufferAndFlushOutTheRest) {
    Bytes data = testsupport::random_bytes(5000, 5);
    MemoryDecoder d(SMALL);
    d.start(nullptr, 0, 5000);
    dec_state &s = d.state();
    dec_frame(s, d.io(), 0, 5000);
    // uneven pieces across the buffer boundaries
    size_t pos = 0;
    for (uint32_t n : {1u, 2046u, 1u, 2000u, 952u}) {
        FLUSH(s, data.data() + pos, n);
        pos += n;
    }
    EXPECT_EQ(d.out.size(), 4096u);  // two full buffers, the rest still collected
    flush_out(s);
    EXPECT_EQ(d.out, data);
    EXPECT_EQ(d.crc(), crc_of(data));
    EXPECT_EQ(d.io().out_count, 5000u);
}

// The window as explode's 4K and 8K modes and unreduce set it up.
void set_window(dec_state &s, uint32_t p) {
    s.pbufsize = p;
    s.bufsize = 0x3000 - p;
    s.buffer = window_of(s) + p;
}

TEST(OutputPath, WindowFlushSlidesTheHistoryDown) {
    MemoryDecoder d(SMALL);
    dec_state &s = d.state();
    for (uint32_t p : {0x1000u, 0x2000u}) {
        SCOPED_TRACE(p);
        d.start(nullptr, 0, 100000);
        dec_frame(s, d.io(), 0, 100000);
        set_window(s, p);
        Bytes before = testsupport::random_bytes(WINDOW_SIZE, p);
        uint8_t *const window = window_of(s);
        std::memcpy(window, before.data(), WINDOW_SIZE);
        flush_scgr_buff(s);
        flush_out(s);
        EXPECT_EQ(d.out, Bytes(before.begin() + p, before.begin() + p + s.bufsize));
        // history and margin now at the start
        EXPECT_EQ(
            Bytes(window, window + p + WINDOW_MARGIN),
            Bytes(before.begin() + s.bufsize, before.begin() + s.bufsize + p + WINDOW_MARGIN));
        EXPECT_EQ(s.scgr_count, s.bufsize);
    }
}

TEST(OutputPath, WindowOutputNeverPassesTheEntrySize) {
    MemoryDecoder d(SMALL);
    dec_state &s = d.state();
    Bytes pattern = testsupport::random_bytes(WINDOW_SIZE, 9);
    struct Case {
        uint32_t fout;
        uint32_t expect;  // after two full flushes and a partial one of 300
    };
    for (Case c : {Case{0, 0}, Case{100, 100}, Case{0x2000, 0x2000}, Case{0x2001, 0x2001},
                   Case{0x4000 + 299, 0x4000 + 299}, Case{0x4000 + 300, 0x4000 + 300},
                   Case{0x9000, 0x4000 + 300}}) {
        SCOPED_TRACE(c.fout);
        d.start(nullptr, 0, c.fout);
        dec_frame(s, d.io(), 0, c.fout);
        set_window(s, 0x1000);
        std::memcpy(window_of(s), pattern.data(), WINDOW_SIZE);
        flush_scgr_buff(s);
        flush_scgr_buff(s);
        FLUSH_SCGR_BUFF1(s, 300);
        flush_out(s);
        EXPECT_EQ(d.out.size(), c.expect);
        EXPECT_EQ(s.scgr_count, c.expect);
        EXPECT_EQ(d.io().out_count, c.expect);
    }
}

TEST(OutputPath, CountsPassFourGiB) {
    // The count of an entry's output and the window engines' cap are 64-bit:
    // an entry of 4 GiB and more is neither cut nor wrapped at 2^32.
    MemoryDecoder d(SMALL);
    const uint64_t four_gib = uint64_t{1} << 32;
    d.start(nullptr, 0, four_gib + 100);
    dec_state &s = d.state();
    dec_frame(s, d.io(), 0, four_gib + 100);
    set_window(s, 0x1000);
    s.scgr_count = four_gib - 10;
    d.io().out_count = four_gib - 10;
    FLUSH_SCGR_BUFF1(s, 300);  // 110 bytes fit under the declared size
    flush_out(s);
    EXPECT_EQ(s.scgr_count, four_gib + 100);
    EXPECT_EQ(d.io().out_count, four_gib + 100);
    EXPECT_EQ(d.out.size(), 110u);
}

TEST(OutputPath, FailedWriteStopsTheEntryWithItsStatus) {
    // The sink refuses the first block, a later block, or nothing; every
    // method stops at the failure and says so, and nothing is written after it.
    Bytes data = testsupport::random_bytes(6000, 10);
    for (uint64_t fail_after : {uint64_t{0}, uint64_t{3000}, UINT64_MAX}) {
        SCOPED_TRACE(fail_after);
        MemoryDecoder d(SMALL);
        d.fail_after = fail_after;
        // declared 10 bytes longer, so that the 10 written after the entry fit
        const int status = d.run(0, 0, data, 6010);
        EXPECT_EQ(status, fail_after == UINT64_MAX ? DEC_OK : DEC_WRITE_FAILED);
        EXPECT_EQ(d.io().status, status);
        EXPECT_LE(d.out.size(), fail_after);
        // a failed record takes nothing more
        EXPECT_EQ(DWRITE_TEST(d.io(), data.data(), 10), status);
        EXPECT_LE(d.out.size(), fail_after);
    }
}

TEST(OutputPath, ShortWriteFailsOnlyWhileExtractingToFiles) {
    // The programs' sink under a file-size limit of 1000 bytes: extraction
    // (mode 0) reports the failure; test, console and printer modes drop the
    // rest and every byte is still counted.
    for (output_mode mode : {output_mode::extract, output_mode::test, output_mode::console,
                             output_mode::printer}) {
        SCOPED_TRACE(static_cast<int>(mode));
        TempDir t;
        std::string name = t / "dev";
        Bytes data = testsupport::random_bytes(6000, 11);
        const std::string archive = t / "a.zip";
        ASSERT_TRUE(testsupport::write_file(archive, data));
        int code = testsupport::run_in_child(
            [&] {
                auto in = std::make_unique<archive_in>();
                std::snprintf(in->zip.name, sizeof in->zip.name, "%s", archive.c_str());
                if (OPEN_ZIP_FILE(*in, rdonly) < 0) _exit(9);
                out_file.handle = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
                ProgramIo p(*in, mode);
                auto state = std::make_unique<dec_state>();
                const int status = unstore(*state, p.io, 6000, 6000);
                if (status == DEC_WRITE_FAILED) _exit(6);
                _exit(status == DEC_OK && ~p.io.crc == ~crc_of(data) && p.io.out_count == 6000 ? 7
                                                                                               : 8);
            },
            1000);
        EXPECT_EQ(code, mode == output_mode::extract ? 6 : 7);
    }
}

TEST(OutputPath, PagedConsoleOutputGoesOnlyToThePager) {
    TempDir t;
    int console = open((t / "console").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    int target = open((t / "target").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(console, 0);
    ASSERT_GE(target, 0);
    const int saved_output = CONSOLE().output_handle;
    CONSOLE().output_handle = console;
    out_file.handle = target;
    Bytes out_text = {'o', 'n', 'e', '\n', 't', 'w', 'o', '\n'};
    auto in = std::make_unique<archive_in>();  // nothing is read
    ProgramIo p(*in, output_mode::console, 1);
    more_reset(p.sink.shown);
    DWRITE_TEST(p.io, out_text.data(), static_cast<uint32_t>(out_text.size()));
    CONSOLE_FLUSH();
    CONSOLE().output_handle = saved_output;
    out_file.handle = -1;
    close(console);
    close(target);
    EXPECT_EQ(testsupport::read_file(t / "console"), "one\ntwo\n");
    EXPECT_EQ(testsupport::read_file(t / "target"), "");
    EXPECT_EQ(p.io.crc, crc_of(out_text));
}

}  // namespace
