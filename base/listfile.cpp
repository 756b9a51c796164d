// The list file reader of listfile.h.
#include "base/listfile.h"

#include "base/fileio.h"

// Hands each line of a list file to a callback through one buffer that the next line overwrites,
// so take must copy whatever it wants to keep beyond its return.
list_status READ_LIST(const char *name, char *line, uint32_t size,
                      int (*take)(char *line, void *context), void *context, uint32_t *count) {
    *count = 0;
    const int h = DOPEN(name, rdonly);
    if (h == -1) return LIST_CANT_OPEN;
    list_status status = LIST_OK;
    while (READ_LINE(h, line, size)) {
        if (take(line, context) != 0) {
            status = LIST_STOPPED;
            break;
        }
        ++*count;
    }
    DCLOSE(h);
    return status;
}
