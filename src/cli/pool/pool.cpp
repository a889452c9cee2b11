#include "cli/pool/pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>

#include "cli/term/output.h"
#include "cli/pool/stack.h"

namespace velk::cli {

namespace {

// Prints and counts one report, in case order; false once the run has
// reached its failure limit.
bool take_report(CaseReport &report, bool flush, const CheckSettings &settings, Tally *tally)
{
    if (tally->kept == nullptr) Output_Write(report.text, flush);
    const std::string &text = report.text;
    if (!text.empty()) tally->blank_line_last = text.size() >= 2 && text.ends_with("\n\n");
    if (report.xfail)
        tally->xfailed++;
    else if (report.result == TEST_PASSED)
        tally->passed++;
    if (report.result == TEST_FAILED) tally->failed++;
    if (report.result == TEST_ABORTED) tally->aborted++;
    if (report.rewritten) tally->rewritten++;
    if (report.would_rewrite) tally->would_rewrite++;
    if (report.result != TEST_PASSED) tally->not_passed.push_back(report.path);
    if (settings.time) tally->times.push_back({report.path, report.junit.seconds});
    if (settings.junit) tally->junit.push_back(std::move(report.junit));
    if (tally->kept != nullptr && report.result != TEST_PASSED)
        tally->kept->push_back(std::move(report));
    long failures = tally->failed + tally->aborted;
    return settings.max_failures == 0 || failures < settings.max_failures;
}

// Cases are handed out in batches of consecutive ones: a worker takes the
// shared counter once a batch and marks a batch done once, and the
// printing thread waits for whole batches, so no case takes a lock or
// wakes a thread. At least eight batches a job even out the finish; at most
// 64 cases a batch let the first reports come soon.
constexpr size_t BATCHES_PER_JOB = 8;
constexpr size_t MAX_BATCH = 64;

size_t batch_size(size_t count, int jobs)
{
    size_t size = count / (static_cast<size_t>(jobs) * BATCHES_PER_JOB);
    return std::clamp<size_t>(size, 1, MAX_BATCH);
}

// What the workers share with the printing thread.
struct CasePool {
    const std::vector<CaseFile> *cases;
    const CheckSettings *settings;
    size_t batch;  // cases in every batch but perhaps the last
    // A report is written by the worker of its batch only, and read once
    // the batch is done.
    std::vector<CaseReport> reports;
    std::vector<std::atomic<bool>> done;  // by batch
    std::atomic<size_t> next{0};          // the first case of the next batch to hand out
    std::atomic<bool> stop{false};        // the failure limit was reached: start no case
};

// Gives the calling thread a table of file descriptors of its own (a copy):
// opening and closing a case file then takes no lock that the other jobs
// share. Each case's files are opened and closed within its run, so no
// descriptor passes between threads. Where the system refuses, the thread
// keeps the shared table, which is only slower.
void own_file_table()
{
#ifdef CLONE_FILES
    unshare(CLONE_FILES);
#endif
}

extern "C" void *work(void *arg)
{
    own_file_table();
    CasePool &pool = *static_cast<CasePool *>(arg);
    size_t count = pool.cases->size();
    while (!pool.stop.load(std::memory_order_relaxed)) {
        size_t first = pool.next.fetch_add(pool.batch, std::memory_order_relaxed);
        if (first >= count) break;
        size_t end = std::min(first + pool.batch, count);
        for (size_t i = first; i < end && !pool.stop.load(std::memory_order_relaxed); i++)
            pool.reports[i] = Report_Case((*pool.cases)[i], *pool.settings);
        // The printing thread sleeps only when it waits for this batch.
        std::atomic<bool> &done = pool.done[first / pool.batch];
        done.store(true, std::memory_order_release);
        done.notify_one();
    }
    return nullptr;
}

// Starts up to jobs workers on pool; fewer when the system refuses more
// (memory, a process limit), which is said once on standard error.
std::vector<pthread_t> start_workers(int jobs, CasePool *pool, const Style &style)
{
    std::vector<pthread_t> threads;
    threads.reserve(static_cast<size_t>(jobs));
    pthread_attr_t attr;
    int code = pthread_attr_init(&attr);
    if (code == 0) code = pthread_attr_setstacksize(&attr, WORKER_STACK_SIZE);
    while (code == 0 && static_cast<int>(threads.size()) < jobs) {
        pthread_t thread;
        code = pthread_create(&thread, &attr, work, pool);
        if (code == 0) threads.push_back(thread);
    }
    pthread_attr_destroy(&attr);
    if (code != 0) {
        size_t running = std::max<size_t>(threads.size(), 1);
        fprintf(stderr, "%s running %zu %s instead of %d (cannot start more threads: %s)\n",
                Paint(style.err, Colour::YELLOW, "velk: note:").c_str(), running,
                running == 1 ? "job" : "jobs", jobs, strerror(code));
    }
    return threads;
}

// One job's run: every case in turn, each report printed as it is done.
struct SerialRun {
    const std::vector<CaseFile> *cases;
    const CheckSettings *settings;
    bool flush;
    Tally *tally;
    std::exception_ptr failure;  // what the run threw, for the caller's thread
};

extern "C" void *run_serially(void *arg)
{
    SerialRun &run = *static_cast<SerialRun *>(arg);
    own_file_table();
    try {
        for (const CaseFile &file : *run.cases) {
            CaseReport report = Report_Case(file, *run.settings);
            if (!take_report(report, run.flush, *run.settings, run.tally)) break;
        }
    } catch (...) {
        run.failure = std::current_exception();
    }
    return nullptr;
}

}  // namespace

void Pool_RunCases(const std::vector<CaseFile> &cases, int jobs, const CheckSettings &settings,
                   bool flush, const Style &style, Tally *tally)
{
    size_t count = cases.size();
    CasePool pool;
    std::vector<pthread_t> threads;
    if (jobs > 1) {
        pool.cases = &cases;
        pool.settings = &settings;
        pool.batch = batch_size(count, jobs);
        pool.reports.resize(count);
        pool.done = std::vector<std::atomic<bool>>((count + pool.batch - 1) / pool.batch);
        threads = start_workers(jobs, &pool, style);
    }
    if (threads.empty()) {
        SerialRun run = {&cases, &settings, flush, tally, nullptr};
        // On a thread with the workers' stack where one can be had, so that
        // a case gets the same verdict whatever --jobs says (the main
        // thread's stack may be far smaller).
        Stack_Run(run_serially, &run);
        if (run.failure) std::rethrow_exception(run.failure);
        return;
    }
    try {
        for (size_t first = 0; first < count && !pool.stop; first += pool.batch) {
            pool.done[first / pool.batch].wait(false, std::memory_order_acquire);
            size_t end = std::min(first + pool.batch, count);
            for (size_t i = first; i < end && !pool.stop; i++)
                if (!take_report(pool.reports[i], flush, settings, tally)) pool.stop = true;
        }
    } catch (...) {
        // The workers use the pool: they finish the case they run first.
        pool.stop = true;
        for (pthread_t thread : threads) pthread_join(thread, nullptr);
        throw;
    }
    for (pthread_t thread : threads) pthread_join(thread, nullptr);
}

}  // namespace velk::cli
