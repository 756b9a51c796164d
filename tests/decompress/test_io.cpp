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
#include "decompress/io.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A non-null start even for empty input: (nullptr, 0) switches memory mode off.
const uint8_t *start_of(const Bytes &b) {
    static const uint8_t none = 0;
    return b.empty() ? &none : b.data();
}
using testsupport::TempDir;

// The buffers of these tests are 0x800 bytes, the smallest the extractor
// accepts, so that block boundaries are easy to reach.
void small_buffers() {
    if (in_buff && in_buff_size != 0x800) free_buffers();
    io_buffers_init(0x800);
    ASSERT_EQ(in_buff_size, 0x800u);
}

uint32_t crc_of(const Bytes &b) { return CALC_CRC(b.data(), b.size(), 0xFFFFFFFFu); }

// unstore from memory; returns what was output.
Bytes run_unstore(const Bytes &input, uint32_t csize, uint32_t usize) {
    small_buffers();
    Bytes out;
    io_memory_input(start_of(input), static_cast<uint32_t>(input.size()));
    io_capture_output(&out);
    crc = 0xFFFFFFFFu;
    unstore(csize, usize);
    io_capture_output(nullptr);
    io_memory_input(nullptr, 0);
    return out;
}

TEST(Unstore, OutputsTheCompressedSizeWhatever) {
    const Bytes data = testsupport::random_bytes(5000, 1);
    struct Case {
        const char *name;
        uint32_t have;    // bytes available before the end of the archive
        uint32_t csize;
        uint32_t usize;
        uint32_t expect;  // bytes output
    };
    const Case cases[] = {
        {"empty", 5000, 0, 0, 0},
        {"one block", 5000, 100, 100, 100},
        {"several blocks", 5000, 5000, 5000, 5000},
        {"block boundary", 5000, 4096, 4096, 4096},
        {"compressed larger than uncompressed", 5000, 3000, 10, 3000},
        {"cut short by the end of the archive", 1234, 5000, 5000, 1234},
        {"next entry not read", 5000, 2049, 2049, 2049},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes in(data.begin(), data.begin() + c.have);
        Bytes out = run_unstore(in, c.csize, c.usize);
        Bytes expect(data.begin(), data.begin() + c.expect);
        EXPECT_EQ(out, expect);
        EXPECT_EQ(crc, crc_of(expect));   // 0xFFFFFFFF for nothing output
        EXPECT_EQ(fout_count, c.usize);
    }
}

TEST(Unstore, ReadsTheArchiveAndWritesTheOutputFile) {
    // The file paths proper: archive through zip/zip_pos, output to out_file.
    TempDir t;
    Bytes arch = testsupport::random_bytes(9000, 2);
    ASSERT_TRUE(testsupport::write_file(t / "a.zip", arch));
    std::snprintf(zip.name, sizeof zip.name, "%s", (t / "a.zip").c_str());
    ASSERT_GE(OPEN_ZIP_FILE(rdonly), 0);
    DSEEK_ZIP(1000, 0);
    std::snprintf(out_file.name, sizeof out_file.name, "%s", (t / "out").c_str());
    out_file.handle = open(out_file.name, O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out_file.handle, 0);
    decrypting = 0;
    more = 0;
    option = 0;
    small_buffers();
    crc = 0xFFFFFFFFu;
    unstore(6000, 6000);
    DCLOSE(out_file.handle);
    out_file.handle = -1;
    DCLOSE(zip.handle);
    zip.handle = -1;
    Bytes expect(arch.begin() + 1000, arch.begin() + 7000);
    EXPECT_EQ(testsupport::read_file(t / "out"), std::string(expect.begin(), expect.end()));
    EXPECT_EQ(crc, crc_of(expect));
    EXPECT_EQ(zip_pos, 7000u);
}

