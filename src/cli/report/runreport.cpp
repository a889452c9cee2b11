/*
 * Builds the texts about a run as a whole from the counts, globs and times handed in. The
 * functions return strings and print nothing; they share no state and need no order of calls.
 * Globs and paths pass through Printable before they enter a text, and counted chooses between the
 * singular and plural wording.
 */
#include "cli/report/runreport.h"

#include <algorithm>
#include <cstdio>

#include "cli/term/style.h"

namespace velk::cli {

namespace {

// Seconds to the microsecond: most cases take well under a millisecond.
std::string seconds_text(double seconds)
{
    char text[32];
    snprintf(text, sizeof text, "%.6f s", seconds);
    return text;
}

std::string counted(size_t count, const char *one, const char *many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string RunReport_NothingRan(const SkippedEntries &skipped)
{
    // The kinds skipped in one list, each in the closing note's words:
    // "; skipped: 2 subfolders (-r runs ...), 1 hidden or backup entry (...)".
    std::string out = "no case ran: the suites hold no regular file";
    // Only the first kind listed gets this opening; later ones follow a comma. With nothing
    // skipped, no trace of the list remains.
    const char *separator = "; skipped: ";
    for (const SkippedKind &kind : Check_SkippedKinds(skipped))
        if (kind.count > 0) {
            out += separator + counted(static_cast<size_t>(kind.count), kind.one, kind.many) +
                   " (" + kind.why + ")";
            separator = ", ";
        }
    return out + "; --allow-empty lets such a run pass";
}

std::string RunReport_UnmatchedFilters(const std::vector<std::string> &globs)
{
    std::string out;
    // An empty list would leave just " matches no case", so callers need at least one glob.
    for (size_t i = 0; i < globs.size(); i++)
        out += (i == 0 ? "--filter '" : " or --filter '") + Printable(globs[i]) + "'";
    return out + " matches no case";
}

std::string RunReport_StoppedNote(int failures, size_t not_run)
{
    return "note: stopped after " +
           counted(static_cast<size_t>(failures), "failed or aborted case",
                   "failed or aborted cases") +
           "; " + counted(not_run, "case was", "cases were") + " not run\n";
}

std::string RunReport_Times(std::vector<CaseTime> times, double seconds)
{
    // Written before times is cut below, so 25 cases are counted as 25 although at most
    // SLOWEST_SHOWN are listed. Sorting and cutting touch only this function's own copy.
    std::string out =
        "time: " + seconds_text(seconds) + " for " + counted(times.size(), "case", "cases") + "\n";
    std::stable_sort(times.begin(), times.end(),
                     [](const CaseTime &a, const CaseTime &b) { return a.seconds > b.seconds; });
    if (times.size() > SLOWEST_SHOWN) times.resize(SLOWEST_SHOWN);
    if (!times.empty()) out += "slowest:\n";
    for (const CaseTime &t : times)
        out += "  " + seconds_text(t.seconds) + "  " + Printable(t.path) + "\n";
    return out;
}

}  // namespace velk::cli
