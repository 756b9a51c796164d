// Extraction of one entry: selection, the method check, the local header, the
// output (a file, the null device in test mode, the console or a printer), the
// decoder, the CRC check, the date and the close.
//
// Compared with the extractor: only methods 0, 1 and 6 are decoded; the others
// (2 to 5, there is no Unreduce here, and every method of later programs) are
// refused, by the same rule and with the same warning as in the extractor; the encryption flag is not examined, so an
// encrypted entry is decoded as it stands and fails its CRC check; the
// attribute of a created file is the entry's attribute unmasked; a file that
// cannot be created is reported with `cant_open`; and the overwrite question is
// a warning, so answering it ends the run with exit_code::warning. These differences
// are the rules handed to the shared output module (base/extract.h), which
// keeps output names inside the output directory.
#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/crc32.h"
#include "base/extract.h"
#include "base/fileio.h"
#include "base/messages.h"
#include "base/names.h"
#include "base/refusal.h"
#include "base/sys.h"
#include "base/textcode.h"
#include "base/zipfmt.h"
#include "base/zipread.h"
#include "decompress/io.h"
#include "selfext/selfext.h"

#if __has_include("decompress/unshrink.h")
#include "decompress/unshrink.h"
#define SFX_HAVE_UNSHRINK 1
#else
#define SFX_HAVE_UNSHRINK 0
#endif
#if __has_include("decompress/explode.h")
#include "decompress/explode.h"
#define SFX_HAVE_EXPLODE 1
#else
#define SFX_HAVE_EXPLODE 0
#endif

namespace selfext {

namespace {

// The decoders' state; all zero until the first entry.
dec_state decoder;

// Entry data for the decoders: the archive as it stands (no decryption here).
uint32_t read_entry_data(void *, uint8_t *dst, uint32_t n) { return DREAD_ZIP(dst, n); }

// Runs the decoder of the entry's method with the progress word first;
// returns its status, with the counts and the CRC in io. The small CRC-32
// routine keeps the large tables out of the stub.
int decode_entry(dec_io &io, const central_entry *e) {
    dec_io_for_program(io, read_entry_data, CALC_CRC_NIBBLE, ce_usize(e));
    more_total = ce_usize(e);
    switch (ce_method(e)) {
    case METHOD_STORED:
        PR_TYPE(msg::extracting);
        return unstore(decoder, io, ce_csize(e), ce_usize(e));
#if SFX_HAVE_UNSHRINK
    case METHOD_SHRUNK:
        PR_TYPE(msg::unshrinking);
        return unsquish(decoder, io, ce_csize(e), ce_usize(e));
#endif
#if SFX_HAVE_EXPLODE
    case METHOD_IMPLODED:
        PR_TYPE(msg::exploding);
        return explode_file(decoder, io, ce_flags(e), ce_csize(e), ce_usize(e));
#endif
    default:
        return DEC_OK;
    }
}

// Work buffer for entry names being matched: room for any stored name.
char name_buf[0xFFFF + 1];

int method_supported(uint16_t method) {
    return method == METHOD_STORED || (method == METHOD_SHRUNK && SFX_HAVE_UNSHRINK) ||
           (method == METHOD_IMPLODED && SFX_HAVE_EXPLODE);
}

// skip_local: checks the entry's local header and leaves the archive at the
// first byte of the entry's data. ZIP_OK, or ZIP_NAME_DIFFERS when the local name
// differs from the central one; any other status (no local header at the entry's
// offset, a local header that contradicts its entry, a NUL in the name) means the
// archive is damaged.
zip_status skip_local(const central_entry *e) {
    uint64_t data = 0;
    return CHECK_LOCAL(e, &data);
}

// The self-extractor's side of the shared output rules.
int open_file(const central_entry *e) {
    extract_rules rules;
    rules.output_path = state.output_path;
    rules.printer = state.prn_dev;
    rules.newer = state.newer;
    rules.clobber = state.clobber;
    rules.question_warns = 1;
    rules.unsafe_msg = unsafe_name;
    rules.creat_msg = msg::cant_open;
    rules.link_msg = unsafe_link;
    rules.own_msg = written_before;
    return OPEN_OUTPUT(e, rules);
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
    if (int reason = ENTRY_REFUSAL(e, method_supported)) {
        REPORT_REFUSAL(e, reason);
        return {};
    }
    const zip_status local = skip_local(e);
    if (local == ZIP_NO_MEMORY) return fatal(exit_code::mem_dir_record, msg::no_mem);
    if (local != ZIP_OK && local != ZIP_NAME_DIFFERS)
        return fatal(exit_code::damaged, zip.name, msg::eiz, ZIP_FAULT_TEXT(local));
    if (local == ZIP_NAME_DIFFERS) {
        WARNING(msg::incon);
        PRINT_NAME(e);
        nl();
    }
    const int opened = open_file(e);
    if (opened != OUTPUT_READY) {
        if (opened == OUTPUT_WRITTEN_BEFORE) ++state.written_before_count;
        if (opened == OUTPUT_KEPT) ++state.kept_count;
        return {};
    }

    dec_io io;
    const int verdict = dec_verdict(io, decode_entry(io, e), ce_crc(e));
    if (verdict == DEC_WRITE_FAILED) {
        // disk full: the partial file goes, what stood at its name stays
        DISCARD_OUTPUT();
        return fatal(exit_code::disk_full, msg::disk_full_msg, out_file.name);
    }
    more_end_of_entry();
    // Each way an entry can fail has its message; one of another size than
    // it declares is damaged even when its CRC-32 matches the bytes it gave.
    if (verdict == DEC_OVER_SIZE || verdict == DEC_SIZE_DIFFERS) {
        ++state.size_count;
        WARNING(bad_size);
    } else if (verdict != DEC_OK) {
        ++state.error_count;
        WARNING(verdict == DEC_BAD_TABLE   ? msg::bad_table_msg
                : verdict == DEC_DAMAGED   ? damaged
                : verdict == DEC_TRUNCATED ? truncated
                                           : msg::badcrc);
    } else if (option == 1) {
        PR(msg::ok);
    }
    nl();
    if (option == 3 && state.prn_mode < 2) DWRITE(out_file.handle, msg::ff, 2);
    if (option == 0 && !dec_keeps_output(verdict))
        DISCARD_OUTPUT();
    else
        CLOSE_OUTPUT(e, verdict == DEC_OK);
    return {};
}

}  // namespace selfext
