#include "cli/pool/pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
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

// Whether printing the report only counts it as passed: nothing to print,
// and nothing of it kept.
bool plain_pass(const CaseReport &report, const CheckSettings &settings)
{
    return report.result == TEST_PASSED && !report.xfail && report.text.empty() &&
           !report.rewritten && !report.would_rewrite && !settings.time && !settings.junit;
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
    size_t ran = 0;                // the cases run: all but those after a stop
    // Bit i: case i passed with nothing to print or keep, so its report is
    // not kept: most cases pass, and a run printed out of run order would
    // otherwise keep every report until its end.
    uint64_t plain = 0;
    // The reports of the other cases run, in order. Made by the worker that
    // ran it (its memory is touched by that thread, in parallel) and read
    // by the printing thread only once the batch is done. The worker that
    // made them frees them again once they are printed: a block given back
    // to another thread's heap waits for that heap's lock while its thread
    // allocates.
    std::vector<CaseReport> reports;
    int maker = 0;  // the thread that ran it (0: the printing one)
    std::atomic<bool> done{false};
};
static_assert(MAX_BATCH <= 64, "a batch's plain passes are the bits of one word");

// The report kept for case slot of the batch, which is not a plain pass.
CaseReport &kept_report(Batch &batch, size_t slot)
{
    uint64_t before = (uint64_t{1} << slot) - 1;
    return batch.reports[slot - static_cast<size_t>(std::popcount(batch.plain & before))];
}

struct CasePool;

// One thread that runs batches: which it is, and the batches it looked at
// for reports of its own to free.
struct Runner {
    CasePool *pool;
    int id;
    size_t freed = 0;  // the batches before it are looked at
};

// What the workers share with the printing thread.
struct CasePool {
    const CheckSettings *settings = nullptr;
    std::mutex mutex;              // over the batches, handed and complete
    std::condition_variable more;  // a batch was added, or none will be, or the run stopped
    std::deque<Batch> batches;     // only added to, so a batch stays where it is
    size_t handed = 0;             // the batches before it are handed out
    bool complete = false;         // no batch is added any more
    std::vector<Runner> runners;   // [0]: the printing thread; [k]: worker k
    int jobs;
    const Style *style;
    std::vector<pthread_t> threads;              // the workers started
    bool chained = false;                        // each worker starts the next
    size_t starting = 0;                         // chained workers that are still to start the next
    bool in_run_order = true;                    // printed in the order the cases run
    std::vector<CaseFile> *fed_cases = nullptr;  // where a fed run's cases go at its end
    std::atomic<size_t> printed{0};              // in run order: the batches before it are printed
    std::atomic<bool> over{false};       // nothing more is printed: every report may be freed
    std::atomic<bool> stop{false};       // the failure limit was reached: start no case
    std::atomic<bool> no_memory{false};  // a batch found no memory for its reports

    CasePool(const CheckSettings *run_settings, int run_jobs, const Style *run_style)
        : settings(run_settings), jobs(run_jobs), style(run_style)
    {
        for (int id = 0; id < jobs; id++) runners.push_back({this, id});
    }
};

// Adds a batch of cases to the pool.
void add_batch(CasePool *pool, const CaseFile *cases, size_t count, size_t start,
               std::vector<CaseFile> &&listed)
{
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        Batch &batch = pool->batches.emplace_back();
        batch.cases = cases;
        batch.count = count;
        batch.start = start;
        batch.listed = std::move(listed);
    }
    // Outside the lock, so that the worker woken does not wait for it.
    pool->more.notify_one();
}

// Starts no further case, and wakes the workers that wait for one.
void stop_pool(CasePool *pool)
{
    std::lock_guard<std::mutex> lock(pool->mutex);
    pool->stop = true;
    pool->more.notify_all();
}

// Says that nothing more is printed, once no batch is added any more.
void end_printing(CasePool *pool)
{
    pool->over.store(true, std::memory_order_release);
    pool->over.notify_all();
}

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
// printed in run order free them as they go; their batches are all added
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

