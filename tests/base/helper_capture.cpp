/*
 * Swaps the handles kept in the console state for a scratch file or a pipe around one call of fn,
 * then puts the old ones back. with_keys runs fn through capture_output, so keys and output are
 * redirected together.
 */
#include "helper_capture.h"

#include <unistd.h>

#include <cstdio>

#include "base/console.h"
#include "base/sys.h"

std::string capture_output(const std::function<void()> &fn) {
    FILE *f = tmpfile();
    int saved = CONSOLE().output_handle;
    int saved_error = CONSOLE().error_handle;
    CONSOLE().output_handle = CONSOLE().error_handle = fileno(f);
    fn();
    // Flushed while the handles still name the scratch file, so text still buffered lands there.
    CONSOLE_FLUSH();
    CONSOLE().output_handle = saved;
    CONSOLE().error_handle = saved_error;
    std::string out;
    lseek(fileno(f), 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fileno(f), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    fclose(f);
    return out;
}

std::string with_keys(const std::string &keys, const std::function<void()> &fn) {
    int fds[2];
    if (pipe(fds) != 0) return "<pipe failed>";
    if (!keys.empty() &&
        write(fds[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        return "<write failed>";
    close(fds[1]);
    const int saved = SET_KBD_HANDLE(fds[0]);
    std::string out = capture_output(fn);
    SET_KBD_HANDLE(saved);
    close(fds[0]);
    return out;
}
