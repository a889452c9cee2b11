#pragma once
#include <cstddef>
#include <vector>

#include "cli/collect/collect.h"
#include "cli/collect/lastfailed.h"
#include "cli/command/options.h"

// velk check: runs test cases through velk-test's pipeline on several
// threads, reports them in file-name order, and gives CI a verdict.

namespace velk::cli {

// Runs velk check; returns the exit status.
int Cmd_Check(const CliOptions &options, const Style &style);

// The cases that the SUITE operands, -r and --filter select, each --filter
// that selected nothing named on standard error. False with the exit status
// in *status, after saying why on standard error, when the suites cannot be
// read or nothing was selected (an empty run is selected only with
// --allow-empty). Shared by every command that runs suites. With a stream,
// the cases of a single SUITE folder go to it instead (see CaseStream).
bool Check_SelectCases(const CliOptions &options, const Style &style, std::vector<CaseFile> *cases,
                       SkippedEntries *skipped, int *status, CaseStream *stream = nullptr);

// velk-test's line for each selected entry whose path is too long, in name
// order, on standard error.
void Check_PrintTooLong(const SkippedEntries &skipped, const Style &style);

// The record of the cases that failed or aborted when these suites last
// ran; with --last-failed only those of *cases are kept (all when none
// failed, with a note saying so), with --failed-first they come first.
FailureRecord Check_ApplyLastFailed(const CliOptions &options, const Style &style,
                                    std::vector<CaseFile> *cases);

// The threads to run this many cases on: --jobs, else one per core, never
// more than the cases.
int Check_Jobs(const CliOptions &options, size_t cases);

}  // namespace velk::cli
