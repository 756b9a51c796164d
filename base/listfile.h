// List files: an argument @name names a file that holds more names, one a line. Every program
// reads them here; what a line becomes (a file to add, an entry specification) is the caller's.
#pragma once

#include <cstdint>

enum list_status : int {
    LIST_OK = 0,     // every line was taken
    LIST_CANT_OPEN,  // the file cannot be opened
    LIST_STOPPED,    // `take` refused a line: the reading stopped there
};

// READ_LIST: reads the list file `name` line by line by READ_LINE's rules (base/fileio.h) into
// line[0 .. size-1] and passes each line to take(line, context), stopping at the first nonzero
// answer. *count = the lines taken. The file is closed however the reading ends.
list_status READ_LIST(const char *name, char *line, uint32_t size,
                      int (*take)(char *line, void *context), void *context, uint32_t *count);