TEST(InputPath, GetMoreHandsOnAtMost2046BytesAndStopsAtTheEntry) {
    small_buffers();
    Bytes data = testsupport::random_bytes(6000, 3);
    io_memory_input(start_of(data), static_cast<uint32_t>(data.size()));
    fin_count = 5000;   // the entry; the rest belongs to the next one
    in_count = 0;
    std::vector<uint32_t> pieces;
    Bytes got;
    for (uint32_t n; (n = get_more()) != 0;) {
        pieces.push_back(n);
        ASSERT_EQ(vinptr, vbuff_in);
        got.insert(got.end(), vbuff_in, vbuff_in + n);
    }
    io_memory_input(nullptr, 0);
    // reads of 2048, 2048, 904 bytes, each handed on in pieces of 2046 at most
    EXPECT_EQ(pieces, (std::vector<uint32_t>{2046, 2, 2046, 2, 904}));
    EXPECT_EQ(got, Bytes(data.begin(), data.begin() + 5000));
}

TEST(InputPath, GetByteEndsWithMinusOneAndStaysThere) {
    small_buffers();
    for (uint32_t size : {0u, 1u, 2046u, 2047u, 4097u}) {
        SCOPED_TRACE(size);
        Bytes data = testsupport::random_bytes(size + 10, 4);
        io_memory_input(start_of(data), static_cast<uint32_t>(data.size()));
        fin_count = size;
        in_count = 0;
        vcount = 0;
        Bytes got;
        for (int b; (b = get_byte()) >= 0;) got.push_back(static_cast<uint8_t>(b));
        EXPECT_EQ(got, Bytes(data.begin(), data.begin() + size));
        EXPECT_EQ(get_byte(), -1);
        EXPECT_EQ(get_byte(), -1);
        io_memory_input(nullptr, 0);
    }
}

TEST(OutputPath, FlushWritesEachFullBufferAndFlushOutTheRest) {
    small_buffers();
    Bytes data = testsupport::random_bytes(5000, 5);
    Bytes out;
    io_capture_output(&out);
    crc = 0xFFFFFFFFu;
    out_buff_ptr = out_buff;
    // uneven pieces across the buffer boundaries
    size_t pos = 0;
    for (uint32_t n : {1u, 2046u, 1u, 2000u, 952u}) {
        FLUSH(data.data() + pos, n);
        pos += n;
    }
    EXPECT_EQ(out.size(), 4096u);   // two full buffers, the rest still collected
    flush_out();
    EXPECT_EQ(out, data);
    EXPECT_EQ(crc, crc_of(data));
    io_capture_output(nullptr);
}

TEST(OutputPath, StagingAreaGoesThroughFlush) {
    small_buffers();
    Bytes out;
    io_capture_output(&out);
    out_buff_ptr = out_buff;
    voutptr = vout_buff;
    for (int i = 0; i < 2048; ++i) *voutptr++ = static_cast<uint8_t>(i * 7);
    flush_vout();
    EXPECT_EQ(voutptr, vout_buff);
    flush_out();
    ASSERT_EQ(out.size(), 2048u);
    EXPECT_EQ(out[100], static_cast<uint8_t>(700));
    io_capture_output(nullptr);
}

// The window as explode's 4K and 8K modes and unreduce set it up.
void set_window(uint32_t p) {
    pbufsize = p;
    bufsize = 0x3000 - p;
    buffer = etab + p;
}

TEST(OutputPath, WindowFlushSlidesTheHistoryDown) {
    small_buffers();
    for (uint32_t p : {0x1000u, 0x2000u}) {
        SCOPED_TRACE(p);
        set_window(p);
        Bytes before = testsupport::random_bytes(WINDOW_SIZE, p);
        std::memcpy(etab, before.data(), WINDOW_SIZE);
        Bytes out;
        io_capture_output(&out);
        out_buff_ptr = out_buff;
        scgr_count = 0;
        fout_count = 100000;
        flush_scgr_buff();
        flush_out();
        io_capture_output(nullptr);
        EXPECT_EQ(out, Bytes(before.begin() + p, before.begin() + p + bufsize));
        // history and margin now at the start
        EXPECT_EQ(Bytes(etab, etab + p + WINDOW_MARGIN),
                  Bytes(before.begin() + bufsize, before.begin() + bufsize + p + WINDOW_MARGIN));
        EXPECT_EQ(scgr_count, bufsize);
    }
}

