#include "cli/check.h"

#include <dirent.h>
#include <pthread.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <new>
#include <thread>

#include "cli/align.h"
#include "cli/atomicfile.h"
#include "cli/bless.h"
#include "cli/diagnostic.h"
#include "cli/diff.h"
#include "cli/junit.h"
#include "cli/negative.h"
#include "cli/output.h"
#include "cli/pipeline.h"
#include "cli/runreport.h"

using namespace velk;

namespace {

using Clock = std::chrono::steady_clock;

// What every case's run needs to know besides its file.
struct CheckSettings {
    bool colour;  // paint standard output
    bool quiet;
    bool bless;
    bool junit;        // keep the plain texts for the JUnit report
    bool unified;      // --diff=unified: a unified diff instead of the aligned view
    bool dry_run;      // --bless --dry-run: print what a bless would change
    int max_failures;  // stop after this many failed or aborted cases; 0: never
    bool time;         // keep every case's time
};

// What one case's run left to print and to count.
struct CaseReport {
    int result = TEST_ABORTED;
    bool rewritten = false;
    std::string path;  // the case as shown
    std::string text;  // this case's part of standard output
    JunitCase junit;
};

// The indentation of every detail line under a case's result line.
constexpr std::string_view DETAIL_INDENT = "    ";

// ---------------------------------------------------------------------------
// Collecting the cases
// ---------------------------------------------------------------------------

// Whether a case is selected, by its file name or its name (its path under
// the SUITE folder with -r); each glob that selects it is counted.
bool select_case(const std::string &file_name, const std::string &name,
                 const std::vector<std::string> &filters, std::vector<long> *matched)
{
    if (filters.empty()) return true;
    bool any = false;
    for (size_t i = 0; i < filters.size(); i++) {
        const char *glob = filters[i].c_str();
        if (fnmatch(glob, file_name.c_str(), 0) == 0 || fnmatch(glob, name.c_str(), 0) == 0) {
            (*matched)[i]++;
            any = true;
        }
    }
    return any;
}

// Whether an entry that is not run is selected, and so worth a note.
bool selected(const std::string &name, const std::vector<std::string> &filters)
{
    if (filters.empty()) return true;
    for (const std::string &glob : filters)
        if (fnmatch(glob.c_str(), name.c_str(), 0) == 0) return true;
    return false;
}

enum class EntryKind { REGULAR, FOLDER, OTHER };

// What the folder entry is: as the listing reports it, or, where the file
// system reports no type, as lstat does. Like velk-test, symbolic links are
// not followed.
EntryKind entry_kind(const dirent *entry, const std::string &path)
{
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) return EntryKind::OTHER;
        if (S_ISREG(st.st_mode)) return EntryKind::REGULAR;
        return S_ISDIR(st.st_mode) ? EntryKind::FOLDER : EntryKind::OTHER;
    }
    if (type == DT_REG) return EntryKind::REGULAR;
    return type == DT_DIR ? EntryKind::FOLDER : EntryKind::OTHER;
}

// What one collection walk needs besides the folder.
struct Collector {
    int suite;
    const CaseSelection &selection;
    std::vector<CaseFile> *cases;
    SkippedEntries *skipped;
    std::vector<long> *matched;
};