// Once nothing more is printed, frees the reports the runner made that are
// left (those of a run printed out of run order, and those after the
// failure limit) and moves the cases of its batches of a fed run into place
// in run order: each runner its own, in parallel.
void free_left(Runner *runner)
{
    CasePool &pool = *runner->pool;
    pool.over.wait(false, std::memory_order_acquire);
    for (; runner->freed < pool.batches.size(); runner->freed++) {
        Batch &batch = pool.batches[runner->freed];
        if (batch.maker != runner->id) continue;
        std::vector<CaseReport>().swap(batch.reports);
        if (pool.fed_cases != nullptr)
            std::move(batch.listed.begin(), batch.listed.end(),
                      pool.fed_cases->begin() + static_cast<long>(batch.start));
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
    for (size_t i = 0; i < batch->count && !pool.stop.load(std::memory_order_relaxed); i++) {
        CaseReport report = Report_Case(batch->cases[i], *pool.settings);
        if (plain_pass(report, *pool.settings)) {
            batch->plain |= uint64_t{1} << i;
        } else {
            trim(&report, *pool.settings);
            try {
                batch->reports.push_back(std::move(report));
            } catch (const std::bad_alloc &) {
                // No case counts without its report: the printing thread
                // ends the run as any other want of memory outside a case
                // does.
                Memory_Rearm();
                pool.no_memory = true;
                stop_pool(&pool);
                break;
            }
        }
        batch->ran++;
    }
    // The printing thread sleeps only when it waits for this batch.
    batch->done.store(true, std::memory_order_release);
    batch->done.notify_one();
    return true;
}

extern "C" void *work(void *arg);

// Starts worker id; false when the system refuses (memory, a process
// limit), which is said once on standard error. A chained worker counts as
// starting from before it exists until it started the next, so that no
// count of zero misses a thread.
bool start_worker(CasePool *pool, size_t id)
{
    if (pool->chained) {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->starting++;
    }
    pthread_attr_t attr;
    int code = pthread_attr_init(&attr);
    pthread_t thread;
    if (code == 0) {
        code = pthread_attr_setstacksize(&attr, WORKER_STACK_SIZE);
        if (code == 0) code = pthread_create(&thread, &attr, work, &pool->runners[id]);
        pthread_attr_destroy(&attr);
    }
    std::lock_guard<std::mutex> lock(pool->mutex);
    if (code == 0) {
        pool->threads.push_back(thread);
        return true;
    }
    if (pool->chained) pool->starting--;
    fprintf(stderr, "%s running %zu %s instead of %d (cannot start more threads: %s)\n",
            Paint(pool->style->err, Colour::YELLOW, "velk: note:").c_str(), id,
            id == 1 ? "job" : "jobs", pool->jobs, strerror(code));
    return false;
}

extern "C" void *work(void *arg)
{
    own_file_table();
    Runner *runner = static_cast<Runner *>(arg);
    CasePool &pool = *runner->pool;
    if (pool.chained) {
        // The next worker starts here, beside the listing, rather than on
        // the listing thread before it.
        size_t next = static_cast<size_t>(runner->id) + 1;
        if (next < pool.runners.size() && !pool.stop) start_worker(&pool, next);
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.starting--;
        pool.more.notify_all();
    }
    while (run_batch(runner, true)) {
    }
    free_left(runner);
    return nullptr;
}

// Starts the pool's workers, one for each runner but the printing thread,
// or fewer when the system refuses more.
void start_workers(CasePool *pool)
{
    pool->threads.reserve(pool->runners.size());
    while (pool->threads.size() + 1 < pool->runners.size() &&
           start_worker(pool, pool->threads.size() + 1)) {
    }
}

// Starts the first worker of a chain in which each starts the next before
// it waits for its first batch, and waits for it to get there. A thread is
// started on the core of the one that starts it; one that then has a batch
// at once would share that core with the listing until the system moves
// it, while one that waits for its first batch asleep is woken on a free
// core.
void start_chain(CasePool *pool)
{
    pool->chained = true;
    pool->threads.reserve(pool->runners.size());
    if (pool->runners.size() < 2 || !start_worker(pool, 1)) return;
    std::unique_lock<std::mutex> lock(pool->mutex);
    pool->more.wait(lock, [pool] { return pool->threads.size() > 1 || pool->starting == 0; });
}

// Ends the run of the pool's workers and waits for them.
void finish_pool(CasePool *pool)
{
    stop_pool(pool);
    end_printing(pool);
    {
        // A chain of workers started to its end.
        std::unique_lock<std::mutex> lock(pool->mutex);
        pool->more.wait(lock, [pool] { return pool->starting == 0; });
    }
    for (pthread_t thread : pool->threads) pthread_join(thread, nullptr);
    pool->threads.clear();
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
    CasePool *pool;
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
    CasePool &pool = *run->pool;
    while (!batch.done.load(std::memory_order_acquire)) {
        if (run_batch(&pool.runners[0], false)) continue;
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
    CasePool &pool = *run.pool;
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
            size_t slot = at - batch.start;
            // A batch the run stopped in ends with cases that did not run.
            if (slot >= batch.ran) break;
            if (batch.plain >> slot & 1)
                run.tally->passed++;
            else if (!take_report(kept_report(batch, slot), run.flush, *pool.settings, run.tally))
                stop_pool(&pool);
            if (pool.in_run_order && slot + 1 == batch.count)
                pool.printed.store(b + 1, std::memory_order_release);
        }
        if (pool.no_memory) throw std::bad_alloc();
    } catch (...) {
        // The workers use the pool: they finish the case they run first.
        stop_pool(&pool);
        run.failure = std::current_exception();
    }
    end_printing(&pool);
    free_left(&pool.runners[0]);
    return nullptr;
}

