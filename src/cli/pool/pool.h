#pragma once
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

}  // namespace velk::cli
