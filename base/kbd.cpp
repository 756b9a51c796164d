// Keyboard: one key from the terminal (non-canonical, no echo) or one byte of piped input; a line
// of input; the answer to a question. No read ever waits past the end of the input, and no
// question spins on endless input.
#include <termios.h>
#include <unistd.h>

#include "base/console.h"
#include "base/fileio.h"
#include "base/sys.h"

namespace {
int kbd_handle = 0;  // standard input, unless a test put another handle in its place
}  // namespace

int KBD_HANDLE() { return kbd_handle; }

int SET_KBD_HANDLE(int handle) {
    const int old = kbd_handle;
    kbd_handle = handle;
    return old;
}

void KBD_FLUSH() {
    if (isatty(kbd_handle)) tcflush(kbd_handle, TCIFLUSH);
}

int KBD_CHAR_IN() {
    CONSOLE_FLUSH();  // the question stands on the screen before its key is read
    int fd = kbd_handle;
    int c;
    struct termios saved;
    if (isatty(fd) && tcgetattr(fd, &saved) == 0) {
        struct termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_iflag &= static_cast<tcflag_t>(~ICRNL);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &raw);
        c = READ_CHAR(fd);
        tcsetattr(fd, TCSANOW, &saved);
    } else {
        c = READ_CHAR(fd);
    }
    if (c == '\n') c = 13;
    return c;
}

int KBD_CHOICE(int (*valid)(int key), int dflt) {
    CONSOLE_FLUSH();
    if (isatty(kbd_handle)) {
        for (;;) {
            KBD_FLUSH();
            int key = KBD_CHAR_IN();
            if (key < 0) return dflt;
            if (valid(key)) return key;
        }
    }
    // A carriage return counts as Enter only inside the line: before the line feed it is part of
    // the line end.
    int answer = -1;
    int len = 0;
    int pending_cr = 0;
    for (;;) {
        int c = READ_CHAR(kbd_handle);
        if (c < 0 && len == 0) return dflt;
        if (c < 0 || c == '\n') break;
        ++len;
        if (pending_cr && answer < 0 && valid(13)) answer = 13;
        pending_cr = c == '\r';
        if (!pending_cr && answer < 0 && valid(c)) answer = c;
        if (len >= KBD_LINE_LIMIT) break;
    }
    if (answer >= 0) return answer;
    int empty = len == 0 || (len == 1 && pending_cr);
    return empty && valid(13) ? 13 : dflt;
}

int KBD_STRING_IN(char *buf, int size) {
    CONSOLE_FLUSH();
    int len = 0;
    int any = 0;
    int text = 0;
    const int limit = size > KBD_LINE_LIMIT ? size : KBD_LINE_LIMIT;
    for (int read = 0; read < limit; ++read) {
        int c = READ_CHAR(kbd_handle);
        if (c < 0) break;
        any = 1;
        if (c == '\n') break;
        if (len < size - 1) {
            buf[len++] = static_cast<char>(c);
            if (c >= 0x20 && c != 0x7F) text = 1;
        }
    }
    if (len > 0 && buf[len - 1] == '\r') --len;
    if (!text) len = 0;
    if (size > 0) buf[len] = '\0';
    return any ? len : -1;
}
