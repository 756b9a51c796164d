/*
 * Builds ZIP archives in memory, appending each header field to a string in little-endian order.
 * For each entry, build() first has prepare() settle CRC, sizes, flags and the possibly encrypted
 * payload, then writes the local part and remembers where it landed. A second pass over those
 * saved results writes the central directory, after which come the ZIP64 records, if wanted, and
 * the end record. Optional overrides replace single values at the moment they are settled or
 * written, so a damaged field leaves the surrounding layout consistent.
 */
#include "support/zipbuild.h"

namespace testzip {

// Packs the years since 1980 into the top 7 bits, the month into 4 and the day into 5, so years
// 1980 to 2107 fit. 2021-06-15 gives 41, 6 and 15, packed as 0x52CF.
uint16_t dos_date(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Five bits of hours, six of minutes and five of seconds in steps of two: 12:34:56 gives 0x645C,
// and 12:34:57 gives the same.
uint16_t dos_time(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// Feeds one byte into the register, lowest bit first. The inversions before and after belong to
// crc32(), because Cipher runs this step on its keys without them.
static uint32_t crc_step(uint32_t reg, uint8_t b) {
    reg ^= b;
    for (int k = 0; k < 8; ++k) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    return reg;
}

// Starts from all ones and inverts the result, so an empty string gives 0.
uint32_t crc32(const std::string &bytes) {
    uint32_t reg = 0xFFFFFFFFu;
    for (unsigned char c : bytes) reg = crc_step(reg, c);
    return ~reg;
}

// Writes the low 16 bits and drops the rest: 500 becomes the bytes F4 01.
void put16(std::string &s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

void put64(std::string &s, uint64_t v) {
    put32(s, static_cast<uint32_t>(v));
    put32(s, static_cast<uint32_t>(v >> 32));
}

// The casts to uint8_t matter where char is signed: a byte of 0x80 or more would otherwise extend
// its sign over the upper bits.
uint32_t get16(const std::string &s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1]))
                                             << 8;
}

uint32_t get32(const std::string &s, size_t at) { return get16(s, at) | get16(s, at + 2) << 16; }

// Overwrites in place without changing the length, so offsets reported by build() stay valid
// afterwards.
void patch16(std::string &s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void patch32(std::string &s, size_t at, uint32_t v) {
    patch16(s, at, v & 0xFFFF);
    patch16(s, at + 2, v >> 16);
}

std::string extra_field(uint16_t tag, const std::string &data) {
    std::string out;
    put16(out, tag);
    put16(out, static_cast<uint32_t>(data.size()));
    return out + data;
}

namespace {

// Traditional ZIP encryption: three keys stirred by every plain byte.
struct Cipher {
    // Starting values fixed by the encryption scheme. The password is run through update() before
    // any data, so a Cipher serves one entry and must not be reused for the next.
    uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;
    explicit Cipher(const std::string &pw) {
        for (unsigned char c : pw) update(c);
    }
    // The order matters: k1 takes in the new k0, and k2 the new k1.
    void update(uint8_t c) {
        k0 = crc_step(k0, c);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = crc_step(k2, static_cast<uint8_t>(k1 >> 24));
    }
    // Derives the next key byte without changing the keys. The cast to uint32_t keeps the product
    // of two 16-bit values out of signed arithmetic, where it could overflow.
    uint8_t stream() const {
        uint16_t t = static_cast<uint16_t>((k2 & 0xFFFF) | 2);
        return static_cast<uint8_t>((static_cast<uint32_t>(t) * (t ^ 1)) >> 8);
    }
    std::string encrypt(const std::string &plain) {
        std::string out;
        for (unsigned char c : plain) {
            // The key byte comes from the state before this byte, and the keys then advance by the
            // plain byte, not the encrypted one. A reader can follow only in this order.
            out.push_back(static_cast<char>(c ^ stream()));
            update(c);
        }
        return out;
    }
};

constexpr uint32_t kAll32 = 0xFFFFFFFFu;

uint32_t low32(uint64_t v) { return static_cast<uint32_t>(v); }

// Adds in signed arithmetic so that the shift can be negative: 56 shifted by -3 is 53. A result
// below zero wraps, so 0 shifted by -3 appears as 0xFFFFFFFD in a 32-bit field.
uint64_t shifted(uint64_t v, int64_t shift) {
    return static_cast<uint64_t>(static_cast<int64_t>(v) + shift);
}

// What build() works out for one entry before writing its headers.
struct Meta {
    uint32_t crc = 0;
    uint64_t csize = 0, usize = 0, offset = 0;
    uint16_t flags = 0, version_needed = 0;
    std::string payload;
};

Meta prepare(const Entry &e) {
    Meta m;
    // CRC and uncompressed size describe data even when raw supplies the payload, so a compressed
    // entry needs both to be given.
    m.crc = e.crc ? *e.crc : crc32(e.data);
    m.usize = e.usize ? *e.usize : e.data.size();
    m.payload = e.raw ? *e.raw : e.data;
    m.flags = e.flags;
    if (e.descriptor) m.flags |= kFlagDescriptor;
    if (!e.password.empty()) {
        m.flags |= kFlagEncrypted;
        std::string head;
        if (e.crypt_header) {
            head = *e.crypt_header;
        } else {
            // A writer that streams (flag bit 3) checks against the time, else against the CRC.
            head = "\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA";
            // Completes the ten fixed bytes to twelve. A CRC of 0xDEADBEEF ends the header with AD
            // DE; a descriptor entry with the default time ends it with 5A 64.
            head.push_back(static_cast<char>(e.descriptor ? 0x5A : (m.crc >> 16) & 0xFF));
            head.push_back(static_cast<char>(e.descriptor ? (e.time >> 8) : (m.crc >> 24)));
        }
        Cipher c(e.password);
        std::string sealed = c.encrypt(head);  // the header first: the keys run on
        sealed += c.encrypt(m.payload);
        m.payload = sealed;
    }
    // Taken after encryption, so it includes the header: 19 plain bytes with a 12-byte header give
    // 31.
    m.csize = e.csize ? *e.csize : m.payload.size();
    m.version_needed = e.version_needed;
    if (e.zip64 && m.version_needed < 45) m.version_needed = 45;
    return m;
}

// The ZIP64 extra field: uncompressed size, compressed size, and in the central header the offset.
std::string zip64_extra(const Meta &m, bool central, uint64_t offset) {
    // The uncompressed size comes first, the reverse of the order in the fixed headers. The block
    // is 20 bytes long in a local header and 28 in a central one.
    std::string d;
    put64(d, m.usize);
    put64(d, m.csize);
    if (central) put64(d, offset);
    return extra_field(1, d);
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
    out = a.prefix;
    std::vector<Meta> meta;
    for (const Entry &e : a.entries) {
        Meta m = prepare(e);
        m.offset = out.size();
        b.local_offsets.push_back(static_cast<uint32_t>(out.size()));
        // An entry without local data still adds to all three lists, because the central pass and
        // the callers index them by entry number.
        if (!e.local) {
            b.data_offsets.push_back(static_cast<uint32_t>(out.size()));
            meta.push_back(m);
            continue;
        }
        const std::string &lname = e.local_name ? *e.local_name : e.name;
        std::string lextra = e.local_extra ? *e.local_extra : e.extra;
        if (e.zip64) lextra = zip64_extra(m, false, 0) + lextra;
        put32(out, kLocalSig);
        put16(out, m.version_needed);
        put16(out, e.local_flags ? *e.local_flags : m.flags);
        put16(out, e.local_method ? *e.local_method : e.method);
        put16(out, e.time);
        put16(out, e.date);
        put32(out, e.local_crc ? *e.local_crc : e.descriptor ? 0 : m.crc);
        // The first condition that holds decides: an override, then zero for a descriptor, then
        // the ZIP64 marker, then the size itself. With descriptor and zip64 both set the field is
        // 0, though the extra field still holds the real sizes.
        put32(out, e.local_csize  ? *e.local_csize
                   : e.descriptor ? 0
                   : e.zip64      ? kAll32
                                  : low32(m.csize));
        put32(out, e.local_usize  ? *e.local_usize
                   : e.descriptor ? 0
                   : e.zip64      ? kAll32
                                  : low32(m.usize));
        put16(out, static_cast<uint32_t>(lname.size()));
        put16(out, static_cast<uint32_t>(lextra.size()));
        out += lname;
        out += lextra;
        b.data_offsets.push_back(static_cast<uint32_t>(out.size()));
        out += m.payload;
        if (e.descriptor) {
            if (e.descriptor_signature) put32(out, kDescriptorSig);
            // The descriptor repeats the values from prepare(), so the local_ overrides do not
            // reach it.
            put32(out, m.crc);
            if (e.zip64) {
                put64(out, m.csize);
                put64(out, m.usize);
            } else {
                put32(out, low32(m.csize));
                put32(out, low32(m.usize));
            }
        }
        meta.push_back(m);
    }

    b.central_offset = static_cast<uint32_t>(out.size());
    // Sized in advance because a reversed directory fills the slots from the last entry to the
    // first.
    b.central_offsets.resize(a.entries.size());
    std::vector<size_t> order;
    for (size_t i = 0; i < a.entries.size(); ++i) order.push_back(i);
    if (a.central_reversed) order = std::vector<size_t>(order.rbegin(), order.rend());
    for (size_t i : order) {
        const Entry &e = a.entries[i];
        const Meta &m = meta[i];
        // An explicit offset is stored as given, with neither base nor offset_shift added.
        const uint64_t offset = e.offset ? *e.offset : shifted(a.base + m.offset, a.offset_shift);
        std::string cextra = e.extra;
        if (e.zip64) cextra = zip64_extra(m, true, offset) + cextra;
        b.central_offsets[i] = static_cast<uint32_t>(out.size());
        put32(out, kCentralSig);
        put16(out, e.version_made);
        put16(out, m.version_needed);
        put16(out, m.flags);
        put16(out, e.method);
        put16(out, e.time);
        put16(out, e.date);
        put32(out, m.crc);
        put32(out, e.zip64 ? kAll32 : low32(m.csize));
        put32(out, e.zip64 ? kAll32 : low32(m.usize));
        put16(out, static_cast<uint32_t>(e.name.size()));
        put16(out, static_cast<uint32_t>(cextra.size()));
        put16(out, static_cast<uint32_t>(e.comment.size()));
        put16(out, e.disk_start);
        put16(out, e.int_attr);
        put32(out, e.ext_attr);
        put32(out, e.zip64 ? kAll32 : low32(offset));
        out += e.name;
        out += cextra;
        out += e.comment;
    }
    // Must be taken before anything else is appended, since it measures from the directory's start
    // to the current end.
    const uint32_t central_size = static_cast<uint32_t>(out.size()) - b.central_offset;
    const uint64_t cd_offset = shifted(a.base + b.central_offset, a.offset_shift);

    if (a.zip64) {
        b.zip64_end_offset = static_cast<uint32_t>(out.size());
        const uint64_t count = a.zip64_count ? *a.zip64_count : a.entries.size();
        put32(out, kZip64EndSig);
        put64(out, 44);  // size of the rest of the record
        put16(out, 45);  // version made by
        put16(out, 45);  // version needed
        put32(out, a.disk);
        put32(out, a.cd_disk);
        put64(out, count);
        put64(out, count);
        put64(out, a.zip64_cd_size ? *a.zip64_cd_size : central_size);
        put64(out, a.zip64_cd_offset ? *a.zip64_cd_offset : cd_offset);
        put32(out, kZip64LocatorSig);
        put32(out, a.cd_disk);
        // Counts base but not offset_shift, so a shifted archive still has a locator that leads to
        // its ZIP64 end record.
        put64(out, a.locator_offset ? *a.locator_offset : a.base + b.zip64_end_offset);
        put32(out, a.locator_disks);
    }

    b.end_offset = static_cast<uint32_t>(out.size());
    // A count override goes into both fields below, while disk_count then replaces only the first.
    // Neither affects the ZIP64 record, which has its own zip64_count.
    const uint16_t count = a.count   ? *a.count
                           : a.zip64 ? 0xFFFF
                                     : static_cast<uint16_t>(a.entries.size());
    put32(out, kEndSig);
    put16(out, a.disk);
    put16(out, a.cd_disk);
    put16(out, a.disk_count ? *a.disk_count : count);
    put16(out, count);
    put32(out, a.cd_size ? *a.cd_size : a.zip64 ? kAll32 : central_size);
    put32(out, a.cd_offset ? *a.cd_offset : a.zip64 ? kAll32 : low32(cd_offset));
    // Overrides only the declared length; the comment itself is still written whole, followed by
    // the trailer.
    put16(out, a.comment_length ? *a.comment_length : static_cast<uint32_t>(a.comment.size()));
    out += a.comment;
    out += a.trailer;
    return b;
}

std::string zip(const std::vector<Entry> &entries, const std::string &comment,
                const std::string &prefix) {
    Archive a;
    a.entries = entries;
    a.comment = comment;
    a.prefix = prefix;
    return build(a).bytes;
}

}  // namespace testzip
