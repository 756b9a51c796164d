// Entry extraction: selection, and the extractor's rules for the pipeline every
// entry goes through (decompress/entry.h): the methods it decodes (those of the
// suite, 0 to 6, Deflate64, and those of later programs that the system's
// libraries decode), traditional decryption and AES (methods/aes_entry.h), the
// table CRC-32, a damaged local header warned and skipped, and its own
// messages. Output names and files are the shared output module's
// (base/extract.h); the extractor's rules there: its own unsafe-name message,
// `no_creat` for a file that cannot be created, the attributes masked with
// -J/-j, and an overwrite question that does not count as a warning.

#include <cstring>
#include <vector>

#include "base/crc32.h"
#include "base/crypt.h"
#include "base/fileio.h"
#include "base/messages.h"
#include "base/names.h"
#include "decompress/decrypt.h"
#include "decompress/entry.h"
#include "decompress/explode.h"
#include "decompress/inflate64.h"
#include "decompress/io.h"
#include "decompress/unreduce.h"
#include "decompress/unshrink.h"
#include "extractor/loosenf.h"
#include "methods/aes_entry.h"
#include "methods/later.h"

namespace loosenf {

namespace {

// The methods the extractor decodes, with their progress words.
constexpr dec_method extractor_methods[] = {
    {METHOD_STORED, METHOD_STORED, unstore_entry, &msg::extracting},
    {METHOD_SHRUNK, METHOD_SHRUNK, unshrink_entry, &msg::unshrinking},
    {METHOD_REDUCED1, METHOD_REDUCED1 + 3, unreduce_entry, &msg::expanding},
    {METHOD_IMPLODED, METHOD_IMPLODED, explode_entry, &msg::exploding},
    {METHOD_DEFLATE, METHOD_DEFLATE, later_entry, &inflating},
    {METHOD_DEFLATE64, METHOD_DEFLATE64, inflate64_entry, &inflating},
    {METHOD_BZIP2, METHOD_BZIP2, later_entry, &decoding},
    {METHOD_LZMA, METHOD_LZMA, later_entry, &decoding},
    {METHOD_ZSTD, METHOD_ZSTD, later_entry, &decoding},
    {METHOD_XZ, METHOD_XZ, later_entry, &decoding},
};

// The decoders' state; all zero until the first entry.
dec_state decoder;

// The entry's name as a NUL-terminated string (cut at a NUL inside it).
std::vector<char> entry_name(const central_entry *e) {
    std::vector<char> name(ce_name_len(e) + 1u);
    COPY_NAME(e, name.data());
    return name;
}

}  // namespace

entry_rules extractor_rules() {
    return {.methods = extractor_methods,
            .method_count = sizeof extractor_methods / sizeof extractor_methods[0],
            .crc_fn = CALC_CRC,
            .cipher = &traditional_cipher,
            .aes = &aes_entry_cipher,
            .key = password,
            .local_damage_ends = 0,
            .form_feed = state.opt.prn_mode < 2,
            .output = {.run = &state.arc.out,
                       .option = state.opt.option,
                       .dir = state.opt.dir,
                       .more = state.opt.more,
                       .output_path = state.opt.output_path,
                       .printer = state.opt.prn_dev,
                       .newer = state.opt.newer,
                       .clobber = state.opt.clobber,
                       .attr_mask = state.opt.attr_mask,
                       .question_warns = 0,
                       .unsafe_msg = msg_unsafe_name,
                       .creat_msg = msg::no_creat,
                       .link_msg = msg_unsafe_link,
                       .own_msg = msg_written_before},
            .no_key_msg = msg_encrypted,
            .bad_key_msg = msg_bad_password,
            .bad_size_msg = msg_bad_size,
            .damaged_msg = msg_damaged,
            .truncated_msg = msg_truncated,
            .no_memory_msg = msg_too_much_memory};
}

int MATCH_SPEC(const central_entry *entry) {
    std::vector<char> name = entry_name(entry);
    std::vector<char> upper = name;
    STR_UPPER(upper.data());
    for (const spec_node *s = state.opt.file_list.get(); s; s = s->next)
        if (s->exact_only ? std::strcmp(typed_spec(s), name.data()) == 0
                          : match(s->text, upper.data()) != 0)
            return 1;
    return 0;
}

void CHOOSE_EXACT_SPECS() {
    for (spec_node *s = state.opt.file_list.get(); s; s = s->next) {
        s->exact_only = 0;
        if (std::strpbrk(s->text, "*?") != nullptr) continue;
        for (uint32_t i = 0; i < state.arc.entry_count && !s->exact_only; ++i)
            if (std::strcmp(typed_spec(s), entry_name(entry_table[i]).data()) == 0)
                s->exact_only = 1;
    }
}

run_end EXTRACT_FILE(central_entry *entry) {
    zip_status fault = ZIP_OK;
    if (extract_entry(decoder, state.arc.buffers, state.arc.in, entry, extractor_rules(),
                      state.arc.counts, &fault) == ENTRY_DISK_FULL)
        return fatal(exit_status::disk_full, msg::disk_full_msg, out_file.name);
    return {};
}

}  // namespace loosenf
