#include "cli/check.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "cli/atomicfile.h"
#include "cli/bless.h"
#include "cli/diff.h"
#include "cli/junit.h"
#include "cli/pipeline.h"

namespace {

using Clock = std::chrono::steady_clock;

// What every case's run needs to know besides its file.
struct CheckSettings {
    bool colour;  // paint standard output
    bool quiet;
    bool bless;
    bool junit;  // keep the plain texts for the JUnit report
};

// What one case's run left to print and to count.
struct CaseReport {
    int result = TEST_ABORTED;
    bool rewritten = false;
    std::string text;  // this case's part of standard output
    JunitCase junit;
};

// The indentation of every detail line under a case's result line.
constexpr std::string_view DETAIL_INDENT = "    ";

// ---------------------------------------------------------------------------
// Collecting the cases
// ---------------------------------------------------------------------------

bool selected(const std::string &name, const std::vector<std::string> &filters)
{
    if (filters.empty()) return true;
    for (const std::string &glob : filters)
        if (fnmatch(glob.c_str(), name.c_str(), 0) == 0) return true;
    return false;
}

// Whether the folder entry is a regular file: as the listing reports it,
// or, where the file system reports no type, as lstat does. Like velk-test,
// symbolic links are not followed.
bool is_regular_entry(const dirent *entry, const std::string &path)
{
    if (entry->d_type == DT_REG) return true;
    if (entry->d_type != DT_UNKNOWN) return false;
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool collect_folder(const std::string &folder, int suite, const std::vector<std::string> &filters,
                    std::vector<CaseFile> *cases, Error *error)
{
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) {
        Error_Report(error, false, "cannot open folder '%s' (%s)", folder.c_str(), strerror(errno));
        return false;
    }
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    prefix += '/';
    while (const dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        std::string path = prefix + name;
        if (is_regular_entry(entry, path) && selected(name, filters))
            cases->push_back({path, name, suite});
    }
    closedir(dir);
    return true;
}

bool collect_suite(const std::string &suite_path, int suite,
                   const std::vector<std::string> &filters, std::vector<CaseFile> *cases,
                   Error *error)
{
    struct stat st;
    if (stat(suite_path.c_str(), &st) != 0) {
        Error_Report(error, false, "cannot open '%s' (%s)", suite_path.c_str(), strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) return collect_folder(suite_path, suite, filters, cases, error);
    if (!S_ISREG(st.st_mode)) {
        Error_Report(error, false, "'%s' is neither a folder nor a regular file",
                     suite_path.c_str());
        return false;
    }
    size_t slash = suite_path.rfind('/');
    std::string name = slash == std::string::npos ? suite_path : suite_path.substr(slash + 1);
    if (selected(name, filters)) cases->push_back({suite_path, name, suite});
    return true;
}

// ---------------------------------------------------------------------------
// One case
// ---------------------------------------------------------------------------

constexpr std::string_view RESULT_WORDS[] = {"PASS ", "FAIL ", "ABORT"};
constexpr Colour RESULT_COLOURS[] = {Colour::BLUE, Colour::YELLOW, Colour::RED};

std::string result_line(int result, const std::string &path, bool colour)
{
    return Paint(colour, RESULT_COLOURS[result], RESULT_WORDS[result]) + " " + path + "\n";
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

DiffInput diff_input(const CaseRun &run)
{
    const char *body = Source_GetBody(run.file);
    size_t size = static_cast<size_t>(Source_GetSize(run.file));
    return DiffInput{run.compiled, run.assembled, run.log,
                     SpanText{body, size, run.sections.source_offset},
                     SpanText{body, size, run.sections.bytecode_offset}};
}

// The details of a failed case: the comparison's line and the view of both
// programs; with --bless, what became of the file.
void describe_failure(const CaseFile &file, const CaseRun &run, const CheckSettings &settings,
                      CaseReport *report)
{
    DiffInput input = diff_input(run);
    report->text += indented(run.log);
    report->text += Diff_Render(input, settings.colour, DETAIL_INDENT);
    if (settings.junit) {
        report->junit.message = run.log;
        report->junit.detail = run.log + "\n" + Diff_Render(input, false, "");
    }
    if (!settings.bless) {
        report->text += "\n";
        return;
    }
    std::string why;
    report->rewritten = Bless_Case(file.path.c_str(), run, &why);
    if (report->rewritten)
        report->text +=
            indented(Paint(settings.colour, Colour::GREEN, "rewrote") + " " + file.path);
    else
        report->text += indented_lines(why);
    report->text += "\n";
    if (settings.junit)
        report->junit.detail += report->rewritten ? "rewritten by --bless\n" : why + "\n";
}

CaseReport check_case(const CaseFile &file, const CheckSettings &settings)
{
    Clock::time_point start = Clock::now();
    CaseRun run;
    CaseRun_Execute(file.path.c_str(), &run);

    CaseReport report;
    report.result = run.result;
    if (run.result != TEST_PASSED || !settings.quiet)
        report.text = result_line(run.result, file.path, settings.colour);
    if (run.result == TEST_ABORTED) {
        report.text += indented(Paint(settings.colour, Colour::RED, run.failure.heading) +
                                " :: " + run.failure.message);
        report.junit.message = run.failure.heading + " :: " + run.failure.message;
        report.junit.detail = report.junit.message + "\n";
    } else if (run.result == TEST_FAILED) {
        describe_failure(file, run, settings, &report);
    }
    CaseRun_Release(&run);

    report.junit.suite = file.suite;
    report.junit.name = file.name;
    report.junit.result = run.result;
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
};

// Prints and counts one report, in case order.
void take_report(CaseReport &report, bool flush, bool keep_junit, Tally *tally)
{
    fwrite(report.text.data(), 1, report.text.size(), stdout);
    if (flush) fflush(stdout);
    const std::string &text = report.text;
    if (!text.empty()) tally->blank_line_last = text.size() >= 2 && text.ends_with("\n\n");
    if (report.result == TEST_PASSED) tally->passed++;
    if (report.result == TEST_FAILED) tally->failed++;
    if (report.result == TEST_ABORTED) tally->aborted++;
    if (report.rewritten) tally->rewritten++;
    if (keep_junit) tally->junit.push_back(std::move(report.junit));
}

// Runs the cases on jobs threads. Each report is printed as soon as it and
// every report before it are done, so the output is that of one job.
void run_cases(const std::vector<CaseFile> &cases, int jobs, const CheckSettings &settings,
               bool flush, Tally *tally)
{
    size_t count = cases.size();
    if (jobs <= 1) {
        for (const CaseFile &file : cases) {
            CaseReport report = check_case(file, settings);
            take_report(report, flush, settings.junit, tally);
        }
        return;
    }
    std::vector<CaseReport> reports(count);
    std::vector<char> done(count, 0);
    std::mutex mutex;
    std::condition_variable ready;
    size_t awaited = 0;  // the report the printing thread waits for
    std::atomic<size_t> next{0};

    auto work = [&] {
        for (size_t i = next++; i < count; i = next++) {
            CaseReport report = check_case(cases[i], settings);
            std::lock_guard<std::mutex> lock(mutex);
            reports[i] = std::move(report);
            done[i] = 1;
            // Only the awaited report lets the printer go on: waking it for
            // any other would cost a switch per case for nothing.
            if (i == awaited) ready.notify_one();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < jobs; t++) threads.emplace_back(work);

    std::vector<CaseReport> batch;
    for (size_t i = 0; i < count;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            awaited = i;
            ready.wait(lock, [&] { return done[i] != 0; });
            // Every report done in a row from i on is taken at once.
            for (; i < count && done[i] != 0; i++) batch.push_back(std::move(reports[i]));
        }
        for (CaseReport &report : batch) take_report(report, flush, settings.junit, tally);
        batch.clear();
    }
    for (std::thread &thread : threads) thread.join();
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
    printf("%s%s\n", tally.blank_line_last ? "" : "\n", line.c_str());
}

bool write_junit(const std::string &path, const std::vector<std::string> &suites,
                 const Tally &tally, double seconds, Error *error)
{
    return File_WriteAtomically(path.c_str(), Junit_Render(suites, tally.junit, seconds), error);
}

}  // namespace

bool Check_CollectCases(const std::vector<std::string> &suites,
                        const std::vector<std::string> &filters, std::vector<CaseFile> *cases,
                        Error *error)
{
    for (size_t s = 0; s < suites.size(); s++)
        if (!collect_suite(suites[s], static_cast<int>(s), filters, cases, error)) return false;
    // Bytewise order, the same in every locale.
    std::sort(cases->begin(), cases->end(), [](const CaseFile &a, const CaseFile &b) {
        return strcmp(a.path.c_str(), b.path.c_str()) < 0;
    });
    auto same = [](const CaseFile &a, const CaseFile &b) { return a.path == b.path; };
    cases->erase(std::unique(cases->begin(), cases->end(), same), cases->end());
    return true;
}

int Cmd_Check(const CliOptions &options, const Style &style)
{
    Clock::time_point start = Clock::now();
    std::vector<CaseFile> cases;
    Error error;
    Error_Init(&error);
    if (!Check_CollectCases(options.operands, options.filters, &cases, &error)) {
        fprintf(stderr, "%s %s\n", Paint(style.err, Colour::RED, "velk:").c_str(), error.message);
        Error_Free(&error);
        return STATUS_USAGE;
    }

    CheckSettings settings = {style.out, options.quiet, options.bless, !options.junit_path.empty()};
    int jobs = options.jobs > 0 ? options.jobs : default_jobs();
    if (static_cast<size_t>(jobs) > cases.size())
        jobs = cases.empty() ? 1 : static_cast<int>(cases.size());
    Tally tally;
    run_cases(cases, jobs, settings, isatty(STDOUT_FILENO) != 0, &tally);
    print_summary(cases.size(), tally, options.bless, style.out);
    fflush(stdout);

    int status = tally.aborted > 0 || tally.failed > tally.rewritten ? STATUS_FAILED : STATUS_OK;
    if (settings.junit) {
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!write_junit(options.junit_path, options.operands, tally, seconds, &error)) {
            fprintf(stderr, "%s cannot write the JUnit report: %s\n",
                    Paint(style.err, Colour::RED, "velk:").c_str(), error.message);
            status = STATUS_USAGE;
        }
    }
    Error_Free(&error);
    return status;
}