// Runs the pool's batches with the printing thread as one of the jobs, then
// waits for the workers.
void lead_run(CasePool *pool, const std::vector<uint32_t> &order, size_t count, bool flush,
              Tally *tally)
{
    LeadRun run = {pool, &order, count, flush, tally, nullptr};
    Stack_Run(lead, &run);
    finish_pool(pool);
    if (run.failure) std::rethrow_exception(run.failure);
}

}  // namespace

void Pool_RunCases(const std::vector<CaseFile> &cases, int jobs, const CheckSettings &settings,
                   bool flush, const Style &style, Tally *tally)
{
    size_t count = cases.size();
    CasePool pool(&settings, jobs, &style);
    if (jobs > 1) {
        size_t size = batch_size(count, jobs);
        for (size_t first = 0; first < count; first += size)
            add_batch(&pool, &cases[first], std::min(size, count - first), first, {});
        pool.complete = true;
        start_workers(&pool);
    }
    // On a thread with the workers' stack where one can be had, so that a
    // case gets the same verdict whatever --jobs says (the main thread's
    // stack may be far smaller).
    if (pool.threads.empty()) {
        SerialRun run = {&cases, &settings, flush, tally, nullptr};
        Stack_Run(run_serially, &run);
        if (run.failure) std::rethrow_exception(run.failure);
        return;
    }
    lead_run(&pool, {}, count, flush, tally);
}

// A fed run: its pool, and what was handed over.
struct CaseFeed {
    CasePool pool;
    int jobs;
    size_t count = 0;  // the cases handed over

    CaseFeed(const CheckSettings *settings, int run_jobs, const Style *style)
        : pool(settings, run_jobs, style), jobs(run_jobs)
    {
    }
};

void CaseFeedClose::operator()(CaseFeed *feed) const
{
    finish_pool(&feed->pool);
    delete feed;
}

CaseFeedHandle Pool_OpenFeed(int jobs, const CheckSettings &settings, const Style &style)
{
    CaseFeedHandle feed(new CaseFeed(&settings, jobs, &style));
    feed->pool.in_run_order = false;
    start_chain(&feed->pool);
    return feed;
}

void Pool_Feed(CaseFeed *feed, std::vector<CaseFile> &&cases, bool last)
{
    CasePool &pool = feed->pool;
    size_t first = feed->count;
    feed->count += cases.size();
    // The last cases in batches small enough for every job to get some.
    size_t size = last ? batch_size(feed->count, feed->jobs) : MAX_BATCH;
    if (size >= cases.size()) {
        if (!cases.empty()) add_batch(&pool, cases.data(), cases.size(), first, std::move(cases));
    } else {
        for (size_t at = 0; at < cases.size(); at += size) {
            auto begin = std::make_move_iterator(cases.begin() + static_cast<long>(at));
            std::vector<CaseFile> part(
                begin, begin + static_cast<long>(std::min(size, cases.size() - at)));
            add_batch(&pool, part.data(), part.size(), first + at, std::move(part));
        }
    }
    if (last) {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.complete = true;
        pool.more.notify_all();
    }
}

void Pool_RunFeed(CaseFeed *feed, const std::vector<uint32_t> &order, bool flush, Tally *tally,
                  std::vector<CaseFile> *cases)
{
    cases->assign(feed->count, CaseFile{});
    feed->pool.fed_cases = cases;
    lead_run(&feed->pool, order, feed->count, flush, tally);
}

}  // namespace velk::cli
