#pragma once
#include <string>
#include <vector>

#include "cli/collect/collect.h"
#include "cli/report/case_report.h"
#include "cli/review/session.h"
#include "cli/write/atomicfile.h"

// velk review's cases as velk check sees them: its run's settings, the
// failed cases of that run, their views and their acceptance, each through
// velk check's own report of one case, so that the review shows what
// velk check shows and writes what velk check --bless writes.

namespace velk::cli {

// The settings of the review's run: failures in the aligned view, nothing
// written.
CheckSettings Review_RunSettings(bool colour);

// The failed cases among reports (the run's, of cases, in case order), each
// with its identity from identities (taken before the run, one per case)
// and its aligned view from its report.
std::vector<ReviewCase> Review_CasesOf(const std::vector<CaseFile> &cases,
                                       const std::vector<FileIdentity> &identities,
                                       const std::vector<CaseReport> &reports);

// The case's text in view as velk check shows it, without the result line
// that the review's header replaces: the aligned view, or the unified diff
// followed by what --bless --dry-run says it would write.
std::string Review_Text(const ReviewCase &c, ReviewView view, bool colour);

// Rewrites the case's file as velk check --bless does, if it is still the
// file that the review's run read. False with the reason in *note; true
// with a warning in *note or it empty.
bool Review_Accept(const ReviewCase &c, std::string *note);

}  // namespace velk::cli
