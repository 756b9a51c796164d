// decompress/entry.cpp - the per-entry pipeline both extracting programs run (see entry.h).
#include "decompress/entry.h"

#include "base/aes_extra.h"
#include "base/console.h"
#include "base/fileio.h"
#include "base/messages.h"
#include "base/names.h"
#include "base/refusal.h"
#include "base/zipfmt.h"

const dec_method *find_method(const dec_method *table, uint32_t count, uint16_t method) {
    for (uint32_t i = 0; i < count; ++i)
        if (method >= table[i].first && method <= table[i].last) return &table[i];
    return nullptr;
}

uint32_t read_entry_source(void *ctx, uint8_t *dst, uint32_t count) {
    entry_source &src = *static_cast<entry_source *>(ctx);
    if (count > src.left) count = static_cast<uint32_t>(src.left);
    if (count == 0) return 0;
    const uint32_t n = read_entry_raw(src, dst, count);
    src.left -= n;
    if (src.cipher != nullptr && n != 0) src.cipher->decrypt(src, dst, n);
    return n;
}

uint32_t read_entry_raw(entry_source &src, uint8_t *dst, uint32_t count) {
    if (src.handle < 0) return DREAD_ZIP(*src.in, dst, count);
    const uint32_t n = DREAD_AT(src.handle, dst, count, src.pos);
    src.pos += n;
    return n;
}

namespace {

// The CRC-32 routine of an entry that stores none (AE-2): nothing to compare, nothing to take.
uint32_t no_crc(const void *, size_t, uint32_t reg) { return reg; }

}  // namespace

dec_crc_fn entry_crc_fn(const entry_work &w, const entry_rules &rules) {
    return w.src.crc_stored ? rules.crc_fn : no_crc;
}

namespace {

// A warning followed by the entry's name and a line end.
void warn_entry(const char *text, const central_entry *entry) {
    WARNING(text);
    PRINT_NAME(entry);
    nl();
}

// The message and the count of a failed entry's verdict.
void report_verdict(int verdict, uint16_t method, const entry_rules &rules,
                    extract_counts &counts) {
    // An entry that decoded to another size than it declares (longer or shorter, whatever the
    // method) is counted apart from CRC errors, even when its CRC-32 matches the bytes it gave.
    if (verdict == DEC_OVER_SIZE || verdict == DEC_SIZE_DIFFERS) {
        ++counts.size;
        WARNING(rules.bad_size_msg);
        return;
    }
    ++counts.error;
    // After the progress line of any method but Implode the warning starts a line of its own.
    if (verdict == DEC_BAD_TABLE && method != METHOD_IMPLODED) nl();
    WARNING(verdict == DEC_BAD_TABLE   ? msg::bad_table_msg
            : verdict == DEC_DAMAGED   ? rules.damaged_msg
            : verdict == DEC_TRUNCATED ? rules.truncated_msg
            : verdict == DEC_NO_MEMORY ? rules.no_memory_msg
                                       : msg::badcrc);
}

}  // namespace

