#include "cli/pool/pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iterator>
#include <mutex>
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

// Cases are handed out in batches of consecutive ones: a worker takes a
// batch once under the pool's lock and marks it done once, and the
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

// Consecutive cases in the order they run, and their reports.
struct Batch {
    const CaseFile *cases = nullptr;
    size_t count = 0;
    size_t start = 0;              // the position of its first case in run order
    std::vector<CaseFile> listed;  // a fed run's cases, held here
    // Made by the worker that ran it (its memory is touched by that
    // thread, in parallel) and read by the printing thread only once the
    // batch is done. When the reports are printed in run order, the worker
    // that made them frees them again once they are printed: a block given
    // back to another thread's heap waits for that heap's lock while its
    // thread allocates, and blocks never given back make the heaps grow a
    // page at a time.
    std::vector<CaseReport> reports;
    int maker = 0;  // the thread that ran it (0: the printing one)
    std::atomic<bool> done{false};
};

// What the workers share with the printing thread.
struct CasePool {
    const CheckSettings *settings = nullptr;
    std::mutex mutex;                // over the batches, handed and complete
    std::condition_variable more;    // a batch was added, or none will be, or the run stopped
    std::deque<Batch> batches;       // only added to, so a batch stays where it is
    size_t handed = 0;               // the batches before it are handed out
    bool complete = false;           // no batch is added any more
    bool in_run_order = true;        // printed in the order the cases run
    std::atomic<size_t> printed{0};  // in run order: the batches before it are printed
    std::atomic<bool> stop{false};   // the failure limit was reached: start no case
    std::atomic<bool> no_memory{false};  // a batch found no memory for its reports
};

// Adds a batch of cases to the pool.
void add_batch(CasePool *pool, const CaseFile *cases, size_t count, size_t start,
               std::vector<CaseFile> &&listed)
{
    std::lock_guard<std::mutex> lock(pool->mutex);
    Batch &batch = pool->batches.emplace_back();
    batch.cases = cases;
    batch.count = count;
    batch.start = start;
    batch.listed = std::move(listed);
    pool->more.notify_one();
}

// Starts no further case, and wakes the workers that wait for one.
void stop_pool(CasePool *pool)
{
    std::lock_guard<std::mutex> lock(pool->mutex);
    pool->stop = true;
    pool->more.notify_all();
}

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

// Frees the reports that the runner made and that are printed. Only runs
// printed in run order are freed as they go; their batches are all added
// before any case runs.
void free_printed(Runner *runner)
{
    CasePool &pool = *runner->pool;
    size_t printed = pool.printed.load(std::memory_order_acquire);
    for (; runner->freed < printed; runner->freed++) {
        Batch &batch = pool.batches[runner->freed];
        if (batch.maker == runner->id) std::vector<CaseReport>().swap(batch.reports);
    }
}

// The next batch to run, or null when the run stopped or every batch is
// handed out; while batches may still be added, a worker (wait) waits
// for the next.
Batch *take_batch(CasePool *pool, bool wait)
{
    std::unique_lock<std::mutex> lock(pool->mutex);
    for (;;) {
        if (pool->stop.load(std::memory_order_relaxed)) return nullptr;
        if (pool->handed < pool->batches.size()) return &pool->batches[pool->handed++];
        if (pool->complete || !wait) return nullptr;
        pool->more.wait(lock);
    }
}

// Takes the next batch and runs it; false when none is to run now.
bool run_batch(Runner *runner, bool wait)
{
    CasePool &pool = *runner->pool;
    free_printed(runner);
    Batch *batch = take_batch(&pool, wait);
    if (batch == nullptr) return false;
    batch->maker = runner->id;
    std::vector<CaseReport> &reports = batch->reports;
    try {
        reports.reserve(batch->count);
    } catch (const std::bad_alloc &) {
        // No case runs without room for its report: the printing thread
        // ends the run as any other want of memory outside a case does.
        Memory_Rearm();
        pool.no_memory = true;
        stop_pool(&pool);
    }
    // A report takes no allocation of its own to move into place.
    for (size_t i = 0; i < batch->count && !pool.stop.load(std::memory_order_relaxed); i++) {
        reports.push_back(Report_Case(batch->cases[i], *pool.settings));
        trim(&reports.back(), *pool.settings);
    }
    // The printing thread sleeps only when it waits for this batch.
    batch->done.store(true, std::memory_order_release);
    batch->done.notify_one();
    return true;
}

