// Entry extraction: selection, the checks an entry must pass, the output in
// one of four modes (file, test through the null device, console, printer),
// the decoder of the entry's method, and the CRC check.
//
// Output names and files are the shared output module's (base/extract.h);
// the extractor's rules: its own unsafe-name message, `no_creat` for a file
// that cannot be created, the attributes masked with -J/-j, and an overwrite
// question that does not count as a warning.

#include <cstring>
#include <vector>

#include "base/aes_extra.h"
#include "base/console.h"
#include "base/crc32.h"
#include "base/crypt.h"
#include "base/extract.h"
#include "base/fileio.h"
#include "base/messages.h"
#include "base/names.h"
#include "base/refusal.h"
#include "base/sys.h"
#include "base/textcode.h"
#include "base/zipfmt.h"
#include "base/zipread.h"
#include "decompress/explode.h"
#include "decompress/inflate64.h"
#include "decompress/io.h"
#include "decompress/unreduce.h"
#include "decompress/unshrink.h"
#include "extractor/loosenf.h"
#include "methods/aes.h"
#include "methods/later.h"

namespace loosenf {

namespace {

// The methods the extractor decodes: those of the suite (0 to 6), Deflate64
// and those of later programs that the system's libraries decode; and it
// decrypts AES (99, an entry then judged by the method its extra field names).
int extractor_decodes(uint16_t method) {
    return method <= METHOD_IMPLODED || method == METHOD_DEFLATE64 || LATER_METHOD(method) ||
           method == METHOD_AES;
}

// The decoders' state; all zero until the first entry.
dec_state decoder;

// Entry data for the decoders: the archive, decrypted while `decrypting` is set.
uint32_t read_entry_data(void *, uint8_t *dst, uint32_t n) { return DREAD_SCRAMBLE(dst, n); }

// The current AES entry's cipher: a read step between the archive and the decoder.
aes_cipher aes;

// Starts the cipher of an AES entry whose data (csize bytes) begins at the archive's position:
// reads the salt and the password verifier. Returns 1 when the password fits; *data_size is
// then the size of the encrypted data.
int start_aes(const aes_extra &extra, uint64_t csize, uint64_t *data_size) {
    const uint32_t salt_size = aes_salt_size(extra.strength);
    uint8_t head[16 + AES_VERIFIER_SIZE] = {};
    if (DREAD_ZIP(head, salt_size + AES_VERIFIER_SIZE) != salt_size + AES_VERIFIER_SIZE) return 0;
    if (!aes_start(aes, extra.strength, password, head, head + salt_size)) return 0;
    const uint64_t overhead = aes_overhead(extra.strength);
    *data_size = csize >= overhead ? csize - overhead : 0;
    aes.inner = read_entry_data;
    aes.inner_ctx = nullptr;
    aes.left = *data_size;
    return 1;
}

// Ends an AES entry after its decoder: the encrypted bytes it left unread are authenticated too,
// then the code stored after the data is compared. 1 when the data is authentic.
int aes_authentic() {
    uint8_t stored[AES_MAC_SIZE], computed[AES_MAC_SIZE];
    const int whole = aes_skip_rest(aes) && DREAD_ZIP(stored, AES_MAC_SIZE) == AES_MAC_SIZE;
    aes_mac(aes, computed);
    aes_wipe(aes);
    return whole && std::memcmp(stored, computed, AES_MAC_SIZE) == 0;
}

// Runs the decoder of the entry's method with the progress word first;
// returns its status (dec_status), with the counts and the CRC in io. AES
// entries are read through the cipher.
int decode_entry(dec_io &io, uint16_t method, uint16_t flags, uint64_t csize, uint64_t usize,
                 bool through_aes) {
    dec_io_for_program(io, read_entry_data, CALC_CRC, usize);
    if (through_aes) {
        io.read = aes_read;
        io.read_ctx = &aes;
    }
    more_total = usize;
    switch (method) {
    case METHOD_STORED:
        PR_TYPE(msg::extracting);
        return unstore(decoder, io, csize, usize);
    case METHOD_SHRUNK:
        PR_TYPE(msg::unshrinking);
        return unsquish(decoder, io, csize, usize);
    case METHOD_IMPLODED:
        PR_TYPE(msg::exploding);
        return explode_file(decoder, io, flags, csize, usize);
    case METHOD_REDUCED1:
    case METHOD_REDUCED1 + 1:
    case METHOD_REDUCED1 + 2:
    case METHOD_REDUCED1 + 3:
        PR_TYPE(msg::expanding);
        return expand_file(decoder, io, method - 1, csize, usize);
    case METHOD_DEFLATE64:
        PR_TYPE(inflating);
        return inflate64_file(decoder, io, csize, usize);
    default:
        return decode_later(decoder, io, method, flags, csize, usize);
    }
}

// The entry's name as a NUL-terminated string (cut at a NUL inside it).
std::vector<char> entry_name(const central_entry *e) {
    std::vector<char> name(ce_name_len(e) + 1u);
    COPY_NAME(e, name.data());
    return name;
}

// The extractor's side of the shared output rules.
int open_file(const central_entry *entry) {
    extract_rules rules;
    rules.output_path = state.opt.output_path;
    rules.printer = state.opt.prn_dev;
    rules.newer = state.opt.newer;
    rules.clobber = state.opt.clobber;
    rules.attr_mask = state.opt.attr_mask;
    rules.unsafe_msg = msg_unsafe_name;
    rules.creat_msg = msg::no_creat;
    rules.link_msg = msg_unsafe_link;
    rules.own_msg = msg_written_before;
    return OPEN_OUTPUT(entry, rules);
}

}  // namespace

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

zip_status skip_local(const central_entry *entry) {
    uint64_t data = 0;
    return CHECK_LOCAL(entry, &data);
}

run_end EXTRACT_FILE(central_entry *entry) {
    uint16_t method = ce_method(entry);
    const uint16_t flags = ce_flags(entry);
    // method, flags and version
    if (int reason = ENTRY_REFUSAL(entry, extractor_decodes)) {
        REPORT_REFUSAL(entry, reason);
        ++state.arc.skipped_count;
        return {};
    }
    // AES: the real method is in the extra field (ENTRY_REFUSAL found it sound)
    aes_extra aes_field;
    const bool is_aes = method == METHOD_AES && entry_aes_extra(entry, &aes_field);
    if (is_aes) method = aes_field.method;
    // password present for an encrypted entry
    const int encrypted = (flags & FLAG_ENCRYPTED) || is_aes;
    if (encrypted && (password == nullptr || *password == '\0')) {
        WARNING(msg_encrypted);
        PRINT_NAME(entry);
        nl();
        return {};
    }
    // local header
    const zip_status local = skip_local(entry);
    if (local == ZIP_NAME_DIFFERS) {
        WARNING(msg::incon);
        PRINT_NAME(entry);
        nl();
    } else if (local == ZIP_NO_MEMORY) {
        WARNING(msg::no_mem);
        nl();
        return {};
    } else if (local != ZIP_OK) {
        // A damaged entry (no local header where it says, a local header that contradicts it,
        // a NUL in its name) is named with its fault and skipped.
        WARNING(msg::bad_entry);
        PRINT_NAME(entry);
        PRLN(ZIP_FAULT_TEXT(local));
        return {};
    }
    // encryption header
    uint64_t csize = ce_csize(entry);
    decrypting = 0;
    if (is_aes) {
        if (!start_aes(aes_field, csize, &csize)) {
            aes_wipe(aes);
            WARNING(msg_bad_password);
            PRINT_NAME(entry);
            nl();
            return {};
        }
    } else if (encrypted) {
        uint8_t head[CRYPT_HEADER_SIZE] = {};
        DREAD_ZIP(head, CRYPT_HEADER_SIZE);
        decrypt_header(head);
        if (!CRYPT_CHECK_OK(head, ce_crc(entry), flags & FLAG_DESCRIPTOR, ce_time(entry))) {
            WARNING(msg_bad_password);
            PRINT_NAME(entry);
            nl();
            return {};
        }
        decrypting = 1;
        csize = csize >= CRYPT_HEADER_SIZE ? csize - CRYPT_HEADER_SIZE : 0;
    }

    const int opened = open_file(entry);
    if (opened != OUTPUT_READY) {
        decrypting = 0;
        aes_wipe(aes);
        if (opened == OUTPUT_WRITTEN_BEFORE) ++state.arc.written_before_count;
        if (opened == OUTPUT_KEPT) ++state.arc.kept_count;
        return {};
    }

    dec_io io;
    int status = decode_entry(io, method, flags, csize, ce_usize(entry), is_aes);
    // AES: data that fails authentication is damage, and nothing of it is kept
    const bool forged = is_aes && status != DEC_WRITE_FAILED && !aes_authentic();
    if (forged) status = DEC_DAMAGED;
    // AE-2 entries carry no CRC-32: the authentication code stands for it
    const uint32_t crc = is_aes && aes_field.version == 2 ? ~io.crc : ce_crc(entry);
    const int verdict = dec_verdict(io, status, crc);
    decrypting = 0;
    if (verdict == DEC_WRITE_FAILED) {
        // disk full: the partial file goes, what stood at its name stays
        DISCARD_OUTPUT();
        return fatal(exit_code::disk_full, msg::disk_full_msg, out_file.name);
    }
    if (more) more_end_of_entry();

    // Each way an entry can fail has its message. An entry that decoded to
    // another size than it declares (longer or shorter, whatever the method)
    // is counted apart from CRC errors, even when its CRC-32 matches the
    // bytes it gave.
    if (verdict == DEC_OVER_SIZE || verdict == DEC_SIZE_DIFFERS) {
        ++state.arc.size_count;
        WARNING(msg_bad_size);
    } else if (verdict != DEC_OK) {
        ++state.arc.error_count;
        if (verdict == DEC_BAD_TABLE && method != METHOD_IMPLODED) nl();
        WARNING(verdict == DEC_BAD_TABLE   ? msg::bad_table_msg
                : verdict == DEC_DAMAGED   ? msg_damaged
                : verdict == DEC_TRUNCATED ? msg_truncated
                : verdict == DEC_NO_MEMORY ? msg_too_much_memory
                                           : msg::badcrc);
    } else if (option == 1) {
        PR(msg::ok);
    }
    nl();

    if (option == 3 && state.opt.prn_mode < 2 && msg::ff) DWRITE(out_file.handle, msg::ff, 2);
    if (option == 0 && (forged || !dec_keeps_output(verdict)))
        DISCARD_OUTPUT();
    else
        CLOSE_OUTPUT(entry, verdict == DEC_OK);
    return {};
}

}  // namespace loosenf
