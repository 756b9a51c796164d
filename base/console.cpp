// Console output: buffered writes to output_handle, the progress line, comments, warnings and
// the fatal ends.
//
// Two streams: text on output_handle (standard output), warnings and fatal messages on
// error_handle (standard error). A warning is printed in pieces (its head, then whatever the
// caller adds) and ends with a line end; everything from its head to that line end goes to
// error_handle.
//
// Both streams share one buffer that holds text for one descriptor at a time: text for the other
// one empties it first, so the two streams reach a shared pipe or terminal in the order they were
// printed. Text on standard error leaves at each line end, and so does text on a terminal;
// text into a file or a pipe leaves when the buffer is full, before a key is read, before entry
// bytes go to the console, and when the program ends (CONSOLE_FLUSH).
#include "base/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/fileio.h"
#include "base/messages.h"
#include "base/names.h"
#include "base/textcode.h"
#include "base/version.h"

namespace {

// The process's console; so are the buffer and the line state below, which only this file sees.
console_state con;

// Where text goes while a warning or fatal message is being printed: 1 until the line end that
// closes the warning, 2 for a fatal message (to the end of the process).
int error_line = 0;
// The last byte of text written to output_handle was not a line end.
int out_line_open = 0;

// The console buffer: text not yet written, all of it for held_fd. held_len is what a signal
// handler's CONSOLE_FLUSH sees, so it counts only bytes already copied in.
constexpr uint32_t kHeldSize = 8192;
char held[kHeldSize];
volatile sig_atomic_t held_len = 0;
int held_fd = -1;
// held_fd is a terminal: a line end sends the text, so the screen shows each line as it ends.
int held_on_terminal = 0;

// Console failures are ignored: what could not be written is simply dropped.
void hold(int fd, const char *p, uint32_t length) {
    if (fd != held_fd) {
        CONSOLE_FLUSH();
        held_fd = fd;
        held_on_terminal = isatty(fd);
    }
    if (length >= kHeldSize) {
        CONSOLE_FLUSH();
        DWRITE(fd, p, length);
        return;
    }
    if (static_cast<uint32_t>(held_len) + length > kHeldSize) CONSOLE_FLUSH();
    std::memcpy(held + held_len, p, length);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    held_len = static_cast<sig_atomic_t>(held_len + static_cast<sig_atomic_t>(length));
}

// The percentage shown last (-1: none on the screen) of a file of progress_total bytes (0: none
// to show), and the bytes through so far.
int progress_shown = -1;
uint64_t progress_total = 0;
uint64_t progress_done = 0;

// Four blanks over the percentage, and the cursor back where it began.
void erase_progress() {
    if (progress_shown < 0) return;
    progress_shown = -1;
    hold(con.output_handle, "\b\b\b\b    \b\b\b\b", 12);
}

int write_all(const void *text, uint32_t length) {
    const char *p = static_cast<const char *>(text);
    if (length == 0) return 0;
    if (con.divert) {
        con.divert(con.divert_ctx, CONSOLE_TEXT, p, length);
        return static_cast<int>(length);
    }
    erase_progress();
    const bool line_end = memchr(p, '\n', length) != nullptr;
    if (error_line || con.text_to_error) {
        hold(con.error_handle, p, length);
        if (line_end) {
            CONSOLE_FLUSH();
            if (error_line == 1) error_line = 0;
        }
        return static_cast<int>(length);
    }
    out_line_open = p[length - 1] != '\n';
    hold(con.output_handle, p, length);
    if (line_end && held_on_terminal) CONSOLE_FLUSH();
    return static_cast<int>(length);
}

// Both handles lead to the same file or terminal.
bool same_destination(int a, int b) {
    struct stat sa, sb;
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Text from here on goes to error_handle: up to the next line end (kind 1, a warning) or for
// good (kind 2, a fatal message). A
// line left unfinished on output_handle is ended first when the two handles lead to different
// places; on one terminal the warning simply continues the line, as it always did.
void begin_error_line(int kind) {
    if (con.divert) {
        con.divert(con.divert_ctx, CONSOLE_ERROR_LINE, nullptr, static_cast<uint32_t>(kind));
        return;
    }
    erase_progress();
    if (error_line == 0 && out_line_open && !con.text_to_error &&
        !same_destination(con.output_handle, con.error_handle)) {
        hold(con.output_handle, "\n", 1);
        out_line_open = 0;
    }
    if (kind > error_line) error_line = kind;
}

constexpr char kBlanks[] = "                                                                ";

void repeat(const char *run, int n) {
    while (n > 0) {
        int k = n < 64 ? n : 64;
        write_all(run, static_cast<uint32_t>(k));
        n -= k;
    }
}

}  // namespace

console_state &CONSOLE() { return con; }

void CONSOLE_REPLAY(int piece, const char *text, uint32_t length) {
    if (piece == CONSOLE_ERROR_LINE)
        begin_error_line(static_cast<int>(length));
    else
        write_all(text, length);
}

void CONSOLE_FLUSH() {
    const sig_atomic_t n = held_len;
    if (n <= 0) return;
    // Emptied before the write: a signal handler that flushes during it writes nothing twice.
    held_len = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    DWRITE(held_fd, held, static_cast<uint32_t>(n));
}

int CONSOLE_END(int code) {
    CONSOLE_FLUSH();
    return code;
}

int PR(const char *text) {
    if (text == nullptr || *text == '\0') return 0;
    return write_all(text, static_cast<uint32_t>(strlen(text)));
}

int PRN(const void *text, uint32_t length) {
    if (text == nullptr || length == 0) return 0;
    return write_all(text, length);
}

void PRCHAR(int c) {
    char b = static_cast<char>(c);
    write_all(&b, 1);
}

int PROGRESS_WANTED(uint64_t total) {
    return total >= PROGRESS_MIN && !con.text_to_error && isatty(con.output_handle);
}

void PROGRESS_START(uint64_t total) {
    erase_progress();
    progress_total = PROGRESS_WANTED(total) ? total : 0;
    progress_done = 0;
}

void PROGRESS_AT(uint64_t done) {
    if (progress_total == 0) return;
    progress_done = done;
    const uint64_t part = done < progress_total ? done : progress_total;
    const int pct = static_cast<int>(part / (progress_total / 100));
    if (pct <= progress_shown) return;
    char text[8] = {'\b', '\b', '\b', '\b', ' ', ' ', ' ', '%'};
    int at = 6;
    for (int v = pct > 100 ? 100 : pct; at == 6 || v != 0; v /= 10) text[at--] = static_cast<char>('0' + v % 10);
    // Back over the old percentage, then the new one, on the screen at once.
    const int first = progress_shown < 0 ? 4 : 0;
    hold(con.output_handle, text + first, static_cast<uint32_t>(8 - first));
    CONSOLE_FLUSH();
    progress_shown = pct;
}

void PROGRESS_ADD(uint32_t n) {
    if (progress_total != 0) PROGRESS_AT(progress_done + n);
}

void PRLN(const char *text) {
    PR(text);
    PR(msg::newline);
}

void nl() { PRLN(msg::null_str); }
void print_blank() { PRCHAR(' '); }
void SPACES(int n) { repeat(kBlanks, n); }

void PRINT_NAME(const central_entry *entry) { PRINT_SHOWN(ce_name(entry), ce_name_len(entry)); }

void PRINT_RATIO(uint64_t part, uint64_t whole) {
    int ratio = 0;
    if (whole != 0) {
        // 128 bits: part * 100 cannot wrap for any 64-bit size.
        const unsigned __int128 q = static_cast<unsigned __int128>(part) * 100u / whole;
        ratio = q >= 100 ? 0 : 100 - static_cast<int>(q);
    }
    if (ratio == 100) {
        write_all("100%", 4);
        return;
    }
    char out[3];
    out[0] = ratio / 10 ? static_cast<char>('0' + ratio / 10) : ' ';
    out[1] = static_cast<char>('0' + ratio % 10);
    out[2] = '%';
    write_all(out, 3);
}

void PRINT_COMMENT(const void *text, uint32_t length) {
    // Printed byte by byte in the original design; runs of bytes between escapes give the same output.
    const uint8_t *p = static_cast<const uint8_t *>(text);
    uint32_t start = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (p[i] == 27 && !con.ansi_flag) {
            PRN(p + start, i - start);
            start = i + 1;
        }
    }
    PRN(p + start, length - start);
}

