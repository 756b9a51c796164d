// The pager: entry contents on the console a screen at a time.
//
// Rows are counted from line feeds and from lines wrapped after 80 characters. A carriage return
// resets the column, and so does a line feed: text with "\n" line ends pages after the same
// number of lines as text with "\r\n". When the row reaches 24 the prompt shows the share of the entry already
// handed over and waits for Enter (one more line), blank (a page) or Escape (skip the rest).
#include <cstring>

#include "base/console.h"
#include "base/messages.h"
#include "base/sys.h"

namespace {

// The keys the page prompt answers to: Enter, blank, Escape.
int pager_key(int key) { return key == 13 || key == ' ' || key == 27; }
int any_key(int) { return 1; }

}  // namespace

void more_reset(pager &pg) {
    pg.more_count = 0;
    pg.more_col = 0;
    pg.more_skip = 0;
    pg.more_row = 2;
}

void more_output(pager &pg, const void *bytes, uint32_t length) {
    if (pg.more_skip || length == 0) return;
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    int row = pg.more_row;
    int col = pg.more_col;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t c = p[i];
        PRCHAR(c);
        ++pg.more_count;
        if (c == 13) {
            col = 0;
        } else if (c == 10) {
            ++row;
            col = 0;
        } else if (++col > 80) {
            ++row;
            col = 0;
        }
        if (row < 24) continue;

        PRCHAR('\r');
        PR(msg::more1);
        {
            // The share still to come; PRINT_RATIO takes 32-bit values, so sizes of
            // 4 GiB and more are scaled down together.
            uint64_t whole = pg.more_total, part = pg.more_total - pg.more_count;
            while (whole > 0xFFFFFFFFu) {
                whole >>= 1;
                part >>= 1;
            }
            PRINT_RATIO(static_cast<uint32_t>(part), static_cast<uint32_t>(whole));
        }
        PR(msg::more_prompt);
        // Any other answer, and the end of the input, count as a blank.
        int key = KBD_CHOICE(pager_key, ' ');
        if (key == 13) {
            row = 23;
        } else {
            if (key == 27) ++pg.more_skip;
            row = 0;
        }
        ERASE(msg::more_prompt, static_cast<int>(msg::more1 ? strlen(msg::more1) : 0) + 3);
        col = 0;
        if (pg.more_skip) break;
    }
    pg.more_row = row;
    pg.more_col = col;
}

void more_end_of_entry(const pager &pg) {
    if (pg.more_skip) return;
    PRCHAR('\r');
    PR(msg::eof_prompt);
    KBD_CHOICE(any_key, 0);
    ERASE(msg::eof_prompt, 0);
}
