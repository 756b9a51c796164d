// Driver of the replay executables: every file of the target's seed corpus and of its regression
// folder goes once through the target's entry point. A fault ends the executable (the target
// aborts, or a sanitizer reports); the file being replayed is named on standard error first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_in(const char *dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return files;
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

size_t replay(const std::vector<fs::path> &files) {
    for (const fs::path &f : files) {
        std::fprintf(stderr, "replaying %s\n", f.c_str());
        std::ifstream in(f, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        // An empty input gets a valid pointer, as the fuzzing engine gives it.
        static const uint8_t none = 0;
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size()), 0)
            << f;
    }
    return files.size();
}

TEST(FuzzReplay, SeedCorpus) {
    // Every target carries seeds: an empty folder means the corpus went missing.
    EXPECT_GT(replay(inputs_in(REPLAY_CORPUS_DIR)), 0u) << REPLAY_TARGET;
}

TEST(FuzzReplay, Regressions) { replay(inputs_in(REPLAY_REGRESSION_DIR)); }

}  // namespace
