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
#include <memory>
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
    // Lends only its address: the size passed with it is 0, so the byte's value plays no part.
    static const uint8_t none = 0;
    return b.empty() ? &none : b.data();
}
using testsupport::TempDir;

// Gives the running CRC register, started at all ones and without the final inversion, which is
// the form pk.result.crc holds. An empty buffer therefore gives 0xFFFFFFFF, whose complement is
// the finished CRC of 0.
uint32_t crc_of(const uint8_t *p, size_t n) { return CALC_CRC(p, n, 0xFFFFFFFFu); }
uint32_t crc_of(const Bytes &b) { return crc_of(b.data(), b.size()); }

// ---------------------------------------------------------------------------
// Text test
// ---------------------------------------------------------------------------

Bytes text_of(size_t n) {
    Bytes b(n);
    // The phrase is 21 characters long with its CR LF, so the index wraps before the literal's
    // terminating NUL and no NUL enters the text.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>("the quick brown fox\r\n"[i % 21]);
    return b;
}

// Plain text with `count` copies of byte v placed every `step` bytes from `from`.
Bytes with_bytes(size_t n, uint8_t v, size_t count, size_t from = 0, size_t step = 10) {
    // Nothing checks the positions: from + (count - 1) * step must stay below n. For 250 bytes and
    // 25 copies at the default step, the last one lands at 240.
    Bytes b = text_of(n);
    for (size_t k = 0; k < count; ++k) b[from + k * step] = v;
    return b;
}

// The limits fit a weighted sum that makes the sample non-text once it reaches 256. Ctrl-Z counts
// 10, so 25 of them give 250 and 26 give 260; 0x80 counts 2, so 127 give 254 and 128 give 256;
// 0x01 counts 1. NUL and 0xB5 add nothing, however many there are.
TEST(IsText, WeightsAndSample) {
    struct Case {
        const char *name;
        Bytes buf;
        int expect;
    };
    Bytes odd_last = text_of(2047);
    odd_last[2046] = 0x1A;  // never looked at: only whole pairs count
    Bytes odd_heavy = text_of(2047);
    // The 26 positions run from 2045 down to 1795. Index 2045 is the second byte of the last whole
    // pair, and without it the weight would be 250 and the buffer would still pass as text.
    for (int i = 0; i < 26; ++i) odd_heavy[2045 - i * 10] = 0x1A;
    // The edge cases put their last or first heavy byte exactly on a sample boundary with just
    // enough weight to tip the result. At the sample's end, 128 bytes run from 12033 to 12287 for
    // a weight of 256; losing the one at 12287 would leave 254.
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
        {"12288, heavy just before the sample", with_bytes(12288, 0xFF, 200, 10239 - 199 * 2, 2),
         1},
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
    void SetUp() override { reset(WORK_SIZE_DEFAULT); }
    // A test may leave its spill file open, above all when an assertion ends it early, so the
    // descriptor is given back here.
    void TearDown() override { pack_close_spill(pk); }
    // A fresh Packer with buffers of `size` bytes and the default options.
    void reset(uint32_t size) {
        // This frees the previous buffers, so pk must not be used again until pack_reset below has
        // tied it to the new ones.
        bufs = std::make_unique<PackBuffers>(size);
        // Drops whatever options an earlier case changed; temp_dir has to be set again afterwards,
        // and before pack_reset receives the options.
        opt = PackOptions{};
        opt.temp_dir = tmp.path();
        pack_reset(pk, opt, *bufs);
    }
    // Declared first and so destroyed last: the directory outlives the Packer, and the buffers,
    // declared before pk, outlive it too.
    TempDir tmp;
    std::unique_ptr<PackBuffers> bufs;
    PackOptions opt;
    Packer pk;
    PackEngines engines;
};

// With 1000-byte buffers the 2600 bytes arrive as blocks of 1000, 1000 and 600. The first read
// takes 300, and each later request for 700 gets what is left of the current block at most: 700,
// then 700 and 300, then 600.
TEST_F(Pack, InputComesInBlocksAndTheCrcCoversEachWholeBlock) {
    reset(1000);
    Bytes data = testsupport::random_bytes(2600, 1);
    pack_memory_input(pk, start_of(data), static_cast<uint32_t>(data.size()));
    uint8_t dst[700];
    std::vector<uint32_t> got;
    Bytes all;
    uint32_t n = read_input(pk, dst, 300);
    ASSERT_EQ(n, 300u);
    // the whole first block counts at once
    EXPECT_EQ(pk.result.crc, crc_of(data.data(), 1000));
    got.push_back(n);
    all.insert(all.end(), dst, dst + n);
    while ((n = read_input(pk, dst, 700)) != 0) {
        got.push_back(n);
        all.insert(all.end(), dst, dst + n);
    }
    // a hand-out never crosses a block boundary
    EXPECT_EQ(got, (std::vector<uint32_t>{300, 700, 700, 300, 600}));
    EXPECT_EQ(all, data);
    EXPECT_EQ(pk.result.crc, crc_of(data));
    // Reading past the end keeps returning 0, so an encoder may ask again after it has seen the
    // end.
    EXPECT_EQ(read_input(pk, dst, 10), 0u);
}