void PR_TYPE(const char *word, output_mode option, int dir) {
    PR(option == output_mode::test ? msg::testing : word);
    PR_NAME(out_file.name);
    print_blank();
    print_blank();
    switch (option) {
    case output_mode::test:
        SPACES((dir ? 40 : 12) - static_cast<int>(NAME_WIDTH(out_file.name)));
        break;
    case output_mode::console:
        PRLN(msg::console);
        nl();
        break;
    case output_mode::printer:
        PR(msg::printer);
        break;
    case output_mode::extract:
        break;
    }
}

void ERASE(const char *text, int extra) {
    PRCHAR('\r');
    SPACES(static_cast<int>(text ? strlen(text) : 0) + extra);
    PRCHAR('\r');
}

void WARNING(const char *text) {
    begin_error_line(1);
    PR(msg::uzips);
    PR(msg::warn);
    PR(text);
    if (con.warning_sets_exit) con.exit_code = 1;
}

void FATAL_MESSAGE(const char *s1, const char *s2, const char *s3) {
    begin_error_line(2);
    nl();
    PR(msg::uzips);
    PR(s1);
    PR(s2);
    PRLN(s3);
}

void OPEN_STD_HANDLES() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is taken, and every number below fd is open by now: this is fd.
        const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got != -1 && got != fd) {
            dup2(got, fd);
            close(got);
        }
    }
}

void CONSOLE_TO_ERROR_UNLESS_TERMINAL() {
    if (!isatty(con.output_handle)) con.text_to_error = 1;
}

void SET_PROGRAM_NAME(const char *argv0, const char *fallback) {
    con.program_name = fallback;
    if (argv0 == nullptr || *argv0 == '\0') return;
    const char *slash_at = strrchr(argv0, '/');
    con.program_name = slash_at ? slash_at + 1 : argv0;
    if (*con.program_name == '\0') con.program_name = fallback;
}

void SHOW_VERSION() {
    PR(con.program_name);
    print_blank();
    PRLN(CINCH_VERSION);
}

void USAGE_ERROR(const char *a, const char *b, const char *c) {
    begin_error_line(1);
    PR(con.program_name);
    PR(": ");
    PR(a);
    PR(b);
    PRLN(c);
}
