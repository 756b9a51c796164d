// The view command: the shared listing table with the archiver's own sort letters, optional
// comment lines, a detailed report per entry; the run ends with it (exit 12 when nothing was shown).
#include <cstdlib>
#include <cstring>

#include "archiver/archiver.h"
#include "base/aes_extra.h"
#include "base/console.h"
#include "base/messages.h"
#include "base/listing.h"

namespace archiver {

namespace {

// Pads on the left so that labels of up to 18 characters end in the same column and the values
// line up after the colon; a null label counts as length 0.
void print_label(const char *text) {
    const int len = text ? static_cast<int>(std::strlen(text)) : 0;
    SPACES(18 - len);
    PR(text);
    PRCHAR(':');
    print_blank();
}

// Only the low byte counts, holding the version times ten: 20 prints as "2.0". The digits are
// passed without a modulo, so PRINT_DIGIT itself has to keep just the last decimal one.
void print_version(uint32_t v) {
    v &= 0xFF;
    if (v >= 100) PRINT_DIGIT(v / 100);
    PRINT_DIGIT(v / 10);
    PRCHAR('.');
    PRINT_DIGIT(v);
}

void show_comment_line(const central_entry *e) {
    PRINT_COMMENT(ce_comment(e), ce_comment_len(e));
    nl();
}

void tech_report(const central_entry *e) {
    nl();
    print_label(msg_tech_name);
    PRINT_NAME(e);
    nl();

    print_label(msg_tech_type);
    PR((ce_int_attr(e) & 1) ? msg_text : msg_binary);
    if (ce_flags(e) & FLAG_ENCRYPTED) PR(msg_encrypted);
    // An AES entry's cipher and key size, as its extra field gives them (the method line shows
    // the real method).
    aes_extra aes;
    // The names lie end to end in ten-character slots, so strength 2 starts at offset 10. aes is
    // read only after entry_aes_extra has succeeded.
    if (ce_method(e) == METHOD_AES && entry_aes_extra(e, &aes))
        PRN(msg_tech_aes + 10 * (aes.strength - 1), 10);
    nl();

    print_label(msg_tech_attr);
    PRINT_ATTRIBUTES(e);
    nl();

    if (ce_comment_len(e) != 0) {
        print_label(msg_comment_prompt);
        show_comment_line(e);
    }

    print_label(msg_tech_date);
    const uint16_t date = ce_date(e), time = ce_time(e);
    uint32_t month = DOS_MONTH(date);
    // The four-bit month field can hold 13 to 15; these share slot 0 with month 0, so month_names
    // needs three characters ahead of January. April starts at offset 12.
    if (month > 12) month = 0;
    if (month_names) PRN(month_names + 3 * month, 3);
    print_blank();
    PRINT_2DIGITS(DOS_DAY(date));
    PRCHAR(',');
    const uint32_t year = DOS_YEAR(date);
    PRINT_2DIGITS(year / 100);
    PRINT_2DIGITS(year % 100);
    print_two_blanks();
    PRINT_DATE(DOS_HOUR(time), DOS_MINUTE(time), DOS_SECOND(time), ':');
    nl();

    print_label(msg_tech_method);
    PRINT_METHOD(e);
    nl();

    print_label(msg_tech_csize);
    PRINT_LONG(ce_csize(e));
    nl();

    print_label(msg_tech_usize);
    PRINT_LONG(ce_usize(e));
    nl();

    print_label(msg_tech_crc);
    PRINT_HEX32(ce_crc(e));
    nl();

    // The high byte is the host, the low byte the version: 0x0314 gives host 3 and "2.0".
    const uint16_t made = ce_version_made(e);
    print_label(msg_tech_made_by);
    print_two_blanks();
    PR(msg::uzips);
    print_version(made);
    PR(msg_made_by_join);
    switch (made >> 8) {
    case 0:
        PR(msg_host_0);
        break;
    case 1:
        PR(msg_host_1);
        break;
    case 2:
        PR(msg_host_2);
        break;
    case 3:
        PR(msg_host_3);
        break;
    default:
        PR(msg_host_other);
        break;
    }
    nl();

    print_label(msg_tech_needed);
    PR(msg_needed_lead);
    print_version(ce_version_needed(e));
    nl();
}

}  // namespace

run_end list_archive() {
    INSTALL_LISTING_MESSAGES();
    uint64_t total_u = 0, total_c = 0;
    uint32_t listed = 0;
    if (state.old.entry_count != 0) {
        // Reorders the shared table in place. gather returns straight after this call, so its own
        // sort by name never meets this order.
        SORT_DIR(entry_table, entry_table + state.old.entry_count,
                 LISTING_ORDER(state.opt.sort_key));
        // Reversing changes only the reading: with 5 entries, k = 0 takes index 4.
        for (uint32_t k = 0; k < state.old.entry_count; ++k) {
            const central_entry *e =
                entry_table[state.opt.reverse ? state.old.entry_count - 1 - k : k];
            if (!is_selected(e)) continue;
            if (state.opt.technical) {
                tech_report(e);
            } else {
                // Held back until an entry is selected, so an empty result prints no heading.
                if (listed == 0) LIST_HEADING(state.opt.brief);
                LIST_ENTRY(e, state.opt.brief);
                // Unlike the technical report, this prints the prompt even for an entry without a
                // comment.
                if (state.opt.show_comments) {
                    PR(msg_comment_prompt);
                    PRCHAR(':');
                    print_blank();
                    show_comment_line(e);
                }
            }
            total_u += ce_usize(e);
            total_c += ce_csize(e);
            ++listed;
        }
    }
    DCLOSE(state.old.in.zip.handle);
    state.old.in.zip.handle = -1;
    // Reached by an empty archive as well as by a selection that matches nothing. end_run returns
    // this code as it is, while an ok finish goes through run_exit_code.
    if (listed == 0) {
        nl();
        PRLN(msg_no_entries);
        return finished(exit_status::nothing_to_do);
    }
    if (!state.opt.technical) LIST_TOTALS(total_u, total_c, listed, state.opt.brief);
    return finished(exit_status::ok);
}

}  // namespace archiver
