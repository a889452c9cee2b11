#pragma once
#include <string>
#include <vector>

namespace velk::cli {

// The lines velk check prints about the run as a whole, besides the count
// line: why a run ran nothing, which --filter selected nothing, where
// --fail-fast or --max-failures stopped it, and where the time went.

// How many of the slowest cases --time lists.
constexpr size_t SLOWEST_SHOWN = 10;

// How long one case took, by the name it was shown with.
struct CaseTime {
    std::string path;
    double seconds;
};

// What velk check says when no case ran (with no --filter given): the
// suites held no regular file; folders: how many subfolders were skipped
// (they can be run with -r unless recursive already was given); hidden: how
// many hidden entries and backups were passed over. No line feed.
std::string RunReport_NothingRan(long folders, bool recursive, long hidden);

// What velk check says of --filter globs that selected no case ("--filter
// 'a*' or --filter 'b*' matches no case"): all of them when no case was
// selected, else each on its own line. No line feed.
std::string RunReport_UnmatchedFilters(const std::vector<std::string> &globs);

// The note under the count line when the run stopped early: after failures
// failed or aborted cases (the limit), not_run cases were not run. With its
// line feed.
std::string RunReport_StoppedNote(int failures, size_t not_run);

// The run's time and its SLOWEST_SHOWN slowest cases, slowest first (ties in
// the order given), each line ended by a line feed.
std::string RunReport_Times(std::vector<CaseTime> times, double seconds);

}  // namespace velk::cli