// Collects the folder's cases; relative is the folder's path under the
// SUITE folder ("" for the SUITE itself, else ending in "/").
bool collect_folder(const std::string &folder, const std::string &relative,
                    const Collector &collector, Error *error)
{
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) {
        Error_Report(error, false, "cannot open folder '%s' (%s)", folder.c_str(), strerror(errno));
        return false;
    }
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    prefix += '/';
    const std::vector<std::string> &filters = collector.selection.filters;
    std::vector<std::string> subfolders;
    while (const dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // velk's own files being written, or left by a killed run.
        if (File_IsTemporaryName(name.c_str())) continue;
        std::string path = prefix + name;
        // velk-test's rule: such a path does not fit its buffer.
        if (path.size() >= MAX_CASE_PATH) {
            if (selected(name, filters)) collector.skipped->too_long.push_back(relative + name);
            continue;
        }
        switch (entry_kind(entry, path)) {
            case EntryKind::REGULAR:
                if (select_case(name, relative + name, filters, collector.matched))
                    collector.cases->push_back({path, relative + name, collector.suite, true});
                break;
            case EntryKind::FOLDER:
                if (collector.selection.recursive)
                    subfolders.push_back(name);
                else if (selected(name, filters))
                    collector.skipped->folders++;
                break;
            case EntryKind::OTHER:
                if (selected(name, filters)) collector.skipped->others++;
                break;
        }
    }
    closedir(dir);
    // One folder open at a time, however deep the tree.
    for (const std::string &name : subfolders)
        if (!collect_folder(prefix + name, relative + name + "/", collector, error)) return false;
    return true;
}

