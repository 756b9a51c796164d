// Fuzz target: the list-file line reader and the extractor's list files.
//
// Input: byte 0 chooses the buffer size given to READ_LINE (2..129, or the default size); the rest
// is the list file. The lines READ_LINE returns from the file are compared with those of a model
// that works on the bytes in memory:
//   - leading tabs, line feeds, carriage returns and blanks are skipped; Ctrl-Z, 0xFF or the end
//     of the bytes there ends the list (the Ctrl-Z or 0xFF is used up);
//   - characters are stored up to a carriage return, line feed, Ctrl-Z, 0xFF or the end (the
//     terminating byte is used up), at most size - 1 of them; when that many are stored the byte
//     after them is used up unseen;
//   - trailing blanks and tabs are dropped.
// Then the same file is read as the extractor's list file, each line becoming a file
// specification or the output directory; an over-long output directory ends in the help screen,
// which the read returns.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "base/messages.h"
#include "extractor/loosenf.h"
#include "fuzz/harness_base.h"

namespace {

using namespace loosenf;

// The model: the next line from pos, or false at the end of the list.
bool model_line(const uint8_t *p, size_t n, size_t &pos, uint32_t size, std::string &line) {
    auto is_space = [](uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };
    auto ends_line = [](uint8_t c) { return c == '\r' || c == '\n' || c == 26 || c == 0xFF; };
    while (pos < n && is_space(p[pos])) ++pos;
    if (pos == n) return false;
    if (p[pos] == 26 || p[pos] == 0xFF) {
        ++pos;
        return false;
    }
    line.clear();
    const size_t limit = size - 1;
    while (pos < n && !ends_line(p[pos]) && line.size() < limit)
        line.push_back(static_cast<char>(p[pos++]));
    if (pos < n) ++pos;  // the terminator, or the byte dropped after a full buffer
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return true;
}

void release_specs() { state = {}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    const harness::scratch_scope scratch;
    static const std::string list = [] {
        install_extractor_messages();
        harness::quiet_output();
        return harness::scratch_dir() + "/list";
    }();
    const uint32_t buf_size = data[0] >= 0xF0 ? LINE_BUF_SIZE : 2u + data[0] % 128u;
    const uint8_t *body = data + 1;
    const size_t body_len = size - 1;
    harness::put_file(list, body, body_len);

    int h = DOPEN(list.c_str(), rdonly);
    if (h == -1) std::abort();
    std::vector<char> buf(buf_size);
    size_t pos = 0;
    std::string want;
    uint32_t lines = 0;
    for (;;) {
        const bool more_lines = model_line(body, body_len, pos, buf_size, want);
        // Poison the buffer so that a missing terminator shows.
        std::memset(buf.data(), 'Z', buf.size());
        const int got = READ_LINE(h, buf.data(), buf_size);
        if (got != (more_lines ? 1 : 0)) std::abort();
        if (!got) break;
        if (std::memchr(buf.data(), 0, buf.size()) == nullptr) std::abort();
        if (std::memcmp(buf.data(), want.data(), want.size()) != 0 || buf[want.size()] != '\0')
            std::abort();
        ++lines;
        // After the end of the list the model may have bytes left (a Ctrl-Z or 0xFF ended it).
    }
    DCLOSE(h);

    // The extractor's list file: as many lines as READ_LINE gives with the default size.
    if (buf_size == LINE_BUF_SIZE) {
        uint32_t counted = 0;
        const run_end end = READ_LIST_FILE(list.c_str(), &counted);
        if (!end && counted != lines) std::abort();
        // only the help screen may end it
        if (end && (end.kind != end_kind::help || end.code != exit_status::help)) std::abort();
    }
    release_specs();
    return 0;
}
