// System layer: the operating-system services the programs rely on, as a thin layer over POSIX.
//
// Every program reaches the system only through this header (and the file primitives of
// fileio.h built on it). The operations mirror the services the programs were designed around:
// open with an open flag, file modes made of DOS attribute bits, last-write date and time as DOS
// words, free space, the keyboard read one key at a time, and a break handler.
//
// DOS attribute bits on this system:
//   0x01 read-only  the owner has no write permission (setting it removes every write bit,
//                   clearing it adds the owner's)
//   0x02 hidden     the name begins with '.'; cannot be set
//   0x04 system     never reported
//   0x10 directory
//   0x20 archive    "changed since the last backup": reads as set unless the file carries the
//                   extended attribute user.cinch.archived holding its current modification time
//                   (clearing the bit writes that attribute, setting it removes it). Where extended
//                   attributes are unsupported the bit always reads as set and clearing does nothing.
#pragma once

#include <cstdint>

// ---- attribute bits ----------------------------------------------------------------------------
constexpr uint16_t ATTR_READONLY = 0x01;
constexpr uint16_t ATTR_HIDDEN = 0x02;
constexpr uint16_t ATTR_SYSTEM = 0x04;
constexpr uint16_t ATTR_VOLUME = 0x08;
constexpr uint16_t ATTR_DIRECTORY = 0x10;
constexpr uint16_t ATTR_ARCHIVE = 0x20;

// ---- open flags for SYS_OPEN -------------------------------------------------------------------
constexpr int OPEN_EXISTING = 0x01;  // open an existing file only
constexpr int OPEN_CREATE = 0x12;    // create, or replace (truncate) an existing file
constexpr int OPEN_NEW_ONLY = 0x10;  // create a file that must not exist yet (O_EXCL, mode 0600)

// Access part of an open mode (the low three bits), as used by SYS_OPEN and DOPEN.
constexpr int MODE_READ = 0;
constexpr int MODE_WRITE = 1;
constexpr int MODE_READ_WRITE = 2;

// Full open modes: the access in the low three bits, the sharing rule above them (the sharing
// part is accepted and has no effect on this system).
constexpr int MODE_READ_DENY_WRITE = 0x20;      // reading; others may not write (rdonly)
constexpr int MODE_WRITE_DENY_NONE = 0x41;      // writing, no sharing restriction (devices)
constexpr int MODE_READ_WRITE_DENY_ALL = 0x12;  // reading and writing, no sharing (output files)

// Attribute masks of directory searches (FIND_FIRST): besides plain files the search also finds
// the kinds named. With SEARCH_ONLY_DIRECTORIES the search finds directories and nothing else,
// and passes over entries the directory already shows to be something else without looking at
// them (a recursive walk asks for the subdirectories of a directory whose files it has taken).
constexpr uint16_t SEARCH_ONLY_DIRECTORIES = 0x0100;
// With SEARCH_NO_ARCHIVE_BIT the archive bit is not read (which costs a system call per file) and
// reads as set, as for a file it cannot be read from: for searches that never look at it.
constexpr uint16_t SEARCH_NO_ARCHIVE_BIT = 0x0200;
// With SEARCH_LINKS every symbolic link is found as itself, wherever it points: its own mode
// (S_IFLNK), time and size (the length of its target).
constexpr uint16_t SEARCH_LINKS = 0x0400;
// With SEARCH_BROKEN_LINKS a symbolic link whose target does not exist is found as itself (its
// mode says S_IFLNK), so that the caller can name it; other links are found as their targets.
constexpr uint16_t SEARCH_BROKEN_LINKS = 0x0800;
constexpr uint16_t SEARCH_DIRECTORIES =
    ATTR_DIRECTORY | ATTR_HIDDEN | ATTR_READONLY | SEARCH_ONLY_DIRECTORIES;
constexpr uint16_t SEARCH_ALL_FILES = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM;

// SYS_OPEN: open or create a file.
//   flag OPEN_EXISTING: open an existing regular file or device with the access of `mode`
//       (mode & 7: 0 read, 1 write, 2 read and write); directories are refused.
//   flag OPEN_CREATE: create or truncate a regular file for writing (mode 0666 less the umask;
//       attribute bit 0x01 makes it read-only once created). An attribute with the directory or
//       volume bit fails, and so does a name that is not (or would not be) a regular file: a FIFO
//       or device standing at the name fails at once. A symbolic link standing at the name is
//       removed first and replaced by the new file; its target is never touched.
//   flag OPEN_NEW_ONLY: create a file that must not exist yet (O_EXCL), mode 0600, read and write.
// Returns the handle (close-on-exec), or -1 on any failure.
int SYS_OPEN(const char *name, int flag, int mode, uint16_t attr);

