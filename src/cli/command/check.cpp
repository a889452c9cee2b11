#include "cli/command/check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/collect/collect.h"
#include "cli/command/output.h"
#include "cli/pool/pool.h"
#include "cli/report/junit.h"
#include "cli/report/runreport.h"
#include "cli/write/atomicfile.h"

using namespace velk;

namespace velk::cli {

namespace {

using Clock = std::chrono::steady_clock;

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
    Pool_RunCases(cases, jobs, settings, isatty(STDOUT_FILENO) != 0, style, &tally);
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

}  // namespace velk::cli
