// Writeback begun while the new archive is written, so that the fsync that must come before it
// takes the archive's name finds little left to write: every WRITEBACK_STEP bytes the pages
// written since the last step are handed to the disk, and the writer goes on meanwhile.
#pragma once

#include <cstdint>

// The bytes written between two starts of writeback.
constexpr uint64_t WRITEBACK_STEP = 8u << 20;

struct writeback_mark {
    int handle = -1;     // the file written; -1: none, nothing is started
    uint64_t begun = 0;  // the bytes from the file's start whose writeback has begun
};

// writeback_due: how many bytes from m.begun are to be handed to the disk once the file holds
// `written` bytes: all of them when a step or more is waiting, else none.
uint64_t writeback_due(const writeback_mark &m, uint64_t written);

// writeback_advance: starts the writeback that is due (without waiting for it) and moves the mark.
// Advice to the kernel only: a failure here leaves the work to the fsync, which reports errors.
void writeback_advance(writeback_mark &m, uint64_t written);
