// Fuzz target: the archive reader that the extractor, the self-extractor and the archiver share
// (base/zipread.h).
//
// The input is written to a scratch file and read as an archive: the end record search, the
// central directory in the slot order of the first input byte's choice (directory order as the
// self-extractor fills it, or a permuted order as the extractor and the archiver do), then every
// entry's local header. The properties the programs rely on are checked:
//  - an end record that is found lies in the file, its directory before it, its count within
//    what the directory can hold;
//  - a directory that loads fills every slot, and no two entries' data ranges overlap, all of
//    them before the directory;
//  - a local header that checks leaves the archive at its entry's data, which ends within the
//    entry's limit.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/dirload.h"
#include "base/fileio.h"
#include "base/zipread.h"
#include "fuzz/harness_base.h"

namespace {

void *entry_alloc(uint32_t size) { return std::malloc(size); }

void check_directory(archive_in &in, const zip_end &end, central_entry **table, uint32_t n) {
    std::vector<const central_entry *> order(table, table + n);
    for (const central_entry *e : order)
        if (e == nullptr) std::abort();
    std::sort(order.begin(), order.end(),
              [](const central_entry *a, const central_entry *b) { return a->offset < b->offset; });
    for (uint32_t i = 0; i < n; ++i) {
        const central_entry *e = order[i];
        const uint64_t next = i + 1 < n ? order[i + 1]->offset : end.cd_start;
        if (e->limit != next || e->offset >= next) std::abort();
        if (next - e->offset < LH_SIZE + ce_name_len(e) + e->csize) std::abort();
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t data = 0;
        const zip_status st = CHECK_LOCAL(in, table[i], &data);
        if (st == ZIP_OK || st == ZIP_NAME_DIFFERS) {
            if (in.zip_pos != data || data > table[i]->limit ||
                table[i]->csize > table[i]->limit - data)
                std::abort();
        } else if (!ZIP_IS_DAMAGE(st) && st != ZIP_NO_MEMORY) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    const harness::scratch_scope scratch;
    const std::string path = harness::scratch_dir() + "/r.zip";
    harness::put_file(path, data, size);
    static archive_in in;  // the archive, read as the programs read theirs
    ZIP_ATTACH(in, open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.zip.handle < 0) std::abort();

    zip_end end;
    const zip_status found = FIND_END(in, size, &end);
    if (found != ZIP_TOO_SHORT && found != ZIP_NO_END && found != ZIP_NO_MEMORY) {
        // the record lies in the file, the directory before the record
        if (end.pos + ER_SIZE > size || end.cd_bound > end.pos) std::abort();
    }
    if (found == ZIP_OK) {
        // so does the comment
        if (end.comment_len > size - end.pos - ER_SIZE) std::abort();
        if (end.cd_start > end.cd_bound || end.cd_size > end.cd_bound - end.cd_start) std::abort();
        if (end.entries > end.cd_size / CE_SIZE) std::abort();
        const uint32_t n = static_cast<uint32_t>(end.entries);
        std::vector<central_entry *> table(n + 1, nullptr);
        const uint32_t step = size > 0 && (data[0] & 1) ? DIR_SLOT_STEP(n) : 0;
        const zip_status read = READ_CENTRAL(in, &end, table.data(), step, entry_alloc);
        if (read == ZIP_OK)
            check_directory(in, end, table.data(), n);
        else if (!ZIP_IS_DAMAGE(read) && read != ZIP_NO_MEMORY)
            std::abort();
        for (central_entry *e : table) std::free(e);
    } else if (!ZIP_IS_DAMAGE(found) && found != ZIP_NO_MEMORY) {
        std::abort();
    }
    close(in.zip.handle);
    ZIP_ATTACH(in, -1);
    return 0;
}
