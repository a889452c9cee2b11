#include "cli/pool/pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "cli/term/memory.h"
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
    // The reports of each batch, made by the worker that ran it (its
    // memory is touched by that thread, in parallel) and read by the
    // printing thread only once the batch is done. The worker that made
    // them frees them again once they are printed: a block given back to
    // another thread's heap waits for that heap's lock while its thread
    // allocates, and blocks never given back make the heaps grow a page
    // at a time.
    std::vector<std::vector<CaseReport>> reports;
    std::vector<int> maker;               // by batch: the thread that ran it (0: the printing one)
    std::vector<std::atomic<bool>> done;  // by batch
    std::atomic<size_t> printed{0};       // the batches before it are printed
    std::atomic<size_t> next{0};          // the first case of the next batch to hand out
    std::atomic<bool> stop{false};        // the failure limit was reached: start no case
    std::atomic<bool> no_memory{false};   // a batch found no memory for its reports
};

// One thread that runs batches: which it is, and the batches it looked at
// for reports of its own to free.
struct Runner {
    CasePool *pool;
    int id;
    size_t freed = 0;  // the batches before it are looked at
};

// Drops, on the worker's thread, what the printing thread will not read
// of a report: freed there, the memory goes back to the worker's own heap
// in parallel, instead of one by one on the printing thread.
void trim(CaseReport *report, const CheckSettings &settings)
{
    if (!settings.junit) {
        double seconds = report->junit.seconds;
        report->junit = JunitCase{};
        report->junit.seconds = seconds;
    }
    // The path is read only for a case that did not pass, and by --time.
    if (report->result == TEST_PASSED && !settings.time) std::string().swap(report->path);
}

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

// Frees the reports that the runner made and that are printed.
void free_printed(Runner *runner)
{
    CasePool &pool = *runner->pool;
    size_t printed = pool.printed.load(std::memory_order_acquire);
    for (; runner->freed < printed; runner->freed++)
        if (pool.maker[runner->freed] == runner->id)
            std::vector<CaseReport>().swap(pool.reports[runner->freed]);
}

// Takes the next batch and runs it; false when every batch is handed out
// or the run stopped.
bool run_batch(Runner *runner)
{
    CasePool &pool = *runner->pool;
    if (pool.stop.load(std::memory_order_relaxed)) return false;
    free_printed(runner);
    size_t count = pool.cases->size();
    size_t first = pool.next.fetch_add(pool.batch, std::memory_order_relaxed);
    if (first >= count) return false;
    size_t end = std::min(first + pool.batch, count);
    size_t b = first / pool.batch;
    std::vector<CaseReport> &reports = pool.reports[b];
    pool.maker[b] = runner->id;
    try {
        reports.reserve(end - first);
    } catch (const std::bad_alloc &) {
        // No case runs without room for its report: the printing thread
        // ends the run as any other want of memory outside a case does.
        Memory_Rearm();
        pool.no_memory = true;
        pool.stop = true;
    }
    // A report takes no allocation of its own to move into place.
    for (size_t i = first; i < end && !pool.stop.load(std::memory_order_relaxed); i++) {
        reports.push_back(Report_Case((*pool.cases)[i], *pool.settings));
        trim(&reports.back(), *pool.settings);
    }
    // The printing thread sleeps only when it waits for this batch.
    std::atomic<bool> &done = pool.done[b];
    done.store(true, std::memory_order_release);
    done.notify_one();
    return true;
}

extern "C" void *work(void *arg)
{
    own_file_table();
    Runner *runner = static_cast<Runner *>(arg);
    while (run_batch(runner)) {
    }
    return nullptr;
}

// Starts up to workers workers on pool, beside the printing thread, for a
// run on jobs jobs; fewer when the system refuses more (memory, a process
// limit), which is said once on standard error.
std::vector<pthread_t> start_workers(int workers, int jobs, std::vector<Runner> *runners,
                                     const Style &style)
{
    std::vector<pthread_t> threads;
    threads.reserve(static_cast<size_t>(workers));
    pthread_attr_t attr;
    int code = pthread_attr_init(&attr);
    if (code == 0) code = pthread_attr_setstacksize(&attr, WORKER_STACK_SIZE);
    while (code == 0 && static_cast<int>(threads.size()) < workers) {
        pthread_t thread;
        code = pthread_create(&thread, &attr, work, &(*runners)[threads.size() + 1]);
        if (code == 0) threads.push_back(thread);
    }
    pthread_attr_destroy(&attr);
    if (code != 0) {
        size_t running = threads.size() + 1;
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

// The printing thread of a run on several jobs, which is one of the jobs:
// it prints every batch that is done in case order and, while the next
// one to print is not, runs a batch itself; it sleeps only when none is
// left to hand out.
struct LeadRun {
    Runner *runner;
    bool flush;
    Tally *tally;
    std::exception_ptr failure;  // what the run threw, for the caller's thread
};

extern "C" void *lead(void *arg)
{
    LeadRun &run = *static_cast<LeadRun *>(arg);
    CasePool &pool = *run.runner->pool;
    own_file_table();
    try {
        for (size_t b = 0; b < pool.reports.size() && !pool.stop;) {
            if (!pool.done[b].load(std::memory_order_acquire)) {
                if (run_batch(run.runner)) continue;
                // A batch that was handed out is marked done, however it ends.
                if (pool.next.load() <= b * pool.batch) break;
                pool.done[b].wait(false, std::memory_order_acquire);
                continue;
            }
            for (CaseReport &report : pool.reports[b])
                if (pool.stop || !take_report(report, run.flush, *pool.settings, run.tally))
                    pool.stop = true;
            pool.printed.store(++b, std::memory_order_release);
        }
        if (pool.no_memory) throw std::bad_alloc();
    } catch (...) {
        // The workers use the pool: they finish the case they run first.
        pool.stop = true;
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
    std::vector<Runner> runners;  // [0]: the printing thread
    std::vector<pthread_t> threads;
    if (jobs > 1) {
        pool.cases = &cases;
        pool.settings = &settings;
        pool.batch = batch_size(count, jobs);
        size_t batches = (count + pool.batch - 1) / pool.batch;
        pool.reports.resize(batches);
        pool.maker.resize(batches);
        pool.done = std::vector<std::atomic<bool>>(batches);
        for (int id = 0; id < jobs; id++) runners.push_back({&pool, id});
        threads = start_workers(jobs - 1, jobs, &runners, style);
    }
    // On a thread with the workers' stack where one can be had, so that a
    // case gets the same verdict whatever --jobs says (the main thread's
    // stack may be far smaller).
    if (threads.empty()) {
        SerialRun run = {&cases, &settings, flush, tally, nullptr};
        Stack_Run(run_serially, &run);
        if (run.failure) std::rethrow_exception(run.failure);
        return;
    }
    LeadRun run = {&runners[0], flush, tally, nullptr};
    Stack_Run(lead, &run);
    for (pthread_t thread : threads) pthread_join(thread, nullptr);
    if (run.failure) std::rethrow_exception(run.failure);
}

}  // namespace velk::cli
