// Keyboard: one key from the terminal (non-canonical, no echo) or one byte of piped input; a line
// of input. No read ever waits past the end of the input.
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "base/sys.h"

int kbd_handle = 0;

namespace {

int read_byte(int fd) {
  unsigned char c;
  for (;;) {
    ssize_t n = read(fd, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

}  // namespace

void KBD_FLUSH() {
  if (isatty(kbd_handle)) tcflush(kbd_handle, TCIFLUSH);
}

int KBD_CHAR_IN() {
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
    c = read_byte(fd);
    tcsetattr(fd, TCSANOW, &saved);
  } else {
    c = read_byte(fd);
  }
  if (c == '\n') c = 13;
  return c;
}

int KBD_STRING_IN(char *buf, int size) {
  int len = 0;
  int any = 0;
  for (;;) {
    int c = read_byte(kbd_handle);
    if (c < 0) break;
    any = 1;
    if (c == '\n') break;
    if (len < size - 1) buf[len++] = static_cast<char>(c);
  }
  if (len > 0 && buf[len - 1] == '\r') --len;
  if (size > 0) buf[len] = '\0';
  return any ? len : -1;
}