// ---------------------------------------------------------------------------
// Pack buffer and spill file
// ---------------------------------------------------------------------------

Bytes collected;
// The output callback has no context argument, so the bytes gather in a global. Each test clears
// it before calling pack_write_data, or the output of an earlier case would come first.
void collect(const uint8_t *p, uint32_t n) { collected.insert(collected.end(), p, p + n); }

// The totals lie around one full buffer. At 999 everything stays in memory; at 1000 the buffer is
// spilled as soon as it is full and is left empty; 1001 leaves 1 byte in it and 3500 leaves 500.
TEST_F(Pack, OverflowGoesToTheSpillFileByteForByte) {
    for (uint32_t total : {999u, 1000u, 1001u, 3500u}) {
        SCOPED_TRACE(total);
        reset(1000);
        Bytes data = testsupport::random_bytes(total, total);
        size_t pos = 0;
        // Chunks grow as 1, 4, 13, 40, 121, 364, 1093, so they cover pieces that fit, pieces that
        // cross a buffer end and pieces larger than a buffer. For 3500 bytes, the seventh runs
        // from 543 to 1636 and the last from there across both 2000 and 3000.
        for (uint32_t step = 1; pos < data.size(); step = step * 3 + 1) {
            uint32_t n = std::min<uint32_t>(step, static_cast<uint32_t>(data.size() - pos));
            put_compressed(pk, data.data() + pos, n);
            pos += n;
        }
        EXPECT_EQ(pk.spill != -1, total >= 1000);
        EXPECT_EQ(static_cast<uint32_t>(pk.pack_ptr - pk.pack_buf), total % 1000);
        EXPECT_EQ(pk.status, PACK_OK);
        collected.clear();
        // The arguments after pk are the input descriptor, the stored flag and the cipher.
        // Compressed data comes from the spill file and the pack buffer, so no input descriptor is
        // needed here.
        pack_write_data(pk, -1, 0, 0, collect);
        EXPECT_EQ(collected, data);
        if (pk.spill != -1) {
            struct stat st {};
            ASSERT_EQ(fstat(pk.spill, &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(st.st_nlink, 0u);  // no name, even while it is in use
        }
        EXPECT_TRUE(testsupport::list_dir(tmp.path()).empty());
        pack_close_spill(pk);
        EXPECT_EQ(pk.spill, -1);
        EXPECT_TRUE(testsupport::list_dir(tmp.path()).empty());
    }
}

// The 2500 bytes leave two full buffers in the spill file and 500 bytes in memory. Decrypting them
// in one call succeeds only if the key state carried over from piece to piece and the pieces came
// out in order.
TEST_F(Pack, EncryptedDataIsTheKeyStreamRunningOn) {
    reset(1000);
    Bytes data = testsupport::random_bytes(2500, 4);
    put_compressed(pk, data.data(), static_cast<uint32_t>(data.size()));
    crypt_keys keys;
    init_keys(keys, "secret");
    collected.clear();
    // The lambda captures nothing, so it can serve as a plain function; the keys reach it through
    // the untyped pointer beside it, and it encrypts the buffer in place.
    const PackCipher traditional = {[](void *k, uint8_t *b, uint32_t n) {
                                        encrypt_buffer(*static_cast<crypt_keys *>(k), b, n);
                                    },
                                    &keys};
    pack_write_data(pk, -1, 0, &traditional, collect);
    ASSERT_EQ(collected.size(), data.size());
    EXPECT_NE(collected, data);
    // Encrypting has advanced the keys, so they must be set up from the password again before
    // decrypting from the first byte.
    init_keys(keys, "secret");
    decrypt_buffer(keys, collected.data(), static_cast<uint32_t>(collected.size()));
    EXPECT_EQ(collected, data);
}

// A spill file that cannot be created or written is a status for the caller,
// not an end of the program; the encoders then see the end of their input.
TEST_F(Pack, SpillFailuresAreReportedAsStatus) {
    struct Case {
        const char *name;
        bool bad_dir;
        rlim_t limit;
        int status;
    };
    // A limit of 0 fails the first 1000-byte spill; 1500 lets that one through and leaves room for
    // only half of the second.
    const Case cases[] = {
        {"spill file cannot be created", true, RLIM_INFINITY, PACK_SPILL_NOT_CREATED},
        {"disk full on the first spill", false, 0, PACK_SPILL_SHORT_WRITE},
        {"disk full on a later spill", false, 1500, PACK_SPILL_SHORT_WRITE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = testsupport::random_bytes(5000, 8);
        // Each case runs in a child so that its limit does not touch the other tests. Failures are
        // told by exit code: 90 to 92 mark a broken step, and otherwise the code is the Packer's
        // status. Leaving by _exit skips destructors, so the child does not clean up the fixture's
        // directory.
        int code = testsupport::run_in_child(
            [&] {
                reset(1000);
                opt.temp_dir = c.bad_dir ? tmp / "missing/dir" : tmp.path();
                // The reset above used the ordinary directory, so the Packer is set up again with
                // the changed options.
                pack_reset(pk, opt, *bufs);
                pack_memory_input(pk, data.data(), static_cast<uint32_t>(data.size()));
                uint8_t in[1000];
                // Loads the first block and takes 10 bytes, leaving 990 on hand when the spill
                // fails. The later reads get those once and then 0, although 4000 bytes of input
                // were never loaded.
                if (read_input(pk, in, 10) != 10) _exit(90);
                put_compressed(pk, data.data(), static_cast<uint32_t>(data.size()));
                put_compressed(pk, data.data(), 10);  // the pack buffer still takes bytes
                // The 5000 bytes before were exactly five buffers, so the pointer was back at the
                // start and the 10 new bytes are all the buffer holds.
                if (pk.pack_ptr != pk.pack_buf + 10) _exit(91);
                // the input path ends at the failure
                if (read_input(pk, in, 1000) == 0 || read_input(pk, in, 1000) != 0) _exit(92);
                pack_close_spill(pk);
                _exit(pk.status);
            },
            c.limit);
        EXPECT_EQ(code, c.status);
        EXPECT_TRUE(testsupport::list_dir(tmp.path()).empty());  // no spill file left behind
    }
}

// ---------------------------------------------------------------------------
// Method choice and stored fallback
// ---------------------------------------------------------------------------

int chosen;
uint32_t engine_output;  // bytes the stand-in engine produces
// Takes an encoder's place through engine_hook and records the method it was called with. It fills
// in the result fields itself, while the CRC builds up as a side effect of read_input.
void stand_in_engine(Packer &pk, int method, uint64_t) {
    chosen = method;
    // consume the input as an encoder does, so the CRC covers the whole file
    uint8_t buf[1024];
    while (read_input(pk, buf, sizeof buf) != 0) {
    }
    // A constant fill lets a test tell engine output from the input file's own bytes.
    Bytes out(engine_output, 0x5A);
    put_compressed(pk, out.data(), engine_output);
    pk.result.size = engine_output;
    pk.result.method = static_cast<uint16_t>(method);
    pk.result.version = 10;
    pk.result.flags = method == 6 ? 6 : 0;
}

// The table fits this order of decisions: an empty file or store_only runs no engine; up to 320
// bytes takes method 1 if shrink is allowed; then method 6 if implode is on for the file's class;
// then method 1 if shrink is allowed; and method 6 when neither is.
TEST_F(Pack, MethodChoice) {
    struct Case {
        const char *name;
        uint32_t size;
        bool text;
        int imp_text, imp_binary, shrink, store_only;
        int expect;  // 0: no engine
    };
    const Case cases[] = {
        {"empty file", 0, true, 1, 1, 1, 0, 0},
        {"empty file without shrink", 0, true, 1, 1, 0, 0, 0},
        {"320 text", 320, true, 1, 1, 1, 0, 1},
        {"321 text", 321, true, 1, 1, 1, 0, 6},
        {"320 binary", 320, false, 1, 1, 1, 0, 1},
        {"321 binary", 321, false, 1, 1, 1, 0, 6},
        {"text, implode for binary only", 5000, true, 0, 1, 1, 0, 1},
        {"binary, implode for binary only", 5000, false, 0, 1, 1, 0, 6},
        {"text, implode for text only", 5000, true, 1, 0, 1, 0, 6},
        {"binary, implode for text only", 5000, false, 1, 0, 1, 0, 1},
        {"no implode", 5000, false, 0, 0, 1, 0, 1},
        {"no implode, no shrink", 5000, false, 0, 0, 0, 0, 6},
        {"small file, no shrink", 1, true, 1, 1, 0, 0, 6},
        {"store only, text", 5000, true, 1, 1, 1, 1, 0},
        {"store only, binary over several blocks", 200000, false, 1, 1, 1, 1, 0},
        {"store only, no shrink", 5000, false, 0, 0, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fill of 0x80 is non-text even at the smallest binary size: 320 bytes of weight 2 give
        // 640, well over 256.
        Bytes data = c.text ? text_of(c.size) : Bytes(c.size, 0x80);
        opt.implode_text = c.imp_text;
        opt.implode_binary = c.imp_binary;
        opt.shrink_ok = c.shrink;
        opt.store_only = c.store_only;
        pack_reset(pk, opt, *bufs);
        pk.engine_hook = stand_in_engine;
        engine_output = 10;
        // Zero is not a method the hook can be given here, so finding it afterwards shows that no
        // engine ran.
        chosen = 0;
        pack_memory_input(pk, start_of(data), static_cast<uint32_t>(data.size()));
        const int method = pack_file(pk, engines, -1, c.size);
        EXPECT_EQ(method, c.expect);
        EXPECT_EQ(chosen, c.expect);
        EXPECT_EQ(pk.result.text, c.text ? 1 : 0);
        // This holds for the rows without an engine as well: pack_file itself must then read the
        // input to its end, 200000 bytes in the longest row.
        EXPECT_EQ(~pk.result.crc, ~crc_of(data));
        // no encoder: stored, whatever the sizes
        if (c.expect == 0) {
            EXPECT_EQ(pack_choose_stored(pk, method, c.size), 1);
            collected.clear();
            pack_write_data(pk, -1, 1, 0, collect);
            EXPECT_EQ(collected, data);
        }
    }
}

TEST_F(Pack, TextClassComesFromTheFirstBlockOnly) {
    pk.engine_hook = stand_in_engine;
    // SetUp made the buffers this size, so the text fills the first block exactly and the random
    // bytes begin with the next one.
    Bytes data = text_of(WORK_SIZE_DEFAULT);
    Bytes binary = testsupport::random_bytes(20000, 5);
    data.insert(data.end(), binary.begin(), binary.end());
    pack_memory_input(pk, start_of(data), static_cast<uint32_t>(data.size()));
    pack_file(pk, engines, -1, static_cast<uint32_t>(data.size()));
    EXPECT_EQ(pk.result.text, 1);
    EXPECT_EQ(~pk.result.crc, ~crc_of(data));
}

// Stored data is the file as checksummed: from in_buf when the file was one
// block, otherwise the file read again from its start.
TEST_F(Pack, StoredWhenNotSmaller) {
    struct Case {
        uint32_t size;
        uint32_t produced;
        int stored;
    };
    // Storing wins a tie: 2499 of 2500 stays compressed, 2500 does not. The sizes 900 and 1000 fit
    // one input block and 2500 needs three, which covers both sources of stored data; an output of
    // 40 bytes never spills.
    for (Case c : {Case{2500, 2499, 0}, Case{2500, 2500, 1}, Case{2500, 2501, 1}, Case{2500, 40, 0},
                   Case{900, 900, 1}, Case{1000, 1000, 1}}) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.produced);
        reset(1000);
        Bytes data = testsupport::random_bytes(c.size, 6);
        std::string path = tmp / "input";
        ASSERT_TRUE(testsupport::write_file(path, data));
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        pk.engine_hook = stand_in_engine;
        engine_output = c.produced;
        const int method = pack_file(pk, engines, fd, c.size);
        ASSERT_EQ(pack_choose_stored(pk, method, c.size), c.stored);
        if (c.stored) {
            EXPECT_EQ(pk.spill, -1);  // dropped as soon as storing is chosen
            EXPECT_TRUE(testsupport::list_dir(tmp.path()) == std::vector<std::string>{"input"});
        }
        collected.clear();
        // The descriptor must still be open here: pack_file has read it to the end, and a stored
        // file of several blocks is read through it a second time.
        pack_write_data(pk, fd, c.stored, 0, collect);
        if (c.stored) {
            EXPECT_EQ(collected, data);  // the file again, from its start
        } else {
            EXPECT_EQ(collected, Bytes(c.produced, 0x5A));
        }
        EXPECT_EQ(~pk.result.crc, ~crc_of(data));
        // Still needed when the compressed form was kept: with 2499 bytes produced, the spill file
        // is open until now.
        pack_close_spill(pk);
        close(fd);
    }
}

TEST_F(Pack, EmptyFileRunsNoEngine) {
    pk.engine_hook = stand_in_engine;
    // The hook would overwrite this with a method number, so -1 surviving proves it was never
    // called.
    chosen = -1;
    int fd = open((tmp / "empty").c_str(), O_RDWR | O_CREAT, 0644);
    const int method = pack_file(pk, engines, fd, 0);
    EXPECT_EQ(method, PACK_NONE);
    EXPECT_EQ(chosen, -1);
    EXPECT_EQ(pk.result.size, 0u);
    // With no bytes read, the register still has its all-ones start value, and its complement is
    // 0.
    EXPECT_EQ(~pk.result.crc, 0u);
    EXPECT_EQ(pack_choose_stored(pk, method, 0), 1);
    close(fd);
}

}  // namespace
