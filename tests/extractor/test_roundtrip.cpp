// Archives written by our own archiver (Shrunk, Imploded and stored entries,
// with and without encryption) test and extract to the original bytes: the
// method dispatch and the decryption path of compressed entries end to end.

#include <gtest/gtest.h>
#include <unistd.h>

#include "extractor/helper_run.h"
#include "support/support.h"

using testsupport::read_file;
using testsupport::TempDir;
using namespace testzip;

namespace {

std::string archiver_path() { return std::string(CINCH_BIN_DIR) + "/cinch2"; }

}  // namespace

// Each parameter is the list of options handed to the archiver ahead of the archive name. The
// entries in it that set a password are picked out again for the extraction runs.
class OwnArchiver : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(OwnArchiver, EntriesComeBackByteForByte) {
    ASSERT_TRUE(testsupport::require_program("cinch2"));
    TempDir t;
    auto text = testsupport::text_bytes(120000, 11);
    auto noise = testsupport::random_bytes(70000, 5);
    std::string repeat;
    // 400 rounds of all 256 byte values give 102,400 bytes that repeat with a period of 256.
    // Together with the text, the random bytes, the single byte and the empty file this covers
    // long, short and zero-length input.
    for (int i = 0; i < 400; ++i)
        for (int b = 0; b < 256; ++b) repeat.push_back(static_cast<char>(b));
    const std::vector<std::pair<std::string, std::string>> files = {
        {"text.txt", std::string(text.begin(), text.end())},
        {"noise.bin", std::string(noise.begin(), noise.end())},
        {"repeat.bin", repeat},
        {"one.byte", "x"},
        {"empty.dat", ""},
    };
    for (const auto &[name, bytes] : files) testsupport::write_file(t / name, bytes);

    std::vector<std::string> args{archiver_path()};
    const std::vector<std::string> &opts = GetParam();
    args.insert(args.end(), opts.begin(), opts.end());
    args.push_back("arc");
    for (const auto &f : files) args.push_back(f.first);
    ASSERT_EQ(testsupport::run_program(args, "", t.path()).exit_code, 0);

    std::vector<std::string> pw;
    // rfind with position 0 is a prefix test, so "-ssecret" is kept while "-es" and "-ex", which
    // start with "-e", are not.
    for (const std::string &o : opts)
        if (o.rfind("-s", 0) == 0) pw.push_back(o);
    std::vector<std::string> run = pw;
    run.insert(run.end(), {"-t", "arc"});
    auto r = loosenf(run, t.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;

    ASSERT_TRUE(testsupport::make_dirs(t / "out"));
    // Starts again from the password options, so the -t of the test run is gone and this run
    // writes files.
    run = pw;
    run.insert(run.end(), {"arc", "out/"});
    r = loosenf(run, t.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    for (const auto &[name, bytes] : files)
        EXPECT_TRUE(read_file(t / ("out/" + name)) == bytes) << name;
}

INSTANTIATE_TEST_SUITE_P(Methods, OwnArchiver,
                         ::testing::Values(std::vector<std::string>{"-ex"},
                                           std::vector<std::string>{"-es"},
                                           std::vector<std::string>{"-ssecret", "-ex"},
                                           std::vector<std::string>{"-ssecret", "-es"}),
                         [](const auto &info) {
                             // Two characters after each dash are joined, so {"-ssecret", "-es"}
                             // becomes "sses" and {"-ex"} becomes "ex". The four names must differ
                             // and stay alphanumeric, as GoogleTest requires of parameter names.
                             std::string name;
                             for (const std::string &o : info.param) name += o.substr(1, 2);
                             return name;
                         });
