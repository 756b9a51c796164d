// The test reader of zipread_view.h: the bytes go into a memory file that stands in for the
// archive while the programs' reader reads it.
#include "support/zipread_view.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "base/fileio.h"
#include "base/zipread.h"

namespace testzip {

namespace {

// Entries allocated here come from malloc, so read_archive must release them with std::free, not
// delete.
void *entry_alloc(uint32_t size) { return std::malloc(size); }

// The explicit length keeps zero bytes inside a name, extra field or comment.
std::string bytes_of(const uint8_t *p, uint32_t n) {
    return std::string(reinterpret_cast<const char *>(p), n);
}

ReadEntry entry_of(const central_entry *e, uint64_t header_pos) {
    ReadEntry r;
    r.name = bytes_of(ce_name(e), ce_name_len(e));
    r.extra = bytes_of(ce_extra(e), ce_extra_len(e));
    r.comment = bytes_of(ce_comment(e), ce_comment_len(e));
    r.version_made = ce_version_made(e);
    r.version_needed = ce_version_needed(e);
    r.flags = ce_flags(e);
    r.method = ce_method(e);
    r.time = ce_time(e);
    r.date = ce_date(e);
    r.int_attr = ce_int_attr(e);
    r.crc = ce_crc(e);
    r.ext_attr = ce_ext_attr(e);
    // These three come straight from the header bytes, so a ZIP64 entry shows 0xFFFFFFFF here
    // while csize64 and its siblings below carry the resolved values.
    r.csize = GET32(e->hdr + CE_CSIZE);
    r.usize = GET32(e->hdr + CE_USIZE);
    r.offset = GET32(e->hdr + CE_OFFSET);
    r.csize64 = ce_csize(e);
    r.usize64 = ce_usize(e);
    r.offset64 = ce_offset(e);
    r.header_pos = header_pos;
    return r;
}

}  // namespace

std::vector<std::string> ReadArchive::names() const {
    std::vector<std::string> r;
    for (const ReadEntry &e : entries) r.push_back(e.name);
    return r;
}

// The pointer leads into entries, so it dies with this archive or when the vector reallocates;
// don't call this on a temporary and keep the result.
const ReadEntry *ReadArchive::find(const std::string &name) const {
    for (const ReadEntry &e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

ReadArchive read_archive(const std::string &bytes) {
    ReadArchive a;
    const int fd = memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0) return a;
    size_t put = 0;
    // write may take fewer bytes than asked: if 60 of 100 go in, the next pass sends the 40 from
    // offset 60. An error leaves put short, and the check below then skips reading.
    while (put < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + put, bytes.size() - put);
        if (n <= 0) break;
        put += static_cast<size_t>(n);
    }
    // The reader reads the archive through a record of its own.
    auto in = std::make_unique<archive_in>();
    ZIP_ATTACH(*in, fd);
    zip_end end{};
    if (put == bytes.size() && FIND_END(*in, bytes.size(), &end) == ZIP_OK) {
        // These are set before the directory is read, so they can be filled in while ok stays
        // false.
        a.cd_offset = end.cd_start;
        a.end_offset = end.pos;
        a.total = end.entries;
        a.comment = bytes.substr(end.pos + ER_SIZE, end.comment_len);
        // The extra slot gives even an empty archive a table, and the null slots let the freeing
        // loop pass over entries never filled.
        std::vector<central_entry *> table(end.entries + 1, nullptr);
        if (end.entries < TABLE_ENTRY_LIMIT &&
            READ_CENTRAL(*in, &end, table.data(), 0, entry_alloc) == ZIP_OK) {
            uint64_t header_pos = end.cd_start;
            for (uint64_t i = 0; i < end.entries; ++i) {
                a.entries.push_back(entry_of(table[i], header_pos));
                // Directory records lie back to back: with a start of 1000 and sizes 50 and 60,
                // the headers are at 1000 and 1050.
                header_pos += ce_record_size(table[i]);
                uint64_t data = 0;
                const zip_status local = CHECK_LOCAL(*in, table[i], &data);
                // A differing local name still yields a data position; other failures leave it 0,
                // and none of them clears ok.
                if (local == ZIP_OK || local == ZIP_NAME_DIFFERS) a.entries.back().data_pos = data;
            }
            a.ok = true;
        }
        // Runs after a failed directory read too; entry_of has already copied the strings out.
        for (central_entry *e : table) std::free(e);
    }
    close(fd);
    return a;
}

}  // namespace testzip
