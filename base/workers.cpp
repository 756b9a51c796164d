// Worker threads: their number, their start, and the in-order line of jobs (see workers.h).
#include "base/workers.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

int CORES_AVAILABLE() {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
        return CPU_COUNT(&cpus);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

int TAKE_JOBS_OPTION(char **argv, int *jobs) {
    char **out = argv;
    for (char **a = argv; *a; ++a) {
        const char *value = nullptr;
        if (std::strcmp(*a, "--") == 0) {
            while (*a) *out++ = *a++;  // names only from here on
            break;
        }
        if (std::strcmp(*a, "--jobs") == 0) {
            value = a[1];
            if (value == nullptr) return JOBS_BAD;
            ++a;
        } else if (std::strncmp(*a, "--jobs=", 7) == 0) {
            value = *a + 7;
        } else {
            *out++ = *a;
            continue;
        }
        char *end = nullptr;
        const long n = std::strtol(value, &end, 10);
        if (end == value || *end != '\0' || n < 1 || n > JOBS_MAX) return JOBS_BAD;
        *jobs = static_cast<int>(n);
    }
    *out = nullptr;
    return JOBS_OK;
}

int START_THREADS(pthread_t *threads, int wanted, void *(*fn)(void *), void *arg) {
    // A signal held back here stays pending for the owner's thread, which lets it in.
    sigset_t block, saved;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, &saved);
    int started = 0;
    while (started < wanted && pthread_create(&threads[started], nullptr, fn, arg) == 0) ++started;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return started;
}

namespace {

size_t place(const work_line &line, uint64_t n) { return static_cast<size_t>(n % line.ring.size()); }

void *line_worker(void *p) {
    work_line &line = *static_cast<work_line *>(p);
    // Each worker's number, handed out as they start: only threads that started take one, so
    // the numbers are those below the count started, and the owner's (that count) is nobody's.
    std::unique_lock<std::mutex> hold(line.lock);
    const int runner = line.numbered++;
    for (;;) {
        line.work_ready.wait(hold, [&] { return line.quit || line.next < line.tail; });
        if (line.quit) return nullptr;
        const size_t at = place(line, line.next++);
        line.state[at] = 1;
        void *job = line.ring[at];
        hold.unlock();
        line.run(line.ctx, runner, job);
        hold.lock();
        line.state[at] = 2;
        if (at == place(line, line.head)) line.job_done.notify_all();
    }
}

}  // namespace

int work_line_start(work_line &line, int workers, uint32_t depth,
                    void (*run)(void *ctx, int runner, void *job), void *ctx) {
    work_line_stop(line);
    line.run = run;
    line.ctx = ctx;
    line.ring.assign(depth > 0 ? depth : 1, nullptr);
    line.state.assign(line.ring.size(), 0);
    line.head = line.next = line.tail = 0;
    line.quit = false;
    line.workers = 0;
    line.numbered = 0;
    if (workers <= 0) return 0;
    line.threads.resize(static_cast<size_t>(workers));
    const int started = START_THREADS(line.threads.data(), workers, line_worker, &line);
    line.threads.resize(static_cast<size_t>(started));
    line.workers = started;
    return started;
}

int work_line_room(const work_line &line) { return line.tail - line.head < line.ring.size(); }

uint64_t work_line_pending(const work_line &line) { return line.tail - line.head; }

void work_line_put(work_line &line, void *job) {
    {
        std::lock_guard<std::mutex> hold(line.lock);
        const size_t at = place(line, line.tail++);
        line.ring[at] = job;
        line.state[at] = 0;
    }
    if (!line.threads.empty()) line.work_ready.notify_one();
}

namespace {

// The oldest job's place, run by the owner when no worker has started it (the lock held on entry
// and on return).
size_t start_oldest(work_line &line, std::unique_lock<std::mutex> &hold) {
    const size_t at = place(line, line.head);
    if (line.next == line.head) {
        // No worker has started it: the owner runs it now, at its turn.
        ++line.next;
        line.state[at] = 1;
        hold.unlock();
        line.run(line.ctx, static_cast<int>(line.threads.size()), line.ring[at]);
        hold.lock();
        line.state[at] = 2;
    }
    return at;
}

}  // namespace

int work_line_wait(work_line &line, int ms) {
    if (line.head == line.tail) return 1;
    std::unique_lock<std::mutex> hold(line.lock);
    const size_t at = start_oldest(line, hold);
    return line.job_done.wait_for(hold, std::chrono::milliseconds(ms),
                                  [&] { return line.state[at] == 2; });
}

void *work_line_take(work_line &line) {
    if (line.head == line.tail) return nullptr;
    std::unique_lock<std::mutex> hold(line.lock);
    const size_t at = start_oldest(line, hold);
    line.job_done.wait(hold, [&] { return line.state[at] == 2; });
    ++line.head;
    return line.ring[at];
}

void work_line_stop(work_line &line) {
    {
        std::lock_guard<std::mutex> hold(line.lock);
        line.quit = true;
    }
    line.work_ready.notify_all();
    for (pthread_t t : line.threads) pthread_join(t, nullptr);
    line.threads.clear();
    std::lock_guard<std::mutex> hold(line.lock);
    line.quit = false;
    line.head = line.next = line.tail;
    line.workers = 0;
}