bool collect_suite(const std::string &suite_path, const Collector &collector, Error *error)
{
    struct stat st;
    if (stat(suite_path.c_str(), &st) != 0) {
        Error_Report(error, false, "cannot open '%s' (%s)", suite_path.c_str(), strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) return collect_folder(suite_path, "", collector, error);
    if (!S_ISREG(st.st_mode)) {
        Error_Report(error, false, "'%s' is neither a folder nor a regular file",
                     suite_path.c_str());
        return false;
    }
    size_t slash = suite_path.rfind('/');
    std::string name = slash == std::string::npos ? suite_path : suite_path.substr(slash + 1);
    if (!select_case(name, name, collector.selection.filters, collector.matched)) return true;
    if (suite_path.size() >= MAX_CASE_PATH)
        collector.skipped->too_long.push_back(suite_path);
    else
        collector.cases->push_back({suite_path, name, collector.suite, false});
    return true;
}

// ---------------------------------------------------------------------------
// One case
// ---------------------------------------------------------------------------

constexpr std::string_view RESULT_WORDS[] = {"PASS ", "FAIL ", "ABORT"};
constexpr Colour RESULT_COLOURS[] = {Colour::BLUE, Colour::YELLOW, Colour::RED};

std::string result_line(int result, const std::string &path, bool colour)
{
    return Paint(colour, RESULT_COLOURS[result], RESULT_WORDS[result]) + " " + Printable(path) +
           "\n";
}

std::string indented(const std::string &line)
{
    return std::string(DETAIL_INDENT) + line + "\n";
}

// Every line of text, indented; text need not end with a line feed.
std::string indented_lines(const std::string &text)
{
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out += indented(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// What stopped an aborted case, located in its file. A file that cannot
// be loaded is named in the message.
std::string abort_details(const CaseFile &file, const CaseRun &run, bool colour)
{
    if (run.file == nullptr)
        return indented(Paint(colour, Colour::RED, run.failure.heading) +
                        " :: " + Printable(run.failure.message));
    const char *text = Source_GetBody(run.file);
    size_t len = static_cast<size_t>(Source_GetSize(run.file));
    bool split = run.failure.text != FailureText::FILE;
    Diagnostic diagnostic =
        Diagnostic_OfFailure(run.failure, text, len, split ? &run.sections : nullptr);
    return Diagnostic_Render(text, len, file.path, diagnostic, DETAIL_INDENT, colour);
}

// What --bless --dry-run says of a failed case: the unified diff of the
// new text (have), or why there is none.
void dry_run_details(const CaseFile &file, const CaseRun &run, bool have, const std::string &text,
                     std::string why, const CheckSettings &settings, CaseReport *report)
{
    if (have) {
        const char *body = Source_GetBody(run.file);
        std::string_view old_text(body, static_cast<size_t>(Source_GetSize(run.file)));
        report->text += indented("would rewrite " + Printable(file.path) + ":");
        report->text +=
            Align_UnifiedDiff(old_text, text, Printable(file.path), Printable(file.path));
        why = "would rewrite";
    } else {
        report->text += indented_lines("would not rewrite: " + why);
    }
    report->text += "\n";
    if (settings.junit) report->junit.detail += why + "\n";
}

// What --bless says of a failed case: that it was rewritten, and why not
// or a warning.
void rewrite_details(const CaseFile &file, const std::string &why, const CheckSettings &settings,
                     CaseReport *report)
{
    if (report->rewritten)
        report->text +=
            indented(Paint(settings.colour, Colour::GREEN, "rewrote") + " " + Printable(file.path));
    report->text += indented_lines(why);
    report->text += "\n";
    if (settings.junit) report->junit.detail += report->rewritten ? "rewritten by --bless\n" : "";
    if (settings.junit && !why.empty()) report->junit.detail += why + "\n";
}

// The details of a failed case: the comparison's line and the view of both
// programs; with --bless, what became of the file (with --dry-run, the
// unified diff of what would).
void describe_failure(const CaseFile &file, const std::string &target, const CaseRun &run,
                      const FileIdentity &read_as, const CheckSettings &settings,
                      CaseReport *report)
{
    DiffInput input = Diff_InputOf(run);
    std::string headline = Diff_Headline(input);
    report->text += indented(headline);
    if (settings.unified)
        report->text += Diff_Unified(input);
    else
        report->text += Diff_Render(input, settings.colour, DETAIL_INDENT);
    if (settings.junit) {
        // The message is the runner's own line, which CI tools may match on.
        report->junit.message = run.log;
        report->junit.detail = headline + "\n" + Diff_Render(input, false, "");
    }
    if (!settings.bless) {
        report->text += "\n";
        return;
    }
    std::string why;
    if (settings.dry_run) {
        std::string text;
        bool have = Bless_Preview(target.c_str(), run, &text, &why);
        dry_run_details(file, run, have, text, why, settings, report);
        return;
    }
    report->rewritten = Bless_Case(target.c_str(), run, read_as, &why);
    rewrite_details(file, why, settings, report);
}

// The details of an annotated case that failed; with --bless, its
// annotation moved to the diagnostic the compile gave.
void describe_negative(const CaseFile &file, const std::string &target, const CaseRun &run,
                       const FileIdentity &read_as, const NegativeCase &negative,
                       const CheckSettings &settings, CaseReport *report)
{
    report->text += Negative_Render(run, negative, file.path, DETAIL_INDENT, settings.colour);
    if (settings.junit) {
        report->junit.message = negative.judgement.lines.front();
        report->junit.detail = Negative_Render(run, negative, file.path, "", false);
    }
    if (!settings.bless) {
        report->text += "\n";
        return;
    }
    std::string text;
    std::string why;
    bool have = Negative_BlessText(run, negative, &text, &why);
    if (settings.dry_run) {
        dry_run_details(file, run, have, text, why, settings, report);
        return;
    }
    if (have)
        report->rewritten = Bless_Write(target.c_str(), text, read_as, &why);
    else
        why = "not rewritten: " + why;
    rewrite_details(file, why, settings, report);
}

CaseReport check_case(const CaseFile &file, const CheckSettings &settings)
{
    Clock::time_point start = Clock::now();
    // Taken before the read, so that --bless replaces only the file it read
    // (a file that could not be identified matches no file: inode 0). A
    // case given as a symbolic link is the file it names then; a folder's
    // case that has become one since the listing is not followed.
    FileIdentity read_as;
    std::string target;
    if (!File_Identify(file.path.c_str(), !file.listed, &target, &read_as)) target = file.path;
    CaseRun run;
    CaseRun_Execute(target.c_str(), &run);

    CaseReport report;
    report.path = file.path;
    NegativeCase negative;
    bool annotated = Negative_Judge(run, &negative);
    report.result = run.result;
    if (annotated)
        report.result =
            negative.judgement.verdict == ExpectVerdict::PASS ? TEST_PASSED : TEST_FAILED;
    if (report.result != TEST_PASSED || !settings.quiet)
        report.text = result_line(report.result, file.path, settings.colour);
    if (annotated) {
        if (report.result == TEST_FAILED)
            describe_negative(file, target, run, read_as, negative, settings, &report);
    } else if (run.result == TEST_ABORTED) {
        report.text += abort_details(file, run, settings.colour);
        report.junit.message = run.failure.heading + " :: " + run.failure.message;
        report.junit.detail = report.junit.message + "\n";
    } else if (run.result == TEST_FAILED) {
        describe_failure(file, target, run, read_as, settings, &report);
    }
    CaseRun_Release(&run);

    report.junit.suite = file.suite;
    report.junit.name = file.name;
    report.junit.result = report.result;
    report.junit.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return report;
}

// ---------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------

struct Tally {
    long passed = 0;
    long failed = 0;
    long aborted = 0;
    long rewritten = 0;
    bool blank_line_last = true;  // what was printed so far ends with a blank line (or is empty)
    std::vector<JunitCase> junit;
    std::vector<CaseTime> times;  // with --time
};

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

// A failed allocation stops only the case it happened in, reported as the
// library reports one; should even that report find no memory, the case is
// counted as aborted without text.
CaseReport checked_case(const CaseFile &file, const CheckSettings &settings)
{
    try {
        return check_case(file, settings);
    } catch (const std::bad_alloc &) {
    }
    CaseReport report;
    try {
        report.text =
            result_line(TEST_ABORTED, file.path, settings.colour) +
            indented(Paint(settings.colour, Colour::RED, "Internal Error") + " :: No memory.");
        report.path = file.path;
        report.junit.suite = file.suite;
        report.junit.name = file.name;
        report.junit.message = "Internal Error :: No memory.";
        report.junit.detail = report.junit.message + "\n";
    } catch (const std::bad_alloc &) {
        report.text.clear();
        report.junit = JunitCase{};
    }
    return report;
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
        CaseReport report = checked_case((*pool.cases)[i], *pool.settings);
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
            CaseReport report = checked_case(file, *run.settings);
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

// Runs the cases on jobs threads. Each report is printed as soon as it and
// every report before it are done, so the output is that of one job; at
// the failure limit no new case starts, and reports done meanwhile for
// cases after it are dropped.
void run_cases(const std::vector<CaseFile> &cases, int jobs, const CheckSettings &settings,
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

int default_jobs()
{
    unsigned cores = std::thread::hardware_concurrency();
    if (cores == 0) return 1;
    return cores > static_cast<unsigned>(MAX_JOBS) ? MAX_JOBS : static_cast<int>(cores);
}

void print_summary(size_t count, const Tally &tally, bool bless, bool colour)
{
    std::string line = std::to_string(count) + (count == 1 ? " case: " : " cases: ");
    line +=
        Paint(colour && tally.passed > 0, Colour::BLUE, std::to_string(tally.passed) + " passed");
    line += ", ";
    line +=
        Paint(colour && tally.failed > 0, Colour::YELLOW, std::to_string(tally.failed) + " failed");
    line += ", ";
    line +=
        Paint(colour && tally.aborted > 0, Colour::RED, std::to_string(tally.aborted) + " aborted");
    if (bless) line += ", " + std::to_string(tally.rewritten) + " rewritten";
    Output_Write((tally.blank_line_last ? "" : "\n") + line + "\n");
}

// "--filter 'a*' or --filter 'b*'", for the line that says none matched.
std::string filter_list(const std::vector<std::string> &filters)
{
    std::string out;
    for (size_t i = 0; i < filters.size(); i++)
        out += (i == 0 ? "--filter '" : " or --filter '") + Printable(filters[i]) + "'";
    return out;
}

void print_error(const Style &style, const std::string &message)
{
    fprintf(stderr, "%s %s\n", Paint(style.err, Colour::RED, "velk:").c_str(),
            Printable(message).c_str());
}

// Whether the file at path is the one open on fd.
bool same_as_descriptor(const char *path, int fd)
{
    struct stat a;
    struct stat b;
    return stat(path, &a) == 0 && fstat(fd, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool write_junit(const std::string &path, const std::vector<std::string> &suites,
                 const Tally &tally, double seconds, Error *error)
{
    std::string report = Junit_Render(suites, tally.junit, seconds);
    // junit=/dev/stdout: after the summary, in the same stream, rather than
    // over it from the start of the file standard output may be.
    if (same_as_descriptor(path.c_str(), STDOUT_FILENO)) {
        Output_Write(report);
        Output_Flush();
        return true;
    }
    return File_WriteReport(path.c_str(), report, error);
}

// The case that the report would overwrite, or null.
const CaseFile *case_at(const std::string &report, const std::vector<CaseFile> &cases)
{
    std::string resolved;
    FileIdentity target;
    if (!File_Identify(report.c_str(), true, &resolved, &target)) return nullptr;
    for (const CaseFile &file : cases) {
        FileIdentity id;
        if (File_Identify(file.path.c_str(), true, &resolved, &id) && id.device == target.device &&
            id.inode == target.inode)
            return &file;
    }
    return nullptr;
}

// velk-test's line for each entry whose path is too long, in name order.
void print_too_long(std::vector<std::string> names, const Style &style)
{
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        fprintf(stderr, "  %s :: Skipping '%s' (path is too long).\n",
                Paint(style.err, Colour::DIM, "Log").c_str(), Printable(name).c_str());
}

}  // namespace

namespace {

// path with its folder's part resolved (".", "..", doubled slashes, links to
// folders), its last name as written; path itself when the folder cannot be
// resolved. Each folder is resolved once: a suite's cases share one.
std::string spelling_free(const std::string &path, std::map<std::string, std::string> *folders)
{
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    auto known = folders->find(folder);
    if (known == folders->end()) {
        char resolved[PATH_MAX];
        known = folders
                    ->emplace(folder, realpath(folder.c_str(), resolved) != nullptr
                                          ? std::string(resolved) + "/"
                                          : std::string())
                    .first;
    }
    if (known->second.empty()) return path;
    return known->second + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace

bool Check_CollectCases(const std::vector<std::string> &suites, const CaseSelection &selection,
                        std::vector<CaseFile> *cases, SkippedEntries *skipped,
                        std::vector<long> *matched, Error *error)
{
    matched->assign(selection.filters.size(), 0);
    for (size_t s = 0; s < suites.size(); s++) {
        Collector collector = {static_cast<int>(s), selection, cases, skipped, matched};
        if (!collect_suite(suites[s], collector, error)) return false;
    }
    // Bytewise order, the same in every locale.
    std::sort(cases->begin(), cases->end(), [](const CaseFile &a, const CaseFile &b) {
        return strcmp(a.path.c_str(), b.path.c_str()) < 0;
    });
    auto same = [](const CaseFile &a, const CaseFile &b) { return a.path == b.path; };
    cases->erase(std::unique(cases->begin(), cases->end(), same), cases->end());
    // One file named two ways ("./s/a.velk", "s//a.velk") is one case: run
    // twice, its bless would find it changed by the other run. Hard links
    // stay cases of their own, as velk-test runs them.
    std::set<std::string> seen;
    std::map<std::string, std::string> folders;
    auto again = [&](const CaseFile &c) {
        return !seen.insert(spelling_free(c.path, &folders)).second;
    };
    cases->erase(std::remove_if(cases->begin(), cases->end(), again), cases->end());
    return true;
}

std::string Check_SkippedNote(const SkippedEntries &skipped)
{
    if (skipped.folders == 0 && skipped.others == 0) return "";
    std::string what;
    if (skipped.folders > 0)
        what =
            std::to_string(skipped.folders) + (skipped.folders == 1 ? " subfolder" : " subfolders");
    if (skipped.folders > 0 && skipped.others > 0) what += " and ";
    if (skipped.others > 0) {
        what += std::to_string(skipped.others);
        if (skipped.folders > 0)
            what += skipped.others == 1 ? " other entry" : " other entries";
        else
            what += skipped.others == 1 ? " entry that is not a regular file"
                                        : " entries that are not regular files";
    }
    const char *why = skipped.folders > 0 ? "velk check does not recurse into folders"
                                          : "velk check runs only regular files";
    return "note: skipped " + what + " (" + why + ")\n";
}

int Cmd_Check(const CliOptions &options, const Style &style)
{
    Clock::time_point start = Clock::now();
    std::vector<CaseFile> cases;
    SkippedEntries skipped;
    Error error;
    Error_Init(&error);
    CaseSelection selection;
    selection.filters = options.filters;
    selection.recursive = options.recursive;
    std::vector<long> matched;
    if (!Check_CollectCases(options.operands, selection, &cases, &skipped, &matched, &error)) {
        print_error(style, error.message);
        Error_Free(&error);
        return STATUS_USAGE;
    }
    // A glob that selects nothing is far more likely a typing error than a
    // wish to run no case, and "0 cases" would let CI pass on it.
    if (cases.empty() && !options.filters.empty()) {
        print_error(style, "no case matched " + filter_list(options.filters));
        Error_Free(&error);
        return STATUS_USAGE;
    }
    for (size_t i = 0; i < matched.size(); i++)
        if (matched[i] == 0) fputs(RunReport_UnmatchedFilter(options.filters[i]).c_str(), stderr);
    // A wrong folder, or one whose cases all went into subfolders, would
    // otherwise pass CI with nothing checked.
    if (cases.empty() && !options.allow_empty) {
        print_error(style, RunReport_NothingRan(skipped.folders, options.recursive));
        Error_Free(&error);
        return STATUS_FAILED;
    }
    // The report is written after the run; a path it cannot go to is found
    // now rather than after every case has run.
    if (!options.junit_path.empty() &&
        !same_as_descriptor(options.junit_path.c_str(), STDOUT_FILENO) &&
        !File_CheckWritable(options.junit_path.c_str(), &error)) {
        print_error(style, std::string("cannot write the JUnit report: ") + error.message);
        Error_Free(&error);
        return STATUS_USAGE;
    }
    if (const CaseFile *file =
            options.junit_path.empty() ? nullptr : case_at(options.junit_path, cases)) {
        print_error(style, "cannot write the JUnit report: '" + options.junit_path +
                               "' is the case '" + file->path + "'");
        Error_Free(&error);
        return STATUS_USAGE;
    }
    print_too_long(skipped.too_long, style);

    CheckSettings settings = {style.out,
                              options.quiet,
                              options.bless,
                              !options.junit_path.empty(),
                              options.diff_unified,
                              options.dry_run,
                              options.max_failures,
                              options.time};
    int jobs = options.jobs > 0 ? options.jobs : default_jobs();
    // Cases run ahead of the one printed; with a failure limit they could
    // rewrite files that the run then reports as not run.
    if (options.bless && options.max_failures > 0) jobs = 1;
    if (static_cast<size_t>(jobs) > cases.size())
        jobs = cases.empty() ? 1 : static_cast<int>(cases.size());
    Tally tally;
    run_cases(cases, jobs, settings, isatty(STDOUT_FILENO) != 0, style, &tally);
    size_t ran = static_cast<size_t>(tally.passed + tally.failed + tally.aborted);
    print_summary(ran, tally, options.bless, style.out);
    if (ran < cases.size())
        Output_Write(RunReport_StoppedNote(options.max_failures, cases.size() - ran));
    Output_Write(Check_SkippedNote(skipped));
    if (options.time)
        Output_Write(RunReport_Times(tally.times,
                                     std::chrono::duration<double>(Clock::now() - start).count()));
    // The summary stands before any message about the report.
    Output_Flush();

    int status = tally.aborted > 0 || tally.failed > tally.rewritten ? STATUS_FAILED : STATUS_OK;
    if (settings.junit) {
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!write_junit(options.junit_path, options.operands, tally, seconds, &error)) {
            print_error(style, std::string("cannot write the JUnit report: ") + error.message);
            status = STATUS_USAGE;
        }
    }
    Error_Free(&error);
    return status;
}
