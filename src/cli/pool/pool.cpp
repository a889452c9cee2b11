#include "cli/pool/pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

#include "cli/command/output.h"

using namespace velk;

namespace velk::cli {

namespace {

// Prints and counts one report, in case order; false once the run has
// reached its failure limit.
bool take_report(CaseReport &report, bool flush, const CheckSettings &settings, Tally *tally)
{
    Output_Write(report.text, flush);
    const std::string &text = report.text;
    if (!text.empty()) tally->blank_line_last = text.size() >= 2 && text.ends_with("\n\n");
    if (report.result == TEST_PASSED) tally->passed++;
    if (report.result == TEST_FAILED) tally->failed++;
    if (report.result == TEST_ABORTED) tally->aborted++;
    if (report.rewritten) tally->rewritten++;
    if (settings.time) tally->times.push_back({report.path, report.junit.seconds});
    if (settings.junit) tally->junit.push_back(std::move(report.junit));
    long failures = tally->failed + tally->aborted;
    return settings.max_failures == 0 || failures < settings.max_failures;
}

// Each worker's stack: the library's deepest accepted input needs far less,
// and only the pages used are ever committed.
constexpr size_t WORKER_STACK_SIZE = size_t{64} << 20;

// What the workers share with the printing thread.
struct CasePool {
    const std::vector<CaseFile> *cases;
    const CheckSettings *settings;
    std::vector<CaseReport> reports;
    std::vector<char> done;
    std::mutex mutex;
    std::condition_variable ready;
    size_t awaited = 0;  // the report the printing thread waits for
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};  // the failure limit was reached: start no case
};

extern "C" void *work(void *arg)
{
    CasePool &pool = *static_cast<CasePool *>(arg);
    size_t count = pool.cases->size();
    for (size_t i = pool.next++; i < count && !pool.stop; i = pool.next++) {
        CaseReport report = Report_Case((*pool.cases)[i], *pool.settings);
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.reports[i] = std::move(report);
        pool.done[i] = 1;
        // Only the awaited report lets the printer go on: waking it for
        // any other would cost a switch per case for nothing.
        if (i == pool.awaited) pool.ready.notify_one();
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

// Runs one job on a thread with the workers' stack, so that a case gets the
// same verdict whatever --jobs says (the main thread's stack may be far
// smaller). False when no such thread can be had; nothing ran then.
bool run_on_worker_stack(SerialRun *run)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    bool started = pthread_attr_setstacksize(&attr, WORKER_STACK_SIZE) == 0 &&
                   pthread_create(&thread, &attr, run_serially, run) == 0;
    pthread_attr_destroy(&attr);
    if (started) pthread_join(thread, nullptr);
    return started;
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
        pool.reports.resize(count);
        pool.done.assign(count, 0);
        threads = start_workers(jobs, &pool, style);
    }
    if (threads.empty()) {
        SerialRun run = {&cases, &settings, flush, tally, nullptr};
        if (!run_on_worker_stack(&run)) run_serially(&run);
        if (run.failure) std::rethrow_exception(run.failure);
        return;
    }
    try {
        std::vector<CaseReport> batch;
        for (size_t i = 0; i < count && !pool.stop;) {
            {
                std::unique_lock<std::mutex> lock(pool.mutex);
                pool.awaited = i;
                pool.ready.wait(lock, [&] { return pool.done[i] != 0; });
                // Every report done in a row from i on is taken at once.
                for (; i < count && pool.done[i] != 0; i++)
                    batch.push_back(std::move(pool.reports[i]));
            }
            for (CaseReport &report : batch)
                if (!pool.stop && !take_report(report, flush, settings, tally)) pool.stop = true;
            batch.clear();
        }
    } catch (...) {
        // The workers use the pool: they finish the case they run first.
        pool.next = count;
        for (pthread_t thread : threads) pthread_join(thread, nullptr);
        throw;
    }
    for (pthread_t thread : threads) pthread_join(thread, nullptr);
}

}  // namespace velk::cli
