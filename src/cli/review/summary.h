#pragma once
#include <string>

#include "cli/review/session.h"

// What velk review says once the terminal is given back: how the review
// ended, what became of each failed case, and whether failures are left.

namespace velk::cli {

enum class ReviewEnding {
    FINISHED,   // after the last case, by A or S, or by q
    SIGNALLED,  // SIGINT, SIGTERM or SIGQUIT
    HANGUP,     // the terminal went away
};

struct ReviewOutcome {
    ReviewEnding ending = ReviewEnding::FINISHED;
    int signal = 0;  // SIGNALLED: which
};

// The summary, each line ended by a line feed: a line on a review that
// did not end by itself, the count of each decision, the cases accepted
// and those that could not be written with the reason, and the aborted
// cases that were not shown.
std::string Review_Summary(const Session &session, const ReviewOutcome &outcome, long aborted,
                           bool colour);

// Whether a failed or aborted case is left: every failed case must have
// been accepted.
bool Review_FailuresLeft(const Session &session, long aborted);

}  // namespace velk::cli
