// The files the write phase adds: compressed in archive order, either one at a time at each
// file's turn (one job), or by worker threads running ahead of the writer.
//
// Workers take the files strictly in archive order, each into its own Packer, with the pack
// buffers of a free slot and the encoder tables of the worker. The writer takes the finished
// jobs in the same order and writes their entries, so the archive, the progress lines and every
// message come out exactly as from a serial run; a job no worker has started when the writer
// needs it, the writer runs itself, in its turn like the others. A job keeps its slot (its two
// buffers, its open file, its spill file) until its entry is written, unless its data fits in
// memory: then it gives the slot back at once and waits holding its own bytes (pack_hold). With
// every slot taken, or the held bytes at their cap, workers wait. So the memory in use is fixed by
// the number of workers, whatever the files.
#include "archiver/addqueue.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "base/console.h"
#include "base/workers.h"
#include "compress/deflate.h"

namespace archiver {

namespace {

struct Queue {
    std::vector<AddJob> jobs;  // one per file, in archive order
    size_t next = 0;           // the job the writer takes next
    PackOptions opt;
    uint32_t work_size = WORK_SIZE_DEFAULT;

    // one job: run by the writer at its turn
    std::unique_ptr<PackBuffers> bufs;
    std::unique_ptr<PackEngines> engines;
    // the Deflate compressors every job of the run shares (when it deflates)
    std::unique_ptr<DeflatePool, void (*)(DeflatePool *)> deflate_pool{nullptr, deflate_pool_free};

    // workers
    std::mutex lock;
    std::condition_variable work_ready;  // a job and a slot are free (or the workers are to end)
    std::condition_variable job_done;    // a worker finished a job
    std::vector<pthread_t> threads;      // the workers that could be started
    std::vector<std::unique_ptr<PackBuffers>> slots;  // every slot's buffers
    std::vector<PackBuffers *> free_slots;
    std::vector<PackBuffers *> slot_of;  // per job: its slot while it has one
    std::vector<char> done;              // per job: compressed
    std::unique_ptr<std::atomic<uint64_t>[]> read_counts;  // per job: bytes read by its worker
    size_t taken = 0;                    // jobs handed to workers so far
    size_t wanted = SIZE_MAX;            // the job the writer waits for
    size_t held_bytes = 0;               // of the jobs waiting without a slot (pack_hold)
    size_t held_cap = 0;                 // above it, workers wait for the writer
    bool quit = false;
};
Queue queue;

// What a held job counts against the cap: its bytes, and a little for the job itself, so that
// a long run of empty files is bounded too.
size_t held_size(const AddJob &j) { return j.pk.held.size() + 256; }

// Hands the next job not yet started a free slot (the lock held on entry, released on return)
// and runs it with the encoder tables given.
AddJob &start_job(std::unique_lock<std::mutex> &hold, PackEngines &engines,
                  const central_entry *show) {
    const size_t i = queue.taken++;
    PackBuffers *slot = queue.free_slots.back();
    queue.free_slots.pop_back();
    queue.slot_of[i] = slot;
    hold.unlock();
    AddJob &j = queue.jobs[i];
    pack_reset(j.pk, queue.opt, *slot);
    j.pk.read_count = &queue.read_counts[i];
    compress_job(j, engines, show);
    return j;
}

void worker() {
    PackEngines engines;
    for (;;) {
        std::unique_lock<std::mutex> hold(queue.lock);
        queue.work_ready.wait(hold, [] {
            return queue.quit || queue.taken == queue.jobs.size() ||
                   (!queue.free_slots.empty() && queue.held_bytes < queue.held_cap);
        });
        if (queue.quit || queue.taken == queue.jobs.size()) return;
        AddJob &j = start_job(hold, engines, nullptr);
        const size_t i = static_cast<size_t>(&j - queue.jobs.data());
        // A job whose data fits in memory gives its slot back at once and waits for its turn
        // with its own bytes only, so that small files finished ahead of a large one do not
        // hold every slot while the workers stand idle.
        const bool light = !j.opened || pack_hold(j.pk, j.stored);
        if (light) {
            DCLOSE(j.handle);
            j.handle = -1;
        }

        hold.lock();
        if (light) {
            // The slot goes back to the free ones; this worker takes it again at once when there
            // is work, so no other worker needs waking.
            queue.free_slots.push_back(queue.slot_of[i]);
            queue.slot_of[i] = nullptr;
            queue.held_bytes += held_size(j);
        }
        queue.done[i] = 1;
        if (i == queue.wanted) queue.job_done.notify_one();
    }
}

// Ends the workers (they may be waiting for a slot) and waits for them.
void stop_workers() {
    {
        std::lock_guard<std::mutex> hold(queue.lock);
        queue.quit = true;
    }
    queue.work_ready.notify_all();
    for (pthread_t t : queue.threads) pthread_join(t, nullptr);
    queue.threads.clear();
}

void *worker_main(void *) {
    worker();
    return nullptr;
}

// Starts up to `wanted` workers and returns how many were started. A thread the system refuses
// (a limit on processes or threads, no memory for a stack) leaves the rest of the work to those
// already running and to the writer itself. The break signals go to the writer's thread only:
// workers never run the clean-up.
int start_workers(int wanted) {
    queue.threads.resize(static_cast<size_t>(wanted));
    queue.threads.resize(static_cast<size_t>(START_THREADS(queue.threads.data(), wanted, worker_main, nullptr)));
    return static_cast<int>(queue.threads.size());
}

// The writer runs every job itself, at its turn, with one set of buffers.
void serial_buffers(uint32_t work_size) {
    if (!queue.bufs || queue.bufs->size != work_size)
        queue.bufs = std::make_unique<PackBuffers>(work_size);
}

}  // namespace

void add_queue_stop() { stop_workers(); }

int add_jobs_default() { return CORES_AVAILABLE(); }

void add_queue_start(std::vector<AddSource> files, const PackOptions &opt, uint32_t work_size,
                     int workers) {
    stop_workers();
    queue.jobs.clear();
    queue.jobs.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        queue.jobs[i].path = std::move(files[i].path);
        queue.jobs[i].size_at_open = files[i].size;
    }
    queue.next = 0;
    queue.opt = opt;
    // At most deflate_threads chunks are deflated at once in the whole run, whether they belong
    // to one large file or to files of several workers: their compressors are the pool's.
    queue.deflate_pool.reset();
    if (opt.deflate_level != 0) {
        queue.deflate_pool.reset(deflate_pool_new(opt.deflate_threads));
        queue.opt.deflate_pool = queue.deflate_pool.get();
    }
    queue.work_size = work_size;
    queue.quit = false;
    queue.taken = 0;
    queue.wanted = SIZE_MAX;
    queue.held_bytes = 0;

