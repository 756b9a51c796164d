// The files the write phase adds, and their compression.
//
// Each file to add (a new file, or an old entry replaced from disk) is one job: open the file,
// compress it into its own Packer, decide whether it is stored. The writer takes the jobs in
// archive order and writes each one's entry. With one worker a job is done by the writer itself
// at its turn, which prints its progress line as the work goes on; with more, worker threads run
// the jobs ahead of the writer, in the same order, and the writer prints each line at its turn
// (the writer runs a job itself when no worker has started it by then).
//
// Memory: each worker keeps its encoder tables (about 2.6 MiB once it has imploded a file; with
// Deflate, its chunk buffers, about 1 MiB per thread a large file uses, while the compressors
// are a pool of --jobs that the whole run shares, see compress/deflate.h); at
// most add_queue_slots(workers) jobs (16 per worker, at most 256 past 16 workers) are under way or
// waiting for the writer, each with two buffers of work_size bytes, its open file and its spill
// file (on disk, without a name). A finished job whose data fits in memory gives its slot back and
// waits with only its bytes, which count against a cap of one work_size per slot. A worker that
// finds every slot taken, or the cap reached, waits for the writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "base/names.h"
#include "compress/pack.h"

namespace archiver {

struct AddJob {
    // the file
    std::string path;           // as opened
    uint64_t size_at_open = 0;  // size found by the scan, then by fstat once open
    // the outcome
    int opened = 0;          // the file could be opened
    int handle = -1;         // the open file while its data may be read again, else -1
    int method = PACK_NONE;  // the encoder that ran
    uint64_t usize = 0;      // bytes read and checksummed
    int stored = 0;          // the entry stores the file
    int shown = 0;           // the name and method word of the progress line are printed already
    int name_shown = 0;      // the name alone is (the writer waited for a large file's worker)
    Packer pk;               // result, pack buffer and spill file
};

// A file to add: where it is, and its size at the scan.
struct AddSource {
    std::string path;
    uint64_t size;
};

// Opens and compresses the file of a job (writer.cpp). With `show` (a job run at its turn) the
// name and the method word of the progress line are printed as the work reaches them.
void compress_job(AddJob &j, PackEngines &eng, const central_entry *show);

// Prints the name column of a job's progress line while the writer waits for its worker
// (writer.cpp); the method word follows when the job is done.
void show_name_early(AddJob &j, const central_entry *show);

// The number of workers when none is asked for: the cores this process may run on.
int add_jobs_default();

// Jobs under way or waiting for the writer, at most, with `workers` workers: 16 per worker, but
// no more than 256 in all unless that is fewer than 2 per worker, and no more than the limit on
// open descriptors allows (two per job).
int add_queue_slots(int workers);

// Takes the files to add, in archive order, with the settings and buffer size of the run, and
// starts `workers` workers (one or none: each job is run at its turn). 0 asks for the default:
// add_jobs_default(), but none when every file is stored without trying (reading a file for its
// CRC costs less than handing it to a worker and back). Workers the system refuses to start are
// done without: the run goes on with those that started, or with none; the archive is the same.
void add_queue_start(std::vector<AddSource> files, const PackOptions &opt, uint32_t work_size,
                     int workers);

// The next job in archive order, opened and compressed. `show` is the entry whose progress line
// is printed while its job runs at its turn.
AddJob &add_queue_next(const central_entry *show);

// Ends the workers (when a run stops before its last job): each finishes the job it has under way,
// then they are waited for.
void add_queue_stop();

// After the entry is written: closes the job's file and spill file and frees its slot; after the
// last job the workers end.
void add_queue_done(AddJob &j);

}  // namespace archiver