int extract_entry_begin(archive_in &in, const central_entry *entry, const entry_rules &rules,
                        extract_counts &counts, zip_status *fault, entry_work &w) {
    dec_entry &job = w.job;
    job.method = ce_method(entry);
    job.flags = ce_flags(entry);
    job.csize = ce_csize(entry);
    job.usize = ce_usize(entry);
    *fault = ZIP_OK;

    // An AES entry, where the program decrypts AES, is decoded by the method its extra field
    // names; one whose extra field is unsound stays method 99, which no table decodes.
    aes_extra aes;
    const bool is_aes =
        job.method == METHOD_AES && rules.aes != nullptr && entry_aes_extra(entry, &aes);
    if (is_aes) job.method = aes.method;

    // method, flags and version
    const dec_method *m = w.m = find_method(rules.methods, rules.method_count, job.method);
    if (int reason = ENTRY_REFUSAL(entry, m != nullptr)) {
        REPORT_REFUSAL(entry, reason);
        ++counts.refused;
        return ENTRY_DONE;
    }
    // a password for an encrypted entry
    const entry_cipher *cipher = is_aes ? rules.aes
                                 : (job.flags & FLAG_ENCRYPTED) != 0 ? rules.cipher
                                                                     : nullptr;
    if (cipher != nullptr && (rules.key == nullptr || *rules.key == '\0')) {
        warn_entry(rules.no_key_msg, entry);
        return ENTRY_DONE;
    }
    // local header
    uint64_t data = 0;
    const zip_status local = CHECK_LOCAL(in, entry, &data);
    if (local == ZIP_NAME_DIFFERS) {
        warn_entry(msg::incon, entry);
    } else if (local != ZIP_OK) {
        *fault = local;
        if (rules.local_damage_ends)
            return local == ZIP_NO_MEMORY ? ENTRY_LOCAL_NO_MEMORY : ENTRY_LOCAL_DAMAGED;
        if (local == ZIP_NO_MEMORY) {
            WARNING(msg::no_mem);
            nl();
            return ENTRY_DONE;
        }
        // A damaged entry (no local header where it says, a local header that contradicts it,
        // a NUL in its name) is named with its fault and skipped.
        WARNING(msg::bad_entry);
        PRINT_NAME(entry);
        PRLN(ZIP_FAULT_TEXT(local));
        return ENTRY_DONE;
    }
    // encryption header; the source closes its cipher, whatever becomes of the entry
    entry_source &src = w.src;
    src.in = &in;
    if (cipher != nullptr) {
        src.cipher = cipher;
        const int opened = cipher->open(src, rules.key, entry, &job.csize);
        if (opened == CIPHER_NO_MEMORY) {
            WARNING(msg::no_mem);
            nl();
            return ENTRY_DONE;
        }
        if (opened != CIPHER_OK) {
            warn_entry(rules.bad_key_msg, entry);
            return ENTRY_DONE;
        }
    }
    src.left = job.csize;

    const int opened = OPEN_OUTPUT(entry, rules.output);
    if (opened != OUTPUT_READY) {
        if (opened == OUTPUT_WRITTEN_BEFORE) ++counts.written_before;
        if (opened == OUTPUT_KEPT) ++counts.kept;
        return ENTRY_DONE;
    }

    w.sink.option = rules.output.option;
    w.sink.more = rules.output.more;
    more_reset(w.sink.shown);
    w.sink.shown.more_total = job.usize;
    PR_TYPE(*m->word, rules.output.option, rules.output.dir);
    return ENTRY_DECODE;
}

void extract_entry_decode(dec_state &decoder, entry_work &w, dec_io &io) {
    w.status = w.m->decode(decoder, io, w.job);
    // Data the cipher does not vouch for (AES: its authentication code fails) is damage, and
    // nothing of it is kept.
    const entry_source &src = w.src;
    w.authentic = w.status == DEC_WRITE_FAILED || src.cipher == nullptr ||
                  src.cipher->finish == nullptr || src.cipher->finish(w.src) != 0;
    if (!w.authentic) w.status = DEC_DAMAGED;
}

int extract_entry_end(const central_entry *entry, entry_work &w, const dec_io &io,
                      const entry_rules &rules, extract_counts &counts) {
    // An entry without a CRC-32 (AE-2) has its authentication code stand for it.
    const int verdict = dec_verdict(io, w.status, w.src.crc_stored ? ce_crc(entry) : ~io.crc);
    if (verdict == DEC_WRITE_FAILED) {
        // disk full: the partial file goes, what stood at its name stays
        DISCARD_OUTPUT(rules.output);
        return ENTRY_DISK_FULL;
    }
    if (w.sink.more) more_end_of_entry(w.sink.shown);

    const output_mode option = rules.output.option;
    if (verdict != DEC_OK)
        report_verdict(verdict, w.job.method, rules, counts);
    else if (option == output_mode::test)
        PR(msg::ok);
    nl();

    if (option == output_mode::printer && rules.form_feed && msg::ff)
        DWRITE(out_file.handle, msg::ff, 2);
    if (option == output_mode::extract && (!w.authentic || !dec_keeps_output(verdict)))
        DISCARD_OUTPUT(rules.output);
    else
        CLOSE_OUTPUT(entry, verdict == DEC_OK, rules.output);
    return ENTRY_DONE;
}

int extract_entry(dec_state &decoder, const io_buffers &buffers, archive_in &in,
                  const central_entry *entry, const entry_rules &rules, extract_counts &counts,
                  zip_status *fault) {
    entry_work w;
    const int begun = extract_entry_begin(in, entry, rules, counts, fault, w);
    if (begun != ENTRY_DECODE) return begun;
    dec_io io;
    dec_io_for_program(io, buffers, read_entry_source, &w.src, entry_crc_fn(w, rules), w.job.usize,
                       w.sink);
    extract_entry_decode(decoder, w, io);
    return extract_entry_end(entry, w, io, rules, counts);
}
