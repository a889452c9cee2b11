#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/term/style.h"
#include "cli/report/case_report.h"
#include "cli/report/runreport.h"

// The worker pool of velk check: cases run on several threads, their
// reports printed in case order.

namespace velk::cli {

struct Tally {
    long passed = 0;
    long failed = 0;
    long aborted = 0;
    long xfailed = 0;  // marked as expected to fail, and they did
    long rewritten = 0;
    long would_rewrite = 0;       // --bless --dry-run: the cases it shows a rewrite of
    bool blank_line_last = true;  // what was printed so far ends with a blank line (or is empty)
    std::vector<JunitCase> junit;
    std::vector<CaseTime> times;          // with --time
    std::vector<std::string> not_passed;  // the paths of the cases that failed or aborted
    // When set, the reports of failed and aborted cases are kept here, in
    // case order, and nothing is printed (velk review shows them).
    std::vector<CaseReport> *kept = nullptr;
};

// Runs the cases on jobs threads, the calling one waiting. Reports are
// printed in case order, so the output is that of one job: with one job
// each as soon as it is done; with several, by the one of the threads that
// prints, between the batches of cases it runs itself. At the failure
// limit no new case starts, and reports done meanwhile for cases after it
// are dropped.
void Pool_RunCases(const std::vector<CaseFile> &cases, int jobs, const CheckSettings &settings,
                   bool flush, const Style &style, Tally *tally);

// A run on several jobs that starts while its cases are still being
// listed: they run in the order they are handed over, while the reports
// are printed in path order once the listing is done, as Pool_RunCases
// prints them. Only for runs in which no case's run can be told from
// another's start: no failure limit and no rewrites, which stop or write
// in path order.
struct CaseFeed;
struct CaseFeedClose {
    // Stops the run, waits for the cases running, and frees the feed.
    void operator()(CaseFeed *feed) const;
};
using CaseFeedHandle = std::unique_ptr<CaseFeed, CaseFeedClose>;

// Starts the workers, each the next in turn, each then waiting for its first
// batch (fewer when the system refuses more, said once on standard error).
CaseFeedHandle Pool_OpenFeed(int jobs, const CheckSettings &settings, const Style &style);

// Hands over the next cases in listing order, in batches of at most 64. On
// the last call the cases are split to even out the jobs' finish.
void Pool_Feed(CaseFeed *feed, std::vector<CaseFile> &&cases, bool last);

// Once every case is handed over: runs what is left and prints each report,
// the cases taken in path order (order[i]: the listing position of the
// case at path position i). *cases gets the cases as they ran, in listing
// order: every case runs, so what follows a run needs no other order.
void Pool_RunFeed(CaseFeed *feed, const std::vector<uint32_t> &order, bool flush, Tally *tally,
                  std::vector<CaseFile> *cases);

}  // namespace velk::cli
