/*
 * Builds the closing text of a review from the decisions left in the session, and tells whether
 * failures remain. Both functions read the session without changing it and count through
 * Session_Count. Aborted cases are not in the session, so their number is passed in separately.
 */
#include "cli/review/summary.h"

#include <csignal>

#include "cli/term/style.h"

namespace velk::cli {

namespace {

std::string signal_name(int sig)
{
    switch (sig) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGQUIT:
            return "SIGQUIT";
        default:
            return "signal " + std::to_string(sig);
    }
}

// A reason of several lines (a located one, with its source line and
// caret) with its later lines under the entry.
std::string indented(const std::string &note)
{
    std::string out;
    for (char c : note) out += c == '\n' ? std::string("\n    ") : std::string(1, c);
    return out;
}

// The words change for exactly one: 1 gives "1 failed case: ", while 0 and 2 take the plural.
std::string count(size_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string Review_Summary(const Session &session, const ReviewOutcome &outcome, long aborted,
                           bool colour)
{
    std::string out;
    if (outcome.ending == ReviewEnding::SIGNALLED)
        out += "velk review: interrupted (" + signal_name(outcome.signal) + ")\n";
    if (outcome.ending == ReviewEnding::HANGUP) out += "velk review: the terminal was closed\n";
    // Named in the totals only when there are some. One case of each decision reads "4 failed
    // cases: 1 accepted, 1 skipped, 1 not reached, 1 not written".
    size_t not_written = Session_Count(session, Decision::NOT_WRITTEN);
    out += count(session.cases.size(), "failed case: ", "failed cases: ");
    out += std::to_string(Session_Count(session, Decision::ACCEPTED)) + " accepted, ";
    out += std::to_string(Session_Count(session, Decision::SKIPPED)) + " skipped, ";
    out += std::to_string(Session_Count(session, Decision::UNDECIDED)) + " not reached";
    if (not_written > 0) out += ", " + std::to_string(not_written) + " not written";
    out += "\n";
    for (const ReviewCase &c : session.cases) {
        // The blanks stand outside Paint, so colour does not shift the paths: 8 letters and 5
        // blanks here match the 11 and 2 of "not written". Skipped and unreached cases appear in
        // the totals alone.
        if (c.decision == Decision::ACCEPTED)
            out += "  " + Paint(colour, Colour::GREEN, "accepted") + "     " +
                   Printable(c.file.path) + (c.note.empty() ? "" : " (" + c.note + ")") + "\n";
        if (c.decision == Decision::NOT_WRITTEN)
            out += "  " + Paint(colour, Colour::RED, "not written") + "  " +
                   Printable(c.file.path) + ": " + indented(c.note) + "\n";
    }
    if (aborted > 0)
        out += count(static_cast<size_t>(aborted), "aborted case was", "aborted cases were") +
               " not reviewed; velk check shows why they stop\n";
    return out;
}

bool Review_FailuresLeft(const Session &session, long aborted)
{
    // Skipped, undecided and unwritten cases all count as failures left. With no failed cases the
    // comparison is 0 < 0, so the aborted ones alone decide.
    return aborted > 0 || Session_Count(session, Decision::ACCEPTED) < session.cases.size();
}

}  // namespace velk::cli
