// The worker pieces both programs share: the --jobs option, and the line of jobs that workers run
// ahead of their owner while the owner takes the results back in order.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/workers.h"

namespace {

struct JobsCase {
    std::vector<std::string> args;
    int status;
    int jobs;                        // *jobs afterwards (0: left as it was)
    std::vector<std::string> kept;   // argv afterwards, when JOBS_OK
};

class TakeJobs : public ::testing::TestWithParam<JobsCase> {};

TEST_P(TakeJobs, RemovesTheOptionAndReadsItsValue) {
    const JobsCase &c = GetParam();
    std::vector<std::string> text = c.args;
    std::vector<char *> argv;
    for (std::string &s : text) argv.push_back(s.data());
    argv.push_back(nullptr);
    int jobs = 0;
    ASSERT_EQ(TAKE_JOBS_OPTION(argv.data(), &jobs), c.status);
    if (c.status != JOBS_OK) return;
    EXPECT_EQ(jobs, c.jobs);
    std::vector<std::string> kept;
    for (char **a = argv.data(); *a; ++a) kept.emplace_back(*a);
    EXPECT_EQ(kept, c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TakeJobs,
    ::testing::Values(
        JobsCase{{"-t", "a.zip"}, JOBS_OK, 0, {"-t", "a.zip"}},
        JobsCase{{"--jobs", "3", "-t", "a.zip"}, JOBS_OK, 3, {"-t", "a.zip"}},
        JobsCase{{"-t", "--jobs=8", "a.zip"}, JOBS_OK, 8, {"-t", "a.zip"}},
        JobsCase{{"--jobs=2", "a.zip", "--jobs", "5"}, JOBS_OK, 5, {"a.zip"}},
        JobsCase{{"a.zip", "--", "--jobs", "4"}, JOBS_OK, 0, {"a.zip", "--", "--jobs", "4"}},
        JobsCase{{"--jobs=256"}, JOBS_OK, 256, {}},
        JobsCase{{"--jobs"}, JOBS_BAD, 0, {}},
        JobsCase{{"--jobs=0"}, JOBS_BAD, 0, {}},
        JobsCase{{"--jobs=257"}, JOBS_BAD, 0, {}},
        JobsCase{{"--jobs", "two"}, JOBS_BAD, 0, {}},
        JobsCase{{"--jobs=4x"}, JOBS_BAD, 0, {}},
        JobsCase{{"--jobs="}, JOBS_BAD, 0, {}}));

TEST(Workers, CoresAvailableIsAtLeastOne) { EXPECT_GE(CORES_AVAILABLE(), 1); }

// A job of the line: its number, the runner that ran it, how often it ran.
struct Job {
    int number = 0;
    int runner = -1;
    int runs = 0;
    uint64_t result = 0;
};

// Per runner: whether it is inside a job now, so that a runner's state used by two jobs at once
// shows; and the largest number of runners inside jobs at once.
struct Runners {
    std::vector<std::atomic<int>> busy;
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
    std::atomic<int> overlaps{0};
    explicit Runners(int n) : busy(static_cast<size_t>(n)) {}
};

void run_job(void *ctx, int runner, void *p) {
    Runners &r = *static_cast<Runners *>(ctx);
    Job &j = *static_cast<Job *>(p);
    if (r.busy[static_cast<size_t>(runner)].exchange(1) != 0) ++r.overlaps;
    const int now = ++r.inside;
    int seen = r.most_inside.load();
    while (now > seen && !r.most_inside.compare_exchange_weak(seen, now)) {
    }
    // Work of a size that differs from job to job, so jobs finish out of order.
    uint64_t x = static_cast<uint64_t>(j.number) + 1;
    for (int i = 0; i < (j.number % 7) * 20000; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
    j.result = x;
    j.runner = runner;
    ++j.runs;
    --r.inside;
    r.busy[static_cast<size_t>(runner)] = 0;
}

uint64_t expected_result(int number) {
    uint64_t x = static_cast<uint64_t>(number) + 1;
    for (int i = 0; i < (number % 7) * 20000; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
    return x;
}

// Hands in `count` jobs through a line of `workers` workers and `depth` places, taking the oldest
// back whenever the line is full, and checks the order and the results.
void run_line(int workers, uint32_t depth, int count) {
    SCOPED_TRACE("workers " + std::to_string(workers) + ", depth " + std::to_string(depth));
    std::vector<Job> jobs(static_cast<size_t>(count));
    Runners runners(workers + 1);
    work_line line;
    const int started = work_line_start(line, workers, depth, run_job, &runners);
    EXPECT_EQ(started, workers);
    std::vector<int> taken;
    auto take = [&] {
        Job *j = static_cast<Job *>(work_line_take(line));
        ASSERT_NE(j, nullptr);
        taken.push_back(j->number);
        EXPECT_EQ(j->runs, 1);
        EXPECT_EQ(j->result, expected_result(j->number));
        EXPECT_GE(j->runner, 0);
        EXPECT_LE(j->runner, started);
    };
    for (int i = 0; i < count; ++i) {
        jobs[static_cast<size_t>(i)].number = i;
        if (!work_line_room(line)) take();
        EXPECT_TRUE(work_line_room(line));
        work_line_put(line, &jobs[static_cast<size_t>(i)]);
        EXPECT_LE(work_line_pending(line), depth);
    }
    while (work_line_pending(line) != 0) take();
    EXPECT_EQ(work_line_take(line), nullptr);
    work_line_stop(line);
    ASSERT_EQ(taken.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) EXPECT_EQ(taken[static_cast<size_t>(i)], i);
    EXPECT_EQ(runners.overlaps.load(), 0);
    EXPECT_LE(runners.most_inside.load(), started + 1);
}

TEST(WorkLine, HandsEveryJobBackOnceInItsOrder) {
    run_line(0, 1, 50);  // no workers: the owner runs each job at its turn
    run_line(1, 4, 200);
    run_line(4, 2, 200);
    run_line(8, 32, 500);
}

// Waiting for the oldest job: with no worker to start it the owner runs it there, once; the take
// that follows hands it back without running it again.
TEST(WorkLine, WaitRunsTheOldestJobWhenNoWorkerHas) {
    Runners runners(1);
    work_line line;
    ASSERT_EQ(work_line_start(line, 0, 2, run_job, &runners), 0);
    EXPECT_EQ(work_line_wait(line, 0), 1);  // nothing pending
    Job job;
    job.number = 5;
    work_line_put(line, &job);
    EXPECT_EQ(work_line_wait(line, 0), 1);
    EXPECT_EQ(job.runs, 1);
    EXPECT_EQ(job.runner, 0);
    EXPECT_EQ(work_line_take(line), &job);
    EXPECT_EQ(job.runs, 1);
    EXPECT_EQ(job.result, expected_result(5));
    work_line_stop(line);
}

// Stopping with jobs handed in: the line comes back empty and can be started again.
TEST(WorkLine, StopGivesUpWhatIsLeftAndStartsAgain) {
    std::vector<Job> jobs(16);
    Runners runners(3);
    work_line line;
    ASSERT_EQ(work_line_start(line, 2, 16, run_job, &runners), 2);
    for (size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].number = static_cast<int>(i);
        work_line_put(line, &jobs[i]);
    }
    work_line_stop(line);
    EXPECT_EQ(work_line_pending(line), 0u);
    EXPECT_EQ(work_line_take(line), nullptr);
    for (const Job &j : jobs) EXPECT_LE(j.runs, 1);

    Job again;
    again.number = 3;
    ASSERT_EQ(work_line_start(line, 2, 4, run_job, &runners), 2);
    work_line_put(line, &again);
    EXPECT_EQ(work_line_take(line), &again);
    EXPECT_EQ(again.runs, 1);
    EXPECT_EQ(again.result, expected_result(3));
    work_line_stop(line);
}

}  // namespace
