/*
 * Gives the archiver's tests their round trip: input files are written with a known time, cinch2
 * is run on them as a separate process, and the resulting archive is examined. The examination is
 * either structural, through the test reader, or done by other programs that test or extract it.
 * The helpers share no state; they meet only in the files on disk, so an archive must be complete
 * before it is read.
 */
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

// When the lookup finds nothing, the bare name is passed on, so the caller still has a command to
// name in its failure.
std::string tool(const std::string &name) {
    const std::string path = testsupport::tool_path(name);
    return path.empty() ? name : path;
}

namespace {
// Directory and name part of a path: the programs take '/' at the start of an argument as an
// option lead-in, so they are run in the archive's directory with a relative name.
std::pair<std::string, std::string> split(const std::string &path) {
    // "/tmp/a/x.zip" gives "/tmp/a" and "x.zip"; a plain "x.zip" gives an empty directory.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}
}  // namespace

ZipInfo read_zip(const std::string &path) {
    return testzip::read_archive(testsupport::read_file(path));
}

RunResult cinch(const std::string &cwd, const std::vector<std::string> &args,
                const std::string &input, const std::vector<std::string> &env) {
    std::vector<std::string> argv = {program("cinch2")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run_program(argv, input, cwd, 60, env);
}

// The expectations are non-fatal, so loosenf still runs after unzip has rejected the archive. Each
// password is joined to its option letter as one argument, -P for unzip and -s for loosenf.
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

// The exit code is not looked at: a missing entry or wrong password shows up only as bytes that
// differ. unzip treats the name as a pattern, so * or [ in it can select other entries.
std::string entry_bytes(const std::string &archive, const std::string &name,
                        const std::string &password) {
    if (!testsupport::require_tool("unzip")) return "";
    std::vector<std::string> argv = {tool("unzip"), "-p"};
    if (!password.empty()) argv.push_back("-P" + password);
    argv.push_back(archive);
    argv.push_back(name);
    return testsupport::run_program(argv).out;
}

// A failed ASSERT_TRUE leaves this function only; the calling test goes on.
void put_file(const std::string &path, const std::string &bytes, long mtime) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) testsupport::make_dirs(path.substr(0, slash));
    ASSERT_TRUE(testsupport::write_file(path, bytes)) << path;
    if (mtime != 0) {
        struct utimbuf t = {static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
        utime(path.c_str(), &t);
    }
}

// The result depends on the process's time zone, and the year field of seven bits holds 1980 to
// 2107 only. For 2024-03-15 13:45:31 local time, the date is 44*512 + 3*32 + 15 = 22639.
uint32_t dos_stamp(long t) {
    const time_t tt = static_cast<time_t>(t);
    struct tm lt;
    localtime_r(&tt, &lt);
    const uint32_t date =
        static_cast<uint32_t>(((lt.tm_year - 80) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
    // Seconds are stored in steps of two, so 31 becomes 15 and the example's time is 13*2048 +
    // 45*32 + 15 = 28079.
    const uint32_t time =
        static_cast<uint32_t>((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
    return (date << 16) | time;
}

}  // namespace archtest
