// File I/O and memory primitives: unbuffered file calls that return plain counts, the archive with
// its position tracked in memory, the record-signature scan, the list-file
// line reader, and the memory pools and I/O buffers of the programs.
//
// Nothing here prints except the fatal paths named below (through console.h).
#pragma once

#include <cstdint>

#include "base/sys.h"

// ---- file records -------------------------------------------------------------------------------
// A handle (-1 when not open, 0 standard input) followed by the file's name, used in messages and
// for deletion. Names are NUL-terminated and use '/' as the separator.
constexpr uint32_t NAME_MAX_LEN = 4095;  // longest path the programs handle
struct file_rec {
    int handle;
    char name[NAME_MAX_LEN + 1];
};

extern file_rec out_file;  // the current output

// The archive being read, its position as this layer tracks it and its read-ahead window: one
// record per archive a program reads (the program keeps it in its state and hands it to the
// routines below, the reader of base/zipread.h and the directory loader). A zeroed record has
// nothing attached; the routines read it only after ZIP_ATTACH (or OPEN_ZIP_FILE) gave it a
// handle. The window is part of the record so that the record, like the rest of a program's
// state, takes no room in a program's file (it is zero-filled at start).
constexpr uint32_t ZIP_WINDOW_SIZE = 64 * 1024;
struct archive_in {
    file_rec zip;      // the archive: its handle and name
    uint64_t zip_pos;  // the archive position as this layer believes it to be
    uint32_t seeks;    // seeks this record asked the system for (a test looks at the count)
    // the read-ahead window: bytes window_start .. window_start + window_len of window_handle
    int window_handle;
    uint32_t window_len;
    uint64_t window_start;
    uint8_t window[ZIP_WINDOW_SIZE];
};

// Open mode used for every file opened for reading (archives, list files). It never changes.
constexpr int rdonly = MODE_READ_DENY_WRITE;

// The two large I/O buffers of the extractor and the self-extractor, of equal size, as the
// program's state keeps them (all zero: none yet). They come from SEG_ALLOC (anyone allocating them
// directly must use SEG_ALLOC too; free_buffers releases them).
struct io_buffers {
    uint8_t *in_buff;
    uint8_t *out_buff;
    uint32_t in_buff_size;
    uint32_t out_buff_size;
};

// ---- unbuffered file calls ----------------------------------------------------------------------
// DOPEN: opens an existing file (never creates). mode & 7 gives the access (0 read, 1 write,
// 2 read and write); rdonly, MODE_WRITE_DENY_NONE and 0x22 are the modes in use. Returns the handle, or -1 when
// the file does not exist, is a directory or cannot be opened.
int DOPEN(const char *name, int mode);

// DCLOSE: closes the handle unless it is 0 or -1.
void DCLOSE(int handle);

// CLOSE_DELETE: when rec->handle is neither 0 nor -1: closes it, deletes the file rec->name and
// sets the handle to -1. Otherwise does nothing.
void CLOSE_DELETE(file_rec *rec);

// DREAD: reads up to count bytes (repeating short reads). Returns the count read; 0 at the end of
// the file or on an error.
uint32_t DREAD(int handle, void *buf, uint32_t count);

// DREAD_AT: reads up to count bytes at file position pos (repeating short reads), without using or
// moving the handle's file pointer, so that several threads may read one file. Returns the count
// read; less at the end of the file or on an error.
uint32_t DREAD_AT(int handle, void *buf, uint32_t count, uint64_t pos);

// READ_CHAR: the next byte as 0..255, or -1 when no byte could be read.
int READ_CHAR(int handle);

// DWRITE: writes count bytes (repeating short writes). Returns the count written, less than count
// when the disk is full or on an error; a count of 0 writes nothing and returns 0.
uint32_t DWRITE(int handle, const void *buf, uint32_t count);

// DSEEK: moves the file pointer by a signed distance from origin 0 (start), 1 (current) or
// 2 (end). Returns the new position, or 0xFFFFFFFF on an error (a position beyond 4 GiB also
// reads as an error).
uint32_t DSEEK(int handle, int64_t distance, int origin);

// The archive of an archive_in is read at its zip_pos through the record's read-ahead window
// (positioned reads: the handle's own file pointer is never used). Whoever puts another handle into
// zip.handle does it through ZIP_ATTACH, which forgets the window; nothing may write through
// zip.handle while it is read.

// ZIP_ATTACH: makes `handle` (-1: none) the archive's handle, at position 0, with nothing read ahead.
void ZIP_ATTACH(archive_in &in, int handle);

