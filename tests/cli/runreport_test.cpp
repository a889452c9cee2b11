// The run-wide lines of velk check: an empty run, an unmatched filter, an
// early stop and the time report.
#include "cli/report/runreport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velk::cli;

namespace {

// Checks the exact text of the run-wide messages by passing counts, filter patterns and timings
// straight to the report functions, so no case has to run. Skipped builds the count record that
// the first test varies, and the other tests give literal arguments. Every comparison is of the
// whole string, so a change of wording, plural form, order or number format fails here.
SkippedEntries Skipped(long folders, long others, long hidden)
{
    SkippedEntries skipped;
    skipped.folders = folders;
    skipped.others = others;
    skipped.hidden = hidden;
    return skipped;
}

// Each kind skipped is said in the words of the closing note's line for it.
TEST(RunReport, NothingRanSaysWhatToDo)
{
    EXPECT_EQ(RunReport_NothingRan(Skipped(0, 0, 0)),
              "no case ran: the suites hold no regular file; --allow-empty lets such a run pass");
    // A count of zero leaves its kind out, so only subfolders are named here.
    EXPECT_EQ(RunReport_NothingRan(Skipped(2, 0, 0)),
              "no case ran: the suites hold no regular file; skipped: 2 subfolders (-r runs the "
              "cases in subfolders); --allow-empty lets such a run pass");
    EXPECT_EQ(RunReport_NothingRan(Skipped(0, 1, 0)),
              "no case ran: the suites hold no regular file; skipped: 1 entry that is not a "
              "regular file (only regular files run); --allow-empty lets such a run pass");
    // With all three counts set, the kinds come in the order folders, others, hidden, and each
    // takes singular or plural from its own count.
    EXPECT_EQ(RunReport_NothingRan(Skipped(1, 3, 1)),
              "no case ran: the suites hold no regular file; skipped: 1 subfolder (-r runs the "
              "cases in subfolders), 3 entries that are not regular files (only regular files "
              "run), 1 hidden or backup entry (--all-files runs them); --allow-empty lets such a "
              "run pass");
}

TEST(RunReport, FilterAndStopLines)
{
    // The escape byte in the pattern must come out as the four characters \x1b.
    EXPECT_EQ(RunReport_UnmatchedFilters({"if_\x1b*"}), "--filter 'if_\\x1b*' matches no case");
    EXPECT_EQ(RunReport_UnmatchedFilters({"a*", "b?"}),
              "--filter 'a*' or --filter 'b?' matches no case");
    EXPECT_EQ(RunReport_StoppedNote(1, 1),
              "note: stopped after 1 failed or aborted case; 1 case was not run\n");
    EXPECT_EQ(RunReport_StoppedNote(3, 20),
              "note: stopped after 3 failed or aborted cases; 20 cases were not run\n");
}

TEST(RunReport, TimesListTheTenSlowestSlowestFirst)
{
    // Cases microseconds apart, which milliseconds would show all alike.
    std::vector<CaseTime> times;
    // Case 3 takes 0.5 s and the others 0, 17, 34 or 51 microseconds by i % 4, so most times are
    // tied.
    for (int i = 0; i < 12; i++)
        times.push_back({"c" + std::to_string(i), i == 3 ? 0.5 : 0.000017 * (i % 4)});
    // Ties keep the order of input, as with c7 before c11. The tenth line goes to c0, which drops
    // c4 and c8 with the same zero time. The total is the second argument, not the sum of the
    // cases.
    EXPECT_EQ(RunReport_Times(times, 1.23456),
              "time: 1.234560 s for 12 cases\n"
              "slowest:\n"
              "  0.500000 s  c3\n"
              "  0.000051 s  c7\n"
              "  0.000051 s  c11\n"
              "  0.000034 s  c2\n"
              "  0.000034 s  c6\n"
              "  0.000034 s  c10\n"
              "  0.000017 s  c1\n"
              "  0.000017 s  c5\n"
              "  0.000017 s  c9\n"
              "  0.000000 s  c0\n");
    // Without cases the "slowest:" heading goes too.
    EXPECT_EQ(RunReport_Times({}, 0.0), "time: 0.000000 s for 0 cases\n");
}

}  // namespace
