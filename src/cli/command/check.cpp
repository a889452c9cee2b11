#include "cli/command/check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <thread>

#include "cli/collect/collect.h"
#include "cli/collect/lastfailed.h"
#include "cli/term/output.h"
#include "cli/pool/pool.h"
#include "cli/report/junit.h"
#include "cli/report/runreport.h"
#include "cli/write/atomicfile.h"
#include "cli/write/lastlook.h"

namespace velk::cli {

namespace {

using Clock = std::chrono::steady_clock;

int default_jobs()
{
    unsigned cores = std::thread::hardware_concurrency();
    if (cores == 0) return 1;
    return cores > static_cast<unsigned>(MAX_JOBS) ? MAX_JOBS : static_cast<int>(cores);
}

void print_summary(size_t count, const Tally &tally, bool bless, bool dry_run, bool colour)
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
    if (tally.xfailed > 0)
        line +=
            ", " + Paint(colour, Colour::BLUE, std::to_string(tally.xfailed) + " expected to fail");
    if (bless && dry_run)
        line += ", " + std::to_string(tally.would_rewrite) + " would be rewritten";
    if (bless && !dry_run) line += ", " + std::to_string(tally.rewritten) + " rewritten";
    Output_Write((tally.blank_line_last ? "" : "\n") + line + "\n");
}

void print_error(const Style &style, const std::string &message)
{
    fprintf(stderr, "%s %s\n", Paint(style.err, Colour::RED, "velk:").c_str(),
            Printable(message).c_str());
}

void print_note(const Style &style, const std::string &message)
{
    fprintf(stderr, "%s %s\n", Paint(style.err, Colour::YELLOW, "velk: note:").c_str(),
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

// The report of the cases that ran, and of those that a failure limit kept
// from running (every case after the last that ran) as skipped.
bool write_junit(const std::string &path, const std::vector<std::string> &suites,
                 const std::vector<CaseFile> &cases, const Tally &tally, Error *error)
{
    std::vector<JunitCase> reported = tally.junit;
    for (size_t i = reported.size(); i < cases.size(); i++) {
        JunitCase skipped;
        skipped.suite = cases[i].suite;
        skipped.name = cases[i].name;
        skipped.file = cases[i].path;
        skipped.skipped = true;
        skipped.message = JUNIT_NOT_RUN;
        reported.push_back(std::move(skipped));
    }
    std::string report = Junit_Render(suites, reported);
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

}  // namespace

bool Check_SelectCases(const CliOptions &options, const Style &style, std::vector<CaseFile> *cases,
                       SkippedEntries *skipped, int *status, CaseStream *stream)
{
    Error error;
    Error_Init(&error);
    CaseSelection selection;
    selection.filters = options.filters;
    selection.recursive = options.recursive;
    selection.all_files = options.all_files;
    std::vector<long> matched;
    bool collected =
        Check_CollectCases(options.operands, selection, cases, skipped, &matched, &error, stream);
    if (!collected) print_error(style, error.message);
    Error_Free(&error);
    if (!collected) {
        *status = STATUS_USAGE;
        return false;
    }
    bool none = stream != nullptr && stream->used ? stream->order.empty() : cases->empty();
    // A glob that selects nothing is far more likely a typing error than a
    // wish to run no case, and "0 cases" would let CI pass on it.
    if (none && !options.filters.empty() && !options.allow_empty) {
        print_error(style, RunReport_UnmatchedFilters(options.filters));
        *status = STATUS_USAGE;
        return false;
    }
    for (size_t i = 0; i < matched.size(); i++)
        if (matched[i] == 0) print_error(style, RunReport_UnmatchedFilters({options.filters[i]}));
    // A wrong folder, or one whose cases all went into subfolders, would
    // otherwise pass CI with nothing checked.
    if (none && !options.allow_empty) {
        print_error(style, RunReport_NothingRan(*skipped));
        *status = STATUS_FAILED;
        return false;
    }
    return true;
}

void Check_PrintTooLong(const SkippedEntries &skipped, const Style &style)
{
    std::vector<std::string> names = skipped.too_long;
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        fprintf(stderr, "  %s :: Skipping '%s' (path is too long).\n",
                Paint(style.err, Colour::DIM, "Log").c_str(), Printable(name).c_str());
}

FailureRecord Check_ApplyLastFailed(const CliOptions &options, const Style &style,
                                    std::vector<CaseFile> *cases)
{
    FailureRecord record =
        LastFailed_Read(options.operands, getenv("XDG_CACHE_HOME"), getenv("HOME"));
    if (options.last_failed || options.failed_first) {
        bool named = false;
        *cases = LastFailed_Order(record, std::move(*cases), options.last_failed, &named);
        if (!named && options.last_failed)
            print_note(style,
                       "no case of these suites failed when they last ran; running every case");
    }
    return record;
}

int Check_Jobs(const CliOptions &options, size_t cases)
{
    int jobs = options.jobs > 0 ? options.jobs : default_jobs();
    // Cases run ahead of the one printed; with a failure limit they could
    // rewrite files that the run then reports as not run.
    if (options.bless && options.max_failures > 0) jobs = 1;
    if (static_cast<size_t>(jobs) > cases) jobs = cases == 0 ? 1 : static_cast<int>(cases);
    return jobs;
}

// Whether the cases may start while the suite is still being listed: one
// SUITE folder without -r on several jobs, when what a case does cannot
// depend on which others ran first (a failure limit stops and --bless
// writes in path order, --last-failed reorders) and no report path is to be
// compared with every case before the first runs.
bool starts_while_listing(const CliOptions &options, int jobs)
{
    struct stat st;
    return jobs > 1 && !options.bless && options.max_failures == 0 && !options.last_failed &&
           !options.failed_first && options.junit_path.empty() && options.operands.size() == 1 &&
           !options.recursive && stat(options.operands[0].c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int Cmd_Check(const CliOptions &options, const Style &style)
{
    Clock::time_point start = Clock::now();
    CheckSettings settings = {style.out,
                              options.quiet,
                              options.bless,
                              !options.junit_path.empty(),
                              options.diff_unified,
                              options.dry_run,
                              options.max_failures,
                              options.time};
    std::vector<CaseFile> cases;
    SkippedEntries skipped;
    int status = STATUS_OK;
    int jobs = Check_Jobs(options, SIZE_MAX);
    CaseFeedHandle feed;
    CaseStream stream;
    if (starts_while_listing(options, jobs)) {
        feed = Pool_OpenFeed(jobs, settings, style);
        stream.take = [&feed](std::vector<CaseFile> &&listed, bool last) {
            Pool_Feed(feed.get(), std::move(listed), last);
        };
    }
    if (!Check_SelectCases(options, style, &cases, &skipped, &status, feed ? &stream : nullptr))
        return status;
    Error error;
    Error_Init(&error);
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
    Check_PrintTooLong(skipped, style);
    FailureRecord record = Check_ApplyLastFailed(options, style, &cases);

    Tally tally;
    bool flush = isatty(STDOUT_FILENO) != 0;
    if (stream.used)
        Pool_RunFeed(feed.get(), stream.order, flush, &tally, &cases);
    else
        Pool_RunCases(cases, Check_Jobs(options, cases.size()), settings, flush, style, &tally);
    feed.reset();
    size_t ran = static_cast<size_t>(tally.passed + tally.failed + tally.aborted + tally.xfailed);
    print_summary(ran, tally, options.bless, options.dry_run, style.out);
    if (ran < cases.size())
        Output_Write(RunReport_StoppedNote(options.max_failures, cases.size() - ran));
    Output_Write(Check_SkippedNote(skipped));
    if (options.time)
        Output_Write(RunReport_Times(tally.times,
                                     std::chrono::duration<double>(Clock::now() - start).count()));
    // The summary stands before any message about the report.
    Output_Flush();
    if (options.bless && !options.dry_run) {
        for (const std::string &unkept : LastLook_Finish())
            print_note(style, "a change made to a case while it was blessed is lost: " + unkept);
    }
    if (!LastFailed_Write(&record, cases, ran, tally.not_passed, &error)) {
        print_note(style, std::string("cannot keep the record of failed cases: ") + error.message);
        Error_Free(&error);
        Error_Init(&error);
    }

    // A run stopped by its failure limit left cases unchecked, with --bless too.
    bool stopped = ran < cases.size();
    status =
        tally.aborted > 0 || tally.failed > tally.rewritten || stopped ? STATUS_FAILED : STATUS_OK;
    if (settings.junit) {
        if (!write_junit(options.junit_path, options.operands, cases, tally, &error)) {
            print_error(style, std::string("cannot write the JUnit report: ") + error.message);
            status = STATUS_USAGE;
        }
    }
    Error_Free(&error);
    return status;
}

}  // namespace velk::cli
