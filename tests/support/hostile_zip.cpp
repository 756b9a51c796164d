// The test-only writer of hostile_zip.h.
#include "support/hostile_zip.h"

#include "support/zipbuild.h"

namespace hostile {
namespace {

// Appends the low bytes of v, lowest first, and drops the rest: put(s, 0x12345, 2) adds 45 23. A
// value too wide for its field is therefore cut without notice. bytes may be at most 8, since a
// shift by 64 bits is undefined.
void put(std::string &s, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

// Overwrites two bytes in place, low byte first, and leaves the length alone; at + 1 must lie
// inside s. Bits of v above the 16th are ignored.
void patch16(std::string &s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// The low half goes first, so 0x04034B50 becomes 50 4B 03 04, the same order as put.
void patch32(std::string &s, size_t at, uint32_t v) {
    patch16(s, at, v & 0xFFFF);
    patch16(s, at + 2, v >> 16);
}

// Local headers and data go straight into the output while the central headers gather in a string
// of their own, because the directory has to follow the last entry.
Built make(const std::vector<Item> &items, const Options &o) {
    Built b;
    std::string central;
    const uint16_t version = o.version ? o.version : (o.zip64_entries || o.zip64_end) ? 45 : 10;
    for (const Item &it : items) {
        // The offset written in the archive counts base, while local_at holds an index into bytes:
        // with base 100 the first entry has offset 100 and local_at 0.
        const uint64_t offset = o.base + b.bytes.size();
        const uint32_t crc = testzip::crc32(it.data);
        b.local_at.push_back(b.bytes.size());
        put(b.bytes, 0x04034B50, 4);
        put(b.bytes, version, 2);
        put(b.bytes, 0, 2);  // flags
        put(b.bytes, 0, 2);  // stored
        put(b.bytes, 0x6000, 2);
        put(b.bytes, 0x5521, 2);
        put(b.bytes, crc, 4);
        std::string local_extra;
        if (o.zip64_entries) {
            put(local_extra, 1, 2);
            // 16 is the two 8-byte sizes that follow. The central field below has 24, as it also
            // carries the header offset.
            put(local_extra, 16, 2);
            put(local_extra, it.data.size(), 8);
            put(local_extra, it.data.size(), 8);
            put(b.bytes, 0xFFFFFFFFu, 4);
            put(b.bytes, 0xFFFFFFFFu, 4);
        } else {
            put(b.bytes, it.data.size(), 4);
            put(b.bytes, it.data.size(), 4);
        }
        put(b.bytes, it.name.size(), 2);
        put(b.bytes, local_extra.size(), 2);
        b.bytes += it.name + local_extra + it.data;

        std::string extra;
        if (o.zip64_entries) {
            put(extra, 1, 2);
            put(extra, 24, 2);
            put(extra, it.data.size(), 8);  // original size
            put(extra, it.data.size(), 8);  // compressed size
            put(extra, offset, 8);          // local header
        }
        // Relative to the directory for now; cd_at is added once the entries are written and the
        // directory's place is known.
        b.central_at.push_back(central.size());
        put(central, 0x02014B50, 4);
        put(central, version, 2);
        put(central, version, 2);
        put(central, 0, 2);
        put(central, 0, 2);
        put(central, 0x6000, 2);
        put(central, 0x5521, 2);
        put(central, crc, 4);
        const uint64_t size32 = o.zip64_entries ? 0xFFFFFFFFu : it.data.size();
        put(central, size32, 4);
        put(central, size32, 4);
        put(central, it.name.size(), 2);
        put(central, extra.size(), 2);
        put(central, 0, 2);  // comment
        put(central, 0, 2);  // disk
        put(central, 0, 2);  // internal attributes
        put(central, 0x20, 4);
        put(central, o.zip64_entries ? 0xFFFFFFFFu : offset, 4);
        central += it.name + extra;
    }
    b.cd_at = b.bytes.size();
    for (size_t &c : b.central_at) c += b.cd_at;
    b.bytes += central;
    // Added as signed numbers, so that a negative delta lowers the count. One item with delta -2
    // wraps to all ones, which the 2-byte field shows as 0xFFFF.
    const uint64_t count =
        static_cast<uint64_t>(static_cast<int64_t>(items.size()) + o.count_delta);
    if (o.zip64_end) {
        // Taken before the record's signature is written, as the locator below must point at its
        // first byte.
        const uint64_t end64_at = o.base + b.bytes.size();
        put(b.bytes, 0x06064B50, 4);
        // The size of the record after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44. It must change if
        // fields are added.
        put(b.bytes, 44, 8);
        put(b.bytes, 45, 2);
        put(b.bytes, 45, 2);
        put(b.bytes, 0, 4);
        put(b.bytes, 0, 4);
        put(b.bytes, count, 8);
        put(b.bytes, count, 8);
        put(b.bytes, central.size(), 8);
        put(b.bytes, o.base + b.cd_at, 8);
        put(b.bytes, 0x07064B50, 4);
        put(b.bytes, 0, 4);
        put(b.bytes, end64_at, 8);
        put(b.bytes, 1, 4);
    }
    b.end_at = b.bytes.size();
    put(b.bytes, 0x06054B50, 4);
    put(b.bytes, 0, 4);
    const uint64_t count16 = o.zip64_end ? 0xFFFF : count;
    put(b.bytes, count16, 2);
    put(b.bytes, count16, 2);
    put(b.bytes, o.zip64_end ? 0xFFFFFFFFu : central.size(), 4);
    put(b.bytes, o.zip64_end ? 0xFFFFFFFFu : o.base + b.cd_at, 4);
    put(b.bytes, o.comment.size(), 2);
    b.bytes += o.comment;
    return b;
}

}  // namespace hostile
