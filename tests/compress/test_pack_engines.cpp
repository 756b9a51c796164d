// The compression step with the real encoders: the method chosen for files
// of the boundary sizes, the stored fallback, and round trips of the entry's
// data (spill file and pack buffer) through the decoders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/fileio.h"
#include "compress/pack.h"
#include "decompress/explode.h"
#include "decompress/io.h"
#include "decompress/unshrink.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::TempDir;

Bytes collected;
void collect(const uint8_t *p, uint32_t n) { collected.insert(collected.end(), p, p + n); }

struct Packed {
    int stored;
    bool spilled;
    PackResult result;
    Bytes data;   // the entry's data as written after the local header
};

Packed pack(const TempDir &t, const Bytes &content) {
    std::string path = t / "input";
    testsupport::write_file(path, content);
    int fd = open(path.c_str(), O_RDONLY);
    Packed p{};
    pack_file(fd, static_cast<uint32_t>(content.size()));
    p.spilled = spill_file.handle != -1;
    p.stored = pack_choose_stored(static_cast<uint32_t>(content.size()));
    p.result = pack_result;
    collected.clear();
    pack_write_data(fd, p.stored, collect);
    p.data = collected;
    pack_close_spill();
    close(fd);
    return p;
}

Bytes unpack(const Packed &p, uint32_t usize) {
    io_buffers_init();
    Bytes out;
    static const uint8_t none = 0;
    io_memory_input(p.data.empty() ? &none : p.data.data(), static_cast<uint32_t>(p.data.size()));
    io_capture_output(&out);
    crc = 0xFFFFFFFFu;
    const uint32_t csize = static_cast<uint32_t>(p.data.size());
    if (p.stored) {
        unstore(csize, usize);
    } else if (p.result.method == 1) {
        unsquish(csize, usize);
    } else {
        explode_file(p.result.flags, csize, usize);
    }
    io_capture_output(nullptr);
    io_memory_input(nullptr, 0);
    EXPECT_EQ(crc, p.result.crc);
    return out;
}

class PackEngines : public ::testing::Test {
protected:
    void SetUp() override {
        pack_buffers_init();
        work_size = WORK_SIZE_DEFAULT;
        std::snprintf(temp_dir, sizeof temp_dir, "%s", tmp.path().c_str());
        spill_file.handle = -1;
        implode_text = implode_binary = shrink_ok = 1;
        encrypt_mode = 0;
        pack_engine_hook = nullptr;
    }
    TempDir tmp;
};

TEST_F(PackEngines, MethodByDefaultAndRoundTrip) {
    struct Case {
        const char *name;
        Bytes content;
        int stored;
        int method;   // when not stored
    };
    Bytes big_text = testsupport::text_bytes(600000, 3);
    const Case cases[] = {
        {"empty", {}, 1, 0},
        {"one byte", {'x'}, 1, 0},
        {"320 bytes of text", testsupport::text_bytes(320, 1), 0, 1},
        {"321 bytes of text", testsupport::text_bytes(321, 1), 0, 6},
        {"random data", testsupport::random_bytes(100000, 2), 1, 0},
        {"text over several input blocks", big_text, 0, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Packed p = pack(tmp, c.content);
        EXPECT_EQ(p.stored, c.stored);
        if (!c.stored) {
            EXPECT_EQ(p.result.method, c.method);
            EXPECT_EQ(p.data.size(), p.result.size);
        } else {
            EXPECT_EQ(p.data, c.content);
        }
        EXPECT_EQ(~p.result.crc, ~CALC_CRC(c.content.data(), c.content.size(), 0xFFFFFFFFu));
        EXPECT_EQ(unpack(p, static_cast<uint32_t>(c.content.size())), c.content);
        EXPECT_EQ(testsupport::list_dir(tmp.path()), std::vector<std::string>{"input"});
    }
}

TEST_F(PackEngines, LargeOutputPassesThroughTheSpillFile) {
    // Shrink only, on text large enough that its compressed form is larger
    // than one pack buffer.
    implode_text = implode_binary = 0;
    Bytes content = testsupport::text_bytes(400000, 9);
    Packed p = pack(tmp, content);
    ASSERT_EQ(p.stored, 0);
    EXPECT_EQ(p.result.method, 1);
    EXPECT_TRUE(p.spilled);
    EXPECT_GT(p.data.size(), WORK_SIZE_DEFAULT);
    EXPECT_EQ(unpack(p, static_cast<uint32_t>(content.size())), content);
}

TEST_F(PackEngines, WithoutShrinkEverythingIsImploded) {
    shrink_ok = 0;
    implode_text = implode_binary = 0;
    Bytes content = testsupport::text_bytes(3000, 4);
    Packed p = pack(tmp, content);
    ASSERT_EQ(p.stored, 0);
    EXPECT_EQ(p.result.method, 6);
    EXPECT_EQ(unpack(p, static_cast<uint32_t>(content.size())), content);
}

}  // namespace
