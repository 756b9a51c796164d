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
#include "support/decode_memory.h"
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
    Bytes data;  // the entry's data as written after the local header
};

Packed pack(const TempDir &t, const Bytes &content, const PackOptions &opt, PackEngines &engines) {
    std::string path = t / "input";
    testsupport::write_file(path, content);
    int fd = open(path.c_str(), O_RDONLY);
    Packed p{};
    PackBuffers bufs;
    Packer pk;
    pack_reset(pk, opt, bufs);
    const int method = pack_file(pk, engines, fd, static_cast<uint32_t>(content.size()));
    p.spilled = pk.spill != -1;
    p.stored = pack_choose_stored(pk, method, static_cast<uint32_t>(content.size()));
    p.result = pk.result;
    collected.clear();
    pack_write_data(pk, fd, p.stored, 0, collect);
    p.data = collected;
    pack_close_spill(pk);
    close(fd);
    return p;
}

Bytes unpack(const Packed &p, uint32_t usize) {
    static testsupport::MemoryDecoder decoder;
    decoder.run(p.stored ? 0 : p.result.method, p.result.flags, p.data, usize);
    EXPECT_EQ(decoder.crc(), p.result.crc);
    return decoder.out;
}

class PackWithEngines : public ::testing::Test {
protected:
    void SetUp() override { opt.temp_dir = tmp.path(); }
    Packed pack(const Bytes &content) { return ::pack(tmp, content, opt, engines); }
    TempDir tmp;
    PackOptions opt;
    PackEngines engines;
};

TEST_F(PackWithEngines, MethodByDefaultAndRoundTrip) {
    struct Case {
        const char *name;
        Bytes content;
        int stored;
        int method;  // when not stored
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
        Packed p = pack(c.content);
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

TEST_F(PackWithEngines, LargeOutputPassesThroughTheSpillFile) {
    // Shrink only, on text large enough that its compressed form is larger
    // than one pack buffer.
    opt.implode_text = opt.implode_binary = 0;
    Bytes content = testsupport::text_bytes(400000, 9);
    Packed p = pack(content);
    ASSERT_EQ(p.stored, 0);
    EXPECT_EQ(p.result.method, 1);
    EXPECT_TRUE(p.spilled);
    EXPECT_GT(p.data.size(), WORK_SIZE_DEFAULT);
    EXPECT_EQ(unpack(p, static_cast<uint32_t>(content.size())), content);
}

TEST_F(PackWithEngines, WithoutShrinkEverythingIsImploded) {
    opt.shrink_ok = 0;
    opt.implode_text = opt.implode_binary = 0;
    Bytes content = testsupport::text_bytes(3000, 4);
    Packed p = pack(content);
    ASSERT_EQ(p.stored, 0);
    EXPECT_EQ(p.result.method, 6);
    EXPECT_EQ(unpack(p, static_cast<uint32_t>(content.size())), content);
}

// A worker's encoders serve one file after another: what an earlier file
// left in their tables never shows. Each file of a mixed sequence, packed by
// one set of engines, gives the bytes of a fresh set, in every order.
TEST_F(PackWithEngines, EnginesKeepNothingFromTheFileBefore) {
    const Bytes files[] = {
        testsupport::text_bytes(200000, 11),  // 8K Implode over several blocks
        testsupport::random_bytes(5000, 12),  // stored
        testsupport::text_bytes(3000, 13),    // 4K Implode
        Bytes(70000, 0),                      // runs
        testsupport::text_bytes(300, 14),     // Shrink
    };
    const PackOptions shrink_only = [&] {
        PackOptions o = opt;
        o.implode_text = o.implode_binary = 0;
        return o;
    }();
    for (const PackOptions &o : {opt, shrink_only}) {
        std::vector<Packed> fresh;
        for (const Bytes &f : files) {
            PackEngines own;
            fresh.push_back(::pack(tmp, f, o, own));
        }
        for (int round = 0; round < 2; ++round) {
            for (size_t k = 0; k < std::size(files); ++k) {
                const size_t i = round == 0 ? k : std::size(files) - 1 - k;
                SCOPED_TRACE(testing::Message() << "round " << round << " file " << i);
                const Packed p = ::pack(tmp, files[i], o, engines);
                EXPECT_EQ(p.data, fresh[i].data);
                EXPECT_EQ(p.result.method, fresh[i].result.method);
            }
        }
    }
}

}  // namespace
