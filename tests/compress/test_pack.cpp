// The archiver's compression step: text test, input path, pack buffer and
// spill file, method choice, stored fallback and the entry's data.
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

#include "base/crc32.h"
#include "base/crypt.h"
#include "base/fileio.h"
#include "compress/pack.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A non-null start even for empty input: (nullptr, 0) switches memory mode off.
const uint8_t *start_of(const Bytes &b) {
    static const uint8_t none = 0;
    return b.empty() ? &none : b.data();
}
using testsupport::TempDir;

uint32_t crc_of(const uint8_t *p, size_t n) { return CALC_CRC(p, n, 0xFFFFFFFFu); }
uint32_t crc_of(const Bytes &b) { return crc_of(b.data(), b.size()); }

// ---------------------------------------------------------------------------
// Text test
// ---------------------------------------------------------------------------

Bytes text_of(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>("the quick brown fox\r\n"[i % 21]);
    return b;
}

// Plain text with `count` copies of byte v placed every `step` bytes from `from`.
Bytes with_bytes(size_t n, uint8_t v, size_t count, size_t from = 0, size_t step = 10) {
    Bytes b = text_of(n);
    for (size_t k = 0; k < count; ++k) b[from + k * step] = v;
    return b;
}

TEST(IsText, WeightsAndSample) {
    struct Case {
        const char *name;
        Bytes buf;
        int expect;
    };
    Bytes odd_last = text_of(2047);
    odd_last[2046] = 0x1A;   // never looked at: only whole pairs count
    Bytes odd_heavy = text_of(2047);
    for (int i = 0; i < 26; ++i) odd_heavy[2045 - i * 10] = 0x1A;
    const Case cases[] = {
        {"empty", {}, 1},
        {"one byte", {0xFF}, 1},
        {"plain text", text_of(5000), 1},
        {"all NUL", Bytes(4000, 0), 1},
        {"high text bytes", Bytes(3000, 0xB5), 1},
        {"25 Ctrl-Z one per 10 bytes", with_bytes(250, 0x1A, 25), 1},
        {"26 Ctrl-Z one per 10 bytes", with_bytes(260, 0x1A, 26), 0},
        {"127 bytes of weight 2", with_bytes(1000, 0x80, 127, 0, 2), 1},
        {"128 bytes of weight 2", with_bytes(1000, 0x80, 128, 0, 2), 0},
        {"255 bytes of weight 1", with_bytes(1000, 0x01, 255, 0, 3), 1},
        {"256 bytes of weight 1", with_bytes(1000, 0x01, 256, 0, 3), 0},
        {"odd last byte ignored", odd_last, 1},
        {"last whole pair counts", odd_heavy, 0},
        // 12288 bytes or more: the sample is 10240..12287
        {"12288, heavy outside the sample", with_bytes(12288, 0xFF, 500, 0, 20), 1},
        {"12288, heavy at the sample's end", with_bytes(12288, 0xFF, 128, 12287 - 127 * 2, 2), 0},
        {"12288, heavy just before the sample", with_bytes(12288, 0xFF, 200, 10239 - 199 * 2, 2), 1},
        {"12289, heavy past the sample", with_bytes(12289, 0xFF, 1, 12288), 1},
        // 12287 bytes: the sample is 0..2047
        {"12287, heavy at the start", with_bytes(12287, 0xFF, 128, 0, 2), 0},
        {"12287, heavy from 2048", with_bytes(12287, 0xFF, 1000, 2048, 2), 1},
        {"12287, heavy at 2047", with_bytes(12287, 0x1A, 26, 2047 - 250, 10), 0},
        {"2047 bytes, heavy at 2045", with_bytes(2047, 0x1A, 26, 2045 - 250, 10), 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(is_text(c.buf.data(), static_cast<uint32_t>(c.buf.size())), c.expect) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Input path
// ---------------------------------------------------------------------------

class Pack : public ::testing::Test {
protected:
    void SetUp() override {
        pack_buffers_init();
        work_size = WORK_SIZE_DEFAULT;
        std::snprintf(temp_dir, sizeof temp_dir, "%s", tmp.path().c_str());
        spill_file.handle = -1;
        pack_ptr = pack_buf;
        encrypt_mode = 0;
        implode_text = implode_binary = shrink_ok = 1;
        pack_engine_hook = nullptr;
        pack_fatal_cleanup = nullptr;
    }
    void TearDown() override {
        pack_close_spill();
        pack_memory_input(nullptr, 0);
        pack_capture_output(nullptr);
        pack_engine_hook = nullptr;
        work_size = WORK_SIZE_DEFAULT;
        encrypt_mode = 0;
    }
    TempDir tmp;
};

TEST_F(Pack, InputComesInBlocksAndTheCrcCoversEachWholeBlock) {
    work_size = 1000;
    Bytes data = testsupport::random_bytes(2600, 1);
    pack_memory_input(start_of(data), static_cast<uint32_t>(data.size()));
    uint8_t dst[700];
    std::vector<uint32_t> got;
    Bytes all;
    uint32_t n = read_input(dst, 300);
    ASSERT_EQ(n, 300u);
    // the whole first block counts at once
    EXPECT_EQ(pack_result.crc, crc_of(data.data(), 1000));
    got.push_back(n);
    all.insert(all.end(), dst, dst + n);
    while ((n = read_input(dst, 700)) != 0) {
        got.push_back(n);
        all.insert(all.end(), dst, dst + n);
    }
    // a hand-out never crosses a block boundary
    EXPECT_EQ(got, (std::vector<uint32_t>{300, 700, 700, 300, 600}));
    EXPECT_EQ(all, data);
    EXPECT_EQ(pack_result.crc, crc_of(data));
    EXPECT_EQ(read_input(dst, 10), 0u);
}

// ---------------------------------------------------------------------------
// Pack buffer and spill file
// ---------------------------------------------------------------------------

Bytes collected;
void collect(const uint8_t *p, uint32_t n) { collected.insert(collected.end(), p, p + n); }

TEST_F(Pack, OverflowGoesToTheSpillFileByteForByte) {
    work_size = 1000;
    for (uint32_t total : {999u, 1000u, 1001u, 3500u}) {
        SCOPED_TRACE(total);
        spill_file.handle = -1;
        pack_ptr = pack_buf;
        Bytes data = testsupport::random_bytes(total, total);
        size_t pos = 0;
        for (uint32_t step = 1; pos < data.size(); step = step * 3 + 1) {
            uint32_t n = std::min<uint32_t>(step, static_cast<uint32_t>(data.size() - pos));
            put_compressed(data.data() + pos, n);
            pos += n;
        }
        EXPECT_EQ(spill_file.handle != -1, total >= 1000);
        EXPECT_EQ(static_cast<uint32_t>(pack_ptr - pack_buf), total % 1000);
        collected.clear();
        pack_write_data(-1, 0, collect);
        EXPECT_EQ(collected, data);
        std::string spill_name = spill_file.name;
        if (spill_file.handle != -1) {
            EXPECT_EQ(spill_name.rfind(tmp.path() + "/", 0), 0u);
            struct stat st{};
            ASSERT_EQ(stat(spill_name.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        pack_close_spill();
        EXPECT_EQ(spill_file.handle, -1);
        EXPECT_TRUE(testsupport::list_dir(tmp.path()).empty());
    }
}

TEST_F(Pack, EncryptedDataIsTheKeyStreamRunningOn) {
    work_size = 1000;
    encrypt_mode = 1;
    password = "secret";
    Bytes data = testsupport::random_bytes(2500, 4);
    put_compressed(data.data(), static_cast<uint32_t>(data.size()));
    init_keys();
    collected.clear();
    pack_write_data(-1, 0, collect);
    ASSERT_EQ(collected.size(), data.size());
    EXPECT_NE(collected, data);
    init_keys();
    decrypt_buffer(collected.data(), static_cast<uint32_t>(collected.size()));
    EXPECT_EQ(collected, data);
}


int cleanup_marker = -1;
void mark_cleanup() {
    if (cleanup_marker >= 0) (void)!write(cleanup_marker, "c", 1);
}

TEST_F(Pack, SpillFailuresEndTheRunAfterTheCleanUp) {
    struct Case {
        const char *name;
        bool bad_dir;
        rlim_t limit;
        int code;
    };
    const Case cases[] = {
        {"spill file cannot be created", true, RLIM_INFINITY, 1},
        {"disk full on the first spill", false, 0, 14},
        {"disk full on a later spill", false, 1500, 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::string spill_dir = c.bad_dir ? tmp / "missing/dir" : tmp.path();
        Bytes data = testsupport::random_bytes(5000, 8);
        int code = testsupport::run_in_child(
            [&] {
                close(fds[0]);
                cleanup_marker = fds[1];
                pack_fatal_cleanup = mark_cleanup;
                std::snprintf(temp_dir, sizeof temp_dir, "%s", spill_dir.c_str());
                work_size = 1000;
                put_compressed(data.data(), static_cast<uint32_t>(data.size()));
            },
            c.limit);
        close(fds[1]);
        char mark = 0;
        EXPECT_EQ(read(fds[0], &mark, 1), 1);
        close(fds[0]);
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(testsupport::list_dir(tmp.path()).empty());   // no spill file left behind
    }
}

// ---------------------------------------------------------------------------
// Method choice and stored fallback
// ---------------------------------------------------------------------------

int chosen;
uint32_t engine_output;   // bytes the stand-in engine produces
void stand_in_engine(int method, uint32_t) {
    chosen = method;
    // consume the input as an encoder does, so the CRC covers the whole file
    uint8_t buf[1024];
    while (read_input(buf, sizeof buf) != 0) {
    }
    Bytes out(engine_output, 0x5A);
    put_compressed(out.data(), engine_output);
    pack_result.size = engine_output;
    pack_result.method = static_cast<uint16_t>(method);
    pack_result.version = 10;
    pack_result.flags = method == 6 ? 6 : 0;
}

TEST_F(Pack, MethodChoice) {
    pack_engine_hook = stand_in_engine;
    struct Case {
        const char *name;
        uint32_t size;
        bool text;
        int imp_text, imp_binary, shrink;
        int expect;   // 0: no engine
    };
    const Case cases[] = {
        {"empty file", 0, true, 1, 1, 1, 0},
        {"empty file without shrink", 0, true, 1, 1, 0, 0},
        {"320 text", 320, true, 1, 1, 1, 1},
        {"321 text", 321, true, 1, 1, 1, 6},
        {"320 binary", 320, false, 1, 1, 1, 1},
        {"321 binary", 321, false, 1, 1, 1, 6},
        {"text, implode for binary only", 5000, true, 0, 1, 1, 1},
        {"binary, implode for binary only", 5000, false, 0, 1, 1, 6},
        {"text, implode for text only", 5000, true, 1, 0, 1, 6},
        {"binary, implode for text only", 5000, false, 1, 0, 1, 1},
        {"no implode", 5000, false, 0, 0, 1, 1},
        {"no implode, no shrink", 5000, false, 0, 0, 0, 6},
        {"small file, no shrink", 1, true, 1, 1, 0, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = c.text ? text_of(c.size) : Bytes(c.size, 0x80);
        implode_text = c.imp_text;
        implode_binary = c.imp_binary;
        shrink_ok = c.shrink;
        engine_output = 10;
        chosen = 0;
        pack_memory_input(start_of(data), static_cast<uint32_t>(data.size()));
        pack_file(-1, c.size);
        EXPECT_EQ(chosen, c.expect);
        EXPECT_EQ(pack_result.text, c.text ? 1 : 0);
        EXPECT_EQ(~pack_result.crc, ~crc_of(data));
    }
}

TEST_F(Pack, TextClassComesFromTheFirstBlockOnly) {
    pack_engine_hook = stand_in_engine;
    Bytes data = text_of(WORK_SIZE_DEFAULT);
    Bytes binary = testsupport::random_bytes(20000, 5);
    data.insert(data.end(), binary.begin(), binary.end());
    pack_memory_input(start_of(data), static_cast<uint32_t>(data.size()));
    pack_file(-1, static_cast<uint32_t>(data.size()));
    EXPECT_EQ(pack_result.text, 1);
    EXPECT_EQ(~pack_result.crc, ~crc_of(data));
}

TEST_F(Pack, StoredWhenNotSmaller) {
    pack_engine_hook = stand_in_engine;
    work_size = 1000;
    Bytes data = testsupport::random_bytes(2500, 6);
    std::string path = tmp / "input";
    ASSERT_TRUE(testsupport::write_file(path, data));
    struct Case {
        uint32_t produced;
        int stored;
    };
    for (Case c : {Case{2499, 0}, Case{2500, 1}, Case{2501, 1}, Case{40, 0}}) {
        SCOPED_TRACE(c.produced);
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        engine_output = c.produced;
        pack_file(fd, static_cast<uint32_t>(data.size()));
        ASSERT_EQ(pack_choose_stored(static_cast<uint32_t>(data.size())), c.stored);
        if (c.stored) {
            EXPECT_EQ(spill_file.handle, -1);   // dropped as soon as storing is chosen
            EXPECT_TRUE(testsupport::list_dir(tmp.path()) == std::vector<std::string>{"input"});
        }
        collected.clear();
        pack_write_data(fd, c.stored, collect);
        if (c.stored) {
            EXPECT_EQ(collected, data);   // the file again, from its start
        } else {
            EXPECT_EQ(collected, Bytes(c.produced, 0x5A));
        }
        EXPECT_EQ(~pack_result.crc, ~crc_of(data));
        pack_close_spill();
        close(fd);
    }
}

TEST_F(Pack, EmptyFileRunsNoEngine) {
    pack_engine_hook = stand_in_engine;
    chosen = -1;
    pack_memory_input(nullptr, 0);
    int fd = open((tmp / "empty").c_str(), O_RDWR | O_CREAT, 0644);
    pack_file(fd, 0);
    EXPECT_EQ(chosen, -1);
    EXPECT_EQ(pack_result.size, 0u);
    EXPECT_EQ(~pack_result.crc, 0u);
    EXPECT_EQ(pack_choose_stored(0), 1);
    close(fd);
}

}  // namespace