    if (workers <= 0) workers = opt.store_only ? 1 : add_jobs_default();
    // A single file gains nothing from a worker. The writer's encoder tables serve the jobs it runs
    // itself (every job with one worker; see add_queue_next for more).
    if (workers > static_cast<int>(files.size())) workers = static_cast<int>(files.size());
    if (!queue.engines) queue.engines = std::make_unique<PackEngines>();
    if (workers <= 1) {
        serial_buffers(work_size);
        return;
    }
    queue.done.assign(files.size(), 0);
    queue.read_counts = std::make_unique<std::atomic<uint64_t>[]>(files.size());
    queue.slot_of.assign(files.size(), nullptr);
    queue.slots.clear();
    queue.free_slots.clear();
    // The workers wait for slots, which are made once it is known how many workers there are.
    std::unique_lock<std::mutex> hold(queue.lock);
    const int started = start_workers(workers);
    if (started == 0) {
        hold.unlock();
        serial_buffers(work_size);
        return;
    }
    // No more slots than files: a slot never used would only take memory.
    const size_t slots = std::min(static_cast<size_t>(add_queue_slots(started)), files.size());
    // Held data counts up to one buffer per slot: as much again as the slots' pack buffers.
    queue.held_cap = slots * work_size;
    for (size_t k = 0; k < slots; ++k) {
        queue.slots.push_back(std::make_unique<PackBuffers>(work_size));
        queue.free_slots.push_back(queue.slots.back().get());
    }
    hold.unlock();
    queue.work_ready.notify_all();
}

int add_queue_slots(int workers) {
    // A job waits in its slot until the writer reaches it, so one large file holds back every slot
    // behind it: with few slots the other workers soon stand idle. Sixteen per worker keep them busy
    // through all but the largest files; above 256 slots in all the memory would grow faster than
    // the gain, so past 16 workers there are 256, and never fewer than two per worker.
    int slots = 16 * workers;
    if (slots > 256) slots = 256 > 2 * workers ? 256 : 2 * workers;
    // Each job in a slot holds up to two descriptors (its file and its spill file); the rest of the
    // program needs a few more. A limit too low for that leaves fewer slots, not failed opens.
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        const rlim_t room = lim.rlim_cur > 64 ? (lim.rlim_cur - 64) / 2 : 1;
        if (static_cast<rlim_t>(slots) > room) slots = static_cast<int>(room);
    }
    return slots > 0 ? slots : 1;
}

AddJob &add_queue_next(const central_entry *show) {
    const size_t i = queue.next++;
    AddJob &j = queue.jobs[i];
    if (queue.threads.empty()) {
        pack_reset(j.pk, queue.opt, *queue.bufs);
        compress_job(j, *queue.engines, show);
        return j;
    }
    std::unique_lock<std::mutex> hold(queue.lock);
    if (queue.taken == i && !queue.free_slots.empty()) {
        // No worker has started the job the writer needs (none has been given a core yet, or all
        // wait to be woken): the writer runs it itself rather than sleep until one does. Every job
        // before it is written, so its slots are free.
        return start_job(hold, *queue.engines, show);
    }
    queue.wanted = i;
    const auto finished = [i] { return queue.done[i] != 0; };
    if (finished() || show == nullptr || !PROGRESS_WANTED(ce_usize(show))) {
        queue.job_done.wait(hold, finished);
        return j;
    }
    // A large file still being compressed: on a terminal its line shows how far its worker has
    // read, looked at five times a second.
    show_name_early(j, show);
    PROGRESS_START(ce_usize(show));
    while (!queue.job_done.wait_for(hold, std::chrono::milliseconds(200), finished))
        PROGRESS_AT(queue.read_counts[i].load(std::memory_order_relaxed));
    return j;
}

void add_queue_done(AddJob &j) {
    DCLOSE(j.handle);
    j.handle = -1;
    pack_close_spill(j.pk);
    const size_t held = held_size(j);
    j.pk = {};
    if (queue.threads.empty()) return;
    const size_t i = static_cast<size_t>(&j - queue.jobs.data());
    {
        std::lock_guard<std::mutex> hold(queue.lock);
        if (queue.slot_of[i]) {
            queue.free_slots.push_back(queue.slot_of[i]);
            queue.slot_of[i] = nullptr;
        } else {
            queue.held_bytes -= held;
        }
    }
    queue.work_ready.notify_one();
    if (queue.next == queue.jobs.size()) stop_workers();
}

}  // namespace archiver
