#include "helper_sfx.h"

#include <sys/stat.h>
#include <unistd.h>

#include "support/support.h"

namespace sfxtest {

namespace {

void put16(std::string &s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

uint32_t get32(const std::string &s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

}  // namespace

std::string program(const std::string &name) { return std::string(CINCH_BIN_DIR) + "/" + name; }

bool built(const std::string &name) { return access(program(name).c_str(), X_OK) == 0; }

Entry stored(const std::string &name, const std::string &contents) {
    Entry e;
    e.name = name;
    e.stored = contents;
    e.plain = contents;
    return e;
}

uint32_t crc32_of(const std::string &bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

std::string stub_prefix(const std::string &stub_path) {
    std::string s = testsupport::read_file(stub_path);
    if (s.size() >= 22 && s.compare(s.size() - 22, 4, "PK\x05\x06") == 0 &&
        get32(s, s.size() - 6) == s.size() - 22)
        s.resize(s.size() - 22);
    return s;
}

std::string build(const std::string &prefix, const std::vector<Entry> &entries,
                  const std::string &comment, int64_t cd_offset_delta, int count_delta) {
    std::string out = prefix;
    std::string central;
    for (const Entry &e : entries) {
        uint32_t offset = static_cast<uint32_t>(out.size());
        uint32_t crc = e.crc ? *e.crc : crc32_of(e.plain);
        // Bytes 4..31 of the central entry; the local header repeats 6..31.
        std::string common;
        put16(common, e.version_needed);
        put16(common, e.flags);
        put16(common, e.method);
        put16(common, e.time);
        put16(common, e.date);
        put32(common, crc);
        put32(common, static_cast<uint32_t>(e.stored.size()));
        put32(common, static_cast<uint32_t>(e.plain.size()));
        const std::string &lname = e.local_name ? *e.local_name : e.name;

        out += "PK\x03\x04";
        out += common;
        put16(out, static_cast<uint32_t>(lname.size()));
        put16(out, static_cast<uint32_t>(e.extra.size()));
        out += lname;
        out += e.extra;
        out += e.stored;

        central += "PK\x01\x02";
        put16(central, e.version_made);
        central += common;
        put16(central, static_cast<uint32_t>(e.name.size()));
        put16(central, static_cast<uint32_t>(e.extra.size()));
        put16(central, 0);   // comment length
        put16(central, 0);   // disk number start
        put16(central, 0);   // internal attributes
        put32(central, e.ext_attr);
        put32(central, offset);
        central += e.name;
        central += e.extra;
    }
    uint32_t cd_offset = static_cast<uint32_t>(static_cast<int64_t>(out.size()) + cd_offset_delta);
    uint32_t count = static_cast<uint32_t>(static_cast<int>(entries.size()) + count_delta);
    out += central;
    out += "PK\x05\x06";
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, cd_offset);
    put16(out, static_cast<uint32_t>(comment.size()));
    out += comment;
    return out;
}

std::vector<uint16_t> central_methods(const std::string &bytes, size_t from) {
    std::vector<uint16_t> methods;
    const std::string sig("PK\x01\x02", 4);
    for (size_t at = bytes.find(sig, from); at != std::string::npos && at + 46 <= bytes.size();
         at = bytes.find(sig, at + 4))
        methods.push_back(static_cast<uint16_t>(static_cast<uint8_t>(bytes[at + 10]) |
                                                (static_cast<uint8_t>(bytes[at + 11]) << 8)));
    return methods;
}

bool write_exe(const std::string &path, const std::string &bytes) {
    return testsupport::write_file(path, bytes) && chmod(path.c_str(), 0755) == 0;
}

}  // namespace sfxtest
