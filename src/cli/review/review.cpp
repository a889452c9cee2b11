/*
 * Runs the selected cases once, then lets the user go through the failed ones on the terminal.
 * Session is the state shared by the loop: keys and accepting steps change it, and each turn draws
 * it afresh until it has ended. The order in Cmd_Review matters: file identities are taken before
 * the run, pending output is flushed before the terminal opens, and the terminal is closed before
 * the summary is written.
 */
#include "cli/review/review.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command/check.h"
#include "cli/term/output.h"
#include "cli/pool/pool.h"
#include "cli/review/accept.h"
#include "cli/review/screen.h"
#include "cli/review/session.h"
#include "cli/review/summary.h"
#include "cli/review/terminal.h"

namespace velk::cli {

namespace {

// Where the refusals point instead.
constexpr const char *BLESS_INSTEAD = "'velk check --bless' accepts every failed case";

void print_error(const Style &style, const std::string &message)
{
    fprintf(stderr, "%s %s\n", Paint(style.err, Colour::RED, "velk:").c_str(),
            Printable(message).c_str());
}

// The identity of every case before the run reads it, so that accepting a
// case later rewrites only the file that was shown. A file that cannot be
// identified keeps inode 0, which no file matches.
std::vector<FileIdentity> identities_of(const std::vector<CaseFile> &cases)
{
    std::vector<FileIdentity> out(cases.size());
    std::string target;
    // Entry i belongs to case i; Review_CasesOf pairs the two lists by index.
    for (size_t i = 0; i < cases.size(); i++)
        File_Identify(cases[i].path.c_str(), !cases[i].listed, &target, &out[i]);
    return out;
}

void draw(Terminal *terminal, Session *session)
{
    int rows = 0;
    int columns = 0;
    // The size is asked for on every draw, so a RESIZE event need only set redraw. The session is
    // fitted to that size before Screen_Lay reads it.
    Terminal_Size(*terminal, &rows, &columns);
    Session_Fit(session, Screen_ViewRows(rows), columns);
    Terminal_Draw(terminal, Screen_Lay(*session, rows, columns), session->redraw);
    session->redraw = false;
}

// The review itself, from the first case to its end.
ReviewOutcome review(Terminal *terminal, Session *session, const ReviewActions &actions)
{
    ReviewOutcome outcome;
    while (!session->ended) {
        draw(terminal, session);
        TerminalInput input;
        // While A accepts the rest, input is only looked at between cases.
        if (Terminal_Wait(terminal, session->accepting ? 0 : -1, &input)) {
            // INTERRUPT and HANGUP leave with the session not ended, so the cause travels in
            // outcome for the summary.
            if (input.event == TerminalEvent::INTERRUPT) {
                outcome.ending = ReviewEnding::SIGNALLED;
                outcome.signal = input.signal;
                return outcome;
            }
            if (input.event == TerminalEvent::HANGUP) {
                outcome.ending = ReviewEnding::HANGUP;
                return outcome;
            }
            if (input.event == TerminalEvent::RESIZE) session->redraw = true;
            if (input.event == TerminalEvent::KEY) Session_Key(session, input.key, actions);
        }
        // Tested again because the key just handled may have changed either flag. One step a turn
        // lets the screen be drawn and input be looked at between two cases.
        if (session->accepting && !session->ended) Session_Step(session, actions);
    }
    return outcome;
}

}  // namespace

int Cmd_Review(const CliOptions &options, const Style &style)
{
    // Both ends must be a terminal, so a pipe on either side is refused before any case is
    // selected or run.
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
        print_error(style, std::string("velk review needs a terminal on standard input and "
                                       "output; without one, ") +
                               BLESS_INSTEAD + " (with --dry-run it shows what it would change)");
        return STATUS_USAGE;
    }
    // Found out before the run, which may be long.
    std::string why;
    if (!Terminal_Usable(&why)) {
        print_error(style, "cannot review in this terminal: " + why + "; " + BLESS_INSTEAD);
        return STATUS_USAGE;
    }
    std::vector<CaseFile> cases;
    SkippedEntries skipped;
    int status = STATUS_OK;
    if (!Check_SelectCases(options, style, &cases, &skipped, &status)) return status;
    Check_PrintTooLong(skipped, style);
    // Only read: the record stays velk check's, of the runs that judge the suites.
    Check_ApplyLastFailed(options, style, &cases);

    // Taken once the selection is final, since a case dropped afterwards would shift the indices,
    // and before the run, so that a file edited while the cases run no longer matches its identity
    // when it is accepted.
    std::vector<FileIdentity> identities = identities_of(cases);
    std::vector<CaseReport> reports;
    Tally tally;
    // The run's reports are gathered through this pointer, so reports has to outlive
    // Pool_RunCases.
    tally.kept = &reports;
    Pool_RunCases(cases, Check_Jobs(options, cases.size()), Review_RunSettings(style.out), false,
                  style, &tally);
    Session session;
    session.cases = Review_CasesOf(cases, identities, reports);
    reports.clear();
    if (session.cases.empty()) {
        Output_Write("velk review: no failed case to review (" + std::to_string(cases.size()) +
                     (cases.size() == 1 ? " case: " : " cases: ") + std::to_string(tally.passed) +
                     " passed, " + std::to_string(tally.aborted) + " aborted)\n");
        Output_Write(Check_SkippedNote(skipped));
        // Aborted cases are not reviewed but still fail the command: two passed and one aborted
        // print "3 cases: 2 passed, 1 aborted" and return STATUS_FAILED.
        return tally.aborted > 0 ? STATUS_FAILED : STATUS_OK;
    }

    // What is still buffered goes out now, so that it cannot land in the middle of the review's
    // screen.
    Output_Flush();
    fflush(stderr);
    Terminal terminal;
    // Opening can fail even though Terminal_Usable agreed earlier; the run is over by then, and
    // nothing has been rewritten.
    if (!Terminal_Open(&terminal, style.out, &why)) {
        print_error(style, "cannot review in this terminal: " + why + "; " + BLESS_INSTEAD);
        return STATUS_USAGE;
    }
    bool colour = style.out;
    ReviewActions actions = {Review_Accept, [colour](const ReviewCase &c, ReviewView view) {
                                 return Review_Text(c, view, colour);
                             }};
    ReviewOutcome outcome = review(&terminal, &session, actions);
    // Reached after every ending, signals included, because review returns its outcome instead of
    // exiting.
    Terminal_Close(&terminal);

    Output_Write(Review_Summary(session, outcome, tally.aborted, style.out));
    Output_Write(Check_SkippedNote(skipped));
    return Review_FailuresLeft(session, tally.aborted) ? STATUS_FAILED : STATUS_OK;
}

}  // namespace velk::cli
