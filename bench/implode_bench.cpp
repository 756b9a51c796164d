// Implode encoder throughput on a mixed corpus, in memory (input path and
// output capture of compress/pack.h), for both match searches.
//
//   text     prose-like words and line ends                     (8K mode)
//   source   this project's own C++ sources                      (8K mode)
//   binary   this benchmark's executable                         (4K mode)
//   zeros    all zero bytes                                      (4K mode)
//   random   incompressible bytes                                (4K mode)
//   sparse   zeros with a random byte every 7th position: one hash value
//            shared by most positions, short matches              (4K mode)
//   runs     runs of 2 to 8 zeros between random bytes           (4K mode)
//   records  text records that differ in a few digits            (8K mode)
//
// The second argument selects the search: 1 fast (the default of the
// archiver), 0 the plain walk. Bytes per second count input bytes.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compress/implode.h"
#include "compress/pack.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t CORPUS_SIZE = 4u << 20;

Bytes read_whole(const std::string &path) {
    Bytes b;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return b;
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        b.insert(b.end(), buf, buf + n);
    }
    close(fd);
    return b;
}

// Concatenated .cpp and .h files of the project folders, repeated to size.
Bytes project_sources() {
#ifdef CINCH_SOURCE_DIR
    const std::string top = CINCH_SOURCE_DIR;
#else
    std::string top = __FILE__;
    top = top.substr(0, top.rfind('/'));
    top = top.substr(0, top.rfind('/'));
#endif
    Bytes all;
    for (const char *sub : {"base", "compress", "decompress", "archiver", "extractor", "selfext"}) {
        const std::string d = top + "/" + sub;
        DIR *dir = opendir(d.c_str());
        if (!dir) continue;
        while (dirent *e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() > 2 && (name.ends_with(".cpp") || name.ends_with(".h"))) {
                const Bytes f = read_whole(d + "/" + name);
                all.insert(all.end(), f.begin(), f.end());
            }
        }
        closedir(dir);
    }
    if (all.empty()) all.assign(1, '\n');
    Bytes out;
    while (out.size() < CORPUS_SIZE) out.insert(out.end(), all.begin(), all.end());
    out.resize(CORPUS_SIZE);
    return out;
}

Bytes make_text() {
    static const char *const words[] = {
        "the",  "of",          "and",   "a",         "to",     "in",   "is",  "archive",
        "file", "compression", "entry", "directory", "with",   "that", "for", "bytes",
        "data", "each",        "when",  "method",    "header", "name"};
    std::mt19937 r(1);
    Bytes b;
    while (b.size() < CORPUS_SIZE) {
        const std::string w = words[r() % (sizeof words / sizeof *words)];
        b.insert(b.end(), w.begin(), w.end());
        b.push_back(r() % 11 == 0 ? '\n' : ' ');
    }
    b.resize(CORPUS_SIZE);
    return b;
}

Bytes make_records() {
    std::mt19937 r(3);
    Bytes b;
    while (b.size() < CORPUS_SIZE) {
        const std::string s = "id=" + std::to_string(r() % 100000) +
                              ";state=active;count=" + std::to_string(r() % 1000) +
                              ";owner=system\n";
        b.insert(b.end(), s.begin(), s.end());
    }
    b.resize(CORPUS_SIZE);
    return b;
}

Bytes make_corpus(int kind) {
    std::mt19937 r(7);
    switch (kind) {
    case 0:
        return make_text();
    case 1:
        return project_sources();
    case 2: {
        Bytes exe = read_whole("/proc/self/exe");
        Bytes out;
        while (out.size() < CORPUS_SIZE) out.insert(out.end(), exe.begin(), exe.end());
        out.resize(CORPUS_SIZE);
        return out;
    }
    case 3:
        return Bytes(CORPUS_SIZE, 0);
    case 4: {
        Bytes b(CORPUS_SIZE);
        for (auto &c : b) c = static_cast<uint8_t>(r());
        return b;
    }
    case 5: {
        Bytes b(CORPUS_SIZE, 0);
        for (size_t i = 0; i < b.size(); i += 7) b[i] = static_cast<uint8_t>(r());
        return b;
    }
    case 6: {
        Bytes b;
        while (b.size() < CORPUS_SIZE) {
            b.insert(b.end(), 2 + r() % 7, 0);
            b.push_back(static_cast<uint8_t>(1 + r() % 255));
        }
        b.resize(CORPUS_SIZE);
        return b;
    }
    default:
        return make_records();
    }
}

const char *const kind_names[] = {"text",   "source", "binary", "zeros",
                                  "random", "sparse", "runs",   "records"};
const bool kind_text[] = {true, true, false, false, false, false, false, true};

void BM_Implode(benchmark::State &state) {
    const int kind = static_cast<int>(state.range(0));
    const Bytes in = make_corpus(kind);
    state.SetLabel(kind_names[kind]);
    PackEngines engines;
    engines.implode_fast_search = static_cast<int>(state.range(1));
    const uint32_t n = static_cast<uint32_t>(in.size());
    Bytes out;
    out.reserve(in.size() + in.size() / 4);
    for (auto _ : state) {
        out.clear();
        pack_memory(engines, PACK_IMPLODE, in.data(), n, kind_text[kind], n, &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(in.size()));
    state.counters["ratio%"] =
        100.0 * static_cast<double>(out.size()) / static_cast<double>(in.size());
}

BENCHMARK(BM_Implode)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
