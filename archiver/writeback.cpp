// Writeback begun as the new archive is written (see writeback.h).
#include "archiver/writeback.h"

#include <fcntl.h>

uint64_t writeback_due(const writeback_mark &m, uint64_t written) {
    if (m.handle < 0 || written < m.begun || written - m.begun < WRITEBACK_STEP) return 0;
    return written - m.begun;
}

void writeback_advance(writeback_mark &m, uint64_t written) {
    const uint64_t due = writeback_due(m, written);
    if (due == 0) return;
    // SYNC_FILE_RANGE_WRITE starts the writing of the range's dirty pages and returns.
    if (sync_file_range(m.handle, static_cast<off64_t>(m.begun), static_cast<off64_t>(due),
                        SYNC_FILE_RANGE_WRITE) != 0) {
        // Not supported here, or the range was refused: the fsync will write it.
    }
    m.begun = written;
}
