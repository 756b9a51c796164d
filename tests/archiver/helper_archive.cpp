#include "archiver/helper_archive.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>

#include <gtest/gtest.h>

#include "base/zipfmt.h"

using testsupport::RunResult;

namespace archtest {

std::string program(const std::string &name) { return std::string(CINCH_BIN_DIR) + "/" + name; }

std::string tool(const std::string &name) {
    const std::string path = testsupport::tool_path(name);
    return path.empty() ? name : path;
}

namespace {
// Directory and name part of a path: the programs take '/' at the start of an argument as an
// option lead-in, so they are run in the archive's directory with a relative name.
std::pair<std::string, std::string> split(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}
}  // namespace

std::vector<std::string> ZipInfo::names() const {
    std::vector<std::string> r;
    for (const auto &e : entries) r.push_back(e.name);
    return r;
}

const ZipEntry *ZipInfo::find(const std::string &name) const {
    for (const auto &e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

ZipInfo read_zip(const std::string &path) {
    ZipInfo info;
    const std::string data = testsupport::read_file(path);
    if (data.size() < 22) return info;
    const auto *b = reinterpret_cast<const uint8_t *>(data.data());
    size_t end = std::string::npos;
    for (size_t i = data.size() - 22 + 1; i-- > 0;) {
        if (GET32(b + i) == END_SIG) {
            end = i;
            break;
        }
    }
    if (end == std::string::npos) return info;
    const uint32_t count = GET16(b + end + 10);
    info.cd_offset = GET32(b + end + 16);
    info.comment = data.substr(end + 22, GET16(b + end + 20));
    size_t p = info.cd_offset;
    for (uint32_t i = 0; i < count; ++i) {
        if (p + 46 > data.size() || GET32(b + p) != CENTRAL_SIG) return info;
        ZipEntry e;
        e.version_made = GET16(b + p + 4);
        e.version_needed = GET16(b + p + 6);
        e.flags = GET16(b + p + 8);
        e.method = GET16(b + p + 10);
        e.time = GET16(b + p + 12);
        e.date = GET16(b + p + 14);
        e.crc = GET32(b + p + 16);
        e.csize = GET32(b + p + 20);
        e.usize = GET32(b + p + 24);
        const uint32_t n = GET16(b + p + 28), m = GET16(b + p + 30), k = GET16(b + p + 32);
        e.int_attr = GET16(b + p + 36);
        e.ext_attr = GET32(b + p + 38);
        e.offset = GET32(b + p + 42);
        if (p + 46 + n + m + k > data.size()) return info;
        e.name = data.substr(p + 46, n);
        e.extra = data.substr(p + 46 + n, m);
        e.comment = data.substr(p + 46 + n + m, k);
        info.entries.push_back(e);
        p += 46 + n + m + k;
    }
    info.ok = true;
    return info;
}

RunResult cinch(const std::string &cwd, const std::vector<std::string> &args,
                const std::string &input, const std::vector<std::string> &env) {
    std::vector<std::string> argv = {program("cinch2")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run_program(argv, input, cwd, 60, env);
}

void expect_valid(const std::string &archive, const std::string &password) {
    if (testsupport::require_tool("unzip")) {
        std::vector<std::string> argv = {tool("unzip"), "-tqq"};
        if (!password.empty()) argv.push_back("-P" + password);
        argv.push_back(archive);
        RunResult r = testsupport::run_program(argv);
        EXPECT_EQ(r.exit_code, 0) << "unzip -t " << archive << "\n" << r.out << r.err;
    }
    if (testsupport::require_program("loosenf")) {
        const auto [dir, name] = split(archive);
        std::vector<std::string> argv = {program("loosenf"), "-t"};
        if (!password.empty()) argv.push_back("-s" + password);
        argv.push_back(name);
        RunResult r = testsupport::run_program(argv, "", dir);
        EXPECT_EQ(r.exit_code, 0) << "loosenf -t " << archive << "\n" << r.out << r.err;
    }
}

std::string entry_bytes(const std::string &archive, const std::string &name,
                        const std::string &password) {
    if (!testsupport::require_tool("unzip")) return "";
    std::vector<std::string> argv = {tool("unzip"), "-p"};
    if (!password.empty()) argv.push_back("-P" + password);
    argv.push_back(archive);
    argv.push_back(name);
    return testsupport::run_program(argv).out;
}

void put_file(const std::string &path, const std::string &bytes, long mtime) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) testsupport::make_dirs(path.substr(0, slash));
    ASSERT_TRUE(testsupport::write_file(path, bytes)) << path;
    if (mtime != 0) {
        struct utimbuf t = {static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
        utime(path.c_str(), &t);
    }
}

uint32_t dos_stamp(long t) {
    const time_t tt = static_cast<time_t>(t);
    struct tm lt;
    localtime_r(&tt, &lt);
    const uint32_t date =
        static_cast<uint32_t>(((lt.tm_year - 80) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
    const uint32_t time =
        static_cast<uint32_t>((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
    return (date << 16) | time;
}

}  // namespace archtest
