/*
 * Starts the built program in a directory the test chooses and handles the files around that run:
 * archives are built and written beforehand, and times and output lines are turned into values a
 * test can compare.
 */
#include "extractor/helper_run.h"

#include <sys/stat.h>

#include <ctime>

namespace testzip {

std::string loosenf_path() { return std::string(CINCH_BIN_DIR) + "/loosenf"; }

testsupport::RunResult loosenf(const std::vector<std::string> &args, const std::string &cwd,
                               const std::string &keys) {
    std::vector<std::string> argv{loosenf_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run_program(argv, keys, cwd, 60);
}

Built write_zip(const std::string &path, const Archive &a) {
    Built b = build(a);
    testsupport::write_file(path, b.bytes);
    return b;
}

long long mtime_of(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_mtime);
}

long long dos_to_local(uint16_t date, uint16_t time) {
    struct tm t = {};
    // Years count from 1980 in the DOS date and from 1900 in tm. Date 0x5A21 gives 45 + 80 = 125,
    // month 1 - 1 = 0 and day 1: 1 January 2025.
    t.tm_year = (date >> 9) + 80;
    t.tm_mon = ((date >> 5) & 0x0F) - 1;
    t.tm_mday = date & 0x1F;
    t.tm_hour = time >> 11;
    t.tm_min = (time >> 5) & 0x3F;
    t.tm_sec = (time & 0x1F) * 2;
    // -1 lets mktime work out daylight saving for that date.
    t.tm_isdst = -1;
    return static_cast<long long>(mktime(&t));
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline still counts, while a final newline adds no empty line:
        // "a\n\nb\n" gives "a", "" and "b".
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace testzip