// SYS_QFILEMODE: the DOS attribute word of the named file or directory (symbolic links are
// followed). Returns 0 and fills *attr, or 2 when the name does not exist (attr unchanged).
int SYS_QFILEMODE(const char *name, uint16_t *attr);

// SYS_SETFILEMODE: applies the read-only (0x01) and archive (0x20) bits of attr to the named
// file; other bits are ignored. Returns 0 on success, non-zero when the file does not exist or
// its permissions cannot be changed.
int SYS_SETFILEMODE(const char *name, uint16_t attr);

// SYS_QFILEINFO: the last-write DOS date and time of an open file. Returns 0, or non-zero when
// the handle is bad (date and time then unchanged).
int SYS_QFILEINFO(int handle, uint16_t *date, uint16_t *time);

// SYS_SETFILEINFO: sets the last-write (and last-access) time of an open file from DOS words.
// When both words are 0 nothing changes. Returns 0 on success.
int SYS_SETFILEINFO(int handle, uint16_t date, uint16_t time);

// SYS_FREE_SPACE: free bytes available to this user on the file system holding `path` (a file or
// a directory; an empty path means the current directory). 0 when unknown.
uint64_t SYS_FREE_SPACE(const char *path);

// Archive-bit emulation on a path (see the top of this header). SYS_ARCHIVE_BIT returns 1 when the
// bit reads as set (also for files the attribute cannot be read from), 0 when it is clear.
int SYS_ARCHIVE_BIT(const char *name);
// The same for a file whose status (stat, links followed) the caller has just taken.
int SYS_ARCHIVE_BIT_OF(const char *name, const struct stat &st);
// Clears (on = 0) or sets (on = 1) the archive bit. Returns 0 on success (also when the file
// system has no extended attributes: the bit then simply stays set).
int SYS_SET_ARCHIVE_BIT(const char *name, int on);

// ---- keyboard ----------------------------------------------------------------------------------
// Keys are read from the keyboard handle: standard input (0) for every run of a program. On a
// terminal a key is one byte read in non-canonical mode without echo; otherwise one byte of the
// input. KBD_HANDLE gives it; SET_KBD_HANDLE, for tests and fuzz targets only (a pipe of answers, the
// null device), puts another in its place and returns the one it replaced.
int KBD_HANDLE();
int SET_KBD_HANDLE(int handle);

// KBD_FLUSH: drops typed-ahead keys (only on a terminal; piped answers are never discarded).
void KBD_FLUSH();

// KBD_CHAR_IN: waits for one key and returns its character code 0..255. A line feed reads as 13
// (Enter), like the Enter key. Returns -1 at the end of the input or on an error, so that no wait
// can hang: callers then take their documented default (the overwrite question answers n, the
// pager acts as if a blank was typed, the help screen goes on, a comment line is empty).
int KBD_CHAR_IN();

// KBD_CHOICE: the answer to a question whose keys `valid` accepts. On a terminal keys are read
// until a valid one comes; others are ignored. From anything else one line is read (up to its
// line feed, at most KBD_LINE_LIMIT bytes) and its first valid byte is the answer; an empty line
// is Enter (13). A line holding no valid key, and the end of the input, answer dflt, so endless
// input (/dev/zero, `yes x`) never makes a question spin.
constexpr int KBD_LINE_LIMIT = 4096;
int KBD_CHOICE(int (*valid)(int key), int dflt);

// KBD_STRING_IN: reads one line of input into buf (at most size - 1 bytes kept, the rest of a longer
// line dropped), without its line end ("\n" or "\r\n"), NUL-terminated. A line ends at its line
// feed or after max(size, KBD_LINE_LIMIT) bytes, whichever comes first, and a line holding nothing
// but control characters reads as empty. Returns the length kept, or -1 at the end of the input
// with nothing read (buf then holds the empty text).
int KBD_STRING_IN(char *buf, int size);

// ---- break -------------------------------------------------------------------------------------
// SET_BREAK_HANDLER: runs handler(signal number) on SIGINT, SIGTERM and SIGHUP. A null handler
// restores the default actions.
void SET_BREAK_HANDLER(void (*handler)(int));
// IGNORE_BREAK: while on is 1, SIGINT is ignored; IGNORE_BREAK(0) puts the previous action back.
void IGNORE_BREAK(int on);

// ---- test stop points ----------------------------------------------------------------------------
// PAUSE_POINT: a place where a test can stop the program. When the environment variable
// CINCH_PAUSE_AT names `point` and CINCH_PAUSE_FIFO names a FIFO, the program opens the FIFO for
// writing (waiting for the test to open it for reading), writes the point's name and a line feed
// and closes it; then it opens the FIFO for reading (waiting for the test to open it for writing)
// and reads to its end before it goes on. Between the two the test acts: it changes files, sends a
// signal, or kills the program. Only the first time the point is reached counts; without the
// variables nothing happens.
void PAUSE_POINT(const char *point);