extern "C" void *work(void *arg)
{
    own_file_table();
    Runner *runner = static_cast<Runner *>(arg);
    while (run_batch(runner, true)) {
    }
    return nullptr;
}

// Starts a worker for runner, false when the system refuses (memory, a
// process limit), with its reason in *code.
bool start_worker(Runner *runner, std::vector<pthread_t> *threads, int *code)
{
    pthread_attr_t attr;
    *code = pthread_attr_init(&attr);
    if (*code != 0) return false;
    *code = pthread_attr_setstacksize(&attr, WORKER_STACK_SIZE);
    pthread_t thread;
    if (*code == 0) *code = pthread_create(&thread, &attr, work, runner);
    pthread_attr_destroy(&attr);
    if (*code != 0) return false;
    threads->push_back(thread);
    return true;
}

// Says once on standard error that fewer jobs run than asked for.
void note_fewer_jobs(size_t running, int jobs, int code, const Style &style)
{
    fprintf(stderr, "%s running %zu %s instead of %d (cannot start more threads: %s)\n",
            Paint(style.err, Colour::YELLOW, "velk: note:").c_str(), running,
            running == 1 ? "job" : "jobs", jobs, strerror(code));
}

// Starts up to workers workers on pool, beside the printing thread, for a
// run on jobs jobs; fewer when the system refuses more, which is said once.
std::vector<pthread_t> start_workers(int workers, int jobs, std::vector<Runner> *runners,
                                     const Style &style)
{
    std::vector<pthread_t> threads;
    threads.reserve(static_cast<size_t>(workers));
    int code = 0;
    while (static_cast<int>(threads.size()) < workers &&
           start_worker(&(*runners)[threads.size() + 1], &threads, &code)) {
    }
    if (code != 0) note_fewer_jobs(threads.size() + 1, jobs, code, style);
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
// it prints the reports in path order (order[i]: the run position of the
// case at path position i; none: the run order) as their batches are done
// and, while the next one to print is not, runs a batch itself; it sleeps
// only when none is left to hand out.
struct LeadRun {
    Runner *runner;
    const std::vector<uint32_t> *order;
    size_t count;  // the cases
    bool flush;
    Tally *tally;
    std::exception_ptr failure;  // what the run threw, for the caller's thread
};

// Waits for the batch to be done, running others meanwhile; false when it
// will not be (the run stopped before it was handed out).
bool wait_for(Batch &batch, LeadRun *run)
{
    CasePool &pool = *run->runner->pool;
    while (!batch.done.load(std::memory_order_acquire)) {
        if (run_batch(run->runner, false)) continue;
        // Every batch is handed out unless the run stopped, and a batch
        // that was handed out is marked done, however it ends.
        if (pool.stop) return false;
        batch.done.wait(false, std::memory_order_acquire);
    }
    return true;
}

extern "C" void *lead(void *arg)
{
    LeadRun &run = *static_cast<LeadRun *>(arg);
    CasePool &pool = *run.runner->pool;
    own_file_table();
    try {
        // The batch of each case, by run position.
        std::vector<uint32_t> batch_of(run.count);
        for (size_t b = 0; b < pool.batches.size(); b++) {
            const Batch &batch = pool.batches[b];
            std::fill_n(batch_of.begin() + static_cast<long>(batch.start), batch.count,
                        static_cast<uint32_t>(b));
        }
        for (size_t i = 0; i < run.count && !pool.stop; i++) {
            size_t at = run.order->empty() ? i : (*run.order)[i];
            size_t b = batch_of[at];
            Batch &batch = pool.batches[b];
            if (!wait_for(batch, &run)) break;
            // A batch the run stopped in holds the reports of the cases run.
            if (at - batch.start >= batch.reports.size()) break;
            if (!take_report(batch.reports[at - batch.start], run.flush, *pool.settings,
                             run.tally))
                stop_pool(&pool);
            if (pool.in_run_order && at + 1 == batch.start + batch.count)
                pool.printed.store(b + 1, std::memory_order_release);
        }
        if (pool.no_memory) throw std::bad_alloc();
    } catch (...) {
        // The workers use the pool: they finish the case they run first.
        stop_pool(&pool);
        run.failure = std::current_exception();
    }
    return nullptr;
}

// Runs the pool's batches with the printing thread as one of the jobs, then
// waits for the workers.
void lead_run(CasePool *pool, std::vector<Runner> *runners, std::vector<pthread_t> *threads,
              const std::vector<uint32_t> &order, size_t count, bool flush, Tally *tally)
{
    LeadRun run = {&(*runners)[0], &order, count, flush, tally, nullptr};
    Stack_Run(lead, &run);
    stop_pool(pool);
    for (pthread_t thread : *threads) pthread_join(thread, nullptr);
    threads->clear();
    if (run.failure) std::rethrow_exception(run.failure);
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
        pool.settings = &settings;
        size_t size = batch_size(count, jobs);
        for (size_t first = 0; first < count; first += size)
            add_batch(&pool, &cases[first], std::min(size, count - first), first, {});
        pool.complete = true;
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
    lead_run(&pool, &runners, &threads, {}, count, flush, tally);
}

// A fed run: the pool, its runners, and the workers started so far.
struct CaseFeed {
    CasePool pool;
    int jobs;
    const Style *style;
    std::vector<Runner> runners;  // [0]: the printing thread
    std::vector<pthread_t> threads;
    size_t count = 0;         // the cases handed over
    int refused = 0;          // why the last worker could not start, or 0
};

void CaseFeedClose::operator()(CaseFeed *feed) const
{
    stop_pool(&feed->pool);
    for (pthread_t thread : feed->threads) pthread_join(thread, nullptr);
    delete feed;
}

CaseFeedHandle Pool_OpenFeed(int jobs, const CheckSettings &settings, const Style &style)
{
    CaseFeedHandle feed(new CaseFeed);
    feed->pool.settings = &settings;
    feed->pool.in_run_order = false;
    feed->jobs = jobs;
    feed->style = &style;
    for (int id = 0; id < jobs; id++) feed->runners.push_back({&feed->pool, id});
    feed->threads.reserve(static_cast<size_t>(jobs));
    return feed;
}

void Pool_Feed(CaseFeed *feed, std::vector<CaseFile> &&cases, bool last)
{
    CasePool &pool = feed->pool;
    size_t first = feed->count;
    feed->count += cases.size();
    // The last cases in batches small enough for every job to get some.
    size_t size = last ? batch_size(feed->count, feed->jobs) : cases.size();
    if (size >= cases.size()) {
        if (!cases.empty()) add_batch(&pool, cases.data(), cases.size(), first, std::move(cases));
    } else {
        for (size_t at = 0; at < cases.size(); at += size) {
            size_t end = std::min(at + size, cases.size());
            std::vector<CaseFile> part(std::make_move_iterator(cases.begin() + static_cast<long>(at)),
                                       std::make_move_iterator(cases.begin() + static_cast<long>(end)));
            add_batch(&pool, part.data(), part.size(), first + at, std::move(part));
        }
    }
    if (last) {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.complete = true;
        pool.more.notify_all();
    }
    // The thread that lists is busy: a worker for each batch, up to the
    // jobs less the one that will print.
    size_t wanted = std::min(static_cast<size_t>(feed->jobs - 1), pool.batches.size());
    while (feed->refused == 0 && feed->threads.size() < wanted &&
           start_worker(&feed->runners[feed->threads.size() + 1], &feed->threads, &feed->refused)) {
    }
}

void Pool_RunFeed(CaseFeed *feed, const std::vector<uint32_t> &order, bool flush, Tally *tally,
                  std::vector<CaseFile> *cases)
{
    if (feed->refused != 0)
        note_fewer_jobs(feed->threads.size() + 1,
                        static_cast<int>(std::min(static_cast<size_t>(feed->jobs), feed->count)),
                        feed->refused, *feed->style);
    lead_run(&feed->pool, &feed->runners, &feed->threads, order, feed->count, flush, tally);
    cases->clear();
    cases->reserve(feed->count);
    std::vector<CaseFile *> at_run(feed->count);
    for (Batch &batch : feed->pool.batches)
        for (size_t i = 0; i < batch.listed.size(); i++) at_run[batch.start + i] = &batch.listed[i];
    for (uint32_t at : order) cases->push_back(std::move(*at_run[at]));
}

}  // namespace velk::cli