// DSEEK_ZIP: positions the archive (archives may pass 4 GiB). From the start (origin 0) or the
// current position (1) only zip_pos changes, without a system call; from the end (2) the system is
// asked. A position before the start of the file, or a failed seek, makes zip_pos ZIP_SEEK_ERROR,
// and reads then return 0. Returns zip_pos.
constexpr uint64_t ZIP_SEEK_ERROR = ~uint64_t{0};
uint64_t DSEEK_ZIP(archive_in &in, int64_t offset, int origin);

// DREAD_ZIP: reads up to count bytes of the archive at zip_pos (from the window where it holds
// them) and adds the count read to zip_pos. Returns the count read; less than count at the end of
// the file or on an error.
uint32_t DREAD_ZIP(archive_in &in, void *buf, uint32_t count);

// OPEN_ZIP_FILE: ZIP_ATTACH(in, DOPEN(in.zip.name, mode)). Returns the handle.
int OPEN_ZIP_FILE(archive_in &in, int mode);

// SKIP_TO: scans the archive forward from the current position for the 4-byte signature and
// leaves it positioned just past it (zip_pos exact). A byte that breaks a partial match is tried
// again as the signature's first byte. Returns 0 when found, 1 when the archive ended first.
int SKIP_TO(archive_in &in, const uint8_t *signature);

// READ_LINE: reads the next line of a list file into buf (size bytes, at most size - 1 characters
// stored; the default size is the long-name limit).
//  1. Skips tabs, line feeds, carriage returns and blanks; a Ctrl-Z (26), the end of the file or a
//     byte 0xFF first: returns 0.
//  2. Stores characters until a carriage return, line feed, Ctrl-Z, 0xFF or the end of the file,
//     at most size - 1 of them; when that many are stored one more byte is read and dropped, and
//     the rest of a longer line is read as the next line.
//  3. Removes trailing blanks and tabs, terminates with a NUL and returns 1.
// A terminating Ctrl-Z is consumed, so the next call reads on after it.
constexpr uint32_t LINE_BUF_SIZE = NAME_MAX_LEN + 1;
int READ_LINE(int handle, char *buf, uint32_t size = LINE_BUF_SIZE);

// ---- pools ----------------------------------------------------------------------------------------
// init_alloc: starts the far pool afresh (the next FAR_ALLOC takes a new block). Allocates nothing.
void init_alloc();

// NEAR_TRY_ALLOC: size bytes (rounded up to even), zero-filled, or null on failure (the caller
// returns its out-of-memory end). Nothing is given back except through NEAR_FREE.
void *NEAR_TRY_ALLOC(uint32_t size);
void NEAR_FREE(void *p);

// FAR_ALLOC: size bytes (rounded up to even) cut from the current far block; a new block of
// max(size, 2048) bytes is taken when the current one lacks room (the rest of the old one is
// abandoned). Returns null when no memory can be had; the caller decides.
void *FAR_ALLOC(uint32_t size);

// Segment allocation as the buffers and the far pool use it: the heap. A test or a fuzz target may
// put other routines in its place (alloc returns null on failure), both together, to limit or
// track memory: SET_SEG_HOOKS installs them (null: the heap's) and returns the pair it replaced.
struct seg_hooks {
    void *(*alloc)(uint32_t size);
    void (*free)(void *p);
};
seg_hooks SET_SEG_HOOKS(seg_hooks hooks);
void *SEG_ALLOC(uint32_t size);
void SEG_FREE(void *p);

// ALLOC_SEGMENTS: finds the largest size from 0xF800 down to `smallest` in steps of 0x800 at which
// `count` segments can all be allocated; at each size the segments are allocated in order and
// those obtained are freed when one fails. Returns the size and fills slots[0..count-1], or 0
// (slots null) when no size fits.
uint32_t ALLOC_SEGMENTS(uint8_t **slots, int count, uint32_t smallest);

// allocate_buffers: sets the buffers' in_buff, out_buff and their sizes, with each program's
// failure rule.
enum buffer_rule {
    BUFFERS_EXTRACTOR,  // smallest 0x800; none fits: WARNING(no_mem), a line end, returns 1
    BUFFERS_SELFEXT,    // smallest 0x1000, out_buff first; none fits: returns 1 (no message)
};
// Returns 0 on success (also when the buffers already exist), 1 when none fits.
int allocate_buffers(io_buffers &buffers, buffer_rule rule);
// free_buffers: frees in_buff and out_buff and zeroes the record (the extractor does so after each
// archive).
void free_buffers(io_buffers &buffers);
