// Worker threads as the programs use them: how many (the --jobs option, or the cores this process
// may run on), how they are started, and a line of jobs that workers run ahead of their owner
// while the owner collects the results in the order it handed the jobs in.
//
// Only the owner's thread (the program's main thread) prints, asks questions or handles the break
// signals: workers start with the break signals held back, so a signal always lands on the owner.
// A thread the system refuses to start is done without: the work is the same with fewer workers,
// or with none (the owner then runs every job itself, at its turn).
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

// The most workers a run may ask for.
constexpr int JOBS_MAX = 256;

// CORES_AVAILABLE: the cores this process may run on (its affinity mask), at least 1.
int CORES_AVAILABLE();

enum jobs_status : int {
    JOBS_OK = 0,
    JOBS_BAD = 1,  // --jobs without a value, or a value that is not a number from 1 to JOBS_MAX
};

// TAKE_JOBS_OPTION: removes every "--jobs N" and "--jobs=N" that stands before a "--" from the
// null-terminated argv (the rest moves up) and sets *jobs to the last N; *jobs is left as it was
// when there is none. A jobs_status; on JOBS_BAD argv may have lost some arguments already.
int TAKE_JOBS_OPTION(char **argv, int *jobs);

// START_THREADS: starts up to `wanted` threads running fn(arg), the break signals (and SIGPIPE,
// SIGXFSZ) blocked in them, and stores their ids in threads[0..]. Returns how many started.
int START_THREADS(pthread_t *threads, int wanted, void *(*fn)(void *), void *arg);

// A line of jobs. The owner hands jobs in (work_line_put) and takes them back (work_line_take),
// both in one order; workers run them in that order in between, each job once, by whichever
// worker is free. A job the owner waits for and no worker has started yet, the owner runs itself
// rather than wait for a worker to be given a core. `run(ctx, runner, job)` does a job's work;
// `runner` is the worker's number (0 .. workers - 1), or `workers` when the owner runs it, so each
// runner can keep state of its own (buffers, decoder tables) in ctx.
//
// At most `depth` jobs are handed in and not yet taken back: the owner takes the oldest back
// before it hands in one more, so the memory the jobs hold is bounded by the depth.
struct work_line {
    void (*run)(void *ctx, int runner, void *job) = nullptr;
    void *ctx = nullptr;
    int workers = 0;  // workers started

    // The jobs handed in and not taken back: a ring of `depth` places, oldest at `head`.
    std::vector<void *> ring;
    std::vector<char> state;  // per place: 0 waiting, 1 running, 2 done
    uint64_t head = 0;        // the oldest job not taken back (a count of jobs since the start)
    uint64_t next = 0;        // the oldest job no runner has started
    uint64_t tail = 0;        // the number of jobs handed in

    std::mutex lock;
    std::condition_variable work_ready;  // a job was handed in (or the workers are to end)
    std::condition_variable job_done;    // a runner finished a job
    std::vector<pthread_t> threads;
    int numbered = 0;  // workers that took their number
    bool quit = false;
};

// work_line_start: up to `workers` workers for jobs run by `run` with `ctx`, at most `depth`
// jobs under way. Returns the workers started; 0 when none could be (or none were asked for):
// the owner then runs every job in work_line_take.
int work_line_start(work_line &line, int workers, uint32_t depth,
                    void (*run)(void *ctx, int runner, void *job), void *ctx);

// work_line_room: 1 when one more job may be handed in (fewer than depth under way).
int work_line_room(const work_line &line);

// work_line_put: hands in a job (there must be room). The job belongs to the line until it is
// taken back.
void work_line_put(work_line &line, void *job);

// work_line_pending: the jobs handed in and not taken back.
uint64_t work_line_pending(const work_line &line);

// work_line_take: the oldest job handed in, once it is done (run by the owner when no worker has
// started it); null when none is pending.
void *work_line_take(work_line &line);

// work_line_wait: waits at most `ms` milliseconds for the oldest job handed in to be done (running
// it first when no worker has started it). 1 when it is done (work_line_take then returns at
// once), 0 when it is still under way; 1 also when none is pending.
int work_line_wait(work_line &line, int ms);

// work_line_stop: the workers finish the jobs they have under way and end; jobs no one started
// are not run. Every job not taken back is given up (the owner, who knows them, cleans them up),
// and the line can be started again.
void work_line_stop(work_line &line);
