/*
 * Assembles a ZIP archive in memory from a description whose fields can also make it inconsistent
 * on purpose. The build appends local headers and bodies first, remembering each entry's sizes,
 * CRC, flags and offset, then writes the central directory from those notes and closes with the
 * end record. Encrypted bodies pass through a cipher that shares its CRC step with the checksum.
 */
#include "extractor/helper_zipwriter.h"

namespace testzip {

uint16_t dos_date(int year, int month, int day) {
    // 1 January 2025 is 45 << 9 | 1 << 5 | 1 = 0x5A21. Years before 1980 do not fit.
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

uint16_t dos_time(int hour, int minute, int second) {
    // Seconds are kept in steps of two, so an odd one is rounded down: 13:45:31 is stored as
    // 13:45:30, 0x6DAF.
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// Works on the bare register without presetting or complementing it, because the cipher keys need
// exactly that; crc32 adds both itself.
static uint32_t crc_step(uint32_t reg, uint8_t b) {
    reg ^= b;
    for (int k = 0; k < 8; ++k) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    return reg;
}

uint32_t crc32(const std::string &bytes) {
    uint32_t reg = 0xFFFFFFFFu;
    for (unsigned char c : bytes) reg = crc_step(reg, c);
    return ~reg;
}

namespace {

// Traditional ZIP encryption. The keys change with every byte, so each entry needs a fresh Cipher
// made from its password.
struct Cipher {
    uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;
    explicit Cipher(const std::string &pw) {
        for (unsigned char c : pw) update(c);
    }
    void update(uint8_t c) {
        k0 = crc_step(k0, c);
        // Each key takes in the value just computed for the one before it, so the three updates
        // must stay in this order.
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = crc_step(k2, static_cast<uint8_t>(k1 >> 24));
    }
    uint8_t stream() const {
        uint16_t t = static_cast<uint16_t>((k2 & 0xFFFF) | 2);
        return static_cast<uint8_t>((static_cast<uint32_t>(t) * (t ^ 1)) >> 8);
    }
    std::string encrypt(const std::string &plain) {
        std::string out;
        for (unsigned char c : plain) {
            // The stream byte is taken before the update, and the update uses the plain byte,
            // since a decryptor has that only after undoing the XOR.
            out.push_back(static_cast<char>(c ^ stream()));
            update(c);
        }
        return out;
    }
};

void put16(std::string &s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

}  // namespace

Entry stored(const std::string &name, const std::string &data) {
    Entry e;
    e.name = name;
    e.data = data;
    return e;
}

Built build(const Archive &a) {
    Built b;
    std::string &out = b.bytes;
    // Offsets are taken from the size of out, so they include the prefix.
    out = a.prefix;
    struct Meta {
        uint32_t crc, csize, usize, offset;
        uint16_t flags;
    };
    std::vector<Meta> meta;
    for (const Entry &e : a.entries) {
        Meta m{};
        // A CRC or size set by the test replaces the real one and may contradict the data.
        m.crc = e.crc_set ? e.crc : crc32(e.data);
        m.usize = e.usize_set ? e.usize : static_cast<uint32_t>(e.data.size());
        std::string payload = e.use_raw ? e.raw : e.data;
        m.flags = e.extra_flags;
        if (e.descriptor) m.flags |= 8;
        if (!e.password.empty()) {
            m.flags |= 1;
            std::string head = "\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA";
            head.push_back(static_cast<char>(e.descriptor ? 0x5A : (m.crc >> 16) & 0xFF));
            // The last header byte is what a reader checks the password against: the top CRC byte,
            // or the top byte of the time when a descriptor postpones the CRC.
            head.push_back(static_cast<char>(e.descriptor ? (e.time >> 8) : (m.crc >> 24)));
            Cipher c(e.password);
            std::string sealed = c.encrypt(head);   // the header first: the keys run on
            sealed += c.encrypt(payload);
            payload = sealed;
        }
        // Measured after encryption, so the 12 header bytes count: 5 bytes of data give 17.
        m.csize = static_cast<uint32_t>(payload.size());
        m.offset = static_cast<uint32_t>(out.size());
        b.local_offsets.push_back(m.offset);
        const std::string &lname = e.local_name.empty() ? e.name : e.local_name;
        put32(out, 0x04034B50);
        put16(out, e.version_needed);
        put16(out, m.flags);
        put16(out, e.method);
        put16(out, e.time);
        put16(out, e.date);
        // With a descriptor these three fields are zero here, and the real values follow the body.
        put32(out, e.descriptor ? 0 : m.crc);
        put32(out, e.descriptor ? 0 : m.csize);
        put32(out, e.descriptor ? 0 : m.usize);
        put16(out, static_cast<uint32_t>(lname.size()));
        put16(out, static_cast<uint32_t>(e.extra.size()));
        out += lname;
        out += e.extra;
        out += payload;
        if (e.descriptor) {
            put32(out, 0x08074B50);
            put32(out, m.crc);
            put32(out, m.csize);
            put32(out, m.usize);
        }
        meta.push_back(m);
    }
    b.central_offset = static_cast<uint32_t>(out.size());
    std::vector<size_t> order;
    for (size_t i = 0; i < a.entries.size(); ++i) order.push_back(i);
    // Only the directory order changes; meta is still indexed by the entry's original position, so
    // each record keeps its own offset.
    if (a.central_reversed) order = std::vector<size_t>(order.rbegin(), order.rend());
    for (size_t i : order) {
        const Entry &e = a.entries[i];
        const Meta &m = meta[i];
        put32(out, 0x02014B50);
        put16(out, e.version_made);
        put16(out, e.version_needed);
        put16(out, m.flags);
        put16(out, e.method);
        put16(out, e.time);
        put16(out, e.date);
        put32(out, m.crc);
        put32(out, m.csize);
        put32(out, m.usize);
        put16(out, static_cast<uint32_t>(e.name.size()));
        put16(out, static_cast<uint32_t>(e.extra.size()));
        put16(out, static_cast<uint32_t>(e.comment.size()));
        put16(out, 0);
        put16(out, 0);
        put32(out, e.ext_attr);
        // The sum is made in signed 64 bits so that a negative shift works. Only the written field
        // moves; the offsets returned in Built stay the true ones.
        put32(out, static_cast<uint32_t>(static_cast<int64_t>(m.offset) + a.offset_shift));
        out += e.name;
        out += e.extra;
        out += e.comment;
    }
    // Must be taken before the end record is appended, or that record would be counted in.
    uint32_t central_size = static_cast<uint32_t>(out.size()) - b.central_offset;
    b.end_offset = static_cast<uint32_t>(out.size());
    // A negative override means the real number of entries; 0 is a valid false count.
    uint32_t count = a.count_override >= 0 ? static_cast<uint32_t>(a.count_override)
                                           : static_cast<uint32_t>(a.entries.size());
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, central_size);
    put32(out, static_cast<uint32_t>(static_cast<int64_t>(b.central_offset) + a.offset_shift));
    put16(out, static_cast<uint32_t>(a.comment.size()));
    out += a.comment;
    return b;
}

}  // namespace testzip
