// Extraction of one entry: selection, and the self-extractor's rules for the
// pipeline every entry goes through (decompress/entry.h).
//
// Compared with the extractor: only methods 0, 1, 6 and 8 (Deflate, through the
// system's zlib) are decoded; the others (2 to 5, there is no Unreduce here,
// Deflate64 and the other methods of later programs, AES) are refused, by the
// same rule and with the same warning as in the extractor; the
// encryption flag is not examined, so an encrypted entry is decoded as it
// stands and fails its CRC check; the small CRC-32 routine keeps the large
// tables out of the stub; a damaged local header ends the run (exit code 51);
// the attribute of a created file is the entry's attribute unmasked; a file
// that cannot be created is reported with `cant_open`; and the overwrite
// question is a warning, so answering it ends the run with exit_status::warning.
// The output rules go to the shared output module (base/extract.h), which
// keeps output names inside the output directory.
#include "base/crc32.h"
#include "base/fileio.h"
#include "base/messages.h"
#include "base/names.h"
#include "base/zipfmt.h"
#include "decompress/entry.h"
#include "decompress/explode.h"
#include "decompress/io.h"
#include "decompress/unshrink.h"
#include "selfext/selfext.h"

namespace selfext {

namespace {

// The methods the stub decodes, with their progress words: only these engines are linked.
constexpr dec_method stub_methods[] = {
    {METHOD_STORED, METHOD_STORED, unstore_entry, &msg::extracting},
    {METHOD_SHRUNK, METHOD_SHRUNK, unshrink_entry, &msg::unshrinking},
    {METHOD_IMPLODED, METHOD_IMPLODED, explode_entry, &msg::exploding},
    {METHOD_DEFLATE, METHOD_DEFLATE, inflate_entry, &inflating},
};

// The decoders' state; all zero until the first entry.
dec_state decoder;

// Work buffer for entry names being matched: room for any stored name.
char name_buf[0xFFFF + 1];

// The self-extractor's rules for the pipeline: no cipher, a damaged local header ends the run,
// and an entry refused for its memory is reported as a CRC error.
entry_rules stub_rules() {
    return {.methods = stub_methods,
            .method_count = sizeof stub_methods / sizeof stub_methods[0],
            .crc_fn = CALC_CRC_NIBBLE,
            .cipher = nullptr,
            .key = nullptr,
            .local_damage_ends = 1,
            .form_feed = state.prn_mode < 2,
            .output = {.run = &state.out,
                       .option = state.option,
                       .dir = state.dir,
                       .more = state.more,
                       .output_path = state.output_path,
                       .printer = state.prn_dev,
                       .newer = state.newer,
                       .clobber = state.clobber,
                       .attr_mask = 0xFFFF,
                       .question_warns = 1,
                       .unsafe_msg = unsafe_name,
                       .creat_msg = msg::cant_open,
                       .link_msg = unsafe_link,
                       .own_msg = written_before},
            .no_key_msg = nullptr,
            .bad_key_msg = nullptr,
            .bad_size_msg = bad_size,
            .damaged_msg = damaged,
            .truncated_msg = truncated,
            .no_memory_msg = msg::badcrc};
}

}  // namespace

int MATCH_SPEC(const central_entry *entry) {
    COPY_NAME(entry, name_buf);
    STR_UPPER(name_buf);
    for (const spec_node *s = state.file_list.head; s != nullptr; s = s->next)
        if (match(s->text, name_buf)) return 1;
    return 0;
}

run_end EXTRACT_FILE(central_entry *e) {
    zip_status fault = ZIP_OK;
    const int ended =
        extract_entry(decoder, state.buffers, state.in, e, stub_rules(), state.counts, &fault);
    switch (ended) {
    case ENTRY_DISK_FULL:
        return fatal(exit_status::disk_full, msg::disk_full_msg, out_file.name);
    case ENTRY_LOCAL_DAMAGED:
        return fatal(exit_status::damaged, state.in.zip.name, msg::eiz, ZIP_FAULT_TEXT(fault));
    case ENTRY_LOCAL_NO_MEMORY:
        return fatal(exit_status::mem_dir_record, msg::no_mem);
    default:
        return {};
    }
}

}  // namespace selfext
