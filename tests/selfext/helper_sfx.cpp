/*
 * Builds and inspects self-extracting files for the tests by working on the raw bytes of the stub
 * and of finished archives.
 */
#include "helper_sfx.h"

#include <sys/stat.h>
#include <unistd.h>

#include "support/support.h"
#include "support/zipbuild.h"

namespace sfxtest {

using testzip::get32;

std::string program(const std::string &name) { return std::string(CINCH_BIN_DIR) + "/" + name; }

std::string stub_prefix(const std::string &stub_path) {
    std::string s = testsupport::read_file(stub_path);
    // The record is cut only if its directory offset, 6 bytes before the end, equals its own
    // position, as in an empty archive; other stubs stay whole.
    if (s.size() >= 22 && s.compare(s.size() - 22, 4, "PK\x05\x06") == 0 &&
        get32(s, s.size() - 6) == s.size() - 22)
        s.resize(s.size() - 22);
    return s;
}

std::vector<uint16_t> central_methods(const std::string &bytes, size_t from) {
    std::vector<uint16_t> methods;
    const std::string sig("PK\x01\x02", 4);
    // A header needs its 46 fixed bytes, so a truncated one ends the scan.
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