TEST(OutputPath, WindowOutputNeverPassesTheEntrySize) {
    small_buffers();
    set_window(0x1000);
    Bytes pattern = testsupport::random_bytes(WINDOW_SIZE, 9);
    struct Case {
        uint32_t fout;
        uint32_t expect;   // after two full flushes and a partial one of 300
    };
    for (Case c : {Case{0, 0}, Case{100, 100}, Case{0x2000, 0x2000}, Case{0x2001, 0x2001},
                   Case{0x4000 + 299, 0x4000 + 299}, Case{0x4000 + 300, 0x4000 + 300}, Case{0x9000, 0x4000 + 300}}) {
        SCOPED_TRACE(c.fout);
        Bytes out;
        io_capture_output(&out);
        out_buff_ptr = out_buff;
        scgr_count = 0;
        fout_count = c.fout;
        std::memcpy(etab, pattern.data(), WINDOW_SIZE);
        flush_scgr_buff();
        flush_scgr_buff();
        FLUSH_SCGR_BUFF1(300);
        flush_out();
        io_capture_output(nullptr);
        EXPECT_EQ(out.size(), c.expect);
        EXPECT_EQ(scgr_count, c.expect);
    }
}


TEST(OutputPath, ShortWriteWhileExtractingDeletesTheFileAndEnds50) {
    // limit 0: the very first block fails; 1000: a partial first block;
    // 3000: the second block.
    for (rlim_t limit : {rlim_t{0}, rlim_t{1000}, rlim_t{3000}}) {
        SCOPED_TRACE(limit);
        TempDir t;
        std::string name = t / "out.bin";
        Bytes data = testsupport::random_bytes(6000, 10);
        int code = testsupport::run_in_child([&] {
            small_buffers();
            std::snprintf(out_file.name, sizeof out_file.name, "%s", name.c_str());
            out_file.handle = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
            option = 0;
            more = 0;
            io_memory_input(start_of(data), static_cast<uint32_t>(data.size()));
            crc = 0xFFFFFFFFu;
            unstore(6000, 6000);
        }, limit);
        EXPECT_EQ(code, 50);
        EXPECT_FALSE(testsupport::file_exists(name));
    }
}

TEST(OutputPath, ShortWritesOutsideExtractionAreIgnored) {
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        TempDir t;
        std::string name = t / "dev";
        Bytes data = testsupport::random_bytes(6000, 11);
        int code = testsupport::run_in_child([&] {
            small_buffers();
            std::snprintf(out_file.name, sizeof out_file.name, "%s", name.c_str());
            out_file.handle = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
            option = mode;
            more = 0;
            io_memory_input(start_of(data), static_cast<uint32_t>(data.size()));
            crc = 0xFFFFFFFFu;
            unstore(6000, 6000);
            // every byte was still counted
            _exit(~crc == ~crc_of(data) ? 7 : 8);
        }, 1000);
        EXPECT_EQ(code, 7);
        EXPECT_TRUE(testsupport::file_exists(name));
    }
}

TEST(OutputPath, PagedConsoleOutputGoesOnlyToThePager) {
    TempDir t;
    int console = open((t / "console").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    int target = open((t / "target").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(console, 0);
    ASSERT_GE(target, 0);
    const int saved_output = output_handle;
    output_handle = console;
    out_file.handle = target;
    option = 2;
    more = 1;
    more_reset();
    Bytes out_text = {'o', 'n', 'e', '\n', 't', 'w', 'o', '\n'};
    crc = 0xFFFFFFFFu;
    DWRITE_TEST(out_text.data(), static_cast<uint32_t>(out_text.size()));
    more = 0;
    option = 0;
    output_handle = saved_output;
    out_file.handle = -1;
    close(console);
    close(target);
    EXPECT_EQ(testsupport::read_file(t / "console"), "one\ntwo\n");
    EXPECT_EQ(testsupport::read_file(t / "target"), "");
    EXPECT_EQ(crc, crc_of(out_text));
}

}  // namespace
